/*
 * Registers the item keys built into the agent. Constant tables pair each key with its flags, its
 * handler and sample parameters; register_builtin_items passes them in turn to add_builtin_table,
 * which turns each row into a metric_entry for add_item_key. The first key refused ends the
 * process, so a return from register_builtin_items means that every row was accepted. No handler
 * is called here.
 */
#include "qrnsysinfo/item.h"

#include "qrnlog/log.h"
#include "qrnsysinfo/agent/agent_items.h"
#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/run_items.h"
#include "qrnsysinfo/win32/win32_items.h"

#include <cstdlib>
#include <span>

namespace {

constexpr std::uint32_t P = KEY_HAS_PARAMS;

// The last field is the print mode's parameter list (null: none).
struct builtin_item {
    // The tables fill these fields by position, so a change of order here must be made in every
    // row too.
    const char* key;
    std::uint32_t flags;
    item_handler handler;
    // Independent of the flags: "services" has P and still no sample.
    const char* sample_params;
};

const builtin_item agent_items[] = {
    {"agent.hostname", 0, agent_hostname_item, nullptr},
    {"agent.ping", 0, agent_ping_item, nullptr},
    {"agent.version", 0, agent_version_item, nullptr},
};

// Some keys share a handler: net.dns and net.tcp.dns use net_dns_item, net.dns.record and
// net.tcp.dns.query use net_dns_record_item, so a change to either handler alters both of its
// keys. The log, logrt and eventlog keys all lead to active_check_only. Commas separate sample
// parameters; the leading one in ",localhost" leaves the first empty.
const builtin_item common_items[] = {
    {"system.localtime", P, system_localtime_item, "utc"},
    {"system.run", P, system_run_item, "echo test"},
    {"web.page.get", P, web_page_get_item, "localhost,,80"},
    {"web.page.perf", P, web_page_perf_item, "localhost,,80"},
    {"web.page.regexp", P, web_page_regexp_item, "localhost,,80,OK"},
    {"vfs.file.size", P, vfs_file_size_item, "c:\\windows\\win.ini"},
    {"vfs.file.time", P, vfs_file_time_item, "c:\\windows\\win.ini,modify"},
    {"vfs.file.exists", P, vfs_file_exists_item, "c:\\windows\\win.ini"},
    {"vfs.file.contents", P, vfs_file_contents_item, "c:\\windows\\win.ini"},
    {"vfs.file.regexp", P, vfs_file_regexp_item, "c:\\windows\\win.ini,fonts"},
    {"vfs.file.regmatch", P, vfs_file_regmatch_item, "c:\\windows\\win.ini,fonts"},
    {"vfs.file.md5sum", P, vfs_file_md5sum_item, "c:\\windows\\win.ini"},
    {"vfs.file.cksum", P, vfs_file_cksum_item, "c:\\windows\\win.ini"},
    // A name every resolver answers without leaving the host.
    {"net.dns", P, net_dns_item, ",localhost"},
    {"net.dns.record", P, net_dns_record_item, ",localhost"},
    {"net.tcp.dns", P, net_dns_item, ",localhost"},
    {"net.tcp.dns.query", P, net_dns_record_item, ",localhost"},
    {"net.tcp.port", P, net_tcp_port_item, ",80"},
    {"system.users.num", 0, system_users_num_item, nullptr},
    {"log", P, active_check_only, "logfile"},
    {"logrt", P, active_check_only, "logfile"},
    {"eventlog", P, active_check_only, "system"},
};

// Backslashes are doubled for the C++ literal only: the perf_counter sample is really
// \System\Processes.
const builtin_item win32_items[] = {
    {"vfs.fs.size", P, vfs_fs_size_item, "c:,free"},
    {"vfs.fs.discovery", 0, vfs_fs_discovery_item, nullptr},
    {"net.tcp.listen", P, net_tcp_listen_item, "80"},
    {"net.if.in", P, net_if_in_item, "MS TCP Loopback interface,bytes"},
    {"net.if.out", P, net_if_out_item, "MS TCP Loopback interface,bytes"},
    {"net.if.total", P, net_if_total_item, "MS TCP Loopback interface,bytes"},
    {"net.if.discovery", 0, net_if_discovery_item, nullptr},
    {"net.if.list", 0, net_if_list_item, nullptr},
    {"vm.memory.size", P, vm_memory_size_item, "free"},
    {"proc.num", P, proc_num_item, "svchost.exe"},
    {"system.cpu.util", P, system_cpu_util_item, "all,system,avg1"},
    {"system.cpu.load", P, system_cpu_load_item, "all,avg1"},
    {"system.cpu.num", P, system_cpu_num_item, "online"},
    {"system.sw.arch", 0, system_sw_arch_item, nullptr},
    {"system.swap.size", P, system_swap_size_item, "all,free"},
    {"system.uptime", 0, system_uptime_item, nullptr},
    {"system.uname", 0, system_uname_item, nullptr},
    {"service_state", P, service_state_item, "Quorin Agent"},
    {"services", P, services_item, nullptr},
    {"perf_counter", P, perf_counter_item, "\\System\\Processes"},
    {"proc_info", P, proc_info_item, "svchost.exe"},
    // Answers the configured counters through their aliases; not printed.
    {"__UserPerfCounter", P, user_perf_counter_item, ""},
    {"wmi.get", P, wmi_get_item, "root\\cimv2,select Caption from Win32_OperatingSystem"},
};

// The samples use the loopback address, so trying them contacts no other host.
const builtin_item simple_check_items[] = {
    {"net.tcp.service", P, net_tcp_service_item, "ssh,127.0.0.1,22"},
    {"net.tcp.service.perf", P, net_tcp_service_perf_item, "ssh,127.0.0.1,22"},
};

const builtin_item hostname_item[] = {
    {"system.hostname", P, system_hostname_item, nullptr},
};

// The span takes its length from the array, so rows can be added to a table without updating a
// count.
void add_builtin_table(std::span<const builtin_item> table)
{
    for (const builtin_item& item : table) {
        // A fresh entry for each row keeps a row without sample parameters from inheriting those
        // of the row before.
        metric_entry entry;
        entry.key = item.key;
        entry.flags = item.flags;
        entry.handler = item.handler;
        if (item.sample_params != nullptr)
            entry.sample_params = item.sample_params;

        std::string error;
        // A refused key is fatal: the reason is logged first, then the process exits with status
        // 1, leaving later rows unregistered.
        if (add_item_key(entry, error) != 0) {
            qrn_log(LVL_CRITICAL, "cannot add item key: %s", error.c_str());
            std::exit(1);
        }
    }
}

}  // namespace

// Rows reach add_item_key in this order. A new table has no effect until it is added here.
void register_builtin_items()
{
    add_builtin_table(agent_items);
    add_builtin_table(common_items);
    add_builtin_table(win32_items);
    add_builtin_table(simple_check_items);
    add_builtin_table(hostname_item);
}
