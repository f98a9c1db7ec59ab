/*
 * Holds the service and event-source names in writable fixed-size buffers.
 */
#include "qrnlog/event_source.h"

char agent_service_name[QRN_SERVICE_NAME_SIZE] = "Quorin Agent";
char agent_event_source[QRN_SERVICE_NAME_SIZE] = "Quorin Agent";
