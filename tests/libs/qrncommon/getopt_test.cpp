/*
 * Runs get_option over whole argument lists and compares the options reported, the text on stderr,
 * the order of the arguments afterwards and the index where the non-options begin. Rows of
 * scan_case cover most of this: scan_all turns a row into a scan_result by calling get_option
 * until it returns -1, and console_lines builds the expected stderr text. The GetOptionRows tests
 * use small tables of their own or call get_option directly, to reach the row number, stored flags
 * and scan.opt. One option_scan carries the position from call to call, so each argument list
 * starts with a fresh one.
 */
#include "qrncommon/getopt.h"

#include "qrncommon/console.h"
#include "quorin_agent/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The program's own table, so that the tests notice a change to it.
const char* const AGENT_SHORT = SHORT_OPTIONS;
const option_spec* const AGENT_LONG = LONG_OPTIONS;

struct scan_result {
    std::vector<std::string> events;  // "p", "c:file", or "0" for an error
    std::vector<std::string> argv;    // the arguments after scanning
    // Holds one less than scan.index, because argv above leaves out the program name: for {"-p",
    // "x", "y"} the scan ends at 2 and this is 1.
    int index;                        // scan.index after the end
    std::string errors;               // what went to stderr
};

// A writable copy of the arguments, as main's argv is.
struct arg_vector {
    // Owns the characters that pointers refers to, so it must not change once pointers is filled.
    // A copied arg_vector would still point into the original's texts.
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    explicit arg_vector(const std::vector<std::string>& args) : texts(args)
    {
        // The program name goes in before a pointer is taken, since inserting at the front shifts
        // the strings.
        texts.insert(texts.begin(), "quorin_agentd");
        for (auto& t : texts)
            pointers.push_back(t.data());
        // Ends the list with a null pointer as main's argv does; argc counts texts, so the null
        // isn't included.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts.size()); }
};

// Records one event per call: the returned character, then ":" and scan.arg if there is an
// argument. "-cfile" gives "c:file", and "--conf=" gives "c:" because an empty argument is still a
// non-null pointer. The short options are AGENT_SHORT even when the caller brings a long table.
scan_result scan_all(const std::vector<std::string>& args, const option_spec* long_options,
                     bool long_only = false)
{
    arg_vector av(args);
    option_scan scan;
    scan.long_only = long_only;
    scan_result r;
    testing::internal::CaptureStderr();
    // The bound keeps a scan that never returns -1 from hanging the test run.
    for (int guard = 0; guard < 100; ++guard) {
        const int c = get_option(av.argc(), av.pointers.data(), AGENT_SHORT, long_options,
                                 nullptr, scan);
        if (c == -1)
            break;
        // Zero is returned for an error, but also when a row stores a flag; the captured messages
        // tell the two apart.
        std::string event = c == 0 ? "0" : std::string(1, static_cast<char>(c));
        // scan.arg has to be null again after an option that had an argument: {"--config", "--",
        // "-p"} must end with "p", not "p:--".
        if (scan.arg != nullptr)
            event += std::string(":") + scan.arg;
        r.events.push_back(event);
    }
    r.errors = testing::internal::GetCapturedStderr();
    // Reads the pointers and not texts, because get_option reorders only the pointers.
    for (int i = 1; i < av.argc(); ++i)
        r.argv.push_back(av.pointers[i]);
    r.index = scan.index - 1;  // counted without the program name
    return r;
}

// No messages give an empty string, so a row without messages also demands that stderr stays
// silent.
std::string console_lines(const std::vector<std::string>& messages)
{
    std::string out;
    const std::string prefix = program_name + " [" + std::to_string(qrn_thread_id()) + "]: ";
    for (const auto& m : messages)
        out += prefix + m + "\n";
    return out;
}

// One row of either table below. The arguments are written without the program name, and the other
// lists are compared with the fields of scan_result; the long_only test leaves argv_after
// unchecked.
struct scan_case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::vector<std::string> argv_after;  // empty: unchanged
    int index_after;                      // first non-option, without the program name
};

// In the second row a, b, c and d move behind "-p", "-c f" and "--test k" but keep their own
// order; the options take five places, hence index 5. "--st" fits both --start and --stop, which
// act differently, so it is ambiguous. An error consumes its word and scanning goes on, so a bad
// option doesn't hide the ones after it.
const scan_case CASES[] = {
    // Order of arguments
    {"no arguments", {}, {}, {}, {}, 0},
    {"non-options move behind the options",
     {"a", "-p", "b", "-c", "f", "c", "--test", "k", "d"},
     {"p", "c:f", "t:k"}, {},
     {"-p", "-c", "f", "--test", "k", "a", "b", "c", "d"}, 5},
    {"trailing non-options stay", {"-p", "x", "y"}, {"p"}, {}, {}, 1},
    {"a lone dash is a non-option", {"-", "-p"}, {"p"}, {}, {"-p", "-"}, 1},
    {"double dash ends the options", {"-p", "--", "-i", "x"}, {"p"}, {}, {}, 2},
    {"double dash moves with the options", {"a", "-p", "--", "-i"}, {"p"}, {},
     {"-p", "--", "a", "-i"}, 2},
    {"double dash as the last argument", {"-p", "--"}, {"p"}, {}, {}, 2},

    // Short options
    {"letters grouped", {"-pV"}, {"p", "V"}, {}, {}, 1},
    {"argument in the same word", {"-cfile"}, {"c:file"}, {}, {}, 1},
    {"argument after a group", {"-pcx"}, {"p", "c:x"}, {}, {}, 1},
    {"argument in the next word", {"-pc", "f"}, {"p", "c:f"}, {}, {}, 2},
    {"the next word is taken even if it looks like an option", {"-c", "-p"}, {"c:-p"}, {},
     {}, 2},
    {"unknown letter", {"-q", "-p"}, {"0", "p"}, {"illegal qrn_option -- q"}, {}, 2},
    {"unknown letter inside a group", {"-pqV"}, {"p", "0", "V"}, {"illegal qrn_option -- q"},
     {}, 1},
    {"colon is no option letter", {"-:"}, {"0"}, {"illegal qrn_option -- :"}, {}, 1},
    {"missing argument", {"-p", "-c"}, {"p", "0"}, {"qrn_option requires an argument -- c"},
     {}, 2},
    {"missing argument of -t", {"-t"}, {"0"}, {"qrn_option requires an argument -- t"}, {},
     1},

    // Long options
    {"exact names", {"--print", "--start", "--stop", "--multiple-agents"},
     {"p", "s", "x", "m"}, {}, {}, 4},
    {"abbreviations", {"--vers", "--pr", "--u", "--i", "--h", "--m", "--co", "f"},
     {"V", "p", "d", "i", "h", "m", "c:f"}, {}, {}, 8},
    {"ambiguous abbreviation", {"--st", "-p"}, {"0", "p"}, {"qrn_option `--st' is ambiguous"},
     {}, 2},
    {"ambiguous one letter", {"--s"}, {"0"}, {"qrn_option `--s' is ambiguous"}, {}, 1},
    {"ambiguous with an argument shows the whole word", {"--s=1"}, {"0"},
     {"qrn_option `--s=1' is ambiguous"}, {}, 1},
    {"empty name matches every row", {"--=x"}, {"0"}, {"qrn_option `--=x' is ambiguous"}, {},
     1},
    {"argument after =", {"--config=a.conf", "--test=a=b"}, {"c:a.conf", "t:a=b"}, {}, {}, 2},
    {"empty argument after =", {"--conf="}, {"c:"}, {}, {}, 1},
    {"argument in the next word", {"--test", "agent.ping"}, {"t:agent.ping"}, {}, {}, 2},
    {"argument may be --", {"--config", "--", "-p"}, {"c:--", "p"}, {}, {}, 3},
    {"argument to an option without one", {"--print=1", "-V"}, {"0", "V"},
     {"qrn_option `--print' doesn't allow an argument"}, {}, 2},
    {"the message shows the full name", {"--vers=2"}, {"0"},
     {"qrn_option `--version' doesn't allow an argument"}, {}, 1},
    {"missing argument", {"--config"}, {"0"}, {"qrn_option `--config' requires an argument"},
     {}, 1},
    {"missing argument of an abbreviation", {"-p", "--te"}, {"p", "0"},
     {"qrn_option `--test' requires an argument"}, {}, 2},
    {"unknown name", {"--foo", "-p"}, {"0", "p"}, {"unrecognized qrn_option `--foo'"}, {}, 2},
    {"unknown name with an argument", {"--foo=bar"}, {"0"},
     {"unrecognized qrn_option `--foo=bar'"}, {}, 1},
    {"longer than a name", {"--prints"}, {"0"}, {"unrecognized qrn_option `--prints'"}, {}, 1},
    {"three dashes", {"---p"}, {"0"}, {"unrecognized qrn_option `---p'"}, {}, 1},
    {"every error is reported and scanning goes on",
     {"x", "--foo", "-q", "--st", "-c"}, {"0", "0", "0", "0"},
     {"unrecognized qrn_option `--foo'", "illegal qrn_option -- q",
      "qrn_option `--st' is ambiguous", "qrn_option requires an argument -- c"},
     {"--foo", "-q", "--st", "-c", "x"}, 4},
};

class GetOption : public testing::TestWithParam<scan_case> {};

TEST_P(GetOption, Scans)
{
    const scan_case& c = GetParam();
    const scan_result r = scan_all(c.args, AGENT_LONG);
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.errors, console_lines(c.messages));
    // Rows that keep the order leave argv_after empty and are compared with their own input.
    EXPECT_EQ(r.argv, c.argv_after.empty() ? c.args : c.argv_after);
    EXPECT_EQ(r.index, c.index_after);
}

INSTANTIATE_TEST_SUITE_P(Table, GetOption, testing::ValuesIn(CASES));

// With long_only, "-name" is a long option first; these are the only paths to
// the one-dash messages.
const scan_case LONG_ONLY_CASES[] = {
    {"one-dash long name", {"-print", "-versi"}, {"p", "V"}, {}, {}, 2},
    {"single letter stays short", {"-p"}, {"p"}, {}, {}, 1},
    {"short letters when no long name fits", {"-pV"}, {"p", "V"}, {}, {}, 1},
    {"unknown one-dash name", {"-foo"}, {"0"}, {"unrecognized qrn_option `-foo'"}, {}, 1},
    {"argument to a one-dash name without one", {"-print=1"}, {"0"},
     {"qrn_option `-print' doesn't allow an argument"}, {}, 1},
    {"two dashes as usual", {"--foo"}, {"0"}, {"unrecognized qrn_option `--foo'"}, {}, 1},
    {"every prefix match is ambiguous", {"-ver"}, {"0"},
     {"qrn_option `-ver' is ambiguous"}, {}, 1},
};

class GetOptionLongOnly : public testing::TestWithParam<scan_case> {};

TEST_P(GetOptionLongOnly, Scans)
{
    // The row of nulls ends the table, as no row count is passed. "-ver" fits version and verbose,
    // and with long_only that is ambiguous although both give 'V'. "-pV" begins no name here, so
    // it is read as the letters p and V.
    static const option_spec table[] = {
        {"print", OPTION_NO_ARG, nullptr, 'p'},
        {"version", OPTION_NO_ARG, nullptr, 'V'},
        {"verbose", OPTION_NO_ARG, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const scan_case& c = GetParam();
    const scan_result r = scan_all(c.args, table, true);
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.errors, console_lines(c.messages));
    EXPECT_EQ(r.index, c.index_after);
}

INSTANTIATE_TEST_SUITE_P(Table, GetOptionLongOnly, testing::ValuesIn(LONG_ONLY_CASES));

// "--ver" fits both rows, but they agree in argument, flag and value, so either may be taken and
// no message appears. "--verb" fits the first row only.
TEST(GetOptionRows, PrefixOfRowsThatActAlikeIsNotAmbiguous)
{
    static const option_spec table[] = {
        {"verbose", OPTION_NO_ARG, nullptr, 'V'},
        {"version", OPTION_NO_ARG, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const scan_result r = scan_all({"--verb", "--ver"}, table);
    EXPECT_EQ(r.events, (std::vector<std::string>{"V", "V"}));
    EXPECT_EQ(r.errors, "");
}

// The longer name stands first, so taking the first prefix match would give 'd'; the exact name
// has to win wherever it stands.
TEST(GetOptionRows, ExactNameWinsOverLongerNames)
{
    static const option_spec table[] = {
        {"stopped", OPTION_NO_ARG, nullptr, 'd'},
        {"stop", OPTION_NO_ARG, nullptr, 'x'},
        {nullptr, 0, nullptr, 0},
    };
    const scan_result r = scan_all({"--stop"}, table);
    EXPECT_EQ(r.events, (std::vector<std::string>{"x"}));
}

TEST(GetOptionRows, ReportsTheRowAndStoresFlags)
{
    int verbose = 0;
    // Not static like the other tables, because it holds the address of the local variable
    // verbose.
    const option_spec table[] = {
        {"print", OPTION_NO_ARG, nullptr, 'p'},
        {"verbose", OPTION_NO_ARG, &verbose, 7},
        {nullptr, 0, nullptr, 0},
    };
    arg_vector av({"--verb", "--pr"});
    option_scan scan;
    int row = -1;
    // "--verb" selects row 1, whose flag pointer is set: 7 is stored in verbose and 0 is returned.
    // "--pr" below selects row 0, which has no flag pointer, so its value 'p' is returned instead.
    EXPECT_EQ(get_option(av.argc(), av.pointers.data(), "p", table, &row, scan), 0);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(verbose, 7);
    EXPECT_EQ(get_option(av.argc(), av.pointers.data(), "p", table, &row, scan), 'p');
    EXPECT_EQ(row, 0);
    EXPECT_EQ(get_option(av.argc(), av.pointers.data(), "p", table, &row, scan), -1);
}

// The return value is 0 for every error, so scan.opt is what tells them apart. It holds the letter
// typed for a short option, the row's letter for a long option that was found ("--print=1" gives
// 'p'), and 0 when no single row was found: "--foo" fits none and "--st" fits two.
TEST(GetOptionRows, ErrorsNameTheOffendingLetter)
{
    struct {
        std::vector<std::string> args;
        int opt;
    } const cases[] = {
        {{"-q"}, 'q'},
        {{"-c"}, 'c'},
        {{"--print=1"}, 'p'},
        {{"--test"}, 't'},
        {{"--foo"}, 0},
        {{"--st"}, 0},
    };
    for (const auto& c : cases) {
        arg_vector av(c.args);
        option_scan scan;
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_option(av.argc(), av.pointers.data(), AGENT_SHORT, AGENT_LONG, nullptr,
                             scan),
                  0);
        // The text is dropped, but the capture must end before the next round starts one, as
        // googletest allows only one at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(scan.opt, c.opt) << c.args[0];
    }
}

TEST(GetOptionRows, NoLongTableTreatsDoubleDashLettersAsShort)
{
    // Without a long table "--" is still the end marker, but "--p" is the
    // letters '-' and 'p'.
    arg_vector av({"--p"});
    // Both calls share this scan: the first stops inside the word after '-', and the second goes
    // on with 'p'.
    option_scan scan;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_option(av.argc(), av.pointers.data(), AGENT_SHORT, nullptr, nullptr, scan), 0);
    EXPECT_EQ(get_option(av.argc(), av.pointers.data(), AGENT_SHORT, nullptr, nullptr, scan),
              'p');
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              console_lines({"illegal qrn_option -- -"}));
}

}  // namespace
