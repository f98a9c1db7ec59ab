#include "config_update.h"

#include "agent_config.h"
#include "agent_params.h"

#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrncommon/hostaddr.h"
#include "qrncommon/memory.h"
#include "qrncommon/str.h"
#include "qrncommon/wide.h"
#include "qrnconf/cfg.h"
#include "qrnconf/cfg_edit.h"
#include "qrnlog/log.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

using assignment = std::pair<std::string, std::string>;

// The command line arrives in the ANSI code page; the file holds UTF-8.
std::string ansi_to_utf8(const std::string& text)
{
    wchar_t* wide = ansi_to_wide(text.c_str());
    std::string utf8 = wstring_to_utf8(wide);
    qrn_free(wide);
    return utf8;
}

const config_param* find_row(const std::vector<config_param>& table, const std::string& name)
{
    for (const config_param& row : table) {
        if (row.name != nullptr && name == row.name)
            return &row;
    }
    return nullptr;
}

// The checks a start makes of a single value, so that an installer refuses
// a value the service would not start or listen with before writing it.
bool passes_start_check(const std::string& name, const std::string& value)
{
    if (name == "Hostname")
        return check_hostname(value.c_str()) == SUCCEED;
    if (name == "SourceIP")
        return is_ip(value.c_str()) == SUCCEED;
    if (name == "Server")
        return !server_list_problem(value.c_str());
    if (name == "ServerActive") {
        std::vector<active_server> servers;
        return !read_active_servers(value.c_str(), servers);
    }
    return true;
}

// Splits and checks one assignment against the table, storing it into the
// scratch values behind `table` as the reader would. FAIL after printing why.
int check_assignment(const std::vector<config_param>& table, const std::string& text,
                     assignment& out)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        print_error("invalid parameter assignment \"%s\": expected <parameter>=<value>",
                    text.c_str());
        return FAIL;
    }
    std::string name = text.substr(0, equals);
    const std::string given = text.substr(equals + 1);
    std::string value = ansi_to_utf8(given);
    trim_left(name, " \t");
    trim_right(name, " \t");
    trim_left(value, " \t");
    trim_right(value, " \t");

    const config_param* row = find_row(table, name);
    if (row == nullptr) {
        print_error("unknown parameter [%s]", name.c_str());
        return FAIL;
    }
    if (row->type == PARAM_MULTI_STRING) {
        print_error("parameter [%s] may be given several times: add it to the configuration "
                    "file by hand",
                    name.c_str());
        return FAIL;
    }
    // A line end would start a line of its own in the file.
    if (value.find_first_of("\r\n") != std::string::npos) {
        print_error("the value of parameter [%s] cannot hold a line end", name.c_str());
        return FAIL;
    }
    // An installer puts each value between double quotes on a command line:
    // a quote of its own, or a backslash before the closing one, would end
    // the argument there and make the rest of the value arguments of their own.
    if (value.find('"') != std::string::npos) {
        print_error("the value of parameter [%s] cannot hold a double quote", name.c_str());
        return FAIL;
    }
    if (!given.empty() && given.back() == '\\') {
        print_error("the value of parameter [%s] cannot end with a backslash", name.c_str());
        return FAIL;
    }
    if (!value.empty() && (store_config_value(*row, value) != SUCCEED ||
                           !passes_start_check(name, value))) {
        print_error("wrong value of parameter [%s]: '%s'", name.c_str(), value.c_str());
        return FAIL;
    }
    out = {std::move(name), std::move(value)};
    return SUCCEED;
}

// The file's bytes; `missing` when it does not exist. FAIL after printing why.
int read_file(const std::wstring& path, const std::string& shown, std::string& text,
              bool& missing)
{
    missing = false;
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        if (errno == ENOENT) {
            missing = true;
            return SUCCEED;
        }
        print_error("cannot open configuration file [%s]: %s", shown.c_str(),
                    std::strerror(errno));
        return FAIL;
    }
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, count);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        print_error("cannot read configuration file [%s]", shown.c_str());
        return FAIL;
    }
    return SUCCEED;
}

// Writes a new file beside the old one and puts it in the old one's place,
// so that a reader never sees half a file.
int replace_file(const std::wstring& path, const std::string& shown, const std::string& text)
{
    const std::wstring temporary = path + L".new";
    std::FILE* file = _wfopen(temporary.c_str(), L"wb");
    if (file == nullptr) {
        print_error("cannot write configuration file [%s]: %s", shown.c_str(),
                    std::strerror(errno));
        return FAIL;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        print_error("cannot write configuration file [%s]: %s", shown.c_str(),
                    std::strerror(errno));
        _wremove(temporary.c_str());
        return FAIL;
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        print_error("cannot replace configuration file [%s]: %s", shown.c_str(),
                    system_error_text(GetLastError()));
        _wremove(temporary.c_str());
        return FAIL;
    }
    return SUCCEED;
}

}  // namespace

int update_config_file(const std::string& path, const std::vector<std::string>& assignments)
{
    config_scratch scratch;
    const std::vector<config_param> table = agent_config_table(scratch.targets());

    std::vector<assignment> values;
    for (const std::string& text : assignments) {
        assignment checked;
        if (check_assignment(table, text, checked) != SUCCEED)
            return FAIL;
        if (!checked.second.empty())
            values.push_back(std::move(checked));
    }

    // The path is read as UTF-8, as the configuration reader opens it.
    const std::wstring wide_path = utf8_to_wstring(path);
    std::string text;
    bool missing = false;
    if (read_file(wide_path, path, text, missing) != SUCCEED)
        return FAIL;
    if (missing) {
        std::string error;
        if (agent_config_sample(text, error) != SUCCEED) {
            print_error("cannot write a sample configuration: %s", error.c_str());
            return FAIL;
        }
    }
    if (values.empty() && !missing)
        return SUCCEED;

    for (const assignment& value : values)
        set_config_text_value(text, value.first, value.second);
    if (replace_file(wide_path, path, text) != SUCCEED)
        return FAIL;
    print_error("configuration file [%s] %s", path.c_str(), missing ? "created" : "updated");
    return SUCCEED;
}
