#pragma once
// Names under which the agent meets the service manager and the event log.
// Both start as "Quorin Agent"; the entry rewrites them for -m before use.

constexpr int QRN_SERVICE_NAME_SIZE = 64;

extern char agent_service_name[QRN_SERVICE_NAME_SIZE];
extern char agent_event_source[QRN_SERVICE_NAME_SIZE];
