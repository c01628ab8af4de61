// Running the installer again with administrator rights, which the system
// asks the user for.
#pragma once

#include <windows.h>

// Runs program with arguments through the "runas" verb, owned by window,
// and waits for it: its exit code, or failed when it was not started (the
// rights were refused).
DWORD RunElevated(HWND window, const wchar_t* program, const wchar_t* arguments, DWORD failed);
