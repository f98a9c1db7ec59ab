#pragma once
// Classic event log records laid out as the system lays them out, for the
// record parser's tests, its fuzz target and the reader's fake log: the
// fixed part, source and computer names, the user's SID on a 4-byte
// boundary, the insertion strings, the data, padding to 4 bytes and the
// closing copy of the length.

#include "quorin_agent/eventlog_record.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct eventlog_record_fields {
    std::uint32_t record_number = 1;
    std::uint32_t time_generated = 1700000000;
    std::uint32_t time_written = 1700000000;
    std::uint32_t event_id = 0;
    std::uint16_t event_type = 4;  // information
    std::uint16_t event_category = 0;
    std::u16string source = u"QrnSource";
    std::u16string computer = u"HOST";
    std::vector<std::uint8_t> user_sid;
    std::vector<std::u16string> strings;
    std::vector<std::uint8_t> data;
};

inline eventlog_record_header record_header_of(const std::vector<std::uint8_t>& bytes)
{
    eventlog_record_header header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

inline void set_record_header(std::vector<std::uint8_t>& bytes, const eventlog_record_header& header)
{
    std::memcpy(bytes.data(), &header, sizeof header);
}

inline std::vector<std::uint8_t> encode_eventlog_record(const eventlog_record_fields& f)
{
    std::vector<std::uint8_t> bytes(EVENTLOG_RECORD_HEADER_SIZE);
    const auto append_text = [&bytes](const std::u16string& text) {
        for (const char16_t c : text) {
            bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        bytes.insert(bytes.end(), {0, 0});
    };
    const auto align = [&bytes] { bytes.resize((bytes.size() + 3) & ~std::size_t{3}); };

    eventlog_record_header h{};
    h.reserved = 0x654c664c;
    h.record_number = f.record_number;
    h.time_generated = f.time_generated;
    h.time_written = f.time_written;
    h.event_id = f.event_id;
    h.event_type = f.event_type;
    h.event_category = f.event_category;
    h.num_strings = static_cast<std::uint16_t>(f.strings.size());

    append_text(f.source);
    append_text(f.computer);
    align();
    h.user_sid_offset = static_cast<std::uint32_t>(bytes.size());
    h.user_sid_length = static_cast<std::uint32_t>(f.user_sid.size());
    bytes.insert(bytes.end(), f.user_sid.begin(), f.user_sid.end());
    h.string_offset = static_cast<std::uint32_t>(bytes.size());
    for (const std::u16string& s : f.strings)
        append_text(s);
    h.data_offset = static_cast<std::uint32_t>(bytes.size());
    h.data_length = static_cast<std::uint32_t>(f.data.size());
    bytes.insert(bytes.end(), f.data.begin(), f.data.end());
    align();
    bytes.resize(bytes.size() + sizeof h.length);
    h.length = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(bytes.data() + bytes.size() - sizeof h.length, &h.length, sizeof h.length);
    set_record_header(bytes, h);
    return bytes;
}
