#pragma once
// Handlers of the common item table (besides those of run_items.h).
//
// Each group starts as a file of not-supported stubs (<group>_stubs.cpp).
// Implementing a handler: define it in the group's real file and delete its
// stub (the stub file once empty). A handler built only for Windows
// (<file>_win.cpp) keeps a not-supported stand-in for the native test build
// in a <file>_posix.cpp.

#include "qrnsysinfo/item.h"

// Local time and user count.
int system_localtime_item(const item_request& request, item_result& result);
int system_users_num_item(const item_request& request, item_result& result);

// Web pages.
int web_page_get_item(const item_request& request, item_result& result);
int web_page_perf_item(const item_request& request, item_result& result);
int web_page_regexp_item(const item_request& request, item_result& result);

// Files.
int vfs_file_size_item(const item_request& request, item_result& result);
int vfs_file_time_item(const item_request& request, item_result& result);
int vfs_file_exists_item(const item_request& request, item_result& result);
int vfs_file_contents_item(const item_request& request, item_result& result);
int vfs_file_regexp_item(const item_request& request, item_result& result);
int vfs_file_regmatch_item(const item_request& request, item_result& result);
int vfs_file_md5sum_item(const item_request& request, item_result& result);
int vfs_file_cksum_item(const item_request& request, item_result& result);

// DNS (net.tcp.dns and net.tcp.dns.query share these).
int net_dns_item(const item_request& request, item_result& result);
int net_dns_record_item(const item_request& request, item_result& result);

// TCP ports and services.
int net_tcp_port_item(const item_request& request, item_result& result);
int net_tcp_service_item(const item_request& request, item_result& result);
int net_tcp_service_perf_item(const item_request& request, item_result& result);
