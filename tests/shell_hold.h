// The exit codes of shell_hold, the program that holds the shell's thread
// for a test (tests/shell_hold.cpp).
#pragma once

#include <windows.h>

constexpr DWORD ShellHoldReleased = 0;     // the test let it go
constexpr DWORD ShellHoldNotHeld = 1;      // wrong arguments, or the thread could not be held
constexpr DWORD ShellHoldAlreadyHeld = 2;  // the thread was suspended already, and is left as it was
constexpr DWORD ShellHoldExpired = 3;      // the hold's bound passed first
constexpr DWORD ShellHoldTestEnded = 4;    // the test program ended first
