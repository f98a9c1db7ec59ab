/*
 * Checks that a text is one well-formed JSON object without building a tree from it.
 * json_check_syntax starts at the top object; objects and arrays hand each element to value, which
 * picks the parse function from the first character. The position moves forward through the return
 * values. The first failure stores its reason and travels up as a null pointer, which
 * json_check_syntax turns into 0.
 */
#include "qrnjson/json.h"
#include "json_text.h"

namespace {

// The reason with the rest of the text from `at`, or alone for none.
void report(std::string* error, const char* message, const char* at)
{
    if (error == nullptr)
        return;
    *error = message;
    // The "unexpected end" reasons pass none, because no text is left to quote.
    if (at != nullptr) {
        *error += " at: '";
        *error += at;
        *error += '\'';
    }
}

// Replies of the protocol nest three or four levels; the bound keeps a
// hostile reply from exhausting the stack of the active-check thread.
constexpr int MAX_DEPTH = 64;

// Recursive descent over a NUL-terminated text. Each parse function takes
// the position of its first character and returns the position after the
// construct, or none once `error` holds the reason.
class validator {
public:
    explicit validator(std::string* error) : error_(error) {}

    const char* object(const char* p, int depth);

private:
    const char* value(const char* p, int depth);
    const char* array(const char* p, int depth);
    const char* string(const char* p);
    const char* number(const char* p);
    const char* literal(const char* p);

    const char* fail(const char* message, const char* at)
    {
        report(error_, message, at);
        return nullptr;
    }

    std::string* error_;
};

using qrnjson_text::is_white;
using qrnjson_text::skip_white;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// NUL is not counted here because string() tests for the end of the text first. Bytes from 0x80 up
// pass, so UTF-8 text is accepted without a check of its sequences.
bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x01 && byte <= 0x1f) || byte == 0x7f;
}

const char* validator::object(const char* p, int depth)
{
    p = skip_white(p);
    if (*p != '{')
        return fail("invalid object format, expected opening character '{'", p);
    // The top object has depth 1 and value() adds 1 for each container inside, so 64 nested levels
    // pass and the 65th fails before its contents are read.
    if (depth > MAX_DEPTH)
        return fail("too deeply nested JSON object or array", p);
    p = skip_white(p + 1);
    if (*p == '}')
        return p + 1;

    for (;;) {
        // After a comma another name is required, so {"a":1,} fails here on the closing brace.
        if (*p != '"')
            return fail("invalid object name", p);
        if ((p = string(p)) == nullptr)
            return nullptr;
        p = skip_white(p);
        if (*p != ':')
            return fail("invalid object name/value separator", p);
        if ((p = value(p + 1, depth)) == nullptr)
            return nullptr;
        p = skip_white(p);
        if (*p == ',') {
            p = skip_white(p + 1);
            continue;
        }
        if (*p != '}')
            return fail("invalid object format, expected closing character '}'", p);
        return p + 1;
    }
}

const char* validator::value(const char* p, int depth)
{
    // Callers may pass the position right after a colon or comma; the white space is skipped here.
    p = skip_white(p);
    switch (*p) {
    case '\0': return fail("unexpected end of object value", nullptr);
    case '"': return string(p);
    case '[': return array(p, depth + 1);
    case '{': return object(p, depth + 1);
    case 't':
    case 'f':
    case 'n': return literal(p);
    default: break;
    }
    if (*p == '-' || is_digit(*p))
        return number(p);
    return fail("invalid JSON object value starting character", p);
}

const char* validator::array(const char* p, int depth)
{
    if (depth > MAX_DEPTH)
        return fail("too deeply nested JSON object or array", p);
    p = skip_white(p + 1);
    if (*p == ']')
        return p + 1;

    // A comma leads straight back to value(), which rejects a closing bracket, so [1,] fails while
    // [] was accepted above.
    for (;;) {
        if ((p = value(p, depth)) == nullptr)
            return nullptr;
        p = skip_white(p);
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p != ']')
            return fail("invalid array format, expected closing character ']'", p);
        return p + 1;
    }
}

const char* validator::string(const char* p)
{
    // Starts on the opening quote and steps over it. An escaped quote never reaches the loop
    // condition, because the escape branch consumes it together with its backslash.
    for (++p; *p != '"'; ++p) {
        if (*p == '\0')
            return fail("unexpected end of string data", nullptr);
        if (is_control(*p))
            return fail("invalid control character in string data", p);
        if (*p != '\\')
            continue;

        // Keeps the backslash position so that the reason quotes the whole escape, not its middle.
        const char* escape = p++;
        switch (*p) {
        case '"':
        case '/':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case '\0': return fail("invalid escape sequence in string", escape);
        case 'u':
            // Stops on the last hex digit, and the loop's own step moves past it. A NUL is no hex
            // digit, so a text ending inside the escape is not read beyond its end.
            for (int i = 0; i < 4; ++i) {
                if (!is_hex(*++p))
                    return fail("invalid escape sequence in string", escape);
            }
            break;
        default: return fail("invalid escape sequence in string data", escape);
        }
    }
    return p + 1;
}

const char* validator::number(const char* p)
{
    const char* start = p;
    if (*p == '-')
        ++p;
    const char first_digit = *p;
    int integer_digits = 0;
    bool point = false;
    // Takes digits and at most one point. For 1.2.3 it stops at the second point, and the
    // enclosing object or array then rejects that character.
    for (;; ++p) {
        if (*p == '.') {
            if (point)
                break;
            point = true;
        } else if (is_digit(*p)) {
            if (!point)
                ++integer_digits;
        } else {
            break;
        }
    }
    // Digits before the point are required and a leading zero must stand alone: 0.5 counts one
    // integer digit and passes, 007 counts three and fails, .5 counts none and fails.
    if (integer_digits == 0 || (first_digit == '0' && integer_digits > 1))
        return fail("invalid numeric value format", start);

    if (*p != 'e' && *p != 'E')
        return p;
    ++p;
    if (*p == '+' || *p == '-')
        ++p;
    if (*p == '\0')
        return fail("unexpected end of numeric value", nullptr);
    if (!is_digit(*p))
        return fail("invalid power value of number in E notation", p);
    while (is_digit(*p))
        ++p;
    return p;
}

// The first letter selects the word to compare. A text that ends early differs at its NUL, so the
// comparison never reads past it; extra letters, as in nullx, are left for the caller to reject.
const char* validator::literal(const char* p)
{
    const char* word = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
    for (std::size_t i = 0; word[i] != '\0'; ++i) {
        if (p[i] != word[i])
            return fail("invalid literal value", p);
    }
    return p + std::char_traits<char>::length(word);
}

}  // namespace

// Returns the length up to and including the closing brace, or 0 on failure. Leading white space
// counts and trailing does not: a text of one space, {} and another space gives 3. The error
// string is written only on failure.
std::size_t json_check_syntax(const char* text, std::string* error)
{
    validator check(error);
    const char* end = check.object(text, 1);
    if (end == nullptr)
        return 0;
    const char* rest = skip_white(end);
    if (*rest != '\0') {
        report(error, "invalid character following JSON object", rest);
        return 0;
    }
    return static_cast<std::size_t>(end - text);
}
