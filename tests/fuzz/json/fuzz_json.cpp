// Server replies reach the validator and the span operations unfiltered.
// Any text the validator accepts is walked member by member and element by
// element the way the active-check code does, and any text written by the
// writer must validate and read back unchanged.

#include "qrnjson/json.h"

#include "qrncommon/common.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void read_scalars(const json_span& span, const char* name)
{
    // A tiny destination exercises the truncation paths.
    char small[4];
    char full[2048];
    if (json_span_get_value(&span, name, small, sizeof(small)) == SUCCEED)
        require(std::strlen(small) < sizeof(small));
    if (json_span_get_value(&span, name, full, sizeof(full)) == SUCCEED)
        require(std::strlen(full) < sizeof(full));
}

// Position of the value of the pair whose name ends just before `after`.
const char* value_after_name(const char* after)
{
    while (*after == ' ' || *after == '\t' || *after == '\r' || *after == '\n')
        ++after;
    require(*after == ':');
    ++after;
    while (*after == ' ' || *after == '\t' || *after == '\r' || *after == '\n')
        ++after;
    return after;
}

void walk(const json_span& span, int depth)
{
    require(depth <= 64);
    require(*span.start == '{' || *span.start == '[');
    require(*span.end == (*span.start == '{' ? '}' : ']'));
    const bool is_object = *span.start == '{';

    int members = 0;
    for (const char* p = json_span_next_element(&span, nullptr); p != nullptr;
         p = json_span_next_element(&span, p)) {
        require(p > span.start && p <= span.end);
        // A container holding only white space hands back its own closing
        // bracket as its one element.
        if (p == span.end)
            continue;
        const char* value = p;
        if (is_object) {
            char name[2048];
            const char* after = json_copy_string(p, name, sizeof(name));
            require(after != nullptr && after <= span.end);
            value = value_after_name(after);
            // Each lookup rescans the object with everything nested in it;
            // the first members of the outer levels cover the lookups
            // without making big inputs quadratic.
            if (++members <= 4 && depth <= 3) {
                const char* found = json_span_find_pair(&span, name);
                require(found != nullptr && found <= value);
                read_scalars(span, name);
            }
        }
        const json_value_kind kind = json_value_kind_at(value);
        if (kind == JSON_KIND_STRING) {
            char text[8];
            require(json_copy_string(value, text, sizeof(text)) != nullptr);
        } else if (kind == JSON_KIND_OBJECT || kind == JSON_KIND_ARRAY) {
            json_span inner;
            require(json_span_open_brackets(value, &inner) == SUCCEED);
            require(inner.end < span.end);
            walk(inner, depth + 1);
        }
    }
}

// Spans over text that failed validation must still be safe to walk.
void walk_unvalidated(const char* text)
{
    json_span loose;
    if (json_span_open_brackets(text, &loose) != SUCCEED)
        return;
    for (const char* p = json_span_next_element(&loose, nullptr); p != nullptr;
         p = json_span_next_element(&loose, p)) {
        require(p > loose.start && p <= loose.end);
        char copy[16];
        if (json_value_kind_at(p) == JSON_KIND_STRING)
            json_copy_string(p, copy, sizeof(copy));
    }
    char value[16];
    json_span_get_value(&loose, "key", value, sizeof(value));
}

// The bytes as a member name and value: the writer's text must validate and
// give back the same bytes.
void round_trip(const std::string& text)
{
    const std::string value = text.substr(0, std::strlen(text.c_str()));
    json_writer j;
    json_writer_init(&j, 4096);
    json_writer_open_array(&j, "a");
    json_writer_add_string(&j, nullptr, nullptr, JSON_KIND_STRING);
    json_writer_add_uint64(&j, nullptr, value.size());
    json_writer_close_level(&j);
    json_writer_add_string(&j, value.c_str(), value.c_str(), JSON_KIND_STRING);

    json_span span;
    require(json_span_open(j.buffer, &span) == SUCCEED);
    require(span.end == j.buffer + j.size - 1);
    char read[2048];
    // A value of "a" finds the array first.
    if (value != "a") {
        require(json_span_get_value(&span, value.c_str(), read, sizeof(read)) == SUCCEED);
        require(value == read);
    }
    json_writer_release(&j);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string error;
    const std::size_t length = json_check_syntax(text.c_str(), &error);
    require(length == 0 ? !error.empty() : length <= std::strlen(text.c_str()));

    json_span span;
    if (json_span_open(text.c_str(), &span) == SUCCEED) {
        require(length != 0);
        require(span.end == text.c_str() + length - 1);
        json_span again;
        require(json_span_open_brackets(span.start, &again) == SUCCEED);
        require(again.end == span.end);
        walk(span, 1);
    } else {
        require(length == 0);
        walk_unvalidated(text.c_str());
        char copy[16];
        json_copy_string(text.c_str(), copy, sizeof(copy));
    }

    if (size < 1024)
        round_trip(text);
    return 0;
}
