/*
 * Splits a counter path into its parts and compares two paths without regard to case. parse_path
 * answers nullopt for malformed text, but accepts a path that has no machine or no instance.
 * Comparison goes through instance_text, which rebuilds parent, instance and index as one text, so
 * both sides are written the same way before same_text sees them.
 */
#include "counter_paths.h"

#include <windows.h>

std::optional<counter_path> parse_path(const std::wstring& text)
{
    counter_path path;
    std::size_t at = 0;
    if (text.compare(0, 2, L"\\\\") == 0) {
        const std::size_t end = text.find(L'\\', 2);
        if (end == std::wstring::npos || end == 2)
            return std::nullopt;
        path.machine = text.substr(2, end - 2);
        at = end;
    }
    if (at >= text.size() || text[at] != L'\\')
        return std::nullopt;
    ++at;
    // The counter is what follows the last reverse solidus; everything
    // before it is the object with its optional instance.
    const std::size_t last = text.rfind(L'\\');
    // A lone separator, as in \Processor, leaves last before at and is refused.
    if (last < at || last + 1 >= text.size())
        return std::nullopt;
    path.counter = text.substr(last + 1);
    std::wstring object = text.substr(at, last - at);
    const std::size_t open = object.find(L'(');
    if (open != std::wstring::npos) {
        if (object.back() != L')' || open == 0)
            return std::nullopt;
        std::wstring inst = object.substr(open + 1, object.size() - open - 2);
        object.resize(open);
        path.has_instance = true;
        if (const std::size_t slash = inst.find(L'/'); slash != std::wstring::npos) {
            path.parent = inst.substr(0, slash);
            inst.erase(0, slash + 1);
        }
        if (const std::size_t hash = inst.rfind(L'#'); hash != std::wstring::npos) {
            // Disk(a/b#2) ends up as parent a, instance b and index 2.
            path.instance_index = std::wcstoul(inst.c_str() + hash + 1, nullptr, 10);
            inst.resize(hash);
        }
        path.instance = inst;
    }
    // Checked after the parentheses are cut off, so a reverse solidus inside an instance name is
    // allowed.
    if (object.empty() || object.find(L'\\') != std::wstring::npos)
        return std::nullopt;
    path.object = object;
    return path;
}

std::wstring instance_text(const counter_path& path)
{
    std::wstring text;
    if (!path.parent.empty())
        text = path.parent + L"/";
    text += path.instance;
    // Index 0 is left out, so b#0 and b compare equal.
    if (path.instance_index != 0)
        text += L"#" + std::to_wstring(path.instance_index);
    return text;
}

bool same_text(const std::wstring& a, const std::wstring& b)
{
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

// The machine is not compared: \\PC\System\Processes matches \System\Processes.
bool same_counter(const counter_path& a, const counter_path& b)
{
    return same_text(a.object, b.object) && same_text(a.counter, b.counter) &&
           a.has_instance == b.has_instance && same_text(instance_text(a), instance_text(b));
}
