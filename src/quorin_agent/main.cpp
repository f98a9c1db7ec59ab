// quorin_agentd: reads the command line and either performs a one-shot task
// (print or test items, usage, service management) or starts the service
// dispatcher, which runs the agent.

#include "agent_config.h"
#include "collector.h"
#include "config_update.h"
#include "file_access.h"
#include "options.h"
#include "service.h"

#include "qrncommon/alias.h"
#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrncommon/getopt.h"
#include "qrncommon/memory.h"
#include "qrnlog/event_source.h"
#include "qrnsysinfo/item.h"
#include "threads/symbols.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum task_kind : std::int32_t {
    RUN_AGENT = 0,
    PRINT_ITEMS = 1,
    TEST_ITEM = 2,
    SHOW_USAGE = 3,
    INSTALL_SERVICE = 4,
    UNINSTALL_SERVICE = 5,
    START_SERVICE = 6,
    STOP_SERVICE = 7,
    // --set: write parameter values into the configuration file (installers).
    SET_PARAMETERS = 8,
    // --restrict-access: the program's folder and the configuration file
    // writable by administrators and SYSTEM only (installers).
    RESTRICT_ACCESS = 9,
};

constexpr std::uint32_t MULTIPLE_AGENTS = 1;

struct command_task {
    std::int32_t kind = RUN_AGENT;
    std::uint32_t flags = 0;
};

std::string test_key;
std::vector<std::string> parameter_assignments;

constexpr const char* AGENT_TITLE = "Quorin Agent Win32 (service)";
constexpr const char* BASE_SERVICE_NAME = "Quorin Agent";
constexpr const char* USAGE_TEXT = "[-Vhp] [-idsx] [-m] [-c <config-file>] [-t <item key>]";

const char* const HELP_LINES[] = {
    "Options:",
    "",
    "  -c --config <config-file>  Absolute path to the configuration file",
    "  -p --print                 Print known items and exit",
    "  -t --test <item key>       Test specified item and exit",
    "  -h --help                  Give this help",
    "  -V --version               Display version number",
    "",
    "Functions:",
    "",
    "  -i --install          Install Quorin agent as service",
    "  -d --uninstall        Uninstall Quorin agent from service",
    "  -s --start            Start Quorin agent service",
    "  -x --stop             Stop Quorin agent service",
    "  -m --multiple-agents  Service name will include hostname",
};

void print_version_line()
{
    std::printf("%s v%s (revision %s) (%s)\n", AGENT_TITLE, QRN_VERSION, QRN_REVISION,
                QRN_RELEASE_DATE);
}

void print_version()
{
    print_version_line();
    std::printf("Compilation time: %s %s\n", __DATE__, __TIME__);
}

void print_usage()
{
    std::printf("usage: %s %s\n", program_name.c_str(), USAGE_TEXT);
}

void print_help()
{
    print_version_line();
    std::printf("\n");
    print_usage();
    std::printf("\n");
    for (const char* line : HELP_LINES)
        std::printf("%s\n", line);
}

// -p and -t take effect only when no task was chosen before them; the
// service tasks and errors replace any earlier task.
void parse_command_line(int argc, char** argv, command_task& task)
{
    option_scan scan;
    int option;
    while ((option = get_option(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr, scan)) != -1) {
        switch (option) {
        case 'c':
            config_file = scan.arg;
            break;
        case 'h':
            print_help();
            std::exit(EXIT_FAILURE);
        case 'V':
            print_version();
            std::exit(EXIT_FAILURE);
        case 'p':
            if (task.kind == RUN_AGENT)
                task.kind = PRINT_ITEMS;
            break;
        case 't':
            if (task.kind == RUN_AGENT) {
                task.kind = TEST_ITEM;
                test_key = scan.arg;
            }
            break;
        case 'i':
            task.kind = INSTALL_SERVICE;
            break;
        case 'd':
            task.kind = UNINSTALL_SERVICE;
            break;
        case 's':
            task.kind = START_SERVICE;
            break;
        case 'x':
            task.kind = STOP_SERVICE;
            break;
        case 'm':
            task.flags |= MULTIPLE_AGENTS;
            break;
        case SET_OPTION:
            task.kind = SET_PARAMETERS;
            parameter_assignments.push_back(scan.arg);
            break;
        case RESTRICT_ACCESS_OPTION:
            task.kind = RESTRICT_ACCESS;
            break;
        default:
            task.kind = SHOW_USAGE;
            break;
        }
    }
}

// Copies text into a fixed name buffer, cut back to a whole UTF-8 character
// so that the wide conversion of a long host name does not fail on the cut.
void set_name_buffer(char (&buffer)[QRN_SERVICE_NAME_SIZE], const std::string& text)
{
    std::size_t length = text.size();
    if (length >= sizeof(buffer)) {
        length = sizeof(buffer) - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    text.copy(buffer, length);
    buffer[length] = '\0';
}

void name_service_after_host()
{
    const std::string name =
        std::string(BASE_SERVICE_NAME) + " [" + item_config.hostname.value_or("") + "]";
    set_name_buffer(agent_service_name, name);
    set_name_buffer(agent_event_source, name);
}

int manage_service(const command_task& task, const char* program_path)
{
    load_agent_config(0);
    // The service tasks never evaluate items, so these entries stay unregistered.
    free_config_lists();

    if ((task.flags & MULTIPLE_AGENTS) != 0)
        name_service_after_host();

    int result = FAIL;
    switch (task.kind) {
    case INSTALL_SERVICE:
        // Whoever may write these may run commands as the service's account.
        warn_about_writers(config_file);
        result = install_service(program_path, (task.flags & MULTIPLE_AGENTS) != 0 ? 1 : 0);
        break;
    case UNINSTALL_SERVICE:
        result = uninstall_service();
        break;
    case START_SERVICE:
        result = scm_start_service();
        break;
    case STOP_SERVICE:
        result = scm_stop_service();
        break;
    }

    free_item_keys();
    return result == SUCCEED ? EXIT_SUCCESS : -1;
}

int run_console_items(const command_task& task)
{
    // The file is optional here: without one, the items run on defaults.
    load_agent_config(1);
    // No collector thread runs in these modes, so the sampler needs no mutex.
    init_perf_collector(0);
    add_config_perf_counters();
    add_config_user_parameters();
    add_config_aliases();
    free_config_lists();

    if (task.kind == TEST_ITEM)
        test_item_key(test_key.c_str());
    else
        print_all_items();

    free_perf_collector();
    free_item_keys();
    alias_free_all();
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv)
{
    // A missing floppy or CD must not stop an unattended agent with a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    install_memory_guard();

    const char* program_path = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    set_program_name(program_path);

    command_task task;
    parse_command_line(argc, argv, task);

    resolve_system_functions();
    restrict_dll_search();
    register_builtin_items();

    switch (task.kind) {
    case SHOW_USAGE:
        print_usage();
        return EXIT_FAILURE;
    case INSTALL_SERVICE:
    case UNINSTALL_SERVICE:
    case START_SERVICE:
    case STOP_SERVICE:
        return manage_service(task, program_path);
    case PRINT_ITEMS:
    case TEST_ITEM:
        return run_console_items(task);
    case SET_PARAMETERS:
        // The file is not read as a configuration here: it may not exist yet,
        // and the values are there to make it usable.
        return update_config_file(config_file, parameter_assignments) == SUCCEED ? EXIT_SUCCESS
                                                                                 : EXIT_FAILURE;
    case RESTRICT_ACCESS:
        return restrict_installation(config_file) == SUCCEED ? EXIT_SUCCESS : EXIT_FAILURE;
    default:
        load_agent_config(0);
        run_service_dispatcher();
        return EXIT_SUCCESS;
    }
}
