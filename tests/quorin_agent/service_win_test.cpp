#include "quorin_agent/agent_config.h"
#include "quorin_agent/service.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Runs each case in a known current directory, since relative paths are
// resolved against it, and puts the configuration path back afterwards.
class ServiceCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_config_ = config_file;
        wchar_t buffer[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, buffer);
        saved_directory_ = buffer;
        GetTempPathW(MAX_PATH, buffer);
        directory_ = std::wstring(buffer) + L"qrn_service_test";
        CreateDirectoryW(directory_.c_str(), nullptr);
        ASSERT_TRUE(SetCurrentDirectoryW(directory_.c_str()));
        // GetTempPathW may give a short or differently cased form.
        GetCurrentDirectoryW(MAX_PATH, buffer);
        directory_ = buffer;
        parent_ = directory_.substr(0, directory_.find_last_of(L'\\'));
    }

    void TearDown() override
    {
        SetCurrentDirectoryW(saved_directory_.c_str());
        RemoveDirectoryW(directory_.c_str());
        config_file = saved_config_;
    }

    std::wstring directory_;
    std::wstring parent_;

private:
    std::string saved_config_;
    std::wstring saved_directory_;
};

std::wstring quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

}  // namespace

TEST_F(ServiceCommandLine, FullPathsAndExeSuffix)
{
    struct test_case {
        const char* path;
        int multiple;
        const char* config;
        std::wstring program;
        std::wstring config_path;
    };
    const test_case cases[] = {
        {"quorin_agentd", 0, "agent.conf", directory_ + L"\\quorin_agentd.exe",
         directory_ + L"\\agent.conf"},
        {"bin\\quorin_agentd.exe", 1, "C:\\quorin_agentd.conf",
         directory_ + L"\\bin\\quorin_agentd.exe", L"C:\\quorin_agentd.conf"},
        // File names are case-insensitive: the suffix is there already.
        {"C:\\Agent\\AGENTD.EXE", 0, "..\\up.conf", L"C:\\Agent\\AGENTD.EXE",
         parent_ + L"\\up.conf"},
        // ".exe" inside a folder name is not the program's suffix.
        {"C:\\tools.exe.d\\agentd", 1, "a\\..\\b.conf", L"C:\\tools.exe.d\\agentd.exe",
         directory_ + L"\\b.conf"},
        {"C:\\dir\\.\\x\\..\\agentd.exe", 0, "C:/conf/agent.conf", L"C:\\dir\\agentd.exe",
         L"C:\\conf\\agent.conf"},
    };
    for (const test_case& c : cases) {
        config_file = c.config;
        std::wstring line;
        ASSERT_EQ(build_service_command_line(c.path, c.multiple, line), SUCCEED) << c.path;
        const std::wstring expected = quoted(c.program) + L" " +
                                      (c.multiple ? L"--multiple-agents " : L"") +
                                      L"--config " + quoted(c.config_path);
        EXPECT_EQ(line, expected) << c.path;
    }
}

// A cut command line would name the wrong program or configuration, so what
// does not fit is refused rather than stored.
TEST_F(ServiceCommandLine, RefusesWhatCannotBeResolvedOrDoesNotFit)
{
    const std::string long_name = "C:\\" + std::string(240, 'p');
    const std::string too_long = "C:\\" + std::string(300, 'p');
    struct test_case {
        std::string path;
        std::string config;
    };
    const test_case cases[] = {
        {"", "agent.conf"},
        {"agentd.exe", ""},
        {too_long, "agent.conf"},
        {"agentd.exe", too_long},
        // Each path fits on its own; together they pass the 520-character limit.
        {long_name + ".exe", long_name + ".conf"},
    };
    for (const test_case& c : cases) {
        config_file = c.config;
        std::wstring line = L"stale";
        EXPECT_EQ(build_service_command_line(c.path.c_str(), 1, line), FAIL)
            << c.path.size() << " " << c.config.size();
        EXPECT_TRUE(line.empty());
    }
}

TEST_F(ServiceCommandLine, LongestLineThatFits)
{
    // quotes, blank, "--multiple-agents ", "--config ", quotes: 32 characters
    // around the two paths; the limit counts the terminator.
    const std::size_t room = QRN_SERVICE_COMMAND_LINE_SIZE - 1 - 32;
    const std::string program = "C:\\" + std::string(room / 2 - 7, 'p') + ".exe";
    const std::string config = "C:\\" + std::string(room - room / 2 - 3, 'c');
    config_file = config;
    std::wstring line;
    ASSERT_EQ(build_service_command_line(program.c_str(), 1, line), SUCCEED);
    EXPECT_EQ(line.size(), QRN_SERVICE_COMMAND_LINE_SIZE - 1);

    config_file = config + "c";
    EXPECT_EQ(build_service_command_line(program.c_str(), 1, line), FAIL);
}
