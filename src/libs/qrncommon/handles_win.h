#pragma once
// One owner type for every Windows handle kind. Each kind is a traits struct
// that names its type, its "no handle" value and how it is closed; the
// owner itself is written once. Windows only.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <type_traits>
#include <utility>

template <typename Traits>
class unique_any {
public:
    using type = typename Traits::type;

    unique_any() = default;
    explicit unique_any(type value) : value_(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_any() { reset(); }

    type get() const { return value_; }
    bool valid() const { return value_ != Traits::invalid(); }
    explicit operator bool() const { return valid(); }
    // For kinds that are pointers (address lists, COM interfaces, heap blocks).
    type operator->() const
        requires std::is_pointer_v<type>
    {
        return value_;
    }

    type release()
    {
        type value = value_;
        value_ = Traits::invalid();
        return value;
    }

    // Closing must not hide the error of the call that failed before it.
    void reset(type value = Traits::invalid())
    {
        if (value_ != Traits::invalid()) {
            const DWORD saved = GetLastError();
            Traits::close(value_);
            SetLastError(saved);
        }
        value_ = value;
    }

    // For the "out" parameter of a function that creates the handle.
    type* put()
    {
        reset();
        return &value_;
    }

private:
    type value_ = Traits::invalid();
};

// A kind whose "no handle" value is zero (NULL).
template <typename T, auto Close>
struct null_is_invalid {
    using type = T;
    static T invalid() { return T{}; }
    static void close(T value) { Close(value); }
};

// A kind whose "no handle" value is INVALID_HANDLE_VALUE, which is not a
// constant expression and so needs a function.
template <auto Close>
struct invalid_handle_value_is_invalid {
    using type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE value) { Close(value); }
};

struct socket_traits {
    using type = SOCKET;
    static SOCKET invalid() { return INVALID_SOCKET; }
    static void close(SOCKET s) { closesocket(s); }
};

namespace handle_close {
inline void local_free(void* memory) { LocalFree(memory); }
inline void heap_free(void* memory) { HeapFree(GetProcessHeap(), 0, memory); }
inline void addrinfo_free(ADDRINFOW* list) { FreeAddrInfoW(list); }
inline void find_close(HANDLE find) { FindClose(find); }
inline void free_library(HMODULE module) { FreeLibrary(module); }
// Waits until a callback that is running has returned, so that what the
// callback uses may be freed right after.
inline void unregister_wait(HANDLE wait) { UnregisterWaitEx(wait, INVALID_HANDLE_VALUE); }
}  // namespace handle_close

using unique_handle = unique_any<null_is_invalid<HANDLE, &::CloseHandle>>;
using unique_file = unique_any<invalid_handle_value_is_invalid<&::CloseHandle>>;
using unique_find = unique_any<invalid_handle_value_is_invalid<&handle_close::find_close>>;
using unique_hkey = unique_any<null_is_invalid<HKEY, &::RegCloseKey>>;
using unique_sc_handle = unique_any<null_is_invalid<SC_HANDLE, &::CloseServiceHandle>>;
using unique_module = unique_any<null_is_invalid<HMODULE, &handle_close::free_library>>;
using unique_event_source = unique_any<null_is_invalid<HANDLE, &::DeregisterEventSource>>;
using unique_registered_wait = unique_any<null_is_invalid<HANDLE, &handle_close::unregister_wait>>;
using unique_socket = unique_any<socket_traits>;
using unique_addrinfo = unique_any<null_is_invalid<ADDRINFOW*, &handle_close::addrinfo_free>>;
template <typename T>
using unique_local_ptr = unique_any<null_is_invalid<T*, &handle_close::local_free>>;
template <typename T>
using unique_heap_ptr = unique_any<null_is_invalid<T*, &handle_close::heap_free>>;

// Owns one reference to a COM interface.
template <typename I>
struct com_traits {
    using type = I*;
    static I* invalid() { return nullptr; }
    static void close(I* p) { p->Release(); }
};
template <typename I>
using unique_com = unique_any<com_traits<I>>;
