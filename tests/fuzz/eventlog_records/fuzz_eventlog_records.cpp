// Classic event log records as ReadEventLogW hands them back. Input: a mode
// byte, then
//   mode 0: a claimed bytes_read (2 bytes) and the buffer itself; the parser
//           must agree with a plain reading of the layout, refusing exactly
//           what it refuses, and never read outside the buffer;
//   mode 1: the fields of a record, laid out as the system does; they must
//           parse back unchanged, whatever follows the record;
//   mode 2: such a record with one fault that puts part of it outside the
//           record; it must be refused.

#include "quorin_agent/eventlog_record.h"

#include "support/eventlog_record_builder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The layout read as plainly as possible: every field at its documented
// offset, every range checked in 64 bits.
std::uint32_t le(const bytes& b, std::size_t at, int size)
{
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

struct plain_record {
    std::uint32_t length, record_number, time_generated, event_id, event_type, num_strings,
        string_offset, sid_length, sid_offset, data_length, data_offset;
    std::u16string source, computer;
    std::vector<std::u16string> strings;
};

std::optional<std::u16string> plain_text(const bytes& b, std::uint64_t at, std::uint64_t end)
{
    std::u16string text;
    for (; at + 2 <= end; at += 2) {
        const auto c = static_cast<char16_t>(le(b, static_cast<std::size_t>(at), 2));
        if (c == 0)
            return text;
        text += c;
    }
    return std::nullopt;
}

bool plain_range(std::uint64_t offset, std::uint64_t length, std::uint64_t record_length)
{
    return length == 0 || (offset >= 56 && offset + length <= record_length);
}

std::optional<plain_record> plain_reading(const bytes& b, std::size_t bytes_read)
{
    if (bytes_read < 56 || bytes_read > b.size())
        return std::nullopt;
    plain_record r{le(b, 0, 4),  le(b, 8, 4),  le(b, 12, 4), le(b, 20, 4), le(b, 24, 2),
                   le(b, 26, 2), le(b, 36, 4), le(b, 40, 4), le(b, 44, 4), le(b, 48, 4),
                   le(b, 52, 4), {},           {},           {}};
    if (r.length < 56 || r.length > bytes_read)
        return std::nullopt;
    auto source = plain_text(b, 56, r.length);
    if (!source)
        return std::nullopt;
    auto computer = plain_text(b, 56 + 2 * (source->size() + 1), r.length);
    if (!computer || !plain_range(r.sid_offset, r.sid_length, r.length) ||
        !plain_range(r.data_offset, r.data_length, r.length))
        return std::nullopt;
    r.source = *source;
    r.computer = *computer;
    std::uint64_t at = r.string_offset;
    if (r.num_strings > 0 && at < 56)
        return std::nullopt;
    for (std::uint32_t i = 0; i < r.num_strings; ++i) {
        auto text = plain_text(b, at, r.length);
        if (!text)
            return std::nullopt;
        at += 2 * (text->size() + 1);
        r.strings.push_back(*text);
    }
    return r;
}

void agrees_with_plain_reading(const bytes& b, std::size_t bytes_read)
{
    const std::optional<eventlog_record_view> v = view_record(b.data(), b.size(), bytes_read);
    const std::optional<plain_record> p = plain_reading(b, bytes_read);
    require(v.has_value() == p.has_value());
    if (!v)
        return;
    const eventlog_record_header& h = v->header;
    require(h.length == p->length && h.record_number == p->record_number &&
            h.time_generated == p->time_generated && h.event_id == p->event_id &&
            h.event_type == p->event_type && h.num_strings == p->num_strings);
    require(v->source == p->source && v->computer == p->computer && v->strings == p->strings);
    require(v->user_sid.length == 0 || (v->user_sid.offset == p->sid_offset &&
                                        v->user_sid.length == p->sid_length));
    require(v->data.length == 0 ||
            (v->data.offset == p->data_offset && v->data.length == p->data_length));
}

std::u16string fuzzed_text(FuzzedDataProvider& in, std::size_t most)
{
    std::u16string text(in.ConsumeIntegralInRange<std::size_t>(0, most), u'\0');
    for (char16_t& c : text) {
        c = in.ConsumeIntegral<char16_t>();
        if (c == u'\0')
            c = u'0';  // a NUL would end the text
    }
    return text;
}

eventlog_record_fields fuzzed_fields(FuzzedDataProvider& in)
{
    eventlog_record_fields f;
    f.record_number = in.ConsumeIntegral<std::uint32_t>();
    f.time_generated = in.ConsumeIntegral<std::uint32_t>();
    f.event_id = in.ConsumeIntegral<std::uint32_t>();
    f.event_type = in.ConsumeIntegral<std::uint16_t>();
    f.source = fuzzed_text(in, 24);
    f.computer = fuzzed_text(in, 24);
    f.user_sid = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 28));
    const int count = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < count; ++i)
        f.strings.push_back(fuzzed_text(in, 16));
    f.data = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 64));
    return f;
}

void reads_back(FuzzedDataProvider& in)
{
    const eventlog_record_fields f = fuzzed_fields(in);
    bytes b = encode_eventlog_record(f);
    const std::size_t length = b.size();
    const bytes after = in.ConsumeRemainingBytes<std::uint8_t>();
    b.insert(b.end(), after.begin(), after.end());
    const std::optional<eventlog_record_view> v = view_record(b.data(), b.size(), b.size());
    require(v.has_value());
    require(v->header.length == length && v->header.record_number == f.record_number &&
            v->header.time_generated == f.time_generated && v->header.event_id == f.event_id &&
            v->header.event_type == f.event_type);
    require(v->source == f.source && v->computer == f.computer && v->strings == f.strings);
    require(bytes(b.begin() + static_cast<std::ptrdiff_t>(v->user_sid.offset),
                  b.begin() + static_cast<std::ptrdiff_t>(v->user_sid.offset +
                                                          v->user_sid.length)) == f.user_sid);
    require(bytes(b.begin() + static_cast<std::ptrdiff_t>(v->data.offset),
                  b.begin() + static_cast<std::ptrdiff_t>(v->data.offset + v->data.length)) ==
            f.data);
}

// Puts one part of the record outside it; the faults need the record to
// have strings, a SID and data, which the caller makes sure of.
void spoil(eventlog_record_header& h, bytes& b, std::size_t& bytes_read, FuzzedDataProvider& in)
{
    const auto beyond = [&](std::uint32_t from) {
        return in.ConsumeIntegralInRange<std::uint32_t>(from, 0xFFFFFFFF);
    };
    switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:  // length beyond what was read
        h.length = beyond(static_cast<std::uint32_t>(bytes_read) + 1);
        break;
    case 1:  // length below the fixed part
        h.length = in.ConsumeIntegralInRange<std::uint32_t>(0, 55);
        break;
    case 2:  // bytes_read cut into the fixed part, or beyond the buffer
        bytes_read = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 55)
                                      : b.size() + in.ConsumeIntegralInRange<std::size_t>(1, 64);
        break;
    case 3:  // the record ends before the terminator of "ab" or of "cd"
        h.length = in.ConsumeIntegralInRange<std::uint32_t>(56, 56 + 2 * 6 - 1);
        break;
    case 4:  // strings inside the fixed part or beyond the record
        h.string_offset = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 55)
                                           : beyond(h.length);
        break;
    case 5:  // more strings than the record holds
        h.num_strings = static_cast<std::uint16_t>(
            in.ConsumeIntegralInRange<int>(h.num_strings + 1 + h.length / 2, 0xFFFF));
        break;
    case 6:  // the last string loses its terminator and everything after it
        for (std::size_t at = h.data_offset - 2; at < h.length; ++at)
            b[at] = 'z';
        break;
    case 7:  // the SID runs past the record
        h.user_sid_length = beyond(h.length - h.user_sid_offset + 1);
        break;
    default:  // the data starts or runs past the record
        if (in.ConsumeBool())
            h.data_offset = beyond(h.length);
        else
            h.data_length = beyond(h.length - h.data_offset + 1);
        break;
    }
}

void refused_when_spoilt(FuzzedDataProvider& in)
{
    eventlog_record_fields f = fuzzed_fields(in);
    // The names are short and every part is there, so that each fault
    // lands where it should.
    f.source = u"ab";
    f.computer = u"cd";
    f.strings.push_back(u"last");
    f.user_sid.push_back(1);
    f.data.push_back(1);
    bytes b = encode_eventlog_record(f);
    eventlog_record_header h = record_header_of(b);
    std::size_t bytes_read = b.size();
    spoil(h, b, bytes_read, in);
    set_record_header(b, h);
    require(!view_record(b.data(), b.size(), bytes_read));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        const auto claimed = in.ConsumeIntegral<std::uint16_t>();
        agrees_with_plain_reading(in.ConsumeRemainingBytes<std::uint8_t>(), claimed);
        break;
    }
    case 1:
        reads_back(in);
        break;
    default:
        refused_when_spoilt(in);
        break;
    }
    return 0;
}
