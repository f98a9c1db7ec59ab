// The classic event log record parser on records laid out as the system
// does, whole and spoilt; natively under the sanitizers and under Wine.

#include "quorin_agent/eventlog_record.h"

#include "support/eventlog_record_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Fills every variable part of a record: an empty string between two others, characters beyond
// ASCII and one that needs a surrogate pair, a SID, and three bytes of data, an odd length.
eventlog_record_fields full_record()
{
    eventlog_record_fields f;
    f.record_number = 77;
    f.time_generated = 1700000001;
    f.time_written = 1700000002;
    f.event_id = 0xC0010203;
    f.event_type = 2;
    f.event_category = 9;
    f.source = u"Quelle \u00e9";
    f.computer = u"HOST-\u4e00";
    f.user_sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    f.strings = {u"one", u"", u"three \U0001F600"};
    f.data = {0xDE, 0xAD, 0xBE};
    return f;
}

// Offsets count from the start of the record, so this works for a buffer with the record at its
// front.
bytes bytes_of(const bytes& b, const record_span& span)
{
    const auto from = b.begin() + static_cast<std::ptrdiff_t>(span.offset);
    return bytes(from, from + static_cast<std::ptrdiff_t>(span.length));
}

TEST(EventlogRecord, ReadsBackWhatWasLaidOut)
{
    const eventlog_record_fields f = full_record();
    bytes b = encode_eventlog_record(f);
    const std::size_t length = b.size();
    // ReadEventLogW may fill the buffer with the next record too.
    bytes next = encode_eventlog_record(eventlog_record_fields{});
    b.insert(b.end(), next.begin(), next.end());
    // The buffer now holds the record, a second one and 100 bytes of 0xEE, which are left out of
    // the count of bytes read. The view has to stop at the length in the first header.
    b.resize(b.size() + 100, 0xEE);

    const std::optional<eventlog_record_view> v = view_record(b.data(), b.size(), b.size() - 100);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->header.length, length);
    EXPECT_EQ(v->header.record_number, 77u);
    EXPECT_EQ(v->header.time_generated, 1700000001u);
    EXPECT_EQ(v->header.time_written, 1700000002u);
    EXPECT_EQ(v->header.event_id, 0xC0010203u);
    EXPECT_EQ(v->header.event_type, 2u);
    EXPECT_EQ(v->header.event_category, 9u);
    EXPECT_EQ(v->source, f.source);
    EXPECT_EQ(v->computer, f.computer);
    EXPECT_EQ(v->strings, f.strings);
    EXPECT_EQ(bytes_of(b, v->user_sid), f.user_sid);
    EXPECT_EQ(bytes_of(b, v->data), f.data);
}

TEST(EventlogRecord, StringsAtAnOddOffsetAndUnusedOffsets)
{
    eventlog_record_fields f;
    f.strings = {u"odd"};
    bytes b = encode_eventlog_record(f);
    eventlog_record_header h = record_header_of(b);
    // Move the string one byte on, into the padding before the closing length.
    b.insert(b.begin() + h.string_offset, 0x00);
    // Dropping the last byte makes up for the inserted one, so the buffer is again as long as the
    // header says.
    b.resize(b.size() - 1);
    // The string now starts at an odd offset, where its 16-bit units cannot be read through an
    // aligned pointer.
    ++h.string_offset;
    // Nothing is read at the offset of a range that is empty.
    h.data_offset = 0xFFFFFFF0;
    // Offset 3 lies inside the fixed part and the data offset far beyond the record. Both would be
    // refused for a range with a length, as the malformed cases below show.
    h.user_sid_offset = 3;
    set_record_header(b, h);
    const std::optional<eventlog_record_view> v = view_record(b.data(), b.size(), b.size());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->strings, std::vector<std::u16string>{u"odd"});
    EXPECT_EQ(v->data.length, 0u);
    EXPECT_EQ(v->user_sid.length, 0u);
}

TEST(EventlogRecord, MalformedRecordsAreRefused)
{
    struct {
        const char* what;
        // A case can change a copy of the header, the bytes, or the number of bytes claimed to
        // have been read. The header copy is written back after the call.
        void (*spoil)(eventlog_record_header& h, bytes& b, std::size_t& bytes_read);
    } cases[] = {
        {"read less than the fixed part",
         [](eventlog_record_header&, bytes&, std::size_t& n) { n = 55; }},
        {"read more than the buffer holds",
         [](eventlog_record_header&, bytes& b, std::size_t& n) { n = b.size() + 1; }},
        {"length beyond what was read",
         [](eventlog_record_header& h, bytes&, std::size_t& n) { h.length = n + 4; }},
        {"length below the fixed part", [](eventlog_record_header& h, bytes&, std::size_t&) {
             h.length = 8;
         }},
        {"source name without its end",
         [](eventlog_record_header& h, bytes&, std::size_t&) { h.length = 56 + 6; }},
        {"computer name without its end",
         [](eventlog_record_header& h, bytes&, std::size_t&) {
             // The name with its terminator is ten units, or 20 bytes. The length becomes 56 + 20
             // + 4 = 80 and cuts the computer name after two letters.
             h.length = 56 + sizeof u"QrnSource" + 4;  // "HO"
         }},
        {"string offset inside the fixed part",
         [](eventlog_record_header& h, bytes&, std::size_t&) { h.string_offset = 40; }},
        {"string offset beyond the record",
         [](eventlog_record_header& h, bytes&, std::size_t&) { h.string_offset = 0xFFFFFF00; }},
        {"more strings than the record holds",
         [](eventlog_record_header& h, bytes&, std::size_t&) { h.num_strings = 60000; }},
        {"last string without its end",
         [](eventlog_record_header& h, bytes& b, std::size_t&) {
             // The string "a" and its terminator take four bytes. From there on everything up to
             // the end is overwritten, so the search for the end of "bb" finds no zero unit.
             for (std::size_t at = h.string_offset + 4; at < h.length; ++at)
                 b[at] = 'z';
         }},
        {"SID beyond the record",
         [](eventlog_record_header& h, bytes&, std::size_t&) { h.user_sid_length = h.length; }},
        {"SID inside the fixed part",
         [](eventlog_record_header& h, bytes&, std::size_t&) { h.user_sid_offset = 8; }},
        {"data beyond the record",
         [](eventlog_record_header& h, bytes&, std::size_t&) { h.data_offset = h.length - 2; }},
        {"data range that wraps around",
         [](eventlog_record_header& h, bytes&, std::size_t&) {
             // Added in 32 bits, 0xFFFFFFF0 + 0x20 wraps to 0x10, which would seem to lie within
             // the record. The check must not depend on such a sum.
             h.data_offset = 0xFFFFFFF0;
             h.data_length = 0x20;
         }},
    };
    eventlog_record_fields f;
    f.strings = {u"a", u"bb"};
    f.user_sid = {1, 2, 3, 4};
    f.data = {9, 9, 9, 9, 9};
    for (const auto& c : cases) {
        bytes b = encode_eventlog_record(f);
        // The untouched record is accepted first, so the refusal below is due to the change alone.
        ASSERT_TRUE(view_record(b.data(), b.size(), b.size())) << c.what;
        eventlog_record_header h = record_header_of(b);
        std::size_t bytes_read = b.size();
        c.spoil(h, b, bytes_read);
        set_record_header(b, h);
        EXPECT_FALSE(view_record(b.data(), b.size(), bytes_read)) << c.what;
    }
}

}  // namespace
