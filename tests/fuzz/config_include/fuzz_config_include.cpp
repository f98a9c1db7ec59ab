// The configuration reader over real files that include each other, in a
// private folder in memory (/dev/shm). Property: a tree of files gives the
// same values, and fails with the same kind of error, as one file holding
// their text with every Include line replaced by the text it names. An
// Include names one file: a folder, a wildcard pattern or a missing file is
// refused when it is reached, and nesting beyond ten levels (loops among
// them) is refused with the recursion error, never a crash or a hang.
//
// Input: a flags byte, then the texts of top.conf, a.conf, b.conf, c.conf
// and sub/d.conf separated by NUL bytes (a file without a text does not
// exist). A line that starts with a byte from 1 to 8 becomes an Include of
// one of those files, of the folder sub, of the pattern *.conf or of a
// missing file, written in one of four spacings chosen by the flags.
#include "qrnconf/cfg.h"

#include "qrncommon/common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int FILES = 5;
const char* const FILE_NAMES[FILES] = {"top.conf", "a.conf", "b.conf", "c.conf", "sub/d.conf"};
// Include targets beyond the files: the folder, a pattern, a missing file.
const char* const OTHER_NAMES[3] = {"sub", "*.conf", "missing.conf"};
constexpr int TARGETS = FILES + 3;
// An inlined text beyond this is a tree that multiplies its files; skipped.
constexpr std::size_t INLINED_MAX = 256 * 1024;

// The private folder, removed when the fuzzer exits. Its name is never
// freed: the exit handler runs after static objects are gone.
const std::string& tree()
{
    static const std::string* const dir = [] {
        std::string pattern = (fs::is_directory("/dev/shm") ? std::string("/dev/shm")
                                                            : fs::temp_directory_path().string()) +
                              "/qrn_fuzz_include_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        fs::create_directory(pattern + "/sub");
        std::atexit([] { fs::remove_all(tree()); });
        return new std::string(pattern);
    }();
    return *dir;
}

const std::string& target_path(int target)
{
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        for (int t = 0; t < TARGETS; ++t)
            all.push_back(tree() + "/" + (t < FILES ? FILE_NAMES[t] : OTHER_NAMES[t - FILES]));
        return all;
    }();
    return paths[target];
}

// A finding ends the run without the exit handler: the folder goes first.
[[noreturn]] void fail()
{
    fs::remove_all(tree());
    std::abort();
}

void write_file(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size())
        fail();
    std::fclose(file);
}

struct values {
    int timeout = 0;
    std::uint64_t size = 0;
    std::optional<std::string> hostname;
    std::optional<std::string> server;
    std::vector<std::string> aliases;

    bool operator==(const values&) const = default;
};

struct outcome {
    int rc = SUCCEED;
    std::string error;
    values v;
};

outcome parse(const std::string& path, int strict, int mandatory)
{
    outcome out;
    const config_param table[] = {
        {"Timeout", &out.v.timeout, PARAM_INT, 0, 1, 30},
        {"Size", &out.v.size, PARAM_UINT64, 0, 0, 1024},
        {"Hostname", &out.v.hostname, PARAM_STRING, mandatory, 0, 0},
        {"Server", &out.v.server, PARAM_STRING_LIST, 0, 0, 0},
        {"Alias", &out.v.aliases, PARAM_MULTI_STRING, 0, 0, 0},
        {nullptr, nullptr, 0, 0, 0, 0},
    };
    out.rc = parse_config_level(path.c_str(), table, 0, 0, strict, out.error);
    return out;
}

// "wrong value of", "Recursion detected! Skipped processing of", ...: the
// message without the paths, line numbers and lines it names.
std::string error_kind(const std::string& error)
{
    return error.substr(0, error.find_first_of("[('0123456789"));
}

// Calls each(piece) for the pieces the reader takes a text in: through a
// line feed, or 2047 bytes. False as soon as each() is.
template <typename F>
bool for_each_piece(std::string_view text, F each)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && end - at < CONFIG_LINE_SIZE - 1 && text[end++] != '\n') {
        }
        if (!each(text.substr(at, end - at)))
            return false;
        at = end;
    }
    return true;
}

struct model {
    explicit model(const std::vector<std::optional<std::string>>& texts) : files(texts) {}

    const std::vector<std::optional<std::string>>& files;
    std::string inlined;
    std::string error_kind;  // the error that stops the reading, if an Include does
    bool skip = false;       // an Include of a foreign path, or a text too large

    // The target an Include value names, or -1 for a path outside the tree.
    int target_of(const std::string& value) const
    {
        for (int t = 0; t < TARGETS; ++t) {
            if (value == target_path(t))
                return t;
        }
        return -1;
    }

    // Inlines one file at the level below `level`; false once reading stops.
    bool inline_file(int target, int level)
    {
        if (++level > CONFIG_MAX_LEVEL) {
            error_kind = "Recursion detected! Skipped processing of ";
            return false;
        }
        if (target >= FILES || !files[target]) {
            error_kind = "cannot open config file ";
            return false;
        }
        return for_each_piece(*files[target], [&](std::string_view piece) {
            return inline_piece(piece, level);
        });
    }

    bool inline_piece(std::string_view piece, int level)
    {
        std::string line;
        std::string name;
        std::string value;
        // Only a piece that holds the word can be an Include entry.
        if (piece.find("Include") != std::string_view::npos)
            line = piece;
        if (line.empty() || split_config_line(line, name, value) != config_line_kind::ENTRY ||
            name != "Include") {
            inlined += piece;
            return true;
        }
        const int included = target_of(value);
        if (included < 0 || inlined.size() > INLINED_MAX) {
            skip = true;
            return false;
        }
        if (!inline_file(included, level))
            return false;
        // The included text's last line ends where its file ends.
        if (!inlined.empty() && inlined.back() != '\n')
            inlined += '\n';
        return true;
    }
};

const char* const INCLUDE_SPACINGS[4] = {"Include=", " Include = ", "\tInclude\t=\t", "Include  ="};

// The file texts of the input, its include lines written out.
std::vector<std::optional<std::string>> decode(const char* data, std::size_t size,
                                               const char* spacing)
{
    std::vector<std::optional<std::string>> files(FILES);
    std::size_t at = 0;
    for (int f = 0; f < FILES && at <= size; ++f) {
        const char* end = static_cast<const char*>(std::memchr(data + at, '\0', size - at));
        const std::size_t length = end != nullptr ? end - (data + at) : size - at;
        std::string text;
        for_each_piece(std::string_view(data + at, length), [&](std::string_view line) {
            const unsigned char first = line[0];
            if (first >= 1 && first <= TARGETS)
                text.append(spacing).append(target_path(first - 1)).append("\n");
            else
                text.append(line);
            return true;
        });
        files[f] = std::move(text);
        at += length + 1;
    }
    return files;
}

// Writes the files whose text changed since the last input, and removes
// those that no longer exist.
void write_tree(const std::vector<std::optional<std::string>>& files)
{
    static std::vector<std::optional<std::string>> written(FILES);
    for (int f = 0; f < FILES; ++f) {
        if (files[f] == written[f])
            continue;
        if (files[f])
            write_file(target_path(f), *files[f]);
        else
            unlink(target_path(f).c_str());
        written[f] = files[f];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int strict = data[0] & 1;
    const int mandatory = (data[0] >> 1) & 1;
    const std::vector<std::optional<std::string>> files =
        decode(reinterpret_cast<const char*>(data) + 1, size - 1, INCLUDE_SPACINGS[(data[0] >> 2) % 4]);

    model m(files);
    m.inline_file(0, 0);
    if (m.skip)
        return 0;

    write_tree(files);
    static const std::string inlined_path = tree() + "/inlined.conf";
    static std::optional<std::string> inlined_written;
    if (m.inlined != inlined_written) {
        write_file(inlined_path, m.inlined);
        inlined_written = m.inlined;
    }
    const outcome from_tree = parse(target_path(0), strict, mandatory);
    const outcome from_text = parse(inlined_path, strict, mandatory);

    if (from_tree.v != from_text.v || (from_tree.rc == SUCCEED) != from_tree.error.empty())
        fail();
    // Where an Include stops the reading, the text up to it reads cleanly or
    // fails first; a missing mandatory value is only found after the end.
    std::string expected = error_kind(from_text.error);
    if (!m.error_kind.empty() && (from_text.rc == SUCCEED || expected == "missing mandatory parameter "))
        expected = m.error_kind;
    if (from_tree.rc != (expected.empty() ? SUCCEED : FAIL) || error_kind(from_tree.error) != expected)
        fail();
    return 0;
}
