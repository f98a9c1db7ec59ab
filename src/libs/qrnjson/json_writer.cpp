/*
 * Builds a JSON document as text that is complete after each addition. A container is inserted
 * with both brackets at once and offset stays on the closing one, so the next element opens a gap
 * there and pushes the closing part right. Each insertion counts its length, makes room once and
 * then writes, so counting and writing must agree to the byte. level gives the indent, and status
 * tells whether a comma is due. json_writer_init must run before anything is added.
 */
#include "qrnjson/json.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"
#include "qrnlog/log.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The text's length lives in signed 32-bit fields; a document this large
// can only mean runaway input, and it is treated like exhausted memory.
constexpr std::uint64_t MAX_CAPACITY = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void document_too_large(std::uint64_t needed)
{
    qrn_log(LVL_CRITICAL, "[file:%s,line:%d] json_writer: out of memory. Requested %llu bytes.",
            __FILE__, __LINE__, static_cast<unsigned long long>(needed));
    std::exit(-1);
}

// Makes room for at least `needed` bytes: the static area first, then a heap
// block whose capacity doubles.
void grow_buffer(json_writer* j, std::uint64_t needed)
{
    // Also keeps the later casts to 32-bit fields from losing bits.
    if (needed > MAX_CAPACITY)
        document_too_large(needed);

    // A null buffer marks a fresh or released writer. A first request above the static size gets a
    // block of exactly that size; doubling starts with later growth.
    if (j->buffer == nullptr) {
        if (needed <= JSON_STATIC_SIZE) {
            j->buffer = j->static_area;
            j->capacity = JSON_STATIC_SIZE;
        } else {
            j->buffer = static_cast<char*>(qrn_malloc(nullptr, needed));
            j->capacity = static_cast<std::uint32_t>(needed);
        }
        return;
    }
    if (needed <= j->capacity)
        return;

    // Counted in 64 bits so that doubling cannot wrap. With a capacity of 2048 and 5000 bytes
    // needed it goes through 4096 to 8192.
    std::uint64_t capacity = j->capacity == 0 ? 1024 : j->capacity;
    while (capacity < needed)
        capacity *= 2;
    if (capacity > MAX_CAPACITY)
        document_too_large(capacity);

    // The static area is part of the writer and cannot be reallocated, so its contents are copied
    // to a first heap block. Later growth reallocates that block.
    if (j->buffer == j->static_area) {
        char* heap = static_cast<char*>(qrn_malloc(nullptr, capacity));
        std::memcpy(heap, j->static_area, JSON_STATIC_SIZE);
        j->buffer = heap;
    } else {
        j->buffer = static_cast<char*>(qrn_realloc(j->buffer, capacity));
    }
    j->capacity = static_cast<std::uint32_t>(capacity);
}

// Two-character escapes; 0 for bytes that are not escaped this way.
char short_escape(unsigned char c)
{
    switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    case '"': return '"';
    case '/': return '/';
    case '\\': return '\\';
    default: return 0;
    }
}

bool needs_unicode_escape(unsigned char c)
{
    return (c >= 0x01 && c <= 0x1f) || c == 0x7f;
}

// Length of the text as written: "null" for none, escapes expanded, quotes added.
std::uint64_t escaped_length(const char* text, bool quoted)
{
    // The four letters of null, written without quotes even when quoted is set.
    if (text == nullptr)
        return 4;
    std::uint64_t length = quoted ? 2 : 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        if (short_escape(*p) != 0)
            length += 2;
        else if (needs_unicode_escape(*p))
            length += 6;
        else
            length += 1;
    }
    return length;
}

// Writes the text as escaped_length() counted it and advances `out`.
void write_escaped(char*& out, const char* text, bool quoted)
{
    if (text == nullptr) {
        std::memcpy(out, "null", 4);
        out += 4;
        return;
    }
    if (quoted)
        *out++ = '"';
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        if (char e = short_escape(*p); e != 0) {
            *out++ = '\\';
            *out++ = e;
        } else if (needs_unicode_escape(*p)) {
            std::memcpy(out, "\\u00", 4);
            out[4] = hex[*p >> 4];
            out[5] = hex[*p & 0x0f];
            out += 6;
        } else {
            *out++ = static_cast<char>(*p);
        }
    }
    if (quoted)
        *out++ = '"';
}

void write_indent(char*& out, std::int32_t level)
{
    *out++ = '\n';
    for (std::int32_t i = 0; i < level; ++i)
        *out++ = '\t';
}

// Grows the buffer and moves the tail (the closing brackets and the NUL)
// right by `length`; returns where the new bytes go.
char* open_gap(json_writer* j, std::uint64_t length)
{
    // The one extra byte is for the NUL. Growing comes before the gap address is taken, because
    // the buffer may move.
    grow_buffer(j, static_cast<std::uint64_t>(j->size) + length + 1);
    char* gap = j->buffer + j->offset;
    std::memmove(gap + length, gap, static_cast<std::size_t>(j->size - j->offset) + 1);
    return gap;
}

// Inserts an empty container and makes it the current one. The top container has level 0 at this
// point and gets no line break or indent; the others go on a new line with one tab per open level.
void insert_container(json_writer* j, const char* name, char open, char close)
{
    const bool comma = j->status == JSON_STATUS_NEXT;
    // Starts with the two brackets; each addition below matches one write further down.
    std::uint64_t length = 2;
    if (comma)
        length += 1;
    if (j->level > 0)
        length += 1 + static_cast<std::uint64_t>(j->level);
    if (name != nullptr)
        length += escaped_length(name, true) + 1;

    char* out = open_gap(j, length);
    if (comma)
        *out++ = ',';
    if (j->level > 0)
        write_indent(out, j->level);
    if (name != nullptr) {
        write_escaped(out, name, true);
        *out++ = ':';
    }
    *out++ = open;
    *out = close;

    j->size += static_cast<std::int32_t>(length);
    j->level += 1;
    // out still points at the closing bracket, so the next element lands between the brackets.
    // After json_writer_init the text is {} with size 2, offset 1 and level 1.
    j->offset = static_cast<std::int32_t>(out - j->buffer);
    j->status = JSON_STATUS_EMPTY;
}

}  // namespace

json_writer::~json_writer()
{
    json_writer_release(this);
}

// The release reads the buffer field, so the field must already hold null, the static area or a
// heap block.
void json_writer_init(json_writer* j, std::size_t initial_capacity)
{
    // A writer used again must not leak the heap block of its last document.
    json_writer_release(j);
    j->capacity = 0;
    j->offset = 0;
    j->size = 0;
    j->status = JSON_STATUS_EMPTY;
    j->level = 0;
    grow_buffer(j, initial_capacity);
    // The NUL must be in place first, because insert_container moves it along as the tail of an
    // empty text.
    j->buffer[0] = '\0';
    insert_container(j, nullptr, '{', '}');
}

void json_writer_open_object(json_writer* j, const char* name)
{
    insert_container(j, name, '{', '}');
}

void json_writer_open_array(json_writer* j, const char* name)
{
    insert_container(j, name, '[', ']');
}

// Adds a value to the current container. With a name it starts a new line; without one, as in an
// array, it follows directly. Kinds other than string are written without quotes, and a null value
// becomes null.
void json_writer_add_string(json_writer* j, const char* name, const char* value,
                            json_value_kind kind)
{
    const bool comma = j->status == JSON_STATUS_NEXT;
    const bool quoted = kind == JSON_KIND_STRING;
    std::uint64_t length = escaped_length(value, quoted);
    if (comma)
        length += 1;
    // The 2 covers the line feed and the colon, and level the tabs. Adding "a":"b" at level 1
    // takes 3 + 3 + 1 + 2 = 9 bytes, so {} grows from 2 to 11.
    if (name != nullptr)
        length += escaped_length(name, true) + static_cast<std::uint64_t>(j->level) + 2;

    char* out = open_gap(j, length);
    if (comma)
        *out++ = ',';
    if (name != nullptr) {
        write_indent(out, j->level);
        write_escaped(out, name, true);
        *out++ = ':';
    }
    write_escaped(out, value, quoted);

    j->size += static_cast<std::int32_t>(length);
    j->offset = static_cast<std::int32_t>(out - j->buffer);
    j->status = JSON_STATUS_NEXT;
}

void json_writer_add_uint64(json_writer* j, const char* name, std::uint64_t value)
{
    // The largest value, 18446744073709551615, has 20 digits, plus the NUL.
    char text[21];
    std::snprintf(text, sizeof(text), "%" PRIu64, value);
    json_writer_add_string(j, name, text, JSON_KIND_INT);
}

// Writes no bytes: the closing bracket is already in the text, and stepping offset over it makes
// the parent current again. The top object at level 1 stays open, so offset cannot pass the end.
int json_writer_close_level(json_writer* j)
{
    if (j->level <= 1) {
        json_set_last_error("cannot close top level object");
        return FAIL;
    }
    j->offset += 1;
    j->level -= 1;
    j->status = JSON_STATUS_NEXT;
    return SUCCEED;
}

void json_writer_release(json_writer* j)
{
    if (j->buffer != j->static_area)
        qrn_free(j->buffer);
    // Makes grow_buffer choose a buffer anew if the writer is initialised again.
    j->buffer = nullptr;
}
