#pragma once
// The agent's configuration: the parameter table, the derived settings (host
// name, active servers), the checks that refuse an unusable configuration and
// the registration of the multi-valued parameters. Everything here runs on
// the main thread before any worker starts.

#include "config_lists.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The program's own configuration values; the log's are in log_config
// (qrnlog/log.h), the item engine's in item_config (qrnsysinfo/item.h). The
// main thread sets them once at start-up, before any worker thread exists;
// everything else only reads them.
struct agent_settings {
    std::optional<std::string> server;             // Server (allowed peers)
    std::optional<std::string> hostname_item;      // HostnameItem
    std::optional<std::string> host_metadata;      // HostMetadata
    std::optional<std::string> host_metadata_item; // HostMetadataItem
    std::optional<std::string> listen_ip;          // ListenIP
    int buffer_size = 100;                         // BufferSize
    int buffer_send = 5;                           // BufferSend
    int listen_port = 10050;                       // ListenPort
    int start_agents = 3;                          // StartAgents
    int refresh_active_checks = 120;               // RefreshActiveChecks
    int max_lines_per_second = 100;                // MaxLinesPerSecond
    int allow_root = 0;                            // AllowRoot
};

extern agent_settings agent_config;

// The configuration file path; -c replaces it.
extern std::string config_file;

struct active_server {
    std::string host;  // a host name or an address
    std::uint16_t port;
};

// One entry per ServerActive address, in file order. Never changed once built,
// so each active-check thread may keep a pointer to its own entry.
extern std::vector<active_server> active_servers;


// Reads config_file into the three settings records and derives the rest. test_mode 1 (the
// -p and -t modes): a missing file is accepted and the checks are skipped.
// Every error prints its message and ends the program.
void load_agent_config(int test_mode);

// Host name from HostnameItem when Hostname is not set, and the warnings about
// parameters that are given together with their item form.
void apply_config_defaults();
// The first reason the agent cannot run with the configuration, or none.
std::optional<std::string> agent_config_problem();
// Refuses a configuration the agent cannot run with: logs the reason at
// critical level and ends the program with exit status 1.
void check_agent_config();
// Parses the ServerActive text ("host[:port],...", default port 10051) into
// servers; the message for an invalid or repeated address, or none.
std::optional<std::string> read_active_servers(const char* server_active,
                                               std::vector<active_server>& servers);
// Builds active_servers from the ServerActive text. An invalid or repeated
// address ends the program.
void parse_active_servers(const char* server_active);
// The message for a Server text that is not a list of addresses and host
// names, or none.
std::optional<std::string> server_list_problem(const char* server);

// Register the three lists; an invalid entry ends the program (status -1 for
// PerfCounter and Alias, 1 for UserParameter). Call in this order, after the
// performance counter sampler is ready.
void add_config_perf_counters();
void add_config_user_parameters();
void add_config_aliases();
void free_config_lists();
