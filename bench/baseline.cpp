// The bare program Kelvane is measured against: a hidden window, a tray icon
// with a system icon, the client started once, and a 10 s timer that walks a
// process snapshot and does nothing with the answer.
#include "bench/bare_tray.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    HWND window = CreateBareWindow(instance, "KelvaneBenchBaseline", nullptr);
    return window ? RunBareTray(window) : 1;
}
