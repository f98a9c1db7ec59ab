#pragma once
// Loopback ports for tests; ports_win.cpp and ports_posix.cpp provide them.

// A port on 127.0.0.1 where nothing listens: connections are refused.
unsigned short refusing_port();
