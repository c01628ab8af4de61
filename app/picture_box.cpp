#include "app/picture_box.h"

#include <memory>

#include "app/picture_fit.h"
#include "app/picture_resize.h"
#include "app/window_scale.h"
#include "services/owners.h"
#include "services/window.h"

namespace {

constexpr char PictureBoxClassName[] = "KelvanePictureBox";

struct JpegBytes {
    const uint8_t* data;
    size_t size;
};

// What the box keeps: the decoded picture, and the last enlargement of it,
// made again only when the box's size or scale changes.
struct BoxPicture {
    Picture decoded;
    Picture enlarged;
};

BoxPicture* PictureOf(HWND box) {
    return reinterpret_cast<BoxPicture*>(GetWindowLongPtrA(box, GWLP_USERDATA));
}

int DisplayBitsPerPixel() {
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    return EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode) ? mode.dmBitsPerPel : 0;
}

BITMAPINFO DibHeader(const Picture& picture) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

void OnCreate(HWND box, const CREATESTRUCTA& create) {
    const auto* jpeg = static_cast<const JpegBytes*>(create.lpCreateParams);
    if (std::optional<Picture> picture = DecodeJpeg(jpeg->data, jpeg->size))
        SetWindowLongPtrA(box, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(new BoxPicture{std::move(*picture), {}}));
}

// Draws the pixels into the rectangle: shrunk with the system's halftone,
// which averages them, where the display has the colours for it.
void StretchPicture(HDC dc, const RECT& to, const Picture& picture) {
    const BITMAPINFO header = DibHeader(picture);
    UniqueBitmap bitmap(CreateDIBitmap(dc, &header.bmiHeader, CBM_INIT, picture.bgr.data(), &header,
                                       DIB_RGB_COLORS));
    UniqueMemoryDC source(CreateCompatibleDC(dc));
    if (!bitmap || !source) return;
    ScopedSelect selected(source.get(), bitmap.get());
    const int previousMode = SetStretchBltMode(dc, DisplayBitsPerPixel() > 16 ? HALFTONE : COLORONCOLOR);
    SetBrushOrgEx(dc, 0, 0, nullptr);  // HALFTONE wants the origin reset after the mode
    StretchBlt(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, source.get(), 0, 0, picture.width,
               picture.height, SRCCOPY);
    SetStretchBltMode(dc, previousMode);
}

void Draw(HWND box, HDC dc) {
    RECT client;
    GetClientRect(box, &client);
    BoxPicture* picture = PictureOf(box);
    DrawPicture(dc, client, picture ? &picture->decoded : nullptr, WindowDpi(box),
                picture ? &picture->enlarged : nullptr);
}

void OnPaint(HWND box) {
    ScopedPaint paint(box);
    Draw(box, paint.dc());
}

void OnNcDestroy(HWND box) {
    std::unique_ptr<BoxPicture> picture(PictureOf(box));
    SetWindowLongPtrA(box, GWLP_USERDATA, 0);
}

LRESULT CALLBACK PictureBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: OnCreate(box, *reinterpret_cast<CREATESTRUCTA*>(lParam)); return 0;
    case WM_PAINT: OnPaint(box); return 0;
    case WM_PRINTCLIENT: Draw(box, reinterpret_cast<HDC>(wParam)); return 0;
    case WM_NCDESTROY: OnNcDestroy(box); break;
    }
    return DefWindowProcA(box, message, wParam, lParam);
}

}  // namespace

void DrawPicture(HDC dc, const RECT& client, const Picture* picture, UINT dpi, Picture* enlarged) {
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    {
        ScopedSelect brush(dc, GetSysColorBrush(COLOR_BTNFACE));
        PatBlt(dc, client.left, client.top, width, height, PATCOPY);
    }
    if (!picture) return;

    const PictureRect to = FitPicture(width, height, ScaleForDpi(picture->width, dpi),
                                      ScaleForDpi(picture->height, dpi));
    const RECT target{client.left + to.x, client.top + to.y, client.left + to.x + to.width,
                      client.top + to.y + to.height};
    if (to.width <= picture->width && to.height <= picture->height) {
        StretchPicture(dc, target, *picture);
        return;
    }
    // Larger than its own pixels, it is enlarged here: the system's stretch
    // would repeat them.
    Picture made;
    Picture& shown = enlarged ? *enlarged : made;
    if (shown.width != to.width || shown.height != to.height) shown = ResizePicture(*picture, to.width, to.height);
    StretchPicture(dc, target, shown);
}

HWND CreatePictureBox(HWND parent, RECT bounds, const uint8_t* jpeg, size_t jpegSize) {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PictureBoxProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = PictureBoxClassName;
    RegisterClassA(&windowClass);  // fails harmlessly once registered

    JpegBytes bytes{jpeg, jpegSize};
    return CreateWindowExA(0, PictureBoxClassName, "", WS_CHILD | WS_CLIPSIBLINGS, bounds.left,
                           bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                           parent, nullptr, instance, &bytes);
}
