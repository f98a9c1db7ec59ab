#include "qrncomms/socket_win.h"

#include "qrncommon/wide.h"

#include <cstdio>
#include <windows.h>

namespace {

// Some message tables (Wine's among them) carry no text for these codes;
// the texts are the ones Windows shows for them.
const char* fallback_text(int code)
{
    switch (code) {
    case WSAEWOULDBLOCK:
        return "A non-blocking socket operation could not be completed immediately.";
    case WSAEADDRINUSE:
        return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    case WSAECONNABORTED:
        return "An established connection was aborted by the software in your host machine.";
    case WSAETIMEDOUT:
        return "A connection attempt failed because the connected party did not properly respond after a "
               "period of time, or established connection failed because connected host has failed to respond.";
    case WSAEHOSTUNREACH:
        return "A socket operation was attempted to an unreachable host.";
    default:
        return nullptr;
    }
}

// The system's text, or "" with the lookup's own error in *failure.
std::string system_message(int code, DWORD* failure)
{
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        *failure = GetLastError();
        return {};
    }
    std::string text = wstring_to_utf8(std::wstring_view(buffer, length));
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

std::string socket_message_text(int code)
{
    DWORD failure = 0;
    std::string text = system_message(code, &failure);
    if (!text.empty())
        return text;
    if (const char* known = fallback_text(code))
        return known;
    char missing[64];
    std::snprintf(missing, sizeof missing, "unable to find message text [0x%08lX]",
                  static_cast<unsigned long>(failure));
    return missing;
}

std::string socket_error_text(int code)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[0x%08lX] ", static_cast<unsigned long>(code));
    return prefix + socket_message_text(code);
}

std::string last_socket_error_text()
{
    return socket_error_text(WSAGetLastError());
}
