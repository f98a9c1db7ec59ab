/*
 * Keeps the known item keys in one file-wide vector that add_item_key fills and find_item_key
 * searches from front to back.
 */
#include "qrnsysinfo/item.h"

#include "qrncommon/common.h"

namespace {

// Registration order is the print mode's order; a lookup takes the first match.
std::vector<metric_entry> registry;

}  // namespace

int add_item_key(const metric_entry& entry, std::string& error)
{
    if (find_item_key(entry.key) != nullptr) {
        error = "key \"" + entry.key + "\" already exists";
        return FAIL;
    }
    // Growth may move the entries, so a pointer from find_item_key holds only until the next
    // registration or free_item_keys.
    registry.push_back(entry);
    return SUCCEED;
}

void free_item_keys()
{
    registry.clear();
    registry.shrink_to_fit();
}

const metric_entry* find_item_key(std::string_view name)
{
    for (const metric_entry& entry : registry) {
        if (entry.key == name)
            return &entry;
    }
    return nullptr;
}

const std::vector<metric_entry>& item_keys()
{
    return registry;
}
