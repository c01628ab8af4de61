// The bare program Kelvane is measured against: a hidden window, a tray icon
// with a system icon, the client started once, and a 10 s timer that walks a
// process snapshot and does nothing with the answer. It is built three times
// (bench/CMakeLists.txt): with Kelvane's snapshot, with one of processes
// only, and without the timer.
#include "bench/bare_tray.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    HWND window = CreateBareWindow(instance, "KelvaneBenchBaseline", nullptr);
    return window ? RunBareTray(window) : 1;
}
