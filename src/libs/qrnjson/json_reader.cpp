/*
 * Reads JSON directly from the caller's text. json_span_open checks the syntax once; after that,
 * the walkers only track strings and bracket depth to find where an element or a bracket pair
 * ends. Lookups by name step through the members with next_pair and yield the position of a value,
 * which is then copied out or opened as a nested span. Spans are plain pointers into the text and
 * copy nothing. Reasons for failure go to a buffer that each thread has for itself.
 */
#include "qrnjson/json.h"
#include "json_text.h"

#include "qrncommon/common.h"
#include "qrncommon/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Several active-check threads parse replies at the same time. A plain
// array needs no per-thread destructor, whatever created the thread.
thread_local char last_error[JSON_ERROR_SIZE];

// Member names longer than this are cut before they are compared.
constexpr std::size_t PAIR_NAME_SIZE = 2048;

using qrnjson_text::is_white;
using qrnjson_text::skip_white;

// Gives 0 to 15, so 'b' and 'B' are both 11, or -1 for a character that is no hex digit.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Collects decoded bytes while there is room, then only counts them, so the
// end of a long string is still found.
class bounded_output {
public:
    // One byte is set aside for the terminator: size 4 keeps three bytes. With size 0 nothing is
    // written at all, not even the terminator.
    bounded_output(char* destination, std::size_t size)
        : out_(destination), room_(size == 0 ? 0 : size - 1), valid_(size != 0)
    {
    }
    void put(char c)
    {
        if (room_ > 0) {
            *out_++ = c;
            --room_;
        }
    }
    void finish()
    {
        if (valid_)
            *out_ = '\0';
    }

private:
    char* out_;
    std::size_t room_;
    bool valid_;
};

// Decodes the escape whose letter is at p[0] (just after the reverse solidus).
// Returns the position after it, or none when the text ends inside it.
const char* decode_escape(const char* p, bounded_output& out)
{
    switch (*p) {
    case '"':
    case '/':
    case '\\': out.put(*p); return p + 1;
    case 'b': out.put('\b'); return p + 1;
    case 'f': out.put('\f'); return p + 1;
    case 'n': out.put('\n'); return p + 1;
    case 'r': out.put('\r'); return p + 1;
    case 't': out.put('\t'); return p + 1;
    case '\0': return nullptr;
    case 'u': {
        int digits[4];
        int i = 0;
        for (; i < 4; ++i) {
            // Each digit is tested for the end of the text before the next one is read, so the
            // loop cannot run past the terminator.
            if (p[1 + i] == '\0')
                return nullptr;
            digits[i] = hex_value(p[1 + i]);
            if (digits[i] < 0)
                break;
        }
        if (i == 4) {
            // Only the low byte of the code point is kept.
            out.put(static_cast<char>(digits[2] * 16 + digits[3]));
            return p + 5;
        }
        break;
    }
    default: break;
    }
    // A validated text never gets here; the two characters are dropped.
    print_error("ERROR [file:%s,line:%d] Something impossible has just happened.", __FILE__,
                __LINE__);
    return p + 1;
}

// Next name/value pair from `position` (none: the first). Copies the name
// and returns the position of the value, or none.
const char* next_pair(const json_span* span, const char* position, char* name, std::size_t size,
                      const char** element)
{
    // The element's position is handed back through *element even when the pair is refused, and
    // the caller passes it in again to move on. An array of strings yields no pair, since no colon
    // follows its first element.
    const char* p = json_span_next_element(span, position);
    *element = p;
    if (p == nullptr || json_value_kind_at(p) != JSON_KIND_STRING)
        return nullptr;
    p = json_copy_string(p, name, size);
    if (p == nullptr)
        return nullptr;
    p = skip_white(p);
    if (*p != ':')
        return nullptr;
    return skip_white(p + 1);
}

// Copies the run of digits and minus signs at p, keeping at most size - 1.
void copy_number(const char* p, char* destination, std::size_t size)
{
    bounded_output out(destination, size);
    for (; (*p >= '0' && *p <= '9') || *p == '-'; ++p)
        out.put(*p);
    out.finish();
}

}  // namespace

const char* json_last_error()
{
    // The pointer refers to the thread's own buffer, so the next failure on this thread changes
    // the text behind it.
    return last_error;
}

void json_set_last_error(const char* format, ...)
{
    // Formatted aside first: an argument may be the last error text itself.
    char text[JSON_ERROR_SIZE] = "";
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::memcpy(last_error, text, sizeof(text));
}

json_value_kind json_value_kind_at(const char* position)
{
    switch (*position) {
    case '"': return JSON_KIND_STRING;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return JSON_KIND_INT;
    case '[': return JSON_KIND_ARRAY;
    case '{': return JSON_KIND_OBJECT;
    default: break;
    }
    // Comparing four characters stops at a terminator, so a shorter text is not overrun. Literals
    // such as true and false match nothing here and end as JSON_KIND_UNKNOWN.
    if (std::strncmp(position, "null", 4) == 0)
        return JSON_KIND_NULL;
    json_set_last_error("Invalid type of JSON value \"%.64s\"", position);
    return JSON_KIND_UNKNOWN;
}

// Success does not mean the whole string fitted: the scan goes on to the closing quotation mark
// after the destination is full. If the text ends first, the part decoded so far is still
// terminated, but none is returned.
const char* json_copy_string(const char* position, char* destination, std::size_t size)
{
    if (*position != '"')
        return nullptr;
    bounded_output out(destination, size);
    const char* p = position + 1;
    while (*p != '"') {
        if (*p == '\0') {
            out.finish();
            return nullptr;
        }
        if (*p == '\\') {
            p = decode_escape(p + 1, out);
            if (p == nullptr) {
                out.finish();
                return nullptr;
            }
            // decode_escape has already moved past the escape, so an escaped quotation mark never
            // reaches the loop condition and cannot end the string.
            continue;
        }
        out.put(*p++);
    }
    out.finish();
    return p + 1;
}

int json_span_open(const char* text, json_span* span)
{
    const char* start = skip_white(text);
    if (*start == '\0')
        return FAIL;

    std::string error;
    const std::size_t length = json_check_syntax(start, &error);
    if (length == 0) {
        if (!error.empty())
            json_set_last_error("cannot parse as a valid JSON object: %s", error.c_str());
        else
            json_set_last_error("cannot parse as a valid JSON object \"%.64s\"", start);
        return FAIL;
    }
    // The span is written only on success. For {"a":1} the length is 7, so end is start + 6, the
    // closing brace; any text after it stays outside the span.
    span->start = start;
    span->end = start + length - 1;
    return SUCCEED;
}

const char* json_span_next_element(const json_span* span, const char* position)
{
    // A distance of 1 means the brackets touch, as in {} or [], so there is no element.
    if (span->end - span->start == 1)
        return nullptr;
    if (position == nullptr)
        return skip_white(span->start + 1);

    // The scan starts on the current element itself, so its own brackets raise the depth and bring
    // it back to 0. From the inner bracket in [1,[2,3],4], the comma after 2 is at depth 1 and is
    // passed over; the one after the inner array is at depth 0 and leads to 4.
    bool in_string = false;
    int depth = 0;
    for (const char* p = position; p <= span->end; ++p) {
        const char c = *p;
        if (in_string) {
            // The character after a reverse solidus is skipped, so \" does not end the string and
            // commas or brackets behind it are not taken for structure.
            if (c == '\\') {
                if (p == span->end)
                    break;
                ++p;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{': ++depth; break;
        case ']':
        case '}':
            // A closing bracket at depth 0 belongs to the span itself, so the current element was
            // the last.
            if (depth == 0)
                return nullptr;
            --depth;
            break;
        case ',':
            if (depth == 0)
                return skip_white(p + 1);
            break;
        default: break;
        }
    }
    return nullptr;
}

const char* json_span_find_pair(const json_span* span, const char* name)
{
    char pair_name[PAIR_NAME_SIZE];
    const char* element = nullptr;
    const char* value;
    // element goes in as the previous position and comes back as the current one. Names are
    // compared after their escapes are decoded, and the first match wins when a name occurs twice.
    while ((value = next_pair(span, element, pair_name, sizeof(pair_name), &element)) != nullptr) {
        if (std::strcmp(pair_name, name) == 0)
            return value;
    }
    json_set_last_error("Can't find pair with name \"%s\"", name);
    return nullptr;
}

int json_span_get_value(const json_span* span, const char* name, char* destination,
                        std::size_t size)
{
    const char* value = json_span_find_pair(span, name);
    if (value == nullptr)
        return FAIL;

    // A null member gives an empty text and SUCCEED, so the caller cannot tell it from "". Objects
    // and arrays give FAIL and leave the destination untouched.
    switch (json_value_kind_at(value)) {
    case JSON_KIND_STRING:
        return json_copy_string(value, destination, size) != nullptr ? SUCCEED : FAIL;
    case JSON_KIND_INT:
        copy_number(value, destination, size);
        return SUCCEED;
    case JSON_KIND_NULL:
        if (size > 0)
            destination[0] = '\0';
        return SUCCEED;
    default:
        return FAIL;
    }
}

// Needs no enclosing span: the scan runs from the opening bracket to its match or to the end of
// the text. out is written only on success.
int json_span_open_brackets(const char* position, json_span* out)
{
    if (position != nullptr && (*position == '{' || *position == '[')) {
        const char close = *position == '{' ? '}' : ']';
        bool in_string = false;
        int depth = 0;
        for (const char* p = position; *p != '\0'; ++p) {
            if (in_string) {
                if (*p == '\\') {
                    if (*++p == '\0')
                        break;
                } else if (*p == '"') {
                    in_string = false;
                }
                continue;
            }
            if (*p == '"') {
                in_string = true;
            } else if (*p == '[' || *p == '{') {
                ++depth;
            } else if (*p == ']' || *p == '}') {
                // The depth counts the opening bracket too, so its match is met at depth 1. In
                // [[1],2] the first closing bracket is at depth 2 and only lowers it. A match of
                // the other kind, as in [1}, ends in the error below.
                if (depth == 1) {
                    if (*p != close)
                        break;
                    out->start = position;
                    out->end = p;
                    return SUCCEED;
                }
                --depth;
            }
        }
    }
    json_set_last_error("Can't open JSON object or array \"%.64s\"",
                        position != nullptr ? position : "");
    return FAIL;
}

// A missing member and a member that is neither object nor array both give FAIL; the last error
// text tells them apart.
int json_span_open_member(const json_span* span, const char* name, json_span* out)
{
    const char* value = json_span_find_pair(span, name);
    if (value == nullptr)
        return FAIL;
    return json_span_open_brackets(value, out);
}
