#pragma once
// One record of the classic event log as ReadEventLogW hands it back: a
// fixed part, then the source and computer names, the user's SID, the
// insertion strings and the raw data, each where the fixed part says. Pure
// byte parsing, so that it builds and is fuzzed natively; the Windows reader
// (eventlog.cpp) checks this layout against the system's own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The fixed part, at the offsets the event log documents (little-endian).
struct eventlog_record_header {
    std::uint32_t length;  // of the whole record, this part included
    std::uint32_t reserved;  // the signature "LfLe"
    std::uint32_t record_number;
    std::uint32_t time_generated;  // seconds since 1970-01-01 UTC
    std::uint32_t time_written;
    std::uint32_t event_id;
    std::uint16_t event_type;
    std::uint16_t num_strings;
    std::uint16_t event_category;
    std::uint16_t reserved_flags;
    std::uint32_t closing_record_number;
    std::uint32_t string_offset;
    std::uint32_t user_sid_length;
    std::uint32_t user_sid_offset;
    std::uint32_t data_length;
    std::uint32_t data_offset;
};
constexpr std::size_t EVENTLOG_RECORD_HEADER_SIZE = 56;
static_assert(sizeof(eventlog_record_header) == EVENTLOG_RECORD_HEADER_SIZE);
static_assert(offsetof(eventlog_record_header, event_type) == 24);
static_assert(offsetof(eventlog_record_header, string_offset) == 36);
static_assert(offsetof(eventlog_record_header, data_offset) == 52);

// A byte range of the record (offset from its start, length).
struct record_span {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Everything of the first record in a buffer, copied out of it.
struct eventlog_record_view {
    eventlog_record_header header{};
    std::u16string source;
    std::u16string computer;
    std::vector<std::u16string> strings;  // all of them, however many
    record_span user_sid;
    record_span data;
};

// The NUL-terminated UTF-16 string at byte offset `at` of `base` that ends
// before byte `end`, or nothing when its terminator lies beyond.
std::optional<std::u16string> wide_string_at(const std::uint8_t* base, std::size_t at,
                                             std::size_t end);

// The first record of a buffer of `buffer_size` bytes of which the system
// said it filled `bytes_read`. Nothing for a record that does not lie whole
// within what was read: a length beyond it or below the fixed part, a name
// or string without its terminator, a SID or data range, or a string
// offset, outside the record. Such a record is refused, never half read.
std::optional<eventlog_record_view> view_record(const std::uint8_t* buffer,
                                                std::size_t buffer_size, std::size_t bytes_read);
