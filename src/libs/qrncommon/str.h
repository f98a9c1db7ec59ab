#pragma once
// Text building, trimming and small text operations over owned, NUL-terminated
// byte strings, and string lists. Every allocation goes through memory.h.

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#define QRN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// --- Growing text buffers: (*buffer, *size, *length) kept by the caller ---

// Appends at most n bytes of text (stopping at its end). A none buffer is
// created with size n + 1; otherwise the size doubles until it exceeds
// length + n.
void str_append_n(char** buffer, std::size_t* size, std::size_t* length, const char* text,
                  std::size_t n);
void str_append(char** buffer, std::size_t* size, std::size_t* length, const char* text);
void str_append_char(char** buffer, std::size_t* size, std::size_t* length, char character);
// Formats at the current length, doubling the size until the output fits.
void str_append_format(char** buffer, std::size_t* size, std::size_t* length,
                       const char* format, ...) QRN_PRINTF(4, 5);

// --- Formatting ---

// Into a fixed buffer, truncated to size - 1 and always terminated; returns
// the number of bytes stored (0 for size 0).
std::size_t format_to(char* buffer, std::size_t size, const char* format, ...) QRN_PRINTF(3, 4);
std::size_t format_to_v(char* buffer, std::size_t size, const char* format, va_list args);
// A new owned text; the old text is freed afterwards, so it may be one of the
// arguments.
char* format_new(char* old, const char* format, ...) QRN_PRINTF(2, 3);
char* format_new_v(char* old, const char* format, va_list args);
// text + addition, reallocating text (a none text gives a copy of addition).
char* str_concat_new(char* text, const char* addition);
char* str_concat_format(char* text, const char* format, ...) QRN_PRINTF(2, 3);

// Copies at most size - 1 bytes and terminates; returns the bytes copied.
std::size_t copy_bounded(char* destination, const char* source, std::size_t size);
// Appends so that destination holds at most size - 1 bytes.
void append_bounded(char* destination, const char* source, std::size_t size);

// --- Trimming and small operations ---

// The index of the first CR or LF in text[from, size), or size: eight bytes
// at a time, since most of a log or text file is the inside of its lines.
std::size_t find_line_byte(const char* text, std::size_t from, std::size_t size);

// The index of the first zero byte in text[0, size), or size: four bytes at
// a time, for a line whose text ends at its first zero byte.
std::size_t text_length(const char* text, std::size_t size);

// Removes trailing characters found in `characters`; returns how many.
std::size_t trim_right(char* text, const char* characters);
std::size_t trim_right(std::string& text, std::string_view characters);
void trim_left(char* text, const char* characters);
void trim_left(std::string& text, std::string_view characters);
// Only for texts holding ".": drops trailing "0"s, then a trailing ".".
void remove_trailing_zeros(char* text);
void remove_trailing_zeros(std::string& text);
// Removes spaces and tabs around each delimiter-separated element.
void trim_list_spaces(char* text, char delimiter);
void trim_list_spaces(std::string& text, char delimiter);
void uppercase(char* text);
void uppercase(std::string& text);
// SUCCEED when value equals one whole element of the list, else FAIL.
int value_in_list(const char* list, const char* value, char delimiter);
int value_in_list(std::string_view list, std::string_view value, char delimiter);

// Case-insensitive: 0 when the first n bytes match (like strncasecmp).
int case_compare_n(const char* a, const char* b, std::size_t n);
// First case-insensitive occurrence, or none; an empty needle finds the start.
const char* case_find(const char* haystack, const char* needle);
char* case_find(char* haystack, const char* needle);
std::size_t case_find(std::string_view haystack, std::string_view needle);  // npos if absent

// '0'-'9', 'a'-'f' for the low 4 bits of value.
char hex_digit_char(int value);
// 0-15 for '0'-'9' and 'a'-'f', -1 for any other character.
int hex_char_value(char character);

// Replaces bytes start..*end (inclusive) of *text by replacement and sets *end
// to the replacement's last byte (start - 1, wrapping, when it is empty).
// FAIL when the range is not inside the text.
int replace_range(char** text, std::size_t start, std::size_t* end, const char* replacement);

// --- String lists: arrays of owned texts ended by a none entry ---
void strlist_init(char*** list);
void strlist_add(char*** list, const char* text);
std::size_t strlist_count(char* const* list);
// Frees every text and the array, and sets *list to none.
void strlist_free(char*** list);
