/*
 * Keeps a constant table of the real PDH functions and copies it into the writable pdh_api, at
 * start and on each reset.
 */
#include "qrnwin32/pdh_api.h"

namespace {
// The entries are positional and must follow the member order of pdh_api_table.
constexpr pdh_api_table real_pdh_api = {
    &::PdhOpenQueryW,         &::PdhCloseQuery,
    &::PdhAddCounterW,        &::PdhRemoveCounter,
    &::PdhValidatePathW,      &::PdhCollectQueryData,
    &::PdhGetRawCounterValue, &::PdhCalculateCounterFromRawValue,
    &::PdhMakeCounterPathW,   &::PdhParseCounterPathW,
    &::PdhLookupPerfNameByIndexW,
};
}  // namespace

pdh_api_table pdh_api = real_pdh_api;

void reset_pdh_api()
{
    pdh_api = real_pdh_api;
}
