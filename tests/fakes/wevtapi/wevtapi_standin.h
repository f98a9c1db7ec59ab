#pragma once
// A stand-in for the event channel interface of wevtapi.dll, written from
// its documented contract: the same signatures, handle and variant
// conventions and error codes. It serves channels and events from a text
// file named by the environment variable QRN_WEVTAPI_EVENTS, read again
// whenever the file changes, so a test may append events while the program
// runs. Built twice: as wevtapi.dll for black-box runs and as a static
// library whose functions unit tests put in the agent's wevtapi_api table.
//
// The file, one entry per line ('#' starts a comment):
//   channel <name>                  the channel exists (it may be empty)
//   clear <name>                    the channel loses every event so far
//   nopublisher <provider>          the provider has no metadata
//   event <channel> <record id> <event id> <level> <keywords, hex>
//         <time, Unix seconds> <provider> [option...] | <message>
// Options: source=<event source name>, keywords=uint64 (rendered as
// EvtVarTypeUInt64 instead of EvtVarTypeHexInt64), render=fail (EvtRender
// fails), format=<error> (EvtFormatMessage fills the text and fails with
// that error). The message takes \n, \t and \\ escapes.
//
// QRN_WEVTAPI_REPORT names a file that gets "open handles: N" when the
// process ends (the DLL only).

#include <windows.h>
#include <winevt.h>

extern "C" {
EVT_HANDLE WINAPI standin_EvtOpenLog(EVT_HANDLE session, LPCWSTR path, DWORD flags);
BOOL WINAPI standin_EvtGetLogInfo(EVT_HANDLE log, EVT_LOG_PROPERTY_ID property, DWORD size,
                                  PEVT_VARIANT value, PDWORD used);
EVT_HANDLE WINAPI standin_EvtCreateRenderContext(DWORD count, LPCWSTR* paths, DWORD flags);
EVT_HANDLE WINAPI standin_EvtQuery(EVT_HANDLE session, LPCWSTR path, LPCWSTR query, DWORD flags);
BOOL WINAPI standin_EvtNext(EVT_HANDLE results, DWORD size, EVT_HANDLE* events, DWORD timeout,
                            DWORD flags, PDWORD returned);
BOOL WINAPI standin_EvtRender(EVT_HANDLE context, EVT_HANDLE fragment, DWORD flags, DWORD size,
                              PVOID buffer, PDWORD used, PDWORD property_count);
EVT_HANDLE WINAPI standin_EvtOpenPublisherMetadata(EVT_HANDLE session, LPCWSTR publisher,
                                                   LPCWSTR log_file, LCID locale, DWORD flags);
BOOL WINAPI standin_EvtFormatMessage(EVT_HANDLE metadata, EVT_HANDLE event, DWORD message_id,
                                     DWORD value_count, PEVT_VARIANT values, DWORD flags,
                                     DWORD size, LPWSTR buffer, PDWORD used);
BOOL WINAPI standin_EvtClose(EVT_HANDLE object);

// Handles given out and not closed yet.
long standin_open_handles();
}
