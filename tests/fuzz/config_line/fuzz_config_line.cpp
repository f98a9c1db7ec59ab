// Feeds configuration text through the line splitter and the typed stores,
// cut into pieces the way the file reader cuts them. Include lines are not
// followed: the fuzzer must not open files.

#include "qrnconf/cfg.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct fuzz_values {
    int number = 0;
    int port = 0;
    std::uint64_t big = 0;
    std::optional<std::string> text;
    std::optional<std::string> list;
    std::vector<std::string> multi;
};

void process_piece(std::string line, const config_param* table)
{
    std::string name;
    std::string value;
    if (split_config_line(line, name, value) != config_line_kind::ENTRY)
        return;
    for (const config_param* row = table; row->name != nullptr; ++row) {
        if (name == row->name)
            store_config_value(*row, value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_values v;
    // Several rows may share a name; every match stores.
    const config_param table[] = {
        {"N", &v.number, PARAM_INT, 0, 1, 30},
        {"N", &v.big, PARAM_UINT64, 0, 0, 0},
        {"P", &v.port, PARAM_INT, 0, 1024, 32767},
        {"S", &v.text, PARAM_STRING, 0, 0, 0},
        {"L", &v.list, PARAM_STRING_LIST, 0, 0, 0},
        {"M", &v.multi, PARAM_MULTI_STRING, 0, 0, 0},
        {nullptr, nullptr, 0, 0, 0, 0},
    };

    const char* text = reinterpret_cast<const char*>(data);
    std::size_t pos = 0;
    while (pos < size) {
        // A piece ends after a line feed or at CONFIG_LINE_SIZE - 1 bytes, and
        // the parser sees it only up to an embedded NUL, as with fgets.
        std::size_t end = pos;
        while (end < size && end - pos < CONFIG_LINE_SIZE - 1 && text[end++] != '\n') {
        }
        const std::size_t length = strnlen(text + pos, end - pos);
        process_piece(std::string(text + pos, length), table);
        pos = end;
    }
    return 0;
}
