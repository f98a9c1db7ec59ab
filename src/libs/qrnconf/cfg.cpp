/*
 * Reads "name=value" configuration files into variables that a caller-supplied table of rows
 * points at. parse_config_file starts the work and parse_config_level opens one file, whose lines
 * are split, matched by name against the table and stored by the row's type. An Include line calls
 * parse_config_level again with the same table, one level deeper, so included files fill the same
 * targets. Failures travel up as FAIL with a text in the shared error string, and
 * parse_config_file turns them into a printed message and process exit. Mandatory parameters are
 * checked once, after the outermost file and its includes are read.
 */
#include "qrnconf/cfg.h"

#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrncommon/numbers.h"
#include "qrncommon/str.h"
#include "qrncommon/utf8.h"
#include "qrnconf/cfg_file.h"
#include "qrnlog/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The attribute makes the compiler check the arguments of each call against its format string.
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string format_string(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it runs on a copy and leaves args intact
    // for the pass that writes.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length means vsnprintf failed; the text is then empty.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The extra byte is for the terminating NUL, which lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// unique_ptr skips its deleter for a null pointer, so a file that failed to open never reaches
// fclose.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

int store_number(const config_param& row, const std::string& value)
{
    std::uint64_t number = 0;
    if (parse_uint64_suffixed(value.c_str(), "KMGT", &number) != SUCCEED)
        return FAIL;
    // A max of 0 means no upper limit; min always applies. With min 1 and max 0, the value 0 fails
    // and any larger one passes.
    if (number < row.min || (row.max != 0 && number > row.max))
        return FAIL;
    if (row.type == PARAM_INT)
        *static_cast<int*>(row.target) = static_cast<int>(static_cast<std::uint32_t>(number));
    else
        *static_cast<std::uint64_t*>(row.target) = number;
    return SUCCEED;
}

// An int has no separate unset state: 0 counts as missing even when the file sets it. A string is
// missing only while its optional is empty, so "Name=" satisfies a mandatory string.
bool is_missing(const config_param& row)
{
    switch (row.type) {
    case PARAM_INT:
        return *static_cast<const int*>(row.target) == 0;
    case PARAM_STRING:
    case PARAM_STRING_LIST:
        return !static_cast<const std::optional<std::string>*>(row.target)->has_value();
    default:
        return false;  // the other types have no "unset" state worth testing
    }
}

std::string check_mandatory(const char* path, const config_param* table)
{
    for (const config_param* row = table; row->name != nullptr; ++row) {
        if (row->mandatory == 1 && is_missing(*row))
            return format_string("missing mandatory parameter [%s] in config file [%s]",
                                 row->name, path);
    }
    return {};
}

// One parsed file: its path, its table and the options passed down to includes.
struct config_reader {
    const char* path;
    const config_param* table;
    int level;
    int strict;

    int process_line(std::string line, int line_number, std::string& error) const;
    int read_all(std::FILE* file, std::string& error) const;
};

int config_reader::process_line(std::string line, int line_number, std::string& error) const
{
    std::string name;
    std::string value;
    switch (split_config_line(line, name, value)) {
    case config_line_kind::SKIP:
        return SUCCEED;
    case config_line_kind::NOT_UTF8:
        error = format_string("non-UTF-8 character at line %d (%s) in config file [%s]",
                              line_number, line.c_str(), path);
        return FAIL;
    case config_line_kind::NO_EQUALS:
        error = format_string("invalid entry [%s] (not following \"parameter=value\" "
                              "notation) in config file [%s], line %d",
                              line.c_str(), path, line_number);
        return FAIL;
    case config_line_kind::ENTRY:
        break;
    }

    qrn_log(LVL_DEBUG, "cfg: para: [%s] val [%s]", name.c_str(), value.c_str());

    // Tested before the table, so a row of this name would never be reached. The passed
    // allow_missing of 0 makes an included file that cannot be opened an error, even if the outer
    // file was optional.
    if (name == "Include")
        return parse_config_level(value.c_str(), table, level, 0, strict, error);

    bool matched = false;
    // The search goes on after a match, so several rows with the same name all receive the value.
    for (const config_param* row = table; row->name != nullptr; ++row) {
        if (name != row->name)
            continue;
        matched = true;
        qrn_log(LVL_DEBUG, "accepted configuration parameter: '%s' = '%s'", name.c_str(),
                value.c_str());
        if (store_config_value(*row, value) != SUCCEED) {
            error = format_string("wrong value of [%s] in config file [%s], line %d",
                                  row->name, path, line_number);
            return FAIL;
        }
    }
    // Unless strict is 1, an unknown name is passed over without an error.
    if (!matched && strict == 1) {
        error = format_string("unknown parameter [%s] in config file [%s], line %d",
                              name.c_str(), path, line_number);
        return FAIL;
    }
    return SUCCEED;
}

int config_reader::read_all(std::FILE* file, std::string& error) const
{
    // fgets keeps the C reading rules: pieces of at most 2047 bytes, and a
    // piece ends at an embedded NUL as far as the parser is concerned.
    char buffer[CONFIG_LINE_SIZE];
    for (int line_number = 1; std::fgets(buffer, sizeof(buffer), file) != nullptr; ++line_number) {
        if (process_line(buffer, line_number, error) != SUCCEED)
            return FAIL;
    }
    return SUCCEED;
}

}  // namespace

config_line_kind split_config_line(std::string& line, std::string& name, std::string& value)
{
    trim_left(line, " \t");
    trim_right(line, " \t\r\n");
    // Comments are skipped before the UTF-8 check, so they may hold any bytes. A '#' further along
    // a line is ordinary text.
    if (line.empty() || line[0] == '#')
        return config_line_kind::SKIP;
    if (is_valid_utf8(line.c_str()) != SUCCEED)
        return config_line_kind::NOT_UTF8;
    // Only the first '=' separates: " Key = a=b" gives the name "Key" and the value "a=b".
    const auto equals = line.find('=');
    if (equals == std::string::npos)
        return config_line_kind::NO_EQUALS;

    name = line.substr(0, equals);
    trim_right(name, " \t\r\n");
    value = line.substr(equals + 1);
    trim_left(value, " \t");
    return config_line_kind::ENTRY;
}

// A repeated parameter replaces the earlier value, except for PARAM_MULTI_STRING, which collects
// every occurrence in file order.
int store_config_value(const config_param& row, const std::string& value)
{
    switch (row.type) {
    case PARAM_INT:
    case PARAM_UINT64:
        return store_number(row, value);
    case PARAM_STRING:
        *static_cast<std::optional<std::string>*>(row.target) = value;
        return SUCCEED;
    case PARAM_MULTI_STRING:
        static_cast<std::vector<std::string>*>(row.target)->push_back(value);
        return SUCCEED;
    case PARAM_STRING_LIST: {
        std::string list = value;
        trim_list_spaces(list, ',');
        *static_cast<std::optional<std::string>*>(row.target) = list;
        return SUCCEED;
    }
    default:
        return FAIL;
    }
}

int parse_config_level(const char* path, const config_param* table, int level,
                       int allow_missing, int strict, std::string& error)
{
    // The outermost call passes 0 and so runs as level 1; its includes run as level 2. The limit
    // also ends a file that includes itself.
    ++level;
    if (level > CONFIG_MAX_LEVEL) {
        error = format_string("Recursion detected! Skipped processing of '%s'.",
                              path != nullptr ? path : "");
        return FAIL;
    }

    // A null path reads nothing and goes straight to the mandatory check.
    if (path != nullptr) {
        unique_file file(open_config_file(path));
        if (!file) {
            // Returns before the mandatory check, so an absent optional file succeeds even if
            // required parameters are unset.
            if (allow_missing == 1)
                return SUCCEED;
            // Saved before the text is built, as later library calls may change errno.
            const int error_number = errno;
            error = format_string("cannot open config file [%s]: %s", path,
                                  strerror_text(error_number));
            return FAIL;
        }
        const config_reader reader{path, table, level, strict};
        if (reader.read_all(file.get(), error) != SUCCEED)
            return FAIL;
    }

    // Included files skip this check, since a required parameter may still follow in the file that
    // includes them.
    if (level == 1) {
        error = check_mandatory(path != nullptr ? path : "", table);
        if (!error.empty())
            return FAIL;
    }
    return SUCCEED;
}

// Returns only on success; a caller never sees FAIL, because any error ends the process.
int parse_config_file(const char* path, const config_param* table, int allow_missing,
                      int strict)
{
    std::string error;
    if (parse_config_level(path, table, 0, allow_missing, strict, error) != SUCCEED) {
        print_error("%s", error.c_str());
        std::exit(EXIT_FAILURE);
    }
    return SUCCEED;
}
