// The floor under Kelvane's start-up: the bare program plus what Kelvane
// must do before it launches the client. OLE is initialised, the about
// box's picture is decoded from the executable's resources by the same
// libjpeg-turbo code, the screen's DPI is read as Kelvane reads it to size
// its window, and the tray window is owned by a hidden tool window and
// carries big and small icons, at that DPI, loaded from the same icon group.
#include <ole2.h>

#include "app/embedded.h"
#include "app/jpeg_picture.h"
#include "app/window_scale.h"
#include "bench/bare_tray.h"
#include "resources/resource_names.h"
#include "services/owners.h"
#include "services/window.h"

namespace {

constexpr char OwnerClassName[] = "KelvaneBenchFloorOwner";
constexpr char WindowClassName[] = "KelvaneBenchFloor";

UniqueIcon LoadProgramIcon(HINSTANCE instance, int size) {
    return UniqueIcon(static_cast<HICON>(
        LoadImageA(instance, DEFAULT_ICON_NAME, IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

HWND CreateHiddenOwner(HINSTANCE instance) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = OwnerClassName;
    RegisterClassA(&windowClass);
    return CreateWindowExA(WS_EX_TOOLWINDOW, OwnerClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                           instance, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    OleInitialize(nullptr);
    // Kept, as Kelvane keeps it, while the program runs.
    const EmbeddedBytes jpeg = EmbeddedResource(PICTURE_RESOURCE);
    const std::optional<Picture> picture = DecodeJpeg(jpeg.data, jpeg.size);
    if (!picture) return 1;

    HWND owner = CreateHiddenOwner(instance);
    HWND window = owner ? CreateBareWindow(instance, WindowClassName, owner) : nullptr;
    if (!window) return 1;
    const UINT dpi = SystemDpi();
    const UniqueIcon bigIcon = LoadProgramIcon(instance, ScaleForDpi(32, dpi));
    const UniqueIcon smallIcon = LoadProgramIcon(instance, ScaleForDpi(16, dpi));
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon.get()));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon.get()));

    const int exitCode = RunBareTray(window);
    DestroyWindow(owner);
    OleUninitialize();
    return exitCode;
}
