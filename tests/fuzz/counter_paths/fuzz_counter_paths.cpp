// The counter path check against its rules, with the system's parser,
// builder and names played by the model of tests/support. Input: a table of
// names by index, a mode, then either any path text (mode 0) or the parts of
// a path built from them (mode 1). The check runs on a buffer of exactly
// COUNTER_PATH_SIZE bytes and must
// - fail, keeping the text, when the path does not parse;
// - keep a path whose object and counter are names, without rebuilding it;
// - otherwise give the path with the numeric object or counter replaced by
//   the name of its index, or fail and keep the text when that would not fit;
// and, for built paths with plain names, the result splits back into the
// same parts with the names in place of the numbers.

#include "qrnwin32/counter_path.h"

#include "support/counter_path_model.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using model = counter_path_model;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The rule, read plainly: one or more ASCII digits; past 32 bits, the
// largest index.
std::optional<std::uint32_t> numeric_index(const std::optional<std::string>& element)
{
    if (!element || element->empty() ||
        element->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::size_t first = std::min(element->find_first_not_of('0'), element->size());
    const std::string digits = element->substr(first);
    if (digits.size() > 10 || (digits.size() == 10 && digits > "4294967295"))
        return UINT32_MAX;
    return digits.empty() ? 0u : static_cast<std::uint32_t>(std::stoul(digits));
}

bool replaced(std::optional<std::string>& element)
{
    const std::optional<std::uint32_t> index = numeric_index(element);
    if (index)
        element = model::name_of(*index);
    return index.has_value();
}

bool same(const counter_path_elements& a, const counter_path_elements& b)
{
    return a.machine == b.machine && a.object == b.object && a.instance == b.instance &&
           a.parent == b.parent && a.instance_index == b.instance_index && a.counter == b.counter;
}

bool plain(const std::optional<std::string>& text)
{
    return !text || text->find_first_of("\\()/#") == std::string::npos;
}

void fuzzed_names(FuzzedDataProvider& in)
{
    model::reset();
    const int count = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < count; ++i) {
        const auto index = in.ConsumeIntegralInRange<std::uint32_t>(0, 10);
        // A name holds no NUL. Long runs put the rebuilt path at either
        // side of the buffer's end.
        std::string name;
        if (in.ConsumeBool())
            name.assign(in.ConsumeIntegralInRange<std::size_t>(1000, 2100), 'n');
        else
            name = in.ConsumeRandomLengthString(40);
        name.resize(std::strlen(name.c_str()));
        model::names[index == 10 ? UINT32_MAX : index] = name;
    }
}

// An object or counter: a number (leading zeros, past 32 bits) or a name.
std::string fuzzed_part(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return std::to_string(in.ConsumeIntegralInRange(0, 10));
    case 1:
        return std::string(in.ConsumeIntegralInRange(0, 3), '0') +
               std::to_string(in.ConsumeIntegral<std::uint64_t>());
    default:
        return in.ConsumeRandomLengthString(40);
    }
}

std::optional<std::string> fuzzed_optional(FuzzedDataProvider& in)
{
    if (!in.ConsumeBool())
        return std::nullopt;
    return in.ConsumeRandomLengthString(20);
}

std::string fuzzed_path(FuzzedDataProvider& in)
{
    counter_path_elements e;
    e.machine = fuzzed_optional(in);
    e.object = fuzzed_part(in);
    e.instance = fuzzed_optional(in);
    if (e.instance) {
        e.parent = fuzzed_optional(in);
        e.instance_index = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
    }
    e.counter = fuzzed_part(in);
    return model::text_of(e);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    open_log(LOG_TYPE_CONSOLE, LVL_NONE, nullptr);  // a path that does not fit is logged
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    fuzzed_names(in);
    const bool built = in.ConsumeBool();
    std::string path = built ? fuzzed_path(in) : in.ConsumeRemainingBytesAsString();
    path.resize(std::min(std::strlen(path.c_str()), std::size_t{COUNTER_PATH_SIZE - 1}));

    auto buffer = std::make_unique<char[]>(COUNTER_PATH_SIZE);
    std::memcpy(buffer.get(), path.c_str(), path.size() + 1);
    const int rc = check_counter_path(buffer.get(), model::system);
    const std::string result = buffer.get();

    counter_path_elements parts;
    if (model::parse(path.c_str(), parts) != SUCCEED) {
        require(rc == FAIL && result == path);
        return 0;
    }
    const bool numeric_object = replaced(parts.object);
    const bool numeric_counter = replaced(parts.counter);
    if (!numeric_object && !numeric_counter) {
        require(rc == SUCCEED && result == path && model::makes == 0);
        return 0;
    }
    const std::string expected = model::text_of(parts);
    if (expected.size() >= COUNTER_PATH_SIZE) {
        require(rc == FAIL && result == path);
        return 0;
    }
    require(rc == SUCCEED && result == expected);
    if (built && plain(parts.machine) && plain(parts.object) && plain(parts.instance) &&
        plain(parts.parent) && plain(parts.counter) && parts.machine != "" &&
        !parts.object->empty() && !parts.counter->empty()) {
        counter_path_elements back;
        require(model::parse(result.c_str(), back) == SUCCEED && same(back, parts));
    }
    return 0;
}
