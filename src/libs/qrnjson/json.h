#pragma once
// JSON of the active-check protocol and of the discovery items: a writer that
// builds a document front to back, and a reader that validates a reply once
// and then works on the text in place, without building a tree.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t JSON_STATIC_SIZE = 4096;
// The last error text holds at most JSON_ERROR_SIZE - 1 characters.
constexpr std::size_t JSON_ERROR_SIZE = 255;

enum json_value_kind : int {
    JSON_KIND_UNKNOWN = 0,
    JSON_KIND_STRING = 1,
    JSON_KIND_INT = 2,
    JSON_KIND_ARRAY = 3,
    JSON_KIND_OBJECT = 4,
    JSON_KIND_NULL = 5,
};

constexpr std::int32_t JSON_STATUS_EMPTY = 0;  // innermost level has no element yet
constexpr std::int32_t JSON_STATUS_NEXT = 1;   // the next element needs a comma

// --- Writer ---

// One document. The text at `buffer` is a complete document after every
// call; `offset` is where the next element goes, in front of the closing
// brackets already in place. Small documents live in `static_area`.
struct json_writer {
    char* buffer = nullptr;
    char static_area[JSON_STATIC_SIZE];
    std::uint32_t capacity = 0;
    std::int32_t offset = 0;
    std::int32_t size = 0;
    std::int32_t status = JSON_STATUS_EMPTY;
    std::int32_t level = 0;

    json_writer() = default;
    // `buffer` may point into the object itself, so it must not be copied.
    json_writer(const json_writer&) = delete;
    json_writer& operator=(const json_writer&) = delete;
    ~json_writer();
};

// Starts the document "{}"; the agent passes 4096 as the initial capacity.
void json_writer_init(json_writer* j, std::size_t initial_capacity);
void json_writer_open_object(json_writer* j, const char* name);
void json_writer_open_array(json_writer* j, const char* name);
// A none value is written as null whatever the kind; JSON_KIND_STRING values
// are quoted, others written bare. A none name adds an array element.
void json_writer_add_string(json_writer* j, const char* name, const char* value,
                            json_value_kind kind);
void json_writer_add_uint64(json_writer* j, const char* name, std::uint64_t value);
// FAIL with "cannot close top level object" when only the top level is open.
int json_writer_close_level(json_writer* j);
// Frees the heap block, if any; the buffer becomes none.
void json_writer_release(json_writer* j);

// --- Reader ---

// An object or array inside a NUL-terminated text the caller keeps alive:
// `start` is its opening bracket, `end` the matching closing bracket.
struct json_span {
    const char* start = nullptr;
    const char* end = nullptr;
};

// Validates the text and spans its top-level object. An empty or white-space
// text fails without touching the last error text.
int json_span_open(const char* text, json_span* span);
// The first element for a none position, then the one after `position`;
// none at the end.
const char* json_span_next_element(const json_span* span, const char* position);
// Position of the value of the first member called `name`, or none.
const char* json_span_find_pair(const json_span* span, const char* name);
// Copies a string, number or null member as text (at most size - 1 bytes).
int json_span_get_value(const json_span* span, const char* name, char* destination,
                        std::size_t size);
int json_span_open_brackets(const char* position, json_span* out);
int json_span_open_member(const json_span* span, const char* name, json_span* out);

// The kind of the value at `position`, decided by its first character;
// JSON_KIND_UNKNOWN also sets the last error text.
json_value_kind json_value_kind_at(const char* position);
// Copies the string starting at the quotation mark at `position`, decoding
// escapes and keeping at most size - 1 bytes. Returns the position after the
// closing quotation mark, or none.
const char* json_copy_string(const char* position, char* destination, std::size_t size);

// Text of the latest failure on the calling thread ("" if none yet).
const char* json_last_error();
// Sets the calling thread's last error text, cut to JSON_ERROR_SIZE - 1.
void json_set_last_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Length in bytes of the valid top-level object at the start of `text`
// (leading white space included), or 0 with the reason in *error when given.
std::size_t json_check_syntax(const char* text, std::string* error);
