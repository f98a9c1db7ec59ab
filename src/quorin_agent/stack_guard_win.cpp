// The stack canary of the program (and of the test stand-in DLLs) and the
// ends of the hardening checks.
// The compiler's support library would seed the canary through the CryptoAPI,
// whose provider brings user32 and the graphics libraries into the process at
// start: megabytes in a service that has no window. RtlGenRandom gives the
// same system random bytes without them. Linked into the program itself, so
// that the support library's own set-up is never pulled in.

#include <windows.h>
#include <ntsecapi.h>

namespace {

// What a failed check ends the process with: Windows' own code for it.
constexpr UINT STACK_BUFFER_OVERRUN = 0xC0000409;

[[noreturn]] void end_process()
{
    TerminateProcess(GetCurrentProcess(), STACK_BUFFER_OVERRUN);
    for (;;) {
    }
}

}  // namespace

extern "C" {

// Fixed until the start-up code below seeds it: functions that return before
// then check against this value.
void* __stack_chk_guard = reinterpret_cast<void*>(0x2f8e7a1d);

// Runs among the start-up constructors, between two of them, so no function
// with a canary is active across the change.
__attribute__((constructor, no_stack_protector)) void qrn_seed_stack_guard()
{
    void* seed = nullptr;
    if (RtlGenRandom(&seed, sizeof(seed)) && seed != nullptr)
        __stack_chk_guard = seed;
}

[[noreturn]] void __stack_chk_fail()
{
    end_process();
}

// A checked copy or format that would have overrun its buffer.
[[noreturn]] void __chk_fail()
{
    end_process();
}

}  // extern "C"
