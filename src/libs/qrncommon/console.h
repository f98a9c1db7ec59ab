#pragma once
// Console diagnostics of the command-line modes and the configuration loader.

#include <string>

// The program path's text after its last '/' or '\'.
extern std::string program_name;
void set_program_name(const char* path);

// Id of the calling thread, as the log and console prefixes show it.
long qrn_thread_id();

// Writes "<program> [<thread id>]: <message>\n" to stderr and flushes it.
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
