#include "qrnjson/json.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"
#include "qrnlog/log.h"

#include <charconv>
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
    if (needed > MAX_CAPACITY)
        document_too_large(needed);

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

    std::uint64_t capacity = j->capacity == 0 ? 1024 : j->capacity;
    while (capacity < needed)
        capacity *= 2;
    if (capacity > MAX_CAPACITY)
        document_too_large(capacity);

    if (j->buffer == j->static_area) {
        char* heap = static_cast<char*>(qrn_malloc(nullptr, capacity));
        std::memcpy(heap, j->static_area, JSON_STATIC_SIZE);
        j->buffer = heap;
    } else {
        j->buffer = static_cast<char*>(qrn_realloc(j->buffer, capacity));
    }
    j->capacity = static_cast<std::uint32_t>(capacity);
}

// How each byte is written: COPY as it is, HEX_ESCAPE as \u00XX, any other
// value as a backslash and that character. END marks the terminating NUL,
// so that one look-up per byte finds both escapes and the end.
constexpr char COPY = 0;
constexpr char END = 1;
constexpr char HEX_ESCAPE = 'u';

struct escape_table {
    char how[256] = {};

    constexpr escape_table()
    {
        how[0] = END;
        for (int c = 0x01; c <= 0x1f; ++c)
            how[c] = HEX_ESCAPE;
        how[0x7f] = HEX_ESCAPE;
        // Pairs: the byte, then the character after its backslash.
        const char* const two_characters = "\bb\tt\nn\ff\rr\"\"//\\\\";
        for (const char* p = two_characters; *p != '\0'; p += 2)
            how[static_cast<unsigned char>(p[0])] = p[1];
    }
};
constexpr escape_table ESCAPES;

char escape_of(unsigned char c)
{
    return ESCAPES.how[c];
}

// Length of the text as written: "null" for none, escapes expanded, quotes added.
std::uint64_t escaped_length(const char* text, bool quoted)
{
    if (text == nullptr)
        return 4;
    std::uint64_t length = quoted ? 2 : 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (char e; (e = escape_of(*p)) != END; ++p) {
        if (e != COPY)
            length += e == HEX_ESCAPE ? 5 : 1;
    }
    return length + static_cast<std::uint64_t>(p - reinterpret_cast<const unsigned char*>(text));
}

// Writes the text as escaped_length() counted it and advances `out`; the
// runs that need no escape are copied whole.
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
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        const unsigned char* run = p;
        while (escape_of(*p) == COPY)
            ++p;
        std::memcpy(out, run, static_cast<std::size_t>(p - run));
        out += p - run;
        const char e = escape_of(*p);
        if (e == END)
            break;
        if (e == HEX_ESCAPE) {
            std::memcpy(out, "\\u00", 4);
            out[4] = hex[*p >> 4];
            out[5] = hex[*p & 0x0f];
            out += 6;
        } else {
            *out++ = '\\';
            *out++ = e;
        }
        ++p;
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
// right by `length`; returns where the new bytes go. The tail is a few
// bytes, so it is moved here, last byte first, not by a library call.
char* open_gap(json_writer* j, std::uint64_t length)
{
    grow_buffer(j, static_cast<std::uint64_t>(j->size) + length + 1);
    char* gap = j->buffer + j->offset;
    for (std::size_t i = static_cast<std::size_t>(j->size - j->offset) + 1; i-- > 0;)
        gap[length + i] = gap[i];
    return gap;
}

void insert_container(json_writer* j, const char* name, char open, char close)
{
    const bool comma = j->status == JSON_STATUS_NEXT;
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
    j->offset = static_cast<std::int32_t>(out - j->buffer);
    j->status = JSON_STATUS_EMPTY;
}

}  // namespace

json_writer::~json_writer()
{
    json_writer_release(this);
}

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

void json_writer_add_string(json_writer* j, const char* name, const char* value,
                            json_value_kind kind)
{
    const bool comma = j->status == JSON_STATUS_NEXT;
    const bool quoted = kind == JSON_KIND_STRING;
    std::uint64_t length = escaped_length(value, quoted);
    if (comma)
        length += 1;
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
    // The digits of "%llu", without the C library's formatting machinery;
    // in 32 bits where the value fits, 64-bit division being a library call
    // on a 32-bit target.
    char text[21];
    char* end = text + sizeof text - 1;
    *(value <= UINT32_MAX ? std::to_chars(text, end, static_cast<std::uint32_t>(value))
                          : std::to_chars(text, end, value))
         .ptr = '\0';
    json_writer_add_string(j, name, text, JSON_KIND_INT);
}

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
    j->buffer = nullptr;
}
