// Native build: there is no event log to read, so an eventlog[] entry is not
// supported, as on a host whose log cannot be read; its position goes back
// to the server unchanged.
#include "eventlog_checks.h"
#include "value_buffer.h"

#include "qrncommon/common.h"
#include "qrncommon/settings.h"
#include "qrnlog/log.h"

bool process_eventlog_entry(active_metric& metric, const char* server, unsigned short port)
{
    metric.error_count = 0;
    metric.state = METRIC_NOTSUPPORTED;
    qrn_log(LVL_WARNING, "active check \"%s\" is not supported", metric.key.c_str());
    process_value(server, port, agent_config.hostname.value_or("").c_str(),
                  metric.key_orig.c_str(), QRN_NOTSUPPORTED_TEXT, &metric.lastlogsize, nullptr,
                  nullptr, nullptr, nullptr, nullptr, 0);
    return true;
}
