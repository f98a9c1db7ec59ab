// The engine's tests run every built-in handler, and Wine's pdh.dll ends the
// process in PdhParseCounterPathW: here it answers "no such object" instead.
#include "support/api_override.h"

#include "qrnwin32/pdh_api.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

PDH_STATUS WINAPI no_such_object(LPCWSTR, PPDH_COUNTER_PATH_ELEMENTS_W, LPDWORD, DWORD)
{
    return PDH_CSTATUS_NO_OBJECT;
}

struct without_pdh : testing::Environment {
    std::optional<scoped_override<decltype(pdh_api.PdhParseCounterPathW)>> parse;
    void SetUp() override { parse.emplace(pdh_api.PdhParseCounterPathW, no_such_object); }
    void TearDown() override { parse.reset(); }
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new without_pdh);

}  // namespace
