/*
 * Edits configuration text held in memory by cutting it into lines, changing or adding one entry,
 * and joining the lines again. Each line carries its own line end, so untouched lines come back
 * byte for byte, even when the text mixes line ends. Lines are matched through the reader's
 * split_config_line, which keeps the edit and the reader in agreement on what an entry is.
 */
#include "qrnconf/cfg_edit.h"

#include "qrnconf/cfg.h"
#include "qrncommon/str.h"

#include <vector>

namespace {

struct text_line {
    std::string body;  // without its line end
    std::string end;   // "\r\n", "\n" or empty for an unterminated last line
};

// Joining every body and end in order gives the text back: "a=1\r\nb" becomes {"a=1", "\r\n"} and
// {"b", ""}. Empty text gives no lines.
std::vector<text_line> split_lines(const std::string& text)
{
    std::vector<text_line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            lines.push_back({text.substr(start), ""});
            break;
        }
        std::size_t body_end = newline;
        // The comparison with start keeps an empty line from looking at a byte before itself.
        if (body_end > start && text[body_end - 1] == '\r')
            --body_end;
        lines.push_back({text.substr(start, body_end - start), text.substr(body_end, newline + 1 - body_end)});
        start = newline + 1;
    }
    return lines;
}

std::string file_line_end(const std::vector<text_line>& lines)
{
    for (const text_line& line : lines) {
        if (!line.end.empty())
            return line.end;
    }
    return "\r\n";
}

// The parameter this line sets, as the reader sees it; empty for comments,
// blank lines and lines the reader would refuse.
std::string active_name(const std::string& body)
{
    // A copy, because split_config_line trims its argument in place.
    std::string line = body;
    std::string name;
    std::string value;
    return split_config_line(line, name, value) == config_line_kind::ENTRY ? name : std::string();
}

// True for "# name=..." (any blanks around the "#").
bool documents(const std::string& body, const std::string& name)
{
    std::string line = body;
    trim_left(line, " \t");
    if (line.empty() || line[0] != '#')
        return false;
    line.erase(0, 1);
    trim_left(line, " \t");
    std::string value;
    std::string found;
    return split_config_line(line, found, value) == config_line_kind::ENTRY && found == name;
}

}  // namespace

void set_config_text_value(std::string& text, const std::string& name, const std::string& value)
{
    std::vector<text_line> lines = split_lines(text);
    const std::string eol = file_line_end(lines);
    const std::string entry = name + "=" + value;

    bool replaced = false;
    std::size_t documented = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (active_name(lines[i].body) == name) {
            // Only the body changes, so the line keeps its own end, and duplicates all get the
            // same value.
            lines[i].body = entry;
            replaced = true;
        } else if (documents(lines[i].body, name)) {
            documented = i;
        }
    }
    if (!replaced) {
        // Without this, an entry added after an unterminated last line would run into it.
        if (!lines.empty() && lines.back().end.empty())
            lines.back().end = eol;
        // With five lines and the last documenting line at index 2, the entry goes in at index 3;
        // documented still at 5 means none was found, so it is appended.
        const std::size_t at = documented < lines.size() ? documented + 1 : lines.size();
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), text_line{entry, eol});
    }

    text.clear();
    for (const text_line& line : lines) {
        text += line.body;
        text += line.end;
    }
}
