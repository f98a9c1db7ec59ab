/*
 * Turns a Windows Sockets error code into readable text with the code in front. The text is looked
 * for in three steps: the system's message table, then the fixed table here, and last a line
 * saying that no text was found. Since the last step needs neither table, callers get a non-empty
 * text for any code. The caller may pass a code it saved earlier or have the calling thread's last
 * one read.
 */
#include "qrncomms/socket_win.h"

#include "qrnlog/system_message_win.h"

#include <cstdio>
#include <windows.h>

namespace {

// Wine's message table has no text for most Windows Sockets codes; these
// are the texts Windows gives for the ones a TCP client or server meets.
struct known_text {
    int code;
    const char* text;
};
// Each code is listed once, so the order of the entries does not affect the result. A new entry
// needs only its code and text, as the search runs over the whole array.
constexpr known_text FALLBACK_TEXTS[] = {
    {WSAEWOULDBLOCK, "A non-blocking socket operation could not be completed immediately."},
    {WSAEINPROGRESS, "A blocking operation is currently executing."},
    {WSAEALREADY, "An operation was attempted on a non-blocking socket that already had an operation in "
                  "progress."},
    {WSAENOTSOCK, "An operation was attempted on something that is not a socket."},
    {WSAENOPROTOOPT, "An unknown, invalid, or unsupported option or level was specified in a getsockopt or "
                     "setsockopt call."},
    {WSAEPROTONOSUPPORT, "The requested protocol has not been configured into the system, or no "
                         "implementation for it exists."},
    {WSAESOCKTNOSUPPORT, "The support for the specified socket type does not exist in this address family."},
    {WSAEOPNOTSUPP, "The attempted operation is not supported for the type of object referenced."},
    {WSAEPFNOSUPPORT, "The protocol family has not been configured into the system or no implementation "
                      "for it exists."},
    {WSAEAFNOSUPPORT, "An address incompatible with the requested protocol was used."},
    {WSAEADDRINUSE, "Only one usage of each socket address (protocol/network address/port) is normally "
                    "permitted."},
    {WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
    {WSAENETDOWN, "A socket operation encountered a dead network."},
    {WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
    {WSAENETRESET, "The connection has been broken due to keep-alive activity detecting a failure while "
                   "the operation was in progress."},
    {WSAECONNABORTED, "An established connection was aborted by the software in your host machine."},
    {WSAENOBUFS, "An operation on a socket could not be performed because the system lacked sufficient "
                 "buffer space or because a queue was full."},
    {WSAEISCONN, "A connect request was made on an already connected socket."},
    {WSAENOTCONN, "A request to send or receive data was disallowed because the socket is not connected "
                  "and (when sending on a datagram socket using a sendto call) no address was supplied."},
    {WSAESHUTDOWN, "A request to send or receive data was disallowed because the socket had already been "
                   "shut down in that direction with a previous shutdown call."},
    {WSAETIMEDOUT, "A connection attempt failed because the connected party did not properly respond after "
                   "a period of time, or established connection failed because connected host has failed "
                   "to respond."},
    {WSAEHOSTDOWN, "A socket operation failed because the destination host was down."},
    {WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
    {WSANOTINITIALISED, "Either the application has not called WSAStartup, or WSAStartup failed."},
};

// Plain linear search; null tells the caller that the code is not listed. The returned text is a
// string literal and stays valid for the life of the process.
const char* fallback_text(int code)
{
    for (const known_text& known : FALLBACK_TEXTS) {
        if (known.code == code)
            return known.text;
    }
    return nullptr;
}

}  // namespace

std::string socket_message_text(int code)
{
    DWORD failure = 0;
    std::string text;
    // The reason for the failure is read at once, before another call can replace the thread's
    // last error. It stays 0 when the call succeeds but yields an empty text, which also moves on
    // to the table.
    if (!format_system_message(static_cast<unsigned long>(code), nullptr, text))
        failure = GetLastError();
    if (!text.empty())
        return text;
    if (const char* known = fallback_text(code))
        return known;
    // The number shown here is why the lookup failed, not the socket code; that one is in the
    // prefix socket_error_text() adds.
    char missing[64];
    std::snprintf(missing, sizeof missing, "unable to find message text [0x%08lX]",
                  static_cast<unsigned long>(failure));
    return missing;
}

std::string socket_error_text(int code)
{
    // Eight hex digits, so 10060 becomes "[0x0000274C] ": 13 characters and the terminator, which
    // fit the 16 bytes.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[0x%08lX] ", static_cast<unsigned long>(code));
    return prefix + socket_message_text(code);
}

std::string last_socket_error_text()
{
    // The code is fetched before any text is built, because the calls made for the message can
    // change the thread's last error. Call this directly after the failed socket call.
    return socket_error_text(WSAGetLastError());
}
