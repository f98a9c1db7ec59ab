/*
 * Keeps the aliases in one list, searched from the newest to the oldest by exact name.
 */
#include "qrncommon/alias.h"

#include "qrnlog/log.h"

#include <cstdlib>
#include <cstring>

namespace {

// Most recently added first, as the print mode lists them.
std::vector<alias_entry> aliases;

std::string cut_name(const char* name)
{
    return std::string(name, strnlen(name, ALIAS_NAME_MAX));
}

}  // namespace

void alias_add(const char* name, const char* value)
{
    // Cut before the comparison, so two names that share their first 118 bytes are duplicates.
    std::string stored = cut_name(name);
    for (const alias_entry& alias : aliases) {
        if (alias.name == stored) {
            qrn_log(LVL_CRITICAL, "failed to add Alias \"%s\": duplicate name", name);
            std::exit(-1);
        }
    }
    aliases.insert(aliases.begin(), alias_entry{std::move(stored), value});
    qrn_log(LVL_DEBUG, "Alias added: \"%s\" -> \"%s\"", name, value);
}

// A hit points into the list's own string, so the result must not be used after a later alias_add
// or alias_free_all.
const char* alias_lookup(const char* text)
{
    for (const alias_entry& alias : aliases) {
        if (alias.name == text)
            return alias.value.c_str();
    }
    return text;
}

void alias_free_all()
{
    aliases.clear();
    aliases.shrink_to_fit();
}

const std::vector<alias_entry>& alias_list()
{
    return aliases;
}
