// The rotation scenarios of tests/data/rotation, played against
// process_logrt in a scratch folder: a check step is one check. The
// black-box runner plays the same files against the agent under Wine.
#include "quorin_agent/logrt.h"

#include "log_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::filesystem::path scenario_folder()
{
    return QRN_ROTATION_SCENARIOS;
}

// Sorted because directory_iterator promises no order; scenarios then run, and fail, in the same
// sequence each time.
std::vector<std::filesystem::path> scenarios()
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(scenario_folder())) {
        if (entry.path().extension() == ".txt")
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Carries out the steps of one scenario. The item's state lives in its fields, so each check goes
// on from where the previous one stopped, and another scenario needs a new player.
class player {
public:
    explicit player(std::string pattern) : pattern_(std::move(pattern)) {}

    // The step must hold at least its operation name, which steps_of ensures by dropping empty
    // ones. Arguments go through at(), so a step that is too short throws instead of reading past
    // the end.
    void play(const std::vector<std::string>& step)
    {
        const std::string& op = step[0];
        auto arg = [&](std::size_t i) -> const std::string& { return step.at(i); };
        if (op == "write") {
            dir_.append(arg(1), numbered(std::stoi(arg(2)), std::stoi(arg(3))));
        } else if (op == "rename") {
            dir_.rename(arg(1), arg(2));
        } else if (op == "copy") {
            std::filesystem::copy_file(dir_.file(arg(1)), dir_.file(arg(2)));
        } else if (op == "truncate") {
            std::filesystem::resize_file(dir_.file(arg(1)), 0);
        } else if (op == "delete") {
            dir_.remove(arg(1));
        } else if (op == "compress") {
            // Not read by anyone: any bytes other than the file's do.
            dir_.write(arg(1) + ".gz", "\x1f\x8b compressed " + dir_.read(arg(1)).substr(0, 8));
            dir_.remove(arg(1));
        } else if (op == "age") {
            dir_.set_mtime(arg(1), std::stoi(arg(2)));
        } else if (op == "pause") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg(1))));
        } else if (op == "check") {
            check();
        } else if (op == "expect") {
            expect(std::stoi(arg(1)), std::stoi(arg(2)));
        } else if (op != "pattern") {
            // A pattern step passes without effect: the test has read it before building the
            // player.
            ADD_FAILURE() << "unknown step " << op;
        }
    }

private:
    void check()
    {
        const global_regexps none;
        const log_item_state state{&lastlogsize_,   &mtime_,        &skip_existing_,
                                   &in_big_record_, &file_id_mode_, &error_count_,
                                   &logfiles_};
        check_budget budget{4000, 1000};
        const std::string parameter = dir_.dir() + pattern_;
        // A failed ASSERT_EQ leaves only check(); the remaining steps of the scenario still run.
        ASSERT_EQ(process_logrt(1, parameter.c_str(), state, sink_target(none), budget), SUCCEED);
        EXPECT_EQ(error_count_, 0);
    }

    void expect(int first, int last)
    {
        std::vector<int> got, want;
        for (const sent_value& v : sink_.values)
            got.push_back(std::atoi(v.value.c_str() + 5));
        for (int i = first; i <= last; i++)
            want.push_back(i);
        EXPECT_EQ(got, want);
    }

    std::string pattern_;
    scratch_folder dir_;
    log_sink sink_;
    std::uint64_t lastlogsize_ = 0;
    std::int32_t mtime_ = 0;
    unsigned char skip_existing_ = 0;
    std::int32_t in_big_record_ = 0;
    std::int32_t file_id_mode_ = 0;
    std::int32_t error_count_ = 0;
    std::vector<logfile_entry> logfiles_;
};

std::vector<std::vector<std::string>> steps_of(const std::filesystem::path& path)
{
    std::vector<std::vector<std::string>> steps;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // Without a '#', find gives npos and substr keeps the whole line. "check # again" leaves
        // the single word check, and a line with only a comment gives no step.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> step;
        for (std::string w; words >> w;)
            step.push_back(w);
        if (!step.empty())
            steps.push_back(std::move(step));
    }
    return steps;
}

}  // namespace

TEST(RotationScenarios, EachArrivesExactlyOnceInOrder)
{
    const auto all = scenarios();
    // With a wrong or nearly empty folder the loop below would pass having tested little.
    ASSERT_GE(all.size(), 10u) << scenario_folder();
    for (const auto& path : all) {
        SCOPED_TRACE(path.filename().string());
        const auto steps = steps_of(path);
        // The player needs its pattern before the first step, so all steps are searched
        // beforehand; if several set one, the last holds for the entire scenario.
        std::string pattern = "app\\.log.*";
        for (const auto& step : steps) {
            if (step[0] == "pattern")
                pattern = step.at(1);
        }
        player p(pattern);
        for (const auto& step : steps)
            p.play(step);
    }
}
