#pragma once
// A stand-in for the system's side of the counter path check, for its unit
// tests and fuzz target: paths of the documented form
//   [\\machine]\object[(parent/instance#index)]\counter
// split and built as PDH does, and names by index from a table.

#include "qrnwin32/counter_path.h"

#include "qrncommon/common.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

struct counter_path_model {
    static inline std::map<std::uint32_t, std::string> names;
    static inline bool make_fails = false;
    static inline int makes = 0;

    static int parse(const char* text, counter_path_elements& out)
    {
        const std::string path = text;
        out = counter_path_elements{};
        std::size_t at = 0;
        if (path.compare(0, 2, "\\\\") == 0) {
            const std::size_t end = path.find('\\', 2);
            if (end == std::string::npos || end == 2)
                return FAIL;
            out.machine = path.substr(2, end - 2);
            at = end;
        }
        if (at >= path.size() || path[at] != '\\')
            return FAIL;
        ++at;
        const std::size_t last = path.rfind('\\');
        if (last < at || last + 1 >= path.size())
            return FAIL;
        out.counter = path.substr(last + 1);
        std::string object = path.substr(at, last - at);
        if (const std::size_t open = object.find('('); open != std::string::npos) {
            if (open == 0 || object.back() != ')')
                return FAIL;
            std::string instance = object.substr(open + 1, object.size() - open - 2);
            object.resize(open);
            if (const std::size_t slash = instance.find('/'); slash != std::string::npos) {
                out.parent = instance.substr(0, slash);
                instance.erase(0, slash + 1);
            }
            if (const std::size_t hash = instance.rfind('#'); hash != std::string::npos) {
                out.instance_index = static_cast<std::uint32_t>(
                    std::strtoul(instance.c_str() + hash + 1, nullptr, 10));
                instance.resize(hash);
            }
            out.instance = instance;
        }
        if (object.empty() || object.find('\\') != std::string::npos)
            return FAIL;
        out.object = object;
        return SUCCEED;
    }

    static std::string name_of(std::uint32_t index)
    {
        const auto found = names.find(index);
        return found != names.end() ? found->second : "UnknownPerformanceCounter";
    }

    // The path of the elements; the one the parser splits them from, up to an
    // instance index of 0 written or not.
    static std::string text_of(const counter_path_elements& e)
    {
        std::string path;
        if (e.machine)
            path += "\\\\" + *e.machine;
        path += "\\" + e.object.value_or("");
        if (e.instance) {
            path += "(";
            if (e.parent)
                path += *e.parent + "/";
            path += *e.instance;
            if (e.instance_index != 0)
                path += "#" + std::to_string(e.instance_index);
            path += ")";
        }
        return path + "\\" + e.counter.value_or("");
    }

    static int make(const counter_path_elements& e, std::string& path)
    {
        ++makes;
        if (make_fails || !e.object || !e.counter)
            return FAIL;
        path = text_of(e);
        return SUCCEED;
    }

    static constexpr counter_path_system system{parse, name_of, make};

    static void reset()
    {
        names.clear();
        make_fails = false;
        makes = 0;
    }
};
