#pragma once
// The agent's configuration values. The main thread sets them once at
// start-up, before any worker thread exists; everything else only reads them.

#include <optional>
#include <string>

struct agent_settings {
    std::optional<std::string> server;            // Server (allowed peers)
    std::optional<std::string> hostname;          // Hostname
    std::optional<std::string> hostname_item;     // HostnameItem
    std::optional<std::string> host_metadata;     // HostMetadata
    std::optional<std::string> host_metadata_item;// HostMetadataItem
    std::optional<std::string> log_file;          // LogFile
    std::optional<std::string> listen_ip;         // ListenIP
    std::optional<std::string> source_ip;         // SourceIP
    int buffer_size = 100;                        // BufferSize
    int buffer_send = 5;                          // BufferSend
    int log_file_size = 1;                        // LogFileSize (MB)
    int timeout = 3;                              // Timeout (seconds)
    int listen_port = 10050;                      // ListenPort
    int debug_level = 3;                          // DebugLevel
    int start_agents = 3;                         // StartAgents
    int refresh_active_checks = 120;              // RefreshActiveChecks
    int max_lines_per_second = 100;               // MaxLinesPerSecond
    int allow_root = 0;                           // AllowRoot
    int enable_remote_commands = 0;               // EnableRemoteCommands
    int log_remote_commands = 0;                  // LogRemoteCommands
    int unsafe_user_parameters = 0;               // UnsafeUserParameters
};

extern agent_settings agent_config;
