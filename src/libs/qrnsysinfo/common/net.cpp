// net.tcp.port, net.tcp.service and net.tcp.service.perf.

#include "qrnsysinfo/common/net.h"

#include "qrnsysinfo/item.h"
#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/item_params.h"

#include <cstring>

namespace {

// Longer host names are cut to this length without an error.
constexpr std::size_t HOST_MAX = 63;
constexpr const char* DEFAULT_HOST = "127.0.0.1";

// Selects the check function in run_exchange. A plain service is described wholly by its table
// entry, while the others have a check of their own.
enum class exchange { plain, ssh, ntp, telnet };

struct service_entry {
    const char* name;
    int default_port;  // -1: the port must be given
    exchange kind;
    // The text the reply must start with; with null, no reply is read and a successful connection
    // is enough.
    const char* expect;
    const char* closing;
};

// No service sends a request before reading the greeting.
const service_entry services[] = {
    {"ssh", 22, exchange::ssh, nullptr, nullptr},
    {"ntp", 123, exchange::ntp, nullptr, nullptr},
    {"service.ntp", 123, exchange::ntp, nullptr, nullptr},
    {"smtp", 25, exchange::plain, "220", "QUIT\r\n"},
    {"ftp", 21, exchange::plain, "220", "QUIT\n"},
    {"http", 80, exchange::plain, nullptr, nullptr},
    {"pop", 110, exchange::plain, "+OK", "QUIT\n"},
    {"nntp", 119, exchange::plain, "200", "QUIT\n"},
    {"imap", 143, exchange::plain, "* OK", "a1 LOGOUT\n"},
    {"tcp", -1, exchange::plain, nullptr, nullptr},
    {"telnet", 23, exchange::telnet, nullptr, nullptr},
};

// The match is exact and case-sensitive. The result points into the static table, or is null for
// an unknown name.
const service_entry* find_service(const char* name)
{
    for (const service_entry& entry : services) {
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

std::string host_param(const char* text)
{
    return is_empty_param(text) ? DEFAULT_HOST : std::string(text).substr(0, HOST_MAX);
}

std::uint64_t run_exchange(const service_entry& service, const char* host, unsigned short port)
{
    std::uint64_t outcome = 0;
    int limit = item_config.timeout;
    switch (service.kind) {
    case exchange::ssh:
        check_ssh_service(host, port, limit, outcome);
        break;
    case exchange::ntp:
        check_ntp_service(host, port, limit, outcome);
        break;
    case exchange::telnet:
        check_telnet(host, port, limit, outcome);
        break;
    case exchange::plain:
        check_tcp_exchange(host, port, limit, nullptr, service.expect, service.closing, outcome);
        break;
    }
    return outcome;
}

// Shared by both service items: the same checks and exchange, with measure_time choosing between
// the outcome and the elapsed seconds. A refused request returns 1, and only the port errors add a
// message; a service that is down is still a valid result and returns 0.
int check_tcp_service(const item_request& request, item_result& result, bool measure_time)
{
    // Started before the parameters are read, so their handling is part of the measured time.
    item_stopwatch watch;
    if (request.param_count() > 3)
        return 1;
    const char* name = request_param(request, 0);
    if (is_empty_param(name))
        return 1;
    std::string host = host_param(request_param(request, 1));

    const char* port_text = request_param(request, 2);
    unsigned short port = 0;
    // Checked ahead of the service name, so a bad port is reported even when the service is
    // unknown.
    if (!is_empty_param(port_text) && !parse_port_param(port_text, port)) {
        set_result_message(result, "Invalid \"port\" parameter");
        return 1;
    }
    const service_entry* service = find_service(name);
    if (service == nullptr)
        return 1;
    if (is_empty_param(port_text)) {
        // Of the table's entries only "tcp" has no default port.
        if (service->default_port < 0) {
            set_result_message(result, "Required \"port\" parameter missing");
            return 1;
        }
        port = static_cast<unsigned short>(service->default_port);
    }

    std::uint64_t outcome = run_exchange(*service, host.c_str(), port);
    if (!measure_time) {
        set_result_uint64(result, outcome);
    } else if (outcome == 0) {
        set_result_double(result, 0.0);
    } else {
        double elapsed = watch.seconds();
        // 0.0 stands for a service that is down, so a very quick answer is raised to the floor:
        // 0.00004 s becomes 0.0001.
        set_result_double(result, elapsed < 0.0001 ? 0.0001 : elapsed);
    }
    return 0;
}

}  // namespace

int net_tcp_port_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 2)
        return 1;
    std::string host = host_param(request_param(request, 0));
    unsigned short port = 0;
    if (!parse_port_param(request_param(request, 1), port))
        return 1;
    std::uint64_t outcome = 0;
    check_tcp_exchange(host.c_str(), port, item_config.timeout, nullptr, nullptr, nullptr, outcome);
    set_result_uint64(result, outcome);
    return 0;
}

int net_tcp_service_item(const item_request& request, item_result& result)
{
    return check_tcp_service(request, result, false);
}

int net_tcp_service_perf_item(const item_request& request, item_result& result)
{
    return check_tcp_service(request, result, true);
}
