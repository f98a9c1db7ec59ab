#pragma once
// Opening a configuration file by its UTF-8 path: wide interfaces on
// Windows, plain fopen elsewhere.

#include <cstdio>

// Opens for reading as text; nullptr with errno set on failure.
std::FILE* open_config_file(const char* path);
