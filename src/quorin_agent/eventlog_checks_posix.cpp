// Native build: there is no event log to read, so an eventlog[] entry is not
// supported, as on a host whose log cannot be read; its position goes back
// to the server unchanged.
#include "eventlog_checks.h"

#include "log_checks.h"

check_outcome process_eventlog_check(active_metric& metric, const char* server,
                                     unsigned short port)
{
    disable_log_item(metric, server, port, false);
    return check_outcome::done;
}
