#pragma once
// Item keys, parsed requests, typed results, the key registry and the one
// evaluation routine every caller uses.
//
// The registry and the alias list are built by the main thread before any
// worker starts and only read afterwards, so evaluate_item needs no lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The item engine's configuration values. The main thread sets them once at
// start-up, before any worker thread exists; everything else only reads them.
struct item_settings {
    std::optional<std::string> hostname;   // Hostname (agent.hostname)
    std::optional<std::string> source_ip;  // SourceIP
    int timeout = 3;                       // Timeout (seconds)
    int enable_remote_commands = 0;        // EnableRemoteCommands
    int log_remote_commands = 0;           // LogRemoteCommands
    int unsafe_user_parameters = 0;        // UnsafeUserParameters
};

extern item_settings item_config;

// Value kinds of an item_result (bits of `kinds`).
constexpr std::uint32_t RESULT_UINT64 = 1;
constexpr std::uint32_t RESULT_DOUBLE = 2;
constexpr std::uint32_t RESULT_STRING = 4;
constexpr std::uint32_t RESULT_TEXT = 8;
constexpr std::uint32_t RESULT_MESSAGE = 32;

// Registry row flags.
constexpr std::uint32_t KEY_HAS_PARAMS = 1;
constexpr std::uint32_t KEY_USER_PARAMETER = 4;

// evaluate_item flags: the agent evaluates its own HostnameItem or
// HostMetadataItem, so system.run is allowed whatever EnableRemoteCommands says.
constexpr unsigned EVAL_LOCAL = 1;

// A parsed key: its name and its parameters. A parameter is none when the
// parameter rules could not extract it.
struct item_request {
    std::string key;
    std::vector<std::optional<std::string>> params;

    int param_count() const { return static_cast<int>(params.size()); }
};

// A typed result. Only the kinds named in `kinds` are meaningful; a result may
// hold several at once, since get_result_as adds the converted kinds.
struct item_result {
    std::uint32_t kinds = 0;
    std::uint64_t uint_value = 0;
    double double_value = 0;
    std::string string_value;  // a single-line value
    std::string text_value;    // a value that may span lines
    std::string message;       // an error or information message
};

// Item handlers return 0 when they set a value and 1 when the item is not
// supported (any non-zero value counts as not supported).
using item_handler = int (*)(const item_request& request, item_result& result);

// One registry row. `sample_params` holds the print-mode parameters of a
// built-in key, or the command line of a user parameter.
struct metric_entry {
    std::string key;
    std::uint32_t flags = 0;
    item_handler handler = nullptr;
    std::optional<std::string> sample_params;
};

// ---- Requests ----
void request_init(item_request& request);
void request_free(item_request& request);         // key and parameters
void request_free_params(item_request& request);  // parameters only
void request_add_param(item_request& request, std::optional<std::string> param);
// The parameter at the 0-based index, or null when the index is not below
// param_count or the parameter is none.
const char* request_param(const item_request& request, int index);

// ---- Key parsing ----
// 0: syntax error; 1: no parameters (`params` empty); 2: with parameters
// (`params` is the text between the brackets).
int split_item_key(std::string_view key, std::string& name, std::string& params);
// SUCCEED or FAIL.
int parse_item_request(std::string_view key, item_request& request);
// Number of parameters of a parameter list, 0 on a syntax error. The empty
// list is one empty parameter.
int count_params(std::string_view params);
// Extracts the 1-based parameter `num` into `buf`: 0 on success, 1 when the
// parameter does not exist or does not fit (a missing one leaves buf empty).
int copy_param(std::string_view params, int num, char* buf, std::size_t buf_size);
// Length of the parameter copy_param would extract: 0 on success, 1 on failure.
int param_length(std::string_view params, int num, std::size_t& length);
// The parameter copy_param would extract, or none.
std::optional<std::string> dup_param(std::string_view params, int num);

// ---- Results ----
void result_init(item_result& result);
void result_free(item_result& result);  // kinds, numbers and texts all cleared
void set_result_uint64(item_result& result, std::uint64_t value);
void set_result_double(item_result& result, double value);
void set_result_string(item_result& result, std::string value);
void set_result_text(item_result& result, std::string value);
void set_result_message(item_result& result, std::string message);
// Removes the given kinds (and their texts) from the result.
void unset_result_kinds(item_result& result, std::uint32_t kinds);
// Makes `kind` present, converting from a kind the result holds and keeping
// the converted value; false when there is no value of that kind.
bool get_result_as(item_result& result, std::uint32_t kind);
// get_result_as for RESULT_STRING, RESULT_TEXT or RESULT_MESSAGE: the text, or null.
const std::string* get_result_text(item_result& result, std::uint32_t kind);

// ---- Registry ----
// Adds the built-in keys in their fixed order; a failure is critical and ends
// the program with exit status 1.
void register_builtin_items();
// Appends a copy of the row: SUCCEED, or FAIL with "key \"%s\" already exists".
int add_item_key(const metric_entry& entry, std::string& error);
void free_item_keys();
// The row whose key equals `name` exactly, or null.
const metric_entry* find_item_key(std::string_view name);
// Every row in registration order.
const std::vector<metric_entry>& item_keys();

// ---- Evaluation ----
// Evaluates one key text (after alias replacement): SUCCEED, or NOTSUPPORTED
// with the message "QRN_NOTSUPPORTED" as the result's only kind.
int evaluate_item(const char* key, unsigned eval_flags, item_result& result);

// ---- Console modes (-t and -p) ----
// Evaluates the key and prints "<key padded to column 45> [u|..] [d|..] ..."
// on the standard output.
void test_item_key(const char* key);
// Tests every registered key with its print-mode parameters, then every alias.
void print_all_items();
