#pragma once
// The bounded buffer of an active-check thread: every value of its checks
// waits here until it is uploaded to the thread's server as one "agent data"
// message. Values of log records are persistent: they carry the read position
// the server keeps, so they are never dropped, and they may take at most half
// of the buffer. Ordinary values are overwritten when the buffer is full.
//
// The buffer belongs to the calling thread's active-check state
// (active_state.h); no other thread touches it.

#include "active_state.h"

#include <cstdint>
#include <string>

struct json_writer;

// Stores one value of host:key in the calling thread's buffer, uploading
// first if an upload is due. The optional fields are taken when given.
// FAIL, with nothing stored, for a persistent value while the persistent half
// of the buffer is full; SUCCEED otherwise.
int process_value(const char* server, unsigned short port, const char* host, const char* key,
                  const char* value, const std::uint64_t* lastlogsize, const int* mtime,
                  const int* timestamp, const char* source, const std::uint16_t* severity,
                  const int* event_id, unsigned char persistent);

// process_value without the log and event fields: an item's value, or its
// "QRN_NOTSUPPORTED".
int store_plain(const char* server, unsigned short port, const char* host, const char* key,
                const char* value);
// process_value with a log item's fields: the position after the value and,
// for logrt[], the file's modification time. A record's value is persistent;
// the item's "QRN_NOTSUPPORTED" is not.
int store_log(const char* server, unsigned short port, const char* host, const char* key,
              const char* value, const std::uint64_t* lastlogsize, const int* mtime,
              unsigned char persistent);

// Uploads the buffer to server:port when it is full, half persistent, or
// BufferSend seconds old. The result of the attempt; SUCCEED when nothing
// was due. A failed upload keeps every value for the next call.
int send_buffer(const char* server, unsigned short port);

// SUCCEED when the server's reply is JSON whose "response" is "success".
int check_response(const char* response);

// The connect, send and receive time limit of an upload of `count` values:
// Timeout seconds per value, at most 60.
int upload_time_limit(int count);

// The "agent data" document for the buffer's values, in buffer order, as
// the text of `j` (sent from there, without a copy).
void build_agent_data(const value_buffer& buffer, json_writer* j);
