#include "qrncommon/getopt.h"

#include "qrncommon/console.h"

#include <algorithm>
#include <cstring>

namespace {

// What get_option returns after an error; the caller shows the usage.
constexpr int OPTION_ERROR = 0;
constexpr int OPTIONS_END = -1;
// Internal: a one-dash argument that is no long option after all.
constexpr int NOT_LONG_OPTION = -2;

bool is_non_option(const char* text)
{
    return text[0] != '-' || text[1] == '\0';
}

// Moves the block of skipped non-options behind the options found since, so
// that argv[first_nonopt .. index) holds only non-options again.
void move_non_options_behind(char** argv, option_scan& scan)
{
    std::rotate(argv + scan.first_nonopt, argv + scan.last_nonopt, argv + scan.index);
    scan.first_nonopt += scan.index - scan.last_nonopt;
    scan.last_nonopt = scan.index;
}

// Steps to the next option argument, skipping (and later permuting) the
// non-options. False at the end of the options.
bool advance_to_option(int argc, char** argv, option_scan& scan)
{
    scan.last_nonopt = std::min(scan.last_nonopt, scan.index);
    scan.first_nonopt = std::min(scan.first_nonopt, scan.index);

    if (scan.first_nonopt != scan.last_nonopt && scan.last_nonopt != scan.index)
        move_non_options_behind(argv, scan);
    else if (scan.last_nonopt != scan.index)
        scan.first_nonopt = scan.index;

    while (scan.index < argc && is_non_option(argv[scan.index]))
        ++scan.index;
    scan.last_nonopt = scan.index;

    // "--" ends the options; everything after it counts as a non-option.
    if (scan.index != argc && std::strcmp(argv[scan.index], "--") == 0) {
        ++scan.index;
        if (scan.first_nonopt != scan.last_nonopt && scan.last_nonopt != scan.index)
            move_non_options_behind(argv, scan);
        else if (scan.first_nonopt == scan.last_nonopt)
            scan.first_nonopt = scan.index;
        scan.last_nonopt = argc;
        scan.index = argc;
    }

    if (scan.index == argc) {
        // Leave index at the first non-option so the caller can find them.
        if (scan.first_nonopt != scan.last_nonopt)
            scan.index = scan.first_nonopt;
        return false;
    }
    return true;
}

struct long_match {
    const option_spec* found = nullptr;
    int row = -1;
    bool exact = false;
    bool ambiguous = false;
};

// Finds the row named by the first `length` characters of `name`: an exact
// name wins; otherwise a prefix of one row, or of several rows that would all
// act alike.
long_match find_long_option(const option_spec* options, const char* name, std::size_t length,
                            bool long_only)
{
    long_match match;
    for (int row = 0; options[row].name != nullptr; ++row) {
        const option_spec& o = options[row];
        if (std::strncmp(o.name, name, length) != 0)
            continue;
        if (std::strlen(o.name) == length) {
            match.found = &o;
            match.row = row;
            match.exact = true;
            return match;
        }
        if (match.found == nullptr) {
            match.found = &o;
            match.row = row;
        } else if (long_only || match.found->has_arg != o.has_arg ||
                   match.found->flag != o.flag || match.found->val != o.val) {
            match.ambiguous = true;
        }
    }
    return match;
}

// An option argument that starts with "--" rather than one dash.
bool given_with_two_dashes(const char* text)
{
    return text[1] == '-';
}

int take_matched_long_option(int argc, char** argv, const long_match& match,
                             const char* name_end, int* long_index, option_scan& scan)
{
    const option_spec& o = *match.found;
    ++scan.index;
    scan.next = "";

    if (*name_end == '=') {
        if (o.has_arg == OPTION_NO_ARG) {
            const char* given = argv[scan.index - 1];
            if (given_with_two_dashes(given))
                print_error("qrn_option `--%s' doesn't allow an argument", o.name);
            else
                print_error("qrn_option `%c%s' doesn't allow an argument", given[0], o.name);
            scan.opt = o.val;
            return OPTION_ERROR;
        }
        scan.arg = name_end + 1;
    } else if (o.has_arg == OPTION_REQUIRED_ARG) {
        if (scan.index >= argc) {
            // The message names the option in full, however it was abbreviated.
            print_error("qrn_option `--%s%s' requires an argument", o.name, "");
            scan.opt = o.val;
            return OPTION_ERROR;
        }
        scan.arg = argv[scan.index++];
    }

    if (long_index != nullptr)
        *long_index = match.row;
    if (o.flag != nullptr) {
        *o.flag = o.val;
        return 0;
    }
    return o.val;
}

// The argument at scan.index as a long option, its name at scan.next. With
// long_only, a one-dash name that fits no row but starts with a short option
// letter gives NOT_LONG_OPTION, to be read as short options instead.
int take_long_option(int argc, char** argv, const char* short_options,
                     const option_spec* long_options, int* long_index, option_scan& scan)
{
    const char* text = argv[scan.index];
    const char* name_end = scan.next;
    while (*name_end != '\0' && *name_end != '=')
        ++name_end;

    const long_match match = find_long_option(
        long_options, scan.next, static_cast<std::size_t>(name_end - scan.next), scan.long_only);

    if (match.ambiguous && !match.exact) {
        print_error("qrn_option `%s' is ambiguous", text);
        scan.next = "";
        ++scan.index;
        scan.opt = 0;
        return OPTION_ERROR;
    }
    if (match.found != nullptr)
        return take_matched_long_option(argc, argv, match, name_end, long_index, scan);

    if (scan.long_only && !given_with_two_dashes(text) &&
        std::strchr(short_options, *scan.next) != nullptr)
        return NOT_LONG_OPTION;

    if (given_with_two_dashes(text))
        print_error("unrecognized qrn_option `--%s'", scan.next);
    else
        print_error("unrecognized qrn_option `%c%s'", text[0], scan.next);
    scan.next = "";
    ++scan.index;
    scan.opt = 0;
    return OPTION_ERROR;
}

int take_short_option(int argc, char** argv, const char* short_options, option_scan& scan)
{
    const char letter = *scan.next++;
    const char* in_table = letter == '\0' ? nullptr : std::strchr(short_options, letter);

    if (*scan.next == '\0')
        ++scan.index;

    if (in_table == nullptr || letter == ':') {
        print_error("illegal qrn_option -- %c", letter);
        scan.opt = letter;
        return OPTION_ERROR;
    }

    if (in_table[1] == ':') {
        if (*scan.next != '\0') {
            // The rest of this argument is the option's argument.
            scan.arg = scan.next;
            ++scan.index;
        } else if (scan.index == argc) {
            print_error("qrn_option requires an argument -- %c", letter);
            scan.opt = letter;
            scan.next = nullptr;
            return OPTION_ERROR;
        } else {
            scan.arg = argv[scan.index++];
        }
        scan.next = nullptr;
    }
    return letter;
}

}  // namespace

int get_option(int argc, char** argv, const char* short_options,
               const option_spec* long_options, int* long_index, option_scan& scan)
{
    scan.arg = nullptr;

    if (scan.next == nullptr || *scan.next == '\0') {
        if (!advance_to_option(argc, argv, scan))
            return OPTIONS_END;

        // Long options are recognised only at the start of an argument.
        const char* text = argv[scan.index];
        if (long_options != nullptr) {
            if (given_with_two_dashes(text)) {
                scan.next = text + 2;
                return take_long_option(argc, argv, short_options, long_options, long_index,
                                        scan);
            }
            if (scan.long_only &&
                (text[2] != '\0' || std::strchr(short_options, text[1]) == nullptr)) {
                scan.next = text + 1;
                const int code = take_long_option(argc, argv, short_options, long_options,
                                                  long_index, scan);
                if (code != NOT_LONG_OPTION)
                    return code;
            }
        }
        scan.next = text + 1;
    }

    return take_short_option(argc, argv, short_options, scan);
}
