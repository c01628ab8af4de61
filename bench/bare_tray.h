// What the bench's bare programs share: a hidden window, a tray icon with a
// system icon, the client started once, and (but for the one without a
// tick) a 10 s timer that walks a process snapshot and does nothing with the
// answer.
#pragma once

#include <windows.h>

// The hidden window, owned by owner when one is given. Null on failure.
HWND CreateBareWindow(HINSTANCE instance, const char* className, HWND owner);

// Shows the tray icon, starts the client and runs the message loop until the
// window is destroyed (closing it ends the program).
int RunBareTray(HWND window);
