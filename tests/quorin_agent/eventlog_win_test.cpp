// The classic reader against a fake record server in its call table:
// positions, corrupt records, and message expansion through real message
// modules (built with windmc) registered for a test event source.

#include "quorin_agent/active_checks.h"
#include "quorin_agent/eventlog.h"
#include "quorin_agent/eventlog_checks.h"

#include "active_fixtures.h"

#include "qrncommon/common.h"
#include "qrncommon/handles_win.h"
#include "support/api_override.h"
#include "support/eventlog_record_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* TEST_LOG = L"QrnTestLog";
// The same name twice because the reader takes it in UTF-8, while the fake log compares the wide
// form it is opened with.
constexpr const char* TEST_LOG_UTF8 = "QrnTestLog";
constexpr const wchar_t* EVENTLOG_KEY = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\";

// The fields a test cares about; record_bytes turns them into the binary layout, and what is not
// named here keeps the builder's defaults.
struct classic_record {
    DWORD number = 0;
    DWORD event_id = 0;
    WORD type = EVENTLOG_INFORMATION_TYPE;
    std::wstring source = L"QrnSource";
    std::vector<std::wstring> strings;
    DWORD time = 1700000000;
};

std::u16string utf16(const std::wstring& text)
{
    // A wchar_t is 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
    return std::u16string(text.begin(), text.end());
}

// The record as ReadEventLogW hands it back.
std::vector<BYTE> record_bytes(const classic_record& r)
{
    eventlog_record_fields f;
    f.record_number = r.number;
    f.time_generated = f.time_written = r.time;
    f.event_id = r.event_id;
    f.event_type = r.type;
    f.source = utf16(r.source);
    for (const std::wstring& s : r.strings)
        f.strings.push_back(utf16(s));
    return encode_eventlog_record(f);
}

EVENTLOGRECORD& header_of(std::vector<BYTE>& bytes)
{
    // The reference points into the vector's storage and is valid until the vector grows or is
    // replaced.
    return *reinterpret_cast<EVENTLOGRECORD*>(bytes.data());
}

// The log the fake serves: records by number, as bytes a test may spoil.
struct fake_classic_log {
    // The call table holds plain function pointers without any context argument, so the state has
    // to be static. It outlives a test, and SetUp therefore resets it. The map keeps the records
    // in order of number, which makes its first one the oldest.
    static inline std::map<DWORD, std::vector<BYTE>> records;
    static inline DWORD major_version = 5;
    static inline bool understate_size = false;  // report a needed size that does not fit
    // Raised by open and lowered by close; TearDown expects it to be back at zero.
    static inline int open_handles = 0;
    // An arbitrary value that is not null, which is all a handle needs here: no function of the
    // fake looks at it.
    static inline HANDLE const handle = reinterpret_cast<HANDLE>(0x4c47);

    // Opens the test log on the local machine alone, shown by a null server. Anything else fails
    // as an unknown file would.
    static HANDLE WINAPI open(LPCWSTR server, LPCWSTR name)
    {
        if (server != nullptr || std::wcscmp(name, TEST_LOG) != 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        ++open_handles;
        return handle;
    }
    static BOOL WINAPI count(HANDLE, PDWORD n)
    {
        *n = static_cast<DWORD>(records.size());
        return TRUE;
    }
    static BOOL WINAPI oldest(HANDLE, PDWORD n)
    {
        *n = records.empty() ? 0 : records.begin()->first;
        return TRUE;
    }
    static BOOL WINAPI read(HANDLE, DWORD flags, DWORD number, LPVOID buffer, DWORD size,
                            DWORD* read, DWORD* needed)
    {
        auto found = records.find(number);
        // Insists on seeking forwards to an exact number, so a reader using other flags, or asking
        // for a number that is not there, gets an error.
        if (flags != (EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ) || found == records.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const std::vector<BYTE>& bytes = found->second;
        // A buffer that is too small is left untouched and the needed size is reported. With
        // understate_size that size is the one just offered, so asking again with it would fail in
        // the same way.
        if (size < bytes.size()) {
            *needed = understate_size ? size : static_cast<DWORD>(bytes.size());
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(buffer, bytes.data(), bytes.size());
        *read = static_cast<DWORD>(bytes.size());
        return TRUE;
    }
    static BOOL WINAPI close(HANDLE)
    {
        --open_handles;
        return TRUE;
    }
    static BOOL WINAPI version(LPOSVERSIONINFOW info)
    {
        info->dwMajorVersion = major_version;
        return TRUE;
    }
};

void set_value(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // The expandable type is what lets %QRN_TEST_MODULES% be replaced on reading. The size is in
    // bytes and includes the terminating zero.
    RegSetValueExW(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The folder of the test program, where the message modules are built.
std::wstring program_folder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    // The folder comes back without a closing slash; the registered paths add their own.
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

class ClassicReader : public active_config_test {
protected:
    // Installs the fake calls and registers two event sources in the real registry, since the
    // reader looks up message modules there.
    void SetUp() override
    {
        active_config_test::SetUp();
        fake_classic_log::records.clear();
        fake_classic_log::major_version = 5;
        fake_classic_log::understate_size = false;
        fake_classic_log::open_handles = 0;
        classic_eventlog_api = {fake_classic_log::open,  fake_classic_log::count,
                                fake_classic_log::oldest, fake_classic_log::read,
                                fake_classic_log::close, fake_classic_log::version};
        // The modules are named through an environment variable, as the
        // system's own sources name theirs.
        SetEnvironmentVariableW(L"QRN_TEST_MODULES", program_folder().c_str());
        // The first module does not exist and has to be passed over. The messages are then spread
        // over the next two, so a lookup must go on to the last module of the list.
        register_source(L"QrnSource",
                        L"%QRN_TEST_MODULES%\\no_such_module.dll;"
                        L"%QRN_TEST_MODULES%\\eventlog_messages_a.dll;"
                        L"%QRN_TEST_MODULES%\\eventlog_messages_b.dll",
                        L"%QRN_TEST_MODULES%\\eventlog_parameters.dll");
        // With a null pointer for the parameters no such value is written, and the one module
        // named cannot be loaded.
        register_source(L"MissingModule", L"C:\\nowhere\\missing.dll", nullptr);
    }
    void TearDown() override
    {
        // Removes the log's key with the sources below it, so nothing stays registered on the
        // machine after a test.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(EVENTLOG_KEY) + TEST_LOG).c_str());
        EXPECT_EQ(fake_classic_log::open_handles, 0);
        active_config_test::TearDown();
    }

    void register_source(const wchar_t* source, const wchar_t* modules, const wchar_t* parameters)
    {
        unique_hkey key;
        const std::wstring path = std::wstring(EVENTLOG_KEY) + TEST_LOG + L"\\" + source;
        // A failed assertion leaves this helper, not SetUp. The test is marked as failed, but the
        // steps after the call still run.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        set_value(key.get(), L"EventMessageFile", modules);
        if (parameters)
            set_value(key.get(), L"ParameterMessageFile", parameters);
    }

    static void add(const classic_record& r) { fake_classic_log::records[r.number] = record_bytes(r); }
    static void add_range(DWORD first, DWORD last)
    {
        // Each record carries its own number as its string, so the message shows which one was
        // read: 15 gives "From the second module: #15."
        for (DWORD n = first; n <= last; ++n)
            add({n, 0x200, EVENTLOG_INFORMATION_TYPE, L"QrnSource", {L"#" + std::to_wstring(n)}});
    }

    // One call of the reader: the record number read (0: none) and the record.
    struct read_result {
        int rc;
        std::uint64_t position;
        event_record record;
    };
    static read_result read_one(std::uint64_t position, unsigned char skip = 0)
    {
        // The position is copied into the result and moved there, so the caller's value stays as
        // it was and rc starts as FAIL.
        read_result r{FAIL, position, {}};
        r.rc = process_eventlog(TEST_LOG_UTF8, &r.position, r.record, skip);
        return r;
    }

    std::string fallback(unsigned id, const std::string& source, const std::string& strings = "")
    {
        std::string text = "The description for Event ID:" + std::to_string(id) +
                           " in Source:'" + source +
                           "' cannot be found. The local computer may not have the necessary"
                           " registry information or message DLL files to display messages from"
                           " a remote computer.";
        // The closing sentence appears when the record has insertion strings; without them the
        // text ends after the explanation.
        if (!strings.empty())
            text += " The following information is part of the event: " + strings;
        return text;
    }

private:
    // Constructed before SetUp fills the table and destroyed after TearDown, so the real calls are
    // back for the next test.
    scoped_override<classic_eventlog_api_table> saved_{classic_eventlog_api};
};

// Skipping goes to the newest record, 14, and reads nothing. A position beyond the newest, 20
// against 3, starts over at the oldest. One before the oldest, 2 against 10, goes on there, with
// the records between lost. At the newest there is nothing to read, and in the middle 7 leads to
// 8.
TEST_F(ClassicReader, Positions)
{
    struct {
        const char* what;
        DWORD first, last;  // records in the log
        std::uint64_t position;
        unsigned char skip;
        bool read;
        std::uint64_t after;
    } cases[] = {
        {"skip everything", 5, 14, 0, 1, false, 14},
        {"cleared below the position", 1, 3, 20, 0, true, 1},
        {"overwritten past the position", 10, 12, 2, 0, true, 10},
        {"at the newest", 5, 14, 14, 0, false, 14},
        {"in the middle", 5, 14, 7, 0, true, 8},
    };
    for (const auto& c : cases) {
        fake_classic_log::records.clear();
        add_range(c.first, c.last);
        read_result r = read_one(c.position, c.skip);
        EXPECT_EQ(r.rc, SUCCEED) << c.what;
        // Success alone does not tell whether a record was read; the presence of a message does.
        EXPECT_EQ(r.record.message.has_value(), c.read) << c.what;
        EXPECT_EQ(r.position, c.after) << c.what;
    }

    // After skipping, the next record is read once it exists.
    fake_classic_log::records.clear();
    add_range(5, 14);
    read_result skipped = read_one(0, 1);
    // Written after the skip ended at 14, so it must be read and not skipped as well.
    add_range(15, 15);
    read_result next = read_one(skipped.position);
    EXPECT_EQ(next.position, 15u);
    EXPECT_EQ(*next.record.message, "From the second module: #15.");
}

TEST_F(ClassicReader, RecordFields)
{
    add({7, 0x80000100, EVENTLOG_WARNING_TYPE, L"QrnSource", {L"C:", L"95"}, 1700000123});
    read_result r = read_one(6);
    ASSERT_EQ(r.rc, SUCCEED);
    EXPECT_EQ(r.position, 7u);
    EXPECT_EQ(r.record.timestamp, 1700000123u);
    EXPECT_EQ(r.record.source, "QrnSource");
    // The reader hands back the type as the system has it. The conversion to the agent's own
    // severities shows in the item's values, tested below.
    EXPECT_EQ(r.record.severity, EVENTLOG_WARNING_TYPE);
    // The full identifier finds the message; only its low 16 bits are handed back.
    EXPECT_EQ(r.record.event_id, 0x100u);
    EXPECT_EQ(*r.record.message, "Disk C: is 95 percent full.");
}

// Covers where the text of a message can come from and what is left when no module has it. The
// text is found by source and identifier, so every case names both.
TEST_F(ClassicReader, MessageExpansion)
{
    std::vector<std::wstring> many;
    std::string all_many;
    // Builds 150 strings and the list "s1; s2; ... s150". The count exceeds the 100 inserts that
    // formatting uses, while the fallback text still has to list all of them.
    for (int i = 1; i <= 150; ++i) {
        many.push_back(L"s" + std::to_wstring(i));
        all_many += (i > 1 ? "; s" : "s") + std::to_string(i);
    }
    struct {
        const char* what;
        classic_record record;
        // A parameter reference such as %%1801 is replaced by its text when the parameter module
        // has it, while %%4711 is unknown there and stays as written.
        std::string expected;
    } cases[] = {
        // Parameter references arrive in the insertion strings.
        {"parameter message", {1, 0x101, 4, L"QrnSource", {L"share", L"%%1801"}},
         "Access to share was denied."},
        {"unknown parameter", {1, 0x102, 4, L"QrnSource", {L"%%4711"}},
         "Parameter %%4711 is not in the module."},
        {"second module", {1, 0x200, 4, L"QrnSource", {L"x"}}, "From the second module: x."},
        {"at most 100 inserts", {1, 0x103, 4, L"QrnSource", many}, "First s1, last s99."},
        {"hard line breaks only", {1, 0x104, 4, L"QrnSource", {}},
         "Line one\r\nline two wrapped by the formatter."},
        {"no module has it", {1, 0x999, 4, L"QrnSource", {L"a", L"b", L"c"}},
         fallback(0x999, "QrnSource", "a; b; c")},
        {"all strings in the fallback", {1, 0x999, 4, L"QrnSource", many},
         fallback(0x999, "QrnSource", all_many)},
        {"missing module", {1, 0x100, 4, L"MissingModule", {L"x"}},
         fallback(0x100, "MissingModule", "x")},
        {"unregistered source", {1, 0x100, 4, L"Nobody", {}}, fallback(0x100, "Nobody")},
    };
    for (const auto& c : cases) {
        // Each case is alone in the log as record 1, so reading from position 0 finds exactly that
        // one.
        fake_classic_log::records.clear();
        add(c.record);
        read_result r = read_one(0);
        ASSERT_TRUE(r.record.message) << c.what;
        EXPECT_EQ(*r.record.message, c.expected) << c.what;
    }
}

// The parser's own table is in eventlog_record_test.cpp; here the reader
// passes a refused record over for the next one.
TEST_F(ClassicReader, CorruptRecordsAreSkipped)
{
    struct {
        const char* what;
        void (*spoil)(std::vector<BYTE>&);
    } cases[] = {
        {"length beyond what was read",
         [](std::vector<BYTE>& b) { header_of(b).Length = static_cast<DWORD>(b.size()) + 64; }},
        {"length below the fixed part", [](std::vector<BYTE>& b) { header_of(b).Length = 8; }},
        {"source name without its end",
         [](std::vector<BYTE>& b) { header_of(b).Length = sizeof(EVENTLOGRECORD) + 4; }},
        {"strings offset beyond the record",
         [](std::vector<BYTE>& b) { header_of(b).StringOffset = 0xFFFFFF00; }},
        {"more strings than the record holds",
         [](std::vector<BYTE>& b) { header_of(b).NumStrings = 60000; }},
        {"last string without its end",
         [](std::vector<BYTE>& b) {
             // The terminators of "one" and the padding become letters.
             EVENTLOGRECORD& h = header_of(b);
             // "one" takes six bytes, so the overwriting begins at its terminator and leaves no
             // zero unit up to the end of the record.
             for (DWORD at = h.StringOffset + 6; at < h.Length; ++at)
                 b[at] = 'z';
         }},
    };
    for (const auto& c : cases) {
        fake_classic_log::records.clear();
        add({3, 0x200, 4, L"QrnSource", {L"one"}});
        // Record 3 is changed in place in the map, so the fake serves the damaged bytes from here
        // on.
        c.spoil(fake_classic_log::records[3]);
        add({4, 0x200, 4, L"QrnSource", {L"next"}});
        read_result r = read_one(2);
        ASSERT_EQ(r.rc, SUCCEED) << c.what;
        ASSERT_TRUE(r.record.message) << c.what;
        // A single call goes from 2 to 4. The position passes the damaged record for good, so it
        // cannot hold up the ones behind it.
        EXPECT_EQ(r.position, 4u) << c.what;
        EXPECT_EQ(*r.record.message, "From the second module: next.") << c.what;
    }
}

TEST_F(ClassicReader, BufferGrowthAndItsFailure)
{
    // The string takes 6000 bytes in the record. It has to come back whole, whatever size the
    // reader began with.
    const std::wstring long_text(3000, L'w');
    add({1, 0x200, 4, L"QrnSource", {long_text}});
    read_result r = read_one(0);
    ASSERT_TRUE(r.record.message);
    EXPECT_EQ(*r.record.message, "From the second module: " + std::string(3000, 'w') + ".");

    // A size that would not fit either is not asked for again and again.
    fake_classic_log::understate_size = true;
    add({2, 0x200, 4, L"QrnSource", {L"small"}});
    r = read_one(0);
    // Record 1 is still in the log but is given up, because the needed size reported is no larger
    // than the size offered. The same call goes on to record 2, whose small record fits.
    EXPECT_EQ(r.position, 2u);
    EXPECT_EQ(*r.record.message, "From the second module: small.");
}

TEST_F(ClassicReader, LogsThatCannotBeOpened)
{
    // None of the failures in this test may move a position. Those before the log is opened and
    // the one after it also have to leave no handle open, which TearDown checks.
    log_capture log("classic_open");
    std::uint64_t position = 3;
    event_record record;
    EXPECT_EQ(process_eventlog("NotRegistered", &position, record, 0), FAIL);
    // The registry's answer is the error shown.
    EXPECT_TRUE(log.contains("cannot open eventlog 'NotRegistered': [0x00000002]")) << log.text();
    EXPECT_EQ(process_eventlog("", &position, record, 0), FAIL);
    EXPECT_TRUE(log.contains("cannot open eventlog with empty name"));
    EXPECT_EQ(position, 3u);

    // Lets the first query for the oldest record fail and the second succeed.
    fault_plan plan = fault_plan::transient(1, ERROR_ACCESS_DENIED);
    fault_injection<&classic_eventlog_api, &classic_eventlog_api_table::GetOldestEventLogRecord>
        failing(plan);
    add_range(1, 2);
    EXPECT_EQ(read_one(0).rc, FAIL);
    // The failure leaves nothing behind: the next call from the same position reads record 1 as
    // usual.
    EXPECT_EQ(read_one(0).position, 1u);
}

// The eventlog[] branch with the classic reader: what is sent, the filters
// on the severity names of this reader, and a buffer that refuses.
class ClassicItem : public ClassicReader {
protected:
    // Metrics are initialised after the reader's own setup and freed before it is undone.
    void SetUp() override
    {
        ClassicReader::SetUp();
        init_active_metrics();
    }
    void TearDown() override
    {
        free_active_metrics();
        ClassicReader::TearDown();
    }
    scoped_override<int> send_{agent_config.buffer_send, 3600};  // nothing uploaded in a check
    // Takes the key for both names of the check and returns a reference into a vector, so adding a
    // further entry may invalidate it.
    active_metric& entry(const std::string& key, std::uint64_t position = 0)
    {
        add_check(key.c_str(), key.c_str(), 1, position, 0);
        return active_state().metrics.back();
    }
    // The pointers refer to elements of the buffer itself. Collect them again after a check has
    // added values, as the tests do.
    static std::vector<const buffer_element*> sent()
    {
        std::vector<const buffer_element*> out;
        const value_buffer& b = active_state().buffer;
        for (int i = 0; i < b.count; ++i)
            out.push_back(&b.elements[i]);
        return out;
    }
};

TEST_F(ClassicItem, SeverityNamesAndValuesSent)
{
    // Besides the named types the list has 0 and 32, which no name covers.
    const WORD types[] = {0, EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_INFORMATION_TYPE,
                          EVENTLOG_AUDIT_SUCCESS, EVENTLOG_AUDIT_FAILURE, 32};
    DWORD n = 1;
    for (WORD type : types)
        add({n++, 0x200, type, L"QrnSource", {std::to_wstring(type)}});

    active_metric& all = entry("eventlog[QrnTestLog]");
    EXPECT_EQ(process_eventlog_check(all, "127.0.0.1", refusing_port()), check_outcome::done);
    std::vector<const buffer_element*> got = sent();
    ASSERT_EQ(got.size(), 7u);
    // In the order of the types: 0 counts as information and gives 1, error 4, warning 2,
    // information 1, audit success 8 and audit failure 7. The unknown 32 is passed on as it is.
    const int severities[] = {1, 4, 2, 1, 8, 7, 32};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]->severity, severities[i]) << i;
        EXPECT_EQ(got[i]->lastlogsize, i + 1);
        EXPECT_EQ(got[i]->persistent, 1);
        EXPECT_EQ(got[i]->event_id, 0x200);
        EXPECT_EQ(got[i]->source, "QrnSource");
        EXPECT_EQ(got[i]->timestamp, 1700000000);
    }
    EXPECT_EQ(all.lastlogsize, 7u);

    // The names each reader matches, whatever the case of the pattern.
    active_metric& audits = entry("eventlog[QrnTestLog,,\"^(success|FAILURE) audit$\"]");
    EXPECT_EQ(process_eventlog_check(audits, "127.0.0.1", refusing_port()), check_outcome::done);
    got = sent();
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[7]->lastlogsize, 5u);
    EXPECT_EQ(got[8]->lastlogsize, 6u);
    EXPECT_EQ(audits.lastlogsize, 7u) << "records analysed but not sent move the position too";
}

TEST_F(ClassicItem, ARefusedValueKeepsThePosition)
{
    // SetUp has initialised the metrics with another buffer size. They are freed and initialised
    // again so that the size of 4 takes effect.
    free_active_metrics();
    scoped_override size(agent_config.buffer_size, 4);  // two persistent values at most
    init_active_metrics();
    for (DWORD n = 1; n <= 5; ++n)
        add({n, 0x200, 4, L"QrnSource", {L"r"}});
    active_metric& fresh = entry("eventlog[QrnTestLog]");
    EXPECT_EQ(process_eventlog_check(fresh, "127.0.0.1", refusing_port()),
              check_outcome::buffer_full);
    // Records 1 and 2 were taken and 3 was refused, so the next check starts at 3 again.
    EXPECT_EQ(fresh.lastlogsize, 2u);
    EXPECT_EQ(fresh.state, METRIC_ACTIVE);
    EXPECT_EQ(active_state().buffer.persistent_count, 2);
}

// The limit on lines is refused at 0, at 1001 and as a word; an unknown mode, an eighth parameter
// and a log that is not registered are refused too. In every case the check is done, and the value
// sent carries the position it started from.
TEST_F(ClassicItem, ParametersThatMakeTheItemNotSupported)
{
    add_range(1, 2);
    for (const char* key : {"eventlog[QrnTestLog,,,,,0]", "eventlog[QrnTestLog,,,,,1001]",
                            "eventlog[QrnTestLog,,,,,ten]", "eventlog[QrnTestLog,,,,,,often]",
                            "eventlog[QrnTestLog,,,,,,,]", "eventlog[NotRegistered]"}) {
        // Fetched anew on each pass, since adding the entry may have moved the earlier ones.
        active_metric& m = entry(key, 1);
        EXPECT_EQ(process_eventlog_check(m, "127.0.0.1", refusing_port()),
                  check_outcome::done) << key;
        EXPECT_EQ(m.state, METRIC_NOTSUPPORTED) << key;
        // The buffer keeps the values of the keys before, so the newest element belongs to this
        // key.
        const buffer_element& last = active_state().buffer.elements[active_state().buffer.count - 1];
        EXPECT_EQ(last.value, "QRN_NOTSUPPORTED") << key;
        EXPECT_EQ(last.lastlogsize, 1u) << key;
        // This value reports a state and no record of the log, so it does not take one of the
        // persistent places.
        EXPECT_EQ(last.persistent, 0) << key;
    }
}

TEST_F(ClassicItem, TheLimitsOfOneCheck)
{
    // Event ids equal the record numbers, so the pattern ^9$ matches record 9 and no other.
    for (DWORD n = 1; n <= 30; ++n)
        add({n, n, 4, L"Nobody", {}});
    // maxlines 2 with an interval of 1 s: two sent, at most eight analysed.
    active_metric& sending = entry("eventlog[QrnTestLog,,,,,2]");
    EXPECT_EQ(process_eventlog_check(sending, "127.0.0.1", refusing_port()), check_outcome::done);
    EXPECT_EQ(sending.lastlogsize, 2u);
    active_metric& filtering = entry("eventlog[QrnTestLog,,,,^9$,2]");
    EXPECT_EQ(process_eventlog_check(filtering, "127.0.0.1", refusing_port()), check_outcome::done);
    // Nothing matched in records 1 to 8, and the check stopped at four times the line limit, just
    // before the match. The position has moved on all the same, so the next check begins with
    // record 9.
    EXPECT_EQ(filtering.lastlogsize, 8u);
    // Both values come from the first entry; the filtering one has sent nothing.
    EXPECT_EQ(active_state().buffer.count, 2);
}

TEST_F(ClassicItem, PatternsThatReferToGlobalExpressions)
{
    add({1, 0x80000100, 4, L"QrnSource", {L"C:", L"95"}});
    add({2, 0x200, 4, L"QrnSource", {L"other"}});
    add({3, 0x80000100, 4, L"QrnSource", {L"D:", L"99"}});
    // Substring "FULL" without case, and not the drive D.
    active_state().regexps.push_back({"disks", "FULL", 0, ',', 0});
    active_state().regexps.push_back({"disks", "D:", 2, ',', 1});
    active_metric& m = entry("eventlog[QrnTestLog,@disks]");
    EXPECT_EQ(process_eventlog_check(m, "127.0.0.1", refusing_port()), check_outcome::done);
    std::vector<const buffer_element*> got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->value, "Disk C: is 95 percent full.");
    // Records that the expressions turn away still move the position, so they are not examined
    // again.
    EXPECT_EQ(m.lastlogsize, 3u);
}

}  // namespace
