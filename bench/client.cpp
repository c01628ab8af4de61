// The client the bench's programs start, in place of the real one: a
// program that waits for messages it never gets, as an idle client does,
// until it is ended. It ends by itself after three hours, so none is ever
// left over.
#include <windows.h>

namespace {
constexpr UINT LifetimeMs = 3 * 60 * 60 * 1000;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetTimer(nullptr, 0, LifetimeMs, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
        DispatchMessageA(&message);
    return 0;
}
