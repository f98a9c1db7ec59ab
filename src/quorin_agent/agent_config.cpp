#include "agent_config.h"

#include "agent_params.h"
#include "qrncommon/alias.h"
#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrncommon/hostaddr.h"
#include "qrncommon/memory.h"
#include "qrncommon/str.h"
#include "qrncommon/utf8.h"
#include "qrnconf/cfg.h"
#include "qrncomms/tls.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/item.h"
#include "qrnsysinfo/user_params.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

agent_settings agent_config;
std::string config_file = "C:\\quorin_agentd.conf";
// Appending can move the elements, so a pointer to an entry may only be taken after
// parse_active_servers has returned.
std::vector<active_server> active_servers;

namespace {

constexpr unsigned short DEFAULT_ACTIVE_PORT = 10051;
constexpr std::size_t MAX_HOSTNAME_BYTES = 64;
constexpr std::size_t MAX_HOST_METADATA_CHARS = 255;
// The fixed buffer a refused entry's reason is written into (one byte for
// the terminator).
constexpr std::size_t ERROR_BUFFER_SIZE = 2048;

// The host name the HostnameItem key gives, cut to 64 bytes; none when the
// item has no text value.
std::optional<std::string> hostname_from_item(const std::string& key)
{
    item_result result;
    evaluate_item(key.c_str(), EVAL_LOCAL, result);
    const std::string* text = get_result_text(result, RESULT_STRING);
    if (text == nullptr)
        return std::nullopt;
    std::string hostname = *text;
    // The limit counts bytes, so a 70-byte value keeps its first 64. Only a name taken from an
    // item is cut; one set in the file reaches check_hostname as written.
    if (hostname.size() > MAX_HOSTNAME_BYTES) {
        hostname.resize(MAX_HOSTNAME_BYTES);
        qrn_log(LVL_WARNING, "hostname truncated to [%s])", hostname.c_str());
    }
    return hostname;
}

}  // namespace

void apply_config_defaults()
{
    agent_settings& c = agent_config;
    std::optional<std::string>& hostname = item_config.hostname;
    if (!hostname) {
        if (!c.hostname_item)
            c.hostname_item = "system.hostname";
        hostname = hostname_from_item(*c.hostname_item);
        if (!hostname)
            qrn_log(LVL_WARNING, "failed to get system hostname from [%s])",
                    c.hostname_item->c_str());
    } else if (c.hostname_item) {
        qrn_log(LVL_WARNING, "both Hostname and HostnameItem defined, using [%s]",
                hostname->c_str());
    }

    if (c.host_metadata && c.host_metadata_item)
        qrn_log(LVL_WARNING, "both HostMetadata and HostMetadataItem defined, using [%s]",
                c.host_metadata->c_str());
}

std::optional<std::string> agent_config_problem()
{
    const agent_settings& c = agent_config;
    const std::optional<std::string>& hostname = item_config.hostname;
    if (!hostname)
        return "\"Hostname\" configuration parameter is not defined";
    if (check_hostname(hostname->c_str()) != SUCCEED)
        return "invalid \"Hostname\" configuration parameter: '" + *hostname + "'";
    if (c.host_metadata && utf8_char_count(c.host_metadata->c_str()) > MAX_HOST_METADATA_CHARS) {
        return "the value of \"HostMetadata\" configuration parameter cannot be longer than " +
               std::to_string(MAX_HOST_METADATA_CHARS) + " characters";
    }
    if (active_servers.empty() && c.start_agents == 0)
        return "either active or passive checks must be enabled";
    const std::optional<std::string>& source_ip = item_config.source_ip;
    if (source_ip && (source_ip->empty() || is_ip(source_ip->c_str()) != SUCCEED))
        return "invalid \"SourceIP\" configuration parameter: '" + *source_ip + "'";
    return std::nullopt;
}

void check_agent_config()
{
    if (const std::optional<std::string> problem = agent_config_problem()) {
        qrn_log(LVL_CRITICAL, "%s", problem->c_str());
        std::exit(EXIT_FAILURE);
    }
    // The TLS files are read here, so a key or certificate that cannot serve
    // refuses the start as a wrong value does.
    std::string tls_error;
    if (tls_setup(tls_config, tls_error) != SUCCEED) {
        qrn_log(LVL_CRITICAL, "%s", tls_error.c_str());
        std::exit(EXIT_FAILURE);
    }
}

std::optional<std::string> read_active_servers(const char* server_active,
                                               std::vector<active_server>& servers)
{
    const std::string text = server_active;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string element = text.substr(start, comma - start);
        // Messages show the text from the offending element on.
        const std::string rest = text.substr(start);

        active_server server{{}, DEFAULT_ACTIVE_PORT};
        unsigned short port = DEFAULT_ACTIVE_PORT;
        if (parse_host_port(element.c_str(), server.host, port, DEFAULT_ACTIVE_PORT) != SUCCEED)
            return "error parsing a \"ServerActive\" option: address \"" + rest + "\" is invalid";
        server.port = port;
        for (const active_server& known : servers) {
            if (known.host == server.host && known.port == server.port) {
                return "error parsing a \"ServerActive\" option: address \"" + rest +
                       "\" specified more than once";
            }
        }
        servers.push_back(std::move(server));

        if (comma == std::string::npos)
            return std::nullopt;
        start = comma + 1;
    }
}

void parse_active_servers(const char* server_active)
{
    if (const std::optional<std::string> problem = read_active_servers(server_active, active_servers)) {
        print_error("%s", problem->c_str());
        std::exit(EXIT_FAILURE);
    }
}

std::optional<std::string> server_list_problem(const char* server)
{
    const std::string text = server;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        std::string element = text.substr(start, comma - start);
        trim_left(element, " ");
        trim_right(element, " ");
        const bool name = !element.empty() &&
                          std::all_of(element.begin(), element.end(),
                                      [](char c) { return is_key_char(c) == SUCCEED; });
        if (!name && is_ip(element.c_str()) != SUCCEED)
            return "invalid entry \"" + element + "\" in \"Server\" configuration parameter";
        if (comma == std::string::npos)
            return std::nullopt;
        start = comma + 1;
    }
}

void load_agent_config(int test_mode)
{
    std::optional<std::string> server_active;
    const std::vector<config_param> table =
        agent_config_table({agent_config, item_config, log_config, server_active, tls_config});

    parse_config_file(config_file.c_str(), table.data(), test_mode, 1);

    apply_config_defaults();

    if (test_mode == 0 && !agent_config.server && agent_config.start_agents != 0) {
        print_error("StartAgents is not 0, parameter Server must be defined");
        std::exit(EXIT_FAILURE);
    }

    if (server_active && !server_active->empty())
        parse_active_servers(server_active->c_str());
    server_active.reset();

    if (test_mode == 0)
        check_agent_config();
}

void add_config_user_parameters()
{
    for (const std::string& entry : config_user_parameters) {
        // The first comma ends the key, so later ones stay in the command: "k,echo a,b" gives "k"
        // and "echo a,b".
        const std::size_t comma = entry.find(',');
        if (comma == std::string::npos) {
            qrn_log(LVL_CRITICAL, "cannot add user parameter \"%s\": not comma-separated",
                    entry.c_str());
            std::exit(EXIT_FAILURE);
        }
        std::string error;
        const std::string_view text = entry;
        if (register_user_parameter(text.substr(0, comma), text.substr(comma + 1), error) !=
            SUCCEED) {
            // The reason comes from a 2048-byte buffer.
            if (error.size() >= ERROR_BUFFER_SIZE)
                error.resize(ERROR_BUFFER_SIZE - 1);
            qrn_log(LVL_CRITICAL, "cannot add user parameter \"%s\": %s", entry.c_str(),
                    error.c_str());
            std::exit(EXIT_FAILURE);
        }
    }
}

void add_config_aliases()
{
    for (const std::string& entry : config_aliases) {
        // Only the first colon separates: "a:b:c" makes "a" another name for "b:c".
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos) {
            qrn_log(LVL_CRITICAL, "Alias \"%s\" FAILED: not colon-separated", entry.c_str());
            std::exit(-1);
        }
        alias_add(entry.substr(0, colon).c_str(), entry.c_str() + colon + 1);
    }
}

void free_config_lists()
{
    // clear() alone keeps the capacity, so shrink_to_fit asks for the memory back. Call this only
    // after the entries are registered.
    config_aliases.clear();
    config_aliases.shrink_to_fit();
    config_user_parameters.clear();
    config_user_parameters.shrink_to_fit();
    config_perf_counters.clear();
    config_perf_counters.shrink_to_fit();
}
