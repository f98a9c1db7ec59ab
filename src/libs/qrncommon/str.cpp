#include "qrncommon/str.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"
#include "qrncommon/word_bytes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t FORMAT_FIRST_SIZE = 1024;

// Doubles *size until it exceeds `needed`, then reallocates once.
void grow_to_exceed(char** buffer, std::size_t* size, std::size_t needed)
{
    // The size must end up strictly above needed, which leaves a byte for the terminator: size 8
    // with needed 20 grows through 16 to 32.
    if (needed < *size)
        return;
    // Doubling zero would loop forever.
    if (*size == 0)
        *size = 1;
    while (needed >= *size)
        *size *= 2;
    *buffer = static_cast<char*>(qrn_realloc(*buffer, *size));
}

bool is_list_space(char c)
{
    return c == ' ' || c == '\t';
}

unsigned char lower(char c)
{
    // std::tolower needs a value in unsigned char range, and a plain char may be negative.
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

void str_append_n(char** buffer, std::size_t* size, std::size_t* length, const char* text,
                  std::size_t n)
{
    if (*buffer == nullptr) {
        *size = n + 1;
        *length = 0;
        *buffer = static_cast<char*>(qrn_malloc(nullptr, *size));
    } else {
        grow_to_exceed(buffer, size, *length + n);
    }
    // n may be larger than the text, so the real length is counted, stopping at the terminator;
    // the space reserved above is still based on n.
    std::size_t count = 0;
    while (count < n && text[count] != '\0')
        ++count;
    std::memcpy(*buffer + *length, text, count);
    *length += count;
    (*buffer)[*length] = '\0';
}

void str_append(char** buffer, std::size_t* size, std::size_t* length, const char* text)
{
    str_append_n(buffer, size, length, text, std::strlen(text));
}

void str_append_char(char** buffer, std::size_t* size, std::size_t* length, char character)
{
    // The character has no terminator after it, so the count of 1 is what bounds the read.
    str_append_n(buffer, size, length, &character, 1);
}

void str_append_format(char** buffer, std::size_t* size, std::size_t* length,
                       const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // A first pass without a buffer only measures the output. It uses up args, hence the second
    // va_start before the real write.
    int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A failed measurement still goes on to get a buffer, so there is room for the terminator
    // written if the second pass fails too.
    if (needed < 0)
        needed = 0;
    const auto out = static_cast<std::size_t>(needed);

    if (*buffer == nullptr) {
        *size = out + 2;
        *length = 0;
        *buffer = static_cast<char*>(qrn_malloc(nullptr, *size));
    } else {
        // Output that would fill the remaining space exactly counts as cut
        // short, so the room must exceed out + 1.
        grow_to_exceed(buffer, size, *length + out + 1);
    }
    va_start(args, format);
    int written = std::vsnprintf(*buffer + *length, *size - *length, format, args);
    va_end(args);
    if (written < 0) {
        (*buffer)[*length] = '\0';
        return;
    }
    *length += static_cast<std::size_t>(written);
}

std::size_t format_to_v(char* buffer, std::size_t size, const char* format, va_list args)
{
    if (size == 0)
        return 0;
    int written = std::vsnprintf(buffer, size, format, args);
    if (written < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the untruncated length: "hello" into size 4 gives 5, but 3 bytes are
    // stored.
    return std::min(static_cast<std::size_t>(written), size - 1);
}

std::size_t format_to(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::size_t stored = format_to_v(buffer, size, format, args);
    va_end(args);
    return stored;
}

char* format_new_v(char* old, const char* format, va_list args)
{
    std::size_t size = FORMAT_FIRST_SIZE;
    char* text = nullptr;
    for (;;) {
        text = static_cast<char*>(qrn_malloc(nullptr, size));
        va_list copy;
        // Each attempt consumes a va_list, so it works on a copy and args stays usable for a
        // retry.
        va_copy(copy, args);
        int needed = std::vsnprintf(text, size, format, copy);
        va_end(copy);
        if (needed >= 0 && static_cast<std::size_t>(needed) < size)
            break;
        // A known length gives an exact size, so 2000 leads to 2001 bytes; a negative result grows
        // the block by half instead, from 1024 to 1537.
        size = needed < 0 ? size * 3 / 2 + 1 : static_cast<std::size_t>(needed) + 1;
        qrn_free(text);
    }
    qrn_free(old);
    return text;
}

char* format_new(char* old, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = format_new_v(old, format, args);
    va_end(args);
    return text;
}

char* str_concat_new(char* text, const char* addition)
{
    if (addition == nullptr)
        return text;
    if (text == nullptr)
        return qrn_strdup(nullptr, addition);
    std::size_t text_len = std::strlen(text);
    std::size_t add_len = std::strlen(addition);
    // The addition may lie inside the text; keep its offset across realloc.
    bool inside = addition >= text && addition <= text + text_len;
    std::size_t offset = inside ? static_cast<std::size_t>(addition - text) : 0;
    // May move the block, which leaves the caller's old pointer invalid; the returned one must
    // replace it.
    text = static_cast<char*>(qrn_realloc(text, text_len + add_len + 1));
    if (inside)
        addition = text + offset;
    std::memmove(text + text_len, addition, add_len);
    // The copy leaves out the terminator, and it has just overwritten the old one if anything was
    // added.
    text[text_len + add_len] = '\0';
    return text;
}

char* str_concat_format(char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* addition = format_new_v(nullptr, format, args);
    va_end(args);
    text = str_concat_new(text, addition);
    qrn_free(addition);
    return text;
}

std::size_t copy_bounded(char* destination, const char* source, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t count = 0;
    // Tests count + 1 so that one byte stays free for the terminator; with size 4, "hello" becomes
    // "hel".
    while (count + 1 < size && source[count] != '\0') {
        destination[count] = source[count];
        ++count;
    }
    destination[count] = '\0';
    return count;
}

void append_bounded(char* destination, const char* source, std::size_t size)
{
    std::size_t length = 0;
    // The scan is limited by size, so a destination without a terminator is not read past its end.
    while (length < size && destination[length] != '\0')
        ++length;
    if (length >= size)
        return;  // already full (or not terminated within size)
    copy_bounded(destination + length, source, size - length);
}

namespace {

// The bytes below 0x0E of a word. CR and LF are such bytes and text holds
// few others (tabs), so one test passes over most words of a log.
std::uint32_t control_bytes(std::uint32_t word)
{
    return bytes_below(word, 0x0E);
}

}  // namespace

std::size_t find_line_byte(const char* text, std::size_t from, std::size_t size)
{
    std::size_t i = from;
    for (;;) {
        while (i + 8 <= size &&
               (control_bytes(load_word(text + i)) | control_bytes(load_word(text + i + 4))) == 0)
            i += 8;
        // A block with a control byte, or the last bytes: one at a time.
        const std::size_t stop = std::min(i + 8, size);
        for (; i < stop; i++) {
            if (text[i] == '\n' || text[i] == '\r')
                return i;
        }
        if (i == size)
            return size;
    }
}

std::size_t text_length(const char* text, std::size_t size)
{
    std::size_t i = 0;
    while (i + 4 <= size && zero_bytes(load_word(text + i)) == 0)
        i += 4;
    while (i < size && text[i] != '\0')
        i++;
    return i;
}

std::size_t trim_right(char* text, const char* characters)
{
    std::size_t length = std::strlen(text);
    std::size_t removed = 0;
    while (length > 0 && std::strchr(characters, text[length - 1]) != nullptr) {
        --length;
        ++removed;
    }
    text[length] = '\0';
    return removed;
}

std::size_t trim_right(std::string& text, std::string_view characters)
{
    std::size_t keep = text.find_last_not_of(characters);
    // With nothing to keep, find_last_not_of gives npos, which has to become 0 here.
    keep = keep == std::string::npos ? 0 : keep + 1;
    std::size_t removed = text.size() - keep;
    text.resize(keep);
    return removed;
}

void trim_left(char* text, const char* characters)
{
    std::size_t skip = 0;
    // strchr also matches the terminator, so without the first test the scan would run past the
    // end of the text.
    while (text[skip] != '\0' && std::strchr(characters, text[skip]) != nullptr)
        ++skip;
    if (skip > 0)
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void trim_left(std::string& text, std::string_view characters)
{
    // If all characters are to be trimmed the search gives npos, and the minimum turns that into
    // erasing the whole text.
    text.erase(0, std::min(text.find_first_not_of(characters), text.size()));
}

void remove_trailing_zeros(char* text)
{
    // Without this test "100" would shrink to "1". With a point, "1.500" becomes "1.5" and "2.000"
    // becomes "2".
    if (std::strchr(text, '.') == nullptr)
        return;
    trim_right(text, "0");
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '.')
        text[length - 1] = '\0';
}

void remove_trailing_zeros(std::string& text)
{
    if (text.find('.') == std::string::npos)
        return;
    trim_right(text, "0");
    if (!text.empty() && text.back() == '.')
        text.pop_back();
}

void trim_list_spaces(char* text, char delimiter)
{
    // Compacts in place: out does not overtake in, so unread characters are not overwritten. " a ,
    // b" becomes "a,b".
    char* out = text;
    const char* in = text;
    for (;;) {
        while (is_list_space(*in))
            ++in;
        char* element_start = out;
        while (*in != '\0' && *in != delimiter)
            *out++ = *in++;
        // Spaces inside an element were copied, so trailing ones are taken back here;
        // element_start keeps this from reaching the previous delimiter.
        while (out > element_start && is_list_space(out[-1]))
            --out;
        if (*in == '\0')
            break;
        *out++ = *in++;  // the delimiter
    }
    *out = '\0';
}

void trim_list_spaces(std::string& text, char delimiter)
{
    trim_list_spaces(text.data(), delimiter);
    // The char version shortens the text by moving its terminator, so the string's own size must
    // be brought into line.
    text.resize(std::strlen(text.c_str()));
}

void uppercase(char* text)
{
    for (; *text != '\0'; ++text)
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

void uppercase(std::string& text)
{
    uppercase(text.data());
}

int value_in_list(std::string_view list, std::string_view value, char delimiter)
{
    for (;;) {
        std::size_t end = list.find(delimiter);
        // Compares whole elements, so "ab" is not found in "abc,d". An empty list counts as one
        // empty element and matches an empty value.
        if (list.substr(0, end) == value)
            return SUCCEED;
        if (end == std::string_view::npos)
            return FAIL;
        list.remove_prefix(end + 1);
    }
}

int value_in_list(const char* list, const char* value, char delimiter)
{
    return value_in_list(std::string_view(list), std::string_view(value), delimiter);
}

int case_compare_n(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        int diff = lower(a[i]) - lower(b[i]);
        // Equal characters that are both the terminator end the comparison with 0, before bytes
        // past the texts are read.
        if (diff != 0 || a[i] == '\0')
            return diff;
    }
    return 0;
}

std::size_t case_find(std::string_view haystack, std::string_view needle)
{
    auto equal = [](char x, char y) { return lower(x) == lower(y); };
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), equal);
    // An empty needle in an empty haystack also yields end, yet counts as found at 0, hence the
    // extra test.
    return it == haystack.end() && !needle.empty()
               ? std::string_view::npos
               : static_cast<std::size_t>(it - haystack.begin());
}

const char* case_find(const char* haystack, const char* needle)
{
    std::size_t at = case_find(std::string_view(haystack), std::string_view(needle));
    return at == std::string_view::npos ? nullptr : haystack + at;
}

char* case_find(char* haystack, const char* needle)
{
    return const_cast<char*>(case_find(static_cast<const char*>(haystack), needle));
}

char hex_digit_char(int value)
{
    return "0123456789abcdef"[value & 0x0f];
}

int hex_char_value(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    return -1;
}

int replace_range(char** text, std::size_t start, std::size_t* end, const char* replacement)
{
    std::size_t length = std::strlen(*text);
    // *end is inclusive, so it must be below the length; this also rejects an empty text.
    if (start > *end || *end >= length)
        return FAIL;
    // For "abcdef", start 1, *end 2 and "XYZ", old_len is 2 and new_len 3: the block grows to 8
    // bytes, "def" moves from 3 to 4, and *end becomes 3.
    std::size_t old_len = *end - start + 1;
    std::size_t new_len = std::strlen(replacement);
    // Growth must come before the tail moves. A shorter replacement keeps the block as it is.
    if (new_len > old_len)
        *text = static_cast<char*>(qrn_realloc(*text, length - old_len + new_len + 1));
    // Move the tail (with its terminator) to where the replacement ends.
    std::memmove(*text + start + new_len, *text + start + old_len, length - start - old_len + 1);
    std::memcpy(*text + start, replacement, new_len);
    *end = start + new_len - 1;
    return SUCCEED;
}

void strlist_init(char*** list)
{
    *list = static_cast<char**>(qrn_malloc(nullptr, sizeof(char*)));
    (*list)[0] = nullptr;
}

std::size_t strlist_count(char* const* list)
{
    std::size_t count = 0;
    while (list[count] != nullptr)
        ++count;
    return count;
}

void strlist_add(char*** list, const char* text)
{
    // The length is not stored, so adding walks the list; count + 2 makes room for the new entry
    // and the closing null.
    std::size_t count = strlist_count(*list);
    *list = static_cast<char**>(qrn_realloc(*list, (count + 2) * sizeof(char*)));
    (*list)[count] = qrn_strdup(nullptr, text);
    (*list)[count + 1] = nullptr;
}

void strlist_free(char*** list)
{
    // Lets a list that was already freed, and so set to null, be passed again.
    if (*list == nullptr)
        return;
    for (char** entry = *list; *entry != nullptr; ++entry)
        qrn_free(*entry);
    qrn_free(*list);
}
