// The Server and ServerActive lists come from the configuration file (and
// the installer's properties). Whatever they hold, a ServerActive list that
// parses holds one address per comma-separated element, none twice, and
// parses again to the same addresses when written back as host:port (IPv6
// in brackets); a Server list that passes passes again with its entries
// trimmed, and fails with an entry that is neither a name nor an address
// added.
#include "quorin_agent/agent_config.h"

#include "qrncommon/common.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string written(const std::vector<active_server>& servers)
{
    std::string text;
    for (const active_server& s : servers) {
        if (!text.empty())
            text += ',';
        const bool ip6 = s.host.find(':') != std::string::npos;
        text += (ip6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
    }
    return text;
}

bool same(const active_server& a, const active_server& b)
{
    return a.host == b.host && a.port == b.port;
}

void check_server_list(const std::string& text)
{
    if (server_list_problem(text.c_str()))
        return;
    std::string trimmed;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        std::string element = text.substr(start, comma - start);
        element.erase(0, element.find_first_not_of(' '));
        element.erase(element.find_last_not_of(' ') + 1);
        trimmed += (trimmed.empty() ? "" : ",") + element;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (server_list_problem(trimmed.c_str()) || !server_list_problem((trimmed + ",a/b").c_str()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string text(bytes, strnlen(bytes, size));
    check_server_list(text);
    std::vector<active_server> servers;
    if (const std::optional<std::string> problem = read_active_servers(text.c_str(), servers)) {
        if (problem->empty())
            std::abort();
        return 0;
    }
    if (servers.size() != static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1)
        std::abort();
    std::vector<active_server> again;
    if (read_active_servers(written(servers).c_str(), again) ||
        !std::equal(servers.begin(), servers.end(), again.begin(), again.end(), same))
        std::abort();
    return 0;
}
