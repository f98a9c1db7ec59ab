#pragma once
// Reader of "parameter=value" configuration files, driven by the caller's
// table of known parameters. Every error ends the program with status 1.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int PARAM_INT = 0;           // target: int (low 32 bits of the value)
constexpr int PARAM_STRING = 1;        // target: std::optional<std::string>
constexpr int PARAM_MULTI_STRING = 2;  // target: std::vector<std::string>, appended to
constexpr int PARAM_UINT64 = 3;        // target: std::uint64_t
constexpr int PARAM_STRING_LIST = 4;   // target: std::optional<std::string>, "a,b,c"

// Include files may nest this deep, the top file counting as level 1.
constexpr int CONFIG_MAX_LEVEL = 10;
// Lines are read in pieces of this size; a longer line is several entries.
constexpr int CONFIG_LINE_SIZE = 2048;

struct config_param {
    const char* name;  // as written in the file, case-sensitive; none ends the table
    void* target;
    int type;
    int mandatory;
    std::uint64_t min;
    std::uint64_t max;  // 0: no upper bound
};

// Parses the file (level 0). allow_missing: a file that cannot be opened is
// accepted silently. strict: a parameter missing from the table is an error.
// Returns SUCCEED; on any error prints the message and exits with status 1.
int parse_config_file(const char* path, const config_param* table, int allow_missing,
                      int strict);

// The recursive worker: parses at level + 1. On FAIL, error holds the
// message to print; files already open are closed by the time it returns.
int parse_config_level(const char* path, const config_param* table, int level,
                       int allow_missing, int strict, std::string& error);

// One piece of a line, as the reader sees it.
enum class config_line_kind { SKIP, NOT_UTF8, NO_EQUALS, ENTRY };

// Trims the piece and splits it at the first "=". For NOT_UTF8 and NO_EQUALS
// the trimmed line is left in line.
config_line_kind split_config_line(std::string& line, std::string& name, std::string& value);

// Stores one value into a table row by its type. FAIL: a numeric value that
// does not parse or lies outside the row's range.
int store_config_value(const config_param& row, const std::string& value);
