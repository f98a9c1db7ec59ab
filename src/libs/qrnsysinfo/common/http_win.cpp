#include "qrnsysinfo/common/http.h"

#include "qrncommon/common.h"
#include "qrnsysinfo/item.h"
#include "qrncomms/comms.h"
#include "qrnlog/log.h"

#include <cstring>

bool fetch_web_page(const char* host, const char* path, unsigned short port, std::string* response,
                    std::size_t limit)
{
    qrn_socket s;
    const char* source = item_config.source_ip ? item_config.source_ip->c_str() : nullptr;
    char* data = nullptr;
    // The whole page within Timeout: a server that trickles its answer, or
    // never closes, must not hold the listener. Only what the item keeps is
    // kept; the rest is read and dropped, as the page's timing covers it.
    bool fetched = tcp_connect_to(s, source, host, port, item_config.timeout) == SUCCEED &&
                   tcp_send_message(s, build_web_request(host, path), 0, 0) == SUCCEED &&
                   tcp_recv_message(s, &data, RECV_UNTIL_CLOSE | RECV_DROP_SURPLUS,
                                    item_config.timeout, response != nullptr ? limit : 0) != FAIL;
    if (fetched && response != nullptr)
        response->assign(data, std::strlen(data));
    tcp_close_socket(s);
    if (!fetched)
        qrn_log(LVL_DEBUG, "HTTP get error: %s", tcp_last_error());
    return fetched;
}
