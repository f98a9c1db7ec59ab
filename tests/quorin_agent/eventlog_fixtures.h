#pragma once
// Fixtures of the event-log tests: the stand-in channel interface in the
// agent's wevtapi_api table, serving the events of a file the test writes.

#include "quorin_agent/eventlog6.h"

#include "active_fixtures.h"
#include "support/api_override.h"
#include "wevtapi_standin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

// One line of the stand-in's events file.
inline std::string standin_event(const std::string& channel, std::uint64_t record_id,
                                 unsigned event_id, unsigned level, const std::string& message,
                                 const std::string& options = "",
                                 const std::string& provider = "ProvA",
                                 const std::string& keywords = "0x0")
{
    return "event " + channel + " " + std::to_string(record_id) + " " +
           std::to_string(event_id) + " " + std::to_string(level) + " " + keywords + " " +
           std::to_string(1700000000 + record_id) + " " + provider + " " + options + " | " +
           message + "\n";
}

class standin_channel_test : public active_config_test {
protected:
    void SetUp() override
    {
        active_config_test::SetUp();
        wevtapi_api = {standin_EvtOpenLog,       standin_EvtGetLogInfo,
                       standin_EvtCreateRenderContext, standin_EvtQuery,
                       standin_EvtNext,          standin_EvtRender,
                       standin_EvtOpenPublisherMetadata, standin_EvtFormatMessage,
                       standin_EvtClose};
        // The table counts as loaded: the real library is never looked for.
        ASSERT_EQ(wevtapi_missing_function(), nullptr);
        write_events("");
    }
    void TearDown() override
    {
        _putenv_s("QRN_WEVTAPI_EVENTS", "");
        std::remove(path_.c_str());
        reset_wevtapi_api();
        active_config_test::TearDown();
    }

    // A new file each time: the stand-in reads its file again only when the
    // size or time changes, which a rewrite within a second may not do.
    void write_events(const std::string& text)
    {
        static unsigned serial = 0;
        if (!path_.empty())
            std::remove(path_.c_str());
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        path_ = std::string(dir) + "qrn_events_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(++serial) + ".txt";
        std::ofstream(path_, std::ios::binary) << text;
        _putenv_s("QRN_WEVTAPI_EVENTS", path_.c_str());
    }
    void append_events(const std::string& text)
    {
        std::ofstream(path_, std::ios::binary | std::ios::app) << text;
    }

private:
    std::string path_;
};
