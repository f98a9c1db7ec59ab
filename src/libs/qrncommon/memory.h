#pragma once
// Guarded heap allocation. These calls never report a lack of memory to the
// caller: after 10 failed attempts in a row they log a critical message that
// names the calling source line and end the program with exit status -1.
// Use the macros; the *_impl functions take the caller's file and line.

#include <cstddef>
#include <cstdlib>

void* qrn_malloc_impl(const char* file, int line, void* old, std::size_t size);
void* qrn_calloc_impl(const char* file, int line, void* old, std::size_t count,
                      std::size_t size);
void* qrn_realloc_impl(const char* file, int line, void* old, std::size_t size);
// Copies the text, then frees the old text (a none text frees the old one and
// returns none).
char* qrn_strdup_impl(const char* file, int line, char* old, const char* text);

// `old` must be none for malloc and calloc (anything else is logged as a bug).
#define qrn_malloc(old, size) qrn_malloc_impl(__FILE__, __LINE__, (old), (size))
#define qrn_calloc(old, count, size) \
    qrn_calloc_impl(__FILE__, __LINE__, (old), (count), (size))
#define qrn_realloc(old, size) qrn_realloc_impl(__FILE__, __LINE__, (old), (size))
#define qrn_strdup(old, text) qrn_strdup_impl(__FILE__, __LINE__, (old), (text))

// Frees the block if there is one and sets the pointer to none.
template <typename T>
inline void qrn_free(T*& ptr)
{
    std::free(const_cast<void*>(static_cast<const void*>(ptr)));
    ptr = nullptr;
}

// Makes failed C++ allocations (operator new) follow the same rule: up to 10
// attempts, then the critical message and exit status -1, never bad_alloc.
void install_memory_guard();

constexpr int QRN_MEMORY_ATTEMPTS = 10;

// The system calls behind the guarded operations. Tests swap entries to
// inject failures; `exit` returning (only a test does that) makes the failing
// operation return none.
struct memory_api_table {
    void* (*malloc)(std::size_t size);
    void* (*calloc)(std::size_t count, std::size_t size);
    void* (*realloc)(void* ptr, std::size_t size);
    void (*log)(int level, const char* format, ...);
    void (*exit)(int status);
};
extern memory_api_table memory_api;
// Puts the real functions back.
void reset_memory_api();
