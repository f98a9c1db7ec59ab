#pragma once
// Aliases: second names for item key texts, from the Alias lines and the
// configured performance counters. Built by the main thread before any worker
// starts, read without locks afterwards.

#include <cstddef>
#include <string>
#include <vector>

// A name longer than this is cut to it.
constexpr std::size_t ALIAS_NAME_MAX = 118;

struct alias_entry {
    std::string name;
    std::string value;  // the key text the name stands for
};

// Adds an alias at the head of the list. A name already present is critical:
// "failed to add Alias \"%s\": duplicate name" and exit status -1.
void alias_add(const char* name, const char* value);
// The key text of the alias named exactly `text`, else `text` itself. The
// result is not looked up again (an alias of an alias is taken literally).
const char* alias_lookup(const char* text);
void alias_free_all();
// Every alias, most recently added first.
const std::vector<alias_entry>& alias_list();
