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

// How each byte is written: COPY as it is, HEX_ESCAPE as \u00XX, any other
// value as a backslash and that character. END marks the terminating NUL,
// so that one look-up per byte finds both escapes and the end. `extra` is
// what each byte adds to the length when it is escaped.
constexpr char COPY = 0;
constexpr char END = 1;
constexpr char HEX_ESCAPE = 'u';

struct escape_table {
    char how[256] = {};
    unsigned char extra[256] = {};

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
        for (int c = 1; c < 256; ++c)
            extra[c] = how[c] == HEX_ESCAPE ? 5 : how[c] != COPY ? 1 : 0;
    }
};
constexpr escape_table ESCAPES;

char escape_of(unsigned char c)
{
    return ESCAPES.how[c];
}

// A text measured once, for the gap it needs and for writing it: its own
// length and its length as written, escaped and quoted if asked ("null"
// for none).
struct measured_text {
    const char* text = nullptr;
    bool quoted = false;
    std::size_t bytes = 0;
    std::uint64_t written = 4;
};

measured_text measure(const char* text, bool quoted)
{
    measured_text m{text, quoted};
    if (text == nullptr)
        return m;
    std::uint64_t extra = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (unsigned char c; (c = *p) != '\0'; ++p)
        extra += ESCAPES.extra[c];
    m.bytes = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text));
    m.written = m.bytes + extra + (quoted ? 2 : 0);
    return m;
}

// Copies a run of bytes. Most runs are a name or a number, shorter than the
// C library's copy takes to start, so short runs are copied here.
void copy_run(char*& out, const char* from, std::size_t size)
{
    // Through a local pointer: a store through `out` could change `out`
    // itself, as far as the compiler knows.
    char* to = out;
    if (size >= 32) {
        std::memcpy(to, from, size);
    } else {
        for (std::size_t i = 0; i < size; ++i)
            to[i] = from[i];
    }
    out = to + size;
}

// Writes the text with its escapes: the runs that need none are copied whole.
void write_escapes(char*& out, const unsigned char* p)
{
    static const char hex[] = "0123456789abcdef";
    for (;;) {
        const unsigned char* run = p;
        while (escape_of(*p) == COPY)
            ++p;
        copy_run(out, reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        const char e = escape_of(*p);
        if (e == END)
            return;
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
}

// Writes the text as measure() counted it and advances `out`; a text with
// nothing to escape is one copy.
void write_text(char*& out, const measured_text& m)
{
    if (m.text == nullptr) {
        std::memcpy(out, "null", 4);
        out += 4;
        return;
    }
    if (m.quoted)
        *out++ = '"';
    if (m.written == m.bytes + (m.quoted ? 2 : 0)) {
        copy_run(out, m.text, m.bytes);
    } else {
        write_escapes(out, reinterpret_cast<const unsigned char*>(m.text));
    }
    if (m.quoted)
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
    const measured_text n = measure(name, true);
    if (name != nullptr)
        length += n.written + 1;

    char* out = open_gap(j, length);
    if (comma)
        *out++ = ',';
    if (j->level > 0)
        write_indent(out, j->level);
    if (name != nullptr) {
        write_text(out, n);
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

void json_writer_add_string(json_writer* j, const char* name, const char* value,
                            json_value_kind kind)
{
    const bool comma = j->status == JSON_STATUS_NEXT;
    const measured_text v = measure(value, kind == JSON_KIND_STRING);
    std::uint64_t length = v.written;
    if (comma)
        length += 1;
    const measured_text n = measure(name, true);
    if (name != nullptr)
        length += n.written + static_cast<std::uint64_t>(j->level) + 2;

    char* out = open_gap(j, length);
    if (comma)
        *out++ = ',';
    if (name != nullptr) {
        write_indent(out, j->level);
        write_text(out, n);
        *out++ = ':';
    }
    write_text(out, v);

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
