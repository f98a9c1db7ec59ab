#include "agent_params.h"

#include "config_lists.h"

#include "qrncommon/common.h"

#include <cstring>
#include <set>

// These three lists are global, so each table built by agent_config_table points at the same ones,
// whichever settings object it was given.
std::vector<std::string> config_aliases;
std::vector<std::string> config_user_parameters;
std::vector<std::string> config_perf_counters;

std::vector<config_param> agent_config_table(const config_targets& to)
{
    // Only the three multi-valued parameters and ServerActive are not stored
    // in the settings.
    return {
        {"Server", &to.agent.server, PARAM_STRING_LIST, 0, 0, 0},
        {"ServerActive", &to.server_active, PARAM_STRING_LIST, 0, 0, 0},
        {"Hostname", &to.items.hostname, PARAM_STRING, 0, 0, 0},
        {"HostnameItem", &to.agent.hostname_item, PARAM_STRING, 0, 0, 0},
        {"HostMetadata", &to.agent.host_metadata, PARAM_STRING, 0, 0, 0},
        {"HostMetadataItem", &to.agent.host_metadata_item, PARAM_STRING, 0, 0, 0},
        {"BufferSize", &to.agent.buffer_size, PARAM_INT, 0, 2, 65535},
        {"BufferSend", &to.agent.buffer_send, PARAM_INT, 0, 1, 3600},
        {"LogFile", &to.log.log_file, PARAM_STRING, 0, 0, 0},
        {"LogFileSize", &to.log.log_file_size, PARAM_INT, 0, 0, 1024},
        {"Timeout", &to.items.timeout, PARAM_INT, 0, 1, 30},
        {"ListenPort", &to.agent.listen_port, PARAM_INT, 0, 1024, 32767},
        {"ListenIP", &to.agent.listen_ip, PARAM_STRING_LIST, 0, 0, 0},
        {"SourceIP", &to.items.source_ip, PARAM_STRING, 0, 0, 0},
        {"DebugLevel", &to.log.debug_level, PARAM_INT, 0, 0, 4},
        {"StartAgents", &to.agent.start_agents, PARAM_INT, 0, 0, 100},
        {"RefreshActiveChecks", &to.agent.refresh_active_checks, PARAM_INT, 0, 60, 3600},
        {"MaxLinesPerSecond", &to.agent.max_lines_per_second, PARAM_INT, 0, 1, 1000},
        {"AllowRoot", &to.agent.allow_root, PARAM_INT, 0, 0, 1},
        {"EnableRemoteCommands", &to.items.enable_remote_commands, PARAM_INT, 0, 0, 1},
        {"LogRemoteCommands", &to.items.log_remote_commands, PARAM_INT, 0, 0, 1},
        {"UnsafeUserParameters", &to.items.unsafe_user_parameters, PARAM_INT, 0, 0, 1},
        {"TLSIncoming", &to.tls.incoming, PARAM_STRING_LIST, 0, 0, 0},
        {"TLSOutgoing", &to.tls.outgoing, PARAM_STRING, 0, 0, 0},
        {"TLSPSKIdentity", &to.tls.psk_identity, PARAM_STRING, 0, 0, 0},
        {"TLSPSKFile", &to.tls.psk_file, PARAM_STRING, 0, 0, 0},
        {"TLSCAFile", &to.tls.ca_file, PARAM_STRING, 0, 0, 0},
        {"TLSCRLFile", &to.tls.crl_file, PARAM_STRING, 0, 0, 0},
        {"TLSCertFile", &to.tls.cert_file, PARAM_STRING, 0, 0, 0},
        {"TLSKeyFile", &to.tls.key_file, PARAM_STRING, 0, 0, 0},
        {"TLSPeerIssuer", &to.tls.peer_issuer, PARAM_STRING, 0, 0, 0},
        {"TLSPeerSubject", &to.tls.peer_subject, PARAM_STRING, 0, 0, 0},
        {"Alias", &config_aliases, PARAM_MULTI_STRING, 0, 0, 0},
        {"UserParameter", &config_user_parameters, PARAM_MULTI_STRING, 0, 0, 0},
        {"PerfCounter", &config_perf_counters, PARAM_MULTI_STRING, 0, 0, 0},
        {nullptr, nullptr, 0, 0, 0, 0},
    };
}

namespace {

// What the sample says about each parameter. `value`, when set, is written
// as an active line: what a first install needs to start at all.
struct param_note {
    const char* name;
    // Lines are separated by "\n" with none at the end; a trailing one would add a bare "#" line
    // to the sample.
    const char* text;
    // With nullptr the parameter appears only as a commented-out line.
    const char* value;
};

const param_note PARAM_NOTES[] = {
    {"Server",
     "Servers allowed to ask this agent for values (passive checks): addresses\n"
     "or host names, separated by commas. Needed unless StartAgents is 0; the\n"
     "value below lets only this computer ask.",
     "127.0.0.1"},
    {"ServerActive",
     "Servers to fetch active checks from and send their values to: host or\n"
     "host:port, separated by commas; the port defaults to 10051. An IPv6\n"
     "address with a port is written in brackets: [::1]:10051.",
     nullptr},
    {"Hostname",
     "This host's name towards the servers: 1 to 64 letters, digits, \".\", \" \",\n"
     "\"_\" or \"-\". Without it, the value of HostnameItem is used.",
     nullptr},
    {"HostnameItem",
     "Item whose value becomes Hostname when Hostname is not set; without it,\n"
     "system.hostname (the computer's name).",
     nullptr},
    {"HostMetadata",
     "Text of at most 255 characters sent with every active check request.", nullptr},
    {"HostMetadataItem",
     "Item whose value is sent as the host metadata when HostMetadata is not\n"
     "set.",
     nullptr},
    {"BufferSize", "Values an active check server may be owed before they are sent at once.",
     nullptr},
    {"BufferSend", "Seconds a value may wait in the buffer before it is sent.", nullptr},
    {"LogFile",
     "File to log to, renamed to <LogFile>.old when it reaches LogFileSize.\n"
     "Without it the agent logs to the Windows event log (System log, source\n"
     "\"Quorin Agent\").",
     nullptr},
    {"LogFileSize", "Size in MB at which the log file is rotated; 0 never rotates it.", nullptr},
    {"Timeout", "Seconds to wait for a server, a network check or a command.", nullptr},
    {"ListenPort", "TCP port for passive checks.", nullptr},
    {"ListenIP",
     "Addresses to listen on for passive checks, separated by commas; without\n"
     "it, every address of the host.",
     nullptr},
    {"SourceIP", "Local address that outgoing connections start from.", nullptr},
    {"DebugLevel",
     "Log detail: 1 critical errors, 2 errors, 3 warnings, 4 debug messages;\n"
     "start and stop messages are always logged. 0 leaves the log closed.",
     nullptr},
    {"StartAgents", "Threads answering passive checks; 0 turns passive checks off.", nullptr},
    {"RefreshActiveChecks", "Seconds between two requests for the active check list.",
     nullptr},
    {"MaxLinesPerSecond",
     "Most new lines per second that one log or event log item sends.", nullptr},
    {"AllowRoot", "Accepted for compatibility; has no effect on Windows.", nullptr},
    {"EnableRemoteCommands", "1 lets the servers run commands (system.run).", nullptr},
    {"LogRemoteCommands", "1 logs every command the servers run.", nullptr},
    {"UnsafeUserParameters",
     "1 passes any argument to user parameters; 0 refuses arguments holding\n"
     "characters a shell would interpret.",
     nullptr},
    {"TLSIncoming",
     "What passive check connections may use: none (clear text), psk, cert,\n"
     "one or several separated by commas. A connection whose first byte starts\n"
     "a TLS handshake is served over TLS, any other in clear text when none is\n"
     "listed.",
     nullptr},
    {"TLSOutgoing",
     "How the agent connects to its active check servers: none, psk or cert.", nullptr},
    {"TLSPSKIdentity",
     "Name of the pre-shared key towards the servers: 1 to 128 bytes of UTF-8.\n"
     "Needed when TLSIncoming or TLSOutgoing names psk.",
     nullptr},
    {"TLSPSKFile",
     "File holding the pre-shared key as 32 to 512 hexadecimal digits. Needed\n"
     "when TLSIncoming or TLSOutgoing names psk.",
     nullptr},
    {"TLSCAFile",
     "PEM file of the certificate authorities a peer's certificate must chain\n"
     "to. Needed when TLSIncoming or TLSOutgoing names cert.",
     nullptr},
    {"TLSCRLFile", "PEM file of revoked certificates; optional with cert.", nullptr},
    {"TLSCertFile",
     "PEM file of this agent's certificate (with its intermediate authorities).\n"
     "Needed with cert.",
     nullptr},
    {"TLSKeyFile", "PEM file of the private key of TLSCertFile. Needed with cert.", nullptr},
    {"TLSPeerIssuer",
     "Issuer the peer's certificate must have, as RFC 4514 text\n"
     "(CN=Example CA,O=Example); optional with cert.",
     nullptr},
    {"TLSPeerSubject",
     "Subject the peer's certificate must have, as RFC 4514 text; optional with\n"
     "cert.",
     nullptr},
    {"Alias",
     "<name>:<item key>, another name for an item key. May be given several\n"
     "times.",
     nullptr},
    {"UserParameter",
     "<key>,<command>: an item whose value is the output of a command. A key\n"
     "ending in [*] takes parameters, which the command uses as $1 to $9.\n"
     "May be given several times.",
     nullptr},
    {"PerfCounter",
     "<key>,\"<counter path>\",<seconds>: an item giving the average of a\n"
     "performance counter over that many seconds. May be given several times.",
     nullptr},
};

// Written out in full, so the sample must be saved in binary mode; text mode on Windows would turn
// each "\n" into a second "\r\n" and leave "\r\r\n".
constexpr const char* EOL = "\r\n";

const char* const SAMPLE_HEADER[] = {
    "Quorin Agent configuration",
    "",
    "One parameter=value per line; a line starting with \"#\" is a comment.",
    "Include=<file> reads another configuration file at that point. Integer",
    "values take the suffixes K, M, G and T. A parameter given twice keeps",
    "its last value, except those that may be given several times.",
    "",
    "Every parameter is listed below with its default. To change one, remove",
    "the \"# \" in front of its line and edit the value.",
};

// Puts "# " before each line of the text and ends it with EOL: "a\n\nb" becomes "# a", "#" and "#
// b".
void add_comment(std::string& out, const char* text)
{
    const char* line = text;
    while (true) {
        const char* end = std::strchr(line, '\n');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line)
                                                  : std::strlen(line);
        // An empty line gets "#" without the space, which avoids trailing blanks.
        out += length == 0 ? "#" : "# ";
        out.append(line, length);
        out += EOL;
        if (end == nullptr)
            break;
        line = end + 1;
    }
}

// A nullptr result is how agent_config_sample learns that a table row lacks an explanation.
const param_note* find_note(const char* name)
{
    for (const param_note& note : PARAM_NOTES) {
        if (std::strcmp(note.name, name) == 0)
            return &note;
    }
    return nullptr;
}

// "Type: ..." with the range, and the default as the value of the
// commented-out line.
void add_row(std::string& out, const config_param& row, const param_note& note)
{
    std::string type;
    std::string value;
    switch (row.type) {
    case PARAM_INT:
        type = "integer, " + std::to_string(row.min) + " to " + std::to_string(row.max);
        // The target carries no type of its own; reading it as int is right only because the row
        // says PARAM_INT.
        value = std::to_string(*static_cast<const int*>(row.target));
        break;
    case PARAM_UINT64:
        // Here a maximum of 0 means no upper limit: a minimum of 1 with a maximum of 0 reads
        // "integer, 1 or more". For PARAM_INT a 0 is printed as the real bound.
        type = "integer, " + std::to_string(row.min) +
               (row.max != 0 ? " to " + std::to_string(row.max) : " or more");
        value = std::to_string(*static_cast<const std::uint64_t*>(row.target));
        break;
    case PARAM_STRING:
    case PARAM_STRING_LIST: {
        type = row.type == PARAM_STRING ? "text" : "list";
        // Both text kinds are stored as an optional string, and an unset one gives an empty value,
        // shown as "none" in the type line.
        const auto& text = *static_cast<const std::optional<std::string>*>(row.target);
        value = text.value_or("");
        break;
    }
    case PARAM_MULTI_STRING:
        // The target is a vector here and is not read, so value stays empty and the row ends as,
        // for example, "# Alias=".
        type = "text, one entry per line";
        break;
    }

    out += EOL;
    out += "### ";
    out += row.name;
    out += EOL;
    add_comment(out, note.text);
    // The joined string is a temporary that lives until the end of this statement, long enough for
    // add_comment to copy from it.
    add_comment(out, ("Type: " + type + ". Default: " + (value.empty() ? "none" : value) + ".")
                         .c_str());
    out += "# ";
    out += row.name;
    out += "=";
    out += value;
    out += EOL;
    if (note.value != nullptr) {
        out += row.name;
        out += "=";
        out += note.value;
        out += EOL;
    }
}

}  // namespace

int agent_config_sample(std::string& sample, std::string& error)
{
    // A table over fresh settings: its targets hold the defaults.
    config_scratch defaults;
    const std::vector<config_param> table = agent_config_table(defaults.targets());

    std::string out;
    for (const char* line : SAMPLE_HEADER)
        add_comment(out, line);

    std::set<std::string> described;
    for (const config_param& row : table) {
        if (row.name == nullptr)
            break;
        const param_note* note = find_note(row.name);
        if (note == nullptr) {
            error = std::string("parameter ") + row.name + " has no explanation";
            return FAIL;
        }
        described.insert(row.name);
        add_row(out, row, *note);
    }
    for (const param_note& note : PARAM_NOTES) {
        if (described.count(note.name) == 0) {
            error = std::string("explanation of ") + note.name + ", which is no parameter";
            return FAIL;
        }
    }
    sample = std::move(out);
    return SUCCEED;
}
