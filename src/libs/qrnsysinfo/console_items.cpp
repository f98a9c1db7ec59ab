/*
 * Evaluates items and prints their typed values on standard output, one key after another.
 * print_all_items builds key texts from the registry and the alias list and hands each to
 * test_item_key, which evaluates it as any caller would.
 */
#include "qrnsysinfo/item.h"

#include "qrncommon/alias.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t VALUE_COLUMN = 45;

}  // namespace

void test_item_key(const char* key)
{
    item_result result;
    evaluate_item(key, 0, result);

    std::fputs(key, stdout);
    const std::size_t length = std::strlen(key);
    // A 12-character key gets 33 spaces; one of 45 or more gets none and is set off only by the
    // space before the value.
    if (length > 0 && length < VALUE_COLUMN)
        std::printf("%*s", static_cast<int>(VALUE_COLUMN - length), "");

    if (result.kinds & RESULT_UINT64)
        std::printf(" [u|%" PRIu64 "]", result.uint_value);
    if (result.kinds & RESULT_DOUBLE)
        std::printf(" [d|%lf]", result.double_value);
    if (result.kinds & RESULT_STRING)
        std::printf(" [s|%s]", result.string_value.c_str());
    if (result.kinds & RESULT_TEXT)
        std::printf(" [t|%s]", result.text_value.c_str());
    if (result.kinds & RESULT_MESSAGE)
        std::printf(" [m|%s]", result.message.c_str());

    result_free(result);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_all_items()
{
    for (const metric_entry& row : item_keys()) {
        if (row.key == "__UserPerfCounter")
            continue;
        std::string key = row.key;
        // A user parameter's sample_params is its command line, so it must not be put in brackets
        // as parameters.
        if ((row.flags & KEY_USER_PARAMETER) == 0 && row.sample_params)
            key += "[" + *row.sample_params + "]";
        test_item_key(key.c_str());
    }
    for (const alias_entry& alias : alias_list())
        test_item_key(alias.name.c_str());
}
