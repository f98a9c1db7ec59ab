/*
 * Turns the first record of a raw buffer into an eventlog_record_view, refusing it whole as soon
 * as one part does not fit. view_record settles the record's length first, and that length then
 * bounds each string read by wide_string_at and each range checked by span_within. Strings are
 * copied into the view, while the SID and the data stay offsets into the caller's buffer.
 */
#include "eventlog_record.h"

#include <cstring>

namespace {

constexpr std::size_t UNIT = 2;  // bytes of a UTF-16 code unit

// Units are read byte by byte: the system aligns its strings, but a corrupt
// offset may be odd.
char16_t unit_at(const std::uint8_t* p)
{
    return static_cast<char16_t>(p[0] | (p[1] << 8));
}

// A range that starts past the fixed part and ends within the record; an
// empty one is not looked at.
std::optional<record_span> span_within(std::size_t offset, std::size_t length,
                                       std::size_t record_length)
{
    // An unused SID or data range passes whatever its offset holds, and comes back as 0, 0.
    if (length == 0)
        return record_span{};
    // The offset is compared before the subtraction, which would otherwise wrap. In a record of
    // 100 bytes, offset 90 takes a length of 10 but not 11.
    if (offset < EVENTLOG_RECORD_HEADER_SIZE || offset > record_length ||
        length > record_length - offset)
        return std::nullopt;
    return record_span{offset, length};
}

}  // namespace

std::optional<std::u16string> wide_string_at(const std::uint8_t* base, std::size_t at,
                                             std::size_t end)
{
    // Testing `at` first keeps end - at from wrapping below zero.
    if (at >= end || end - at < UNIT)
        return std::nullopt;
    std::u16string text;
    // A single byte left before `end` is not read as half a unit.
    for (const std::uint8_t* p = base + at; end - static_cast<std::size_t>(p - base) >= UNIT;
         p += UNIT) {
        const char16_t c = unit_at(p);
        if (c == u'\0')
            return text;
        text += c;
    }
    return std::nullopt;
}

std::optional<eventlog_record_view> view_record(const std::uint8_t* buffer,
                                                std::size_t buffer_size, std::size_t bytes_read)
{
    if (bytes_read < EVENTLOG_RECORD_HEADER_SIZE || bytes_read > buffer_size)
        return std::nullopt;
    eventlog_record_view view;
    std::memcpy(&view.header, buffer, EVENTLOG_RECORD_HEADER_SIZE);
    const eventlog_record_header& h = view.header;
    const std::size_t length = h.length;
    // More records may follow in the buffer, so from here the bound is this record's length, not
    // bytes_read.
    if (length < EVENTLOG_RECORD_HEADER_SIZE || length > bytes_read)
        return std::nullopt;

    std::optional<std::u16string> source =
        wide_string_at(buffer, EVENTLOG_RECORD_HEADER_SIZE, length);
    if (!source)
        return std::nullopt;
    // The computer name follows the source's terminator: after "App" it starts at 56 + (3 + 1) * 2
    // = 64.
    const std::size_t computer_at = EVENTLOG_RECORD_HEADER_SIZE + (source->size() + 1) * UNIT;
    std::optional<std::u16string> computer = wide_string_at(buffer, computer_at, length);
    if (!computer)
        return std::nullopt;
    view.source = std::move(*source);
    view.computer = std::move(*computer);

    const std::optional<record_span> sid = span_within(h.user_sid_offset, h.user_sid_length, length);
    const std::optional<record_span> data = span_within(h.data_offset, h.data_length, length);
    if (!sid || !data)
        return std::nullopt;
    view.user_sid = *sid;
    view.data = *data;

    // Without strings the offset is not used, so any value passes.
    if (h.num_strings > 0 && h.string_offset < EVENTLOG_RECORD_HEADER_SIZE)
        return std::nullopt;
    std::size_t at = h.string_offset;
    for (std::uint16_t i = 0; i < h.num_strings; ++i) {
        std::optional<std::u16string> text = wide_string_at(buffer, at, length);
        if (!text)
            return std::nullopt;
        at += (text->size() + 1) * UNIT;
        view.strings.push_back(std::move(*text));
    }
    return view;
}
