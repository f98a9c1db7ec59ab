#include "qrnsysinfo/item.h"

#include "qrncommon/common.h"
#include "qrncommon/hostaddr.h"

#include <cstring>

namespace {

enum class scan_state {
    between,    // before a parameter or between the elements of a bracketed one
    unquoted,   // inside an unquoted value
    quoted,     // inside a quoted value
    after_end,  // after a closing quote or bracket: only ",", "]" or the end may follow
};

// Walks a parameter list once. Returns the number of parameters, or 0 when
// the list is invalid. With `wanted` set, that parameter's value is collected
// into `out` and the walk stops as soon as it is complete, returning `wanted`.
// With `all` set instead, every parameter's value is collected there (after a
// failure the last one is the parameter that failed).
// `escape_nested` makes \" an escaped quote inside brackets too: counting
// accepts it there, extraction does not.
int scan_params(std::string_view list, bool escape_nested, int wanted, std::string* out,
                std::vector<std::string>* all = nullptr)
{
    int num = 1;
    int depth = 0;
    scan_state state = scan_state::between;
    if (all)
        all->emplace_back();
    auto keep = [&](char c) {
        if (num == wanted)
            out->push_back(c);
        else if (all)
            all->back().push_back(c);
    };

    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (state == scan_state::unquoted) {
            if (c != ',' && !(c == ']' && depth > 0)) {
                keep(c);
                continue;
            }
            state = scan_state::between;
        } else if (state == scan_state::quoted) {
            if (c == '"') {
                if (depth > 0)
                    keep(c);
                state = scan_state::after_end;
            } else if (c == '\\' && i + 1 < list.size() && list[i + 1] == '"' &&
                       (depth == 0 || escape_nested)) {
                // Inside brackets the quotes stay in the value as written.
                if (depth > 0)
                    keep('\\');
                keep('"');
                ++i;
            } else {
                keep(c);
            }
            continue;
        } else if (state == scan_state::after_end) {
            if (c == ' ')
                continue;
            if (c != ',' && !(c == ']' && depth > 0))
                return 0;
            state = scan_state::between;
        }

        // Between parameters.
        if (c == ' ')
            continue;
        if (c == ',') {
            if (depth > 0) {
                keep(c);
            } else {
                if (num == wanted)
                    return num;
                ++num;
                if (all)
                    all->emplace_back();
            }
        } else if (c == '"') {
            if (depth > 0)
                keep(c);
            state = scan_state::quoted;
        } else if (c == '[') {
            if (depth > 0)
                keep(c);
            ++depth;
        } else if (c == ']' && depth > 0) {
            --depth;
            if (depth > 0)
                keep(c);
            state = scan_state::after_end;
        } else {
            keep(c);
            state = scan_state::unquoted;
        }
    }

    if (state == scan_state::quoted || depth > 0)
        return 0;
    return num;
}

// The value of parameter `num`, or none when it does not exist.
std::optional<std::string> extract_param(std::string_view params, int num)
{
    if (num < 1)
        return std::nullopt;
    std::string value;
    if (scan_params(params, false, num, &value) < num)
        return std::nullopt;
    return value;
}

}  // namespace

int split_item_key(std::string_view key, std::string& name, std::string& params)
{
    std::size_t length = 0;
    while (length < key.size() && is_key_char(key[length]) == SUCCEED)
        ++length;
    if (length == 0)
        return 0;

    if (length == key.size()) {
        name.assign(key);
        params.clear();
        return 1;
    }
    // "[" right after the name and "]" as the very last character; the "["
    // being last itself fails the second test.
    if (key[length] != '[' || key.back() != ']')
        return 0;
    name.assign(key.substr(0, length));
    params.assign(key.substr(length + 1, key.size() - length - 2));
    return 2;
}

int count_params(std::string_view params)
{
    return scan_params(params, true, 0, nullptr);
}

int param_length(std::string_view params, int num, std::size_t& length)
{
    std::optional<std::string> value = extract_param(params, num);
    if (!value)
        return 1;
    length = value->size();
    return 0;
}

int copy_param(std::string_view params, int num, char* buf, std::size_t buf_size)
{
    if (buf_size > 0)
        buf[0] = '\0';
    std::optional<std::string> value = extract_param(params, num);
    if (!value || value->size() >= buf_size)
        return 1;
    std::memcpy(buf, value->c_str(), value->size() + 1);
    return 0;
}

std::optional<std::string> dup_param(std::string_view params, int num)
{
    return extract_param(params, num);
}

int parse_item_request(std::string_view key, item_request& request)
{
    request_free(request);
    std::string name;
    std::string params;
    const int kind = split_item_key(key, name, params);
    if (kind == 0)
        return FAIL;
    if (kind == 2) {
        const int count = count_params(params);
        if (count == 0)
            return FAIL;
        // One walk gives what dup_param would give for each parameter; a walk
        // per parameter would make long lists quadratic.
        std::vector<std::string> values;
        const bool valid = scan_params(params, false, 0, nullptr, &values) != 0;
        const std::size_t extracted = valid ? values.size() : values.size() - 1;
        for (int i = 0; i < count; ++i) {
            if (static_cast<std::size_t>(i) < extracted)
                request_add_param(request, std::move(values[i]));
            else
                request_add_param(request, std::nullopt);
        }
    }
    request.key = std::move(name);
    return SUCCEED;
}

void request_init(item_request& request)
{
    request_free(request);
}

void request_free(item_request& request)
{
    request.key.clear();
    request_free_params(request);
}

void request_free_params(item_request& request)
{
    request.params.clear();
}

void request_add_param(item_request& request, std::optional<std::string> param)
{
    request.params.push_back(std::move(param));
}

const char* request_param(const item_request& request, int index)
{
    if (index < 0 || index >= request.param_count() || !request.params[index])
        return nullptr;
    return request.params[index]->c_str();
}
