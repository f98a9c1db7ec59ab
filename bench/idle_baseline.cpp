// The yardstick of the agent's idle memory: a program of the same toolchain
// and runtime that does nothing but sleep.
#include <windows.h>

int main()
{
    Sleep(INFINITE);
}
