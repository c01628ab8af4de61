// The resources built into the program: its icons, picture, tray icon,
// version block and manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "app/embedded.h"
#include "app/window_scale.h"
#include "resources/resource_names.h"
#include "tests/support.h"

namespace {

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInResource;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved, type, count;
    GroupIconEntry entries[1];
};
#pragma pack(pop)

// The window's icons at each scale are drawn from an image of their own size,
// not one the system shrinks: 16 and 32 pixels at 100 %, and so on to 48 and
// 96 at 300 %.
TEST(Resources, IconGroupHoldsA32BitImageForEveryScaleWithAPngAt256) {
    HRSRC found = FindResourceA(nullptr, "DEFAULT_ICON", MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_TRUE(found);
    const auto* group = static_cast<const GroupIconHeader*>(LockResource(LoadResource(nullptr, found)));
    const int sizes[] = {256, 128, 96, 80, 64, 48, 40, 32, 24, 20, 16};
    ASSERT_EQ(group->count, std::size(sizes));
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const GroupIconEntry& entry = group->entries[i];
        EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
        EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sizes[i]);
        EXPECT_EQ(entry.bitCount, 32);
        HRSRC image = FindResourceA(nullptr, MAKEINTRESOURCEA(entry.id), MAKEINTRESOURCEA(3));
        ASSERT_TRUE(image);
        const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, image)));
        const bool png = std::string(reinterpret_cast<const char*>(bytes), 4) == "\x89PNG";
        EXPECT_EQ(png, sizes[i] == 256) << sizes[i];
        if (!png) {
            EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(bytes)->biBitCount, 32);
        }
    }
    for (UINT dpi : {96, 120, 144, 192, 240, 288})
        for (int size : {ScaleForDpi(16, dpi), ScaleForDpi(32, dpi)})
            EXPECT_NE(std::find(std::begin(sizes), std::end(sizes), size), std::end(sizes))
                << "no " << size << "-pixel image for " << dpi << " DPI";
}

TEST(Resources, PictureIsABaselineJpegOfThreeComponents) {
    const EmbeddedBytes picture = EmbeddedResource(PICTURE_RESOURCE);
    ASSERT_EQ(picture.size, 77468u);
    ASSERT_EQ(picture.data[0], 0xFF);
    ASSERT_EQ(picture.data[1], 0xD8);
    // Walk the segments to the frame header.
    size_t at = 2;
    while (at + 4 <= picture.size && picture.data[at] == 0xFF) {
        const uint8_t marker = picture.data[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            EXPECT_EQ(marker, 0xC0) << "not baseline";
            const uint8_t* frame = picture.data + at + 4;
            EXPECT_EQ(frame[1] << 8 | frame[2], 546);
            EXPECT_EQ(frame[3] << 8 | frame[4], 920);
            EXPECT_EQ(frame[5], 3);
            return;
        }
        at += 2 + (picture.data[at + 2] << 8 | picture.data[at + 3]);
    }
    FAIL() << "no frame header";
}

TEST(Resources, TrayIconIsOne72PixelImageLaidOutAsAnIconFile) {
    const EmbeddedBytes tray = EmbeddedResource(TRAY_ICON_RESOURCE);
    ASSERT_EQ(tray.size, 21662u);
    auto word = [&](size_t at) { return tray.data[at] | tray.data[at + 1] << 8; };
    auto dword = [&](size_t at) { return static_cast<uint32_t>(word(at) | word(at + 2) << 16); };
    EXPECT_EQ(word(0), 0);
    EXPECT_EQ(word(2), 1);
    EXPECT_EQ(word(4), 1);
    EXPECT_EQ(tray.data[6], 72);
    EXPECT_EQ(tray.data[7], 72);
    EXPECT_EQ(tray.data[8], 0);
    EXPECT_EQ(word(10), 1);
    EXPECT_EQ(word(12), 32);
    EXPECT_EQ(dword(14), 21640u);
    EXPECT_EQ(dword(18), 22u);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(tray.data + 22);
    EXPECT_EQ(header->biSize, 40u);
    EXPECT_EQ(header->biWidth, 72);
    EXPECT_EQ(header->biHeight, 144);
    EXPECT_EQ(header->biPlanes, 1);
    EXPECT_EQ(header->biBitCount, 32);
    EXPECT_EQ(header->biCompression, static_cast<DWORD>(BI_RGB));
}

// Read in UTF-16, as Explorer shows it, whatever the code page.
std::wstring VersionString(const std::vector<char>& block, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        return L"<missing>";
    return value;
}

TEST(Resources, VersionBlockNamesTheProductInChinese) {
    const std::string program = ProgramUnderTest();
    std::vector<char> block(GetFileVersionInfoSizeW(Wide(program).c_str(), nullptr));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(Wide(program).c_str(), 0, static_cast<DWORD>(block.size()), block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 0x04B0);

    EXPECT_EQ(VersionString(block, L"ProductName"), L"Kelvane");
    EXPECT_EQ(VersionString(block, L"FileDescription"), L"Kelvane后台服务");
    EXPECT_EQ(VersionString(block, L"FileVersion"), L"1.0.0.0");
    EXPECT_EQ(VersionString(block, L"ProductVersion"), L"1.0.0.0");
}

TEST(Resources, ManifestAsksForCommonControlsSixAndNoExecutionLevel) {
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_TRUE(found);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                               SizeofResource(nullptr, found));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
    EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
}

// Without these, Windows runs the program in its oldest compatibility
// context, and stretches its window at any scale but 100 %.
TEST(Resources, ManifestNamesWindows7To11AndAsksToBeDrawnPerMonitor) {
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_TRUE(found);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                               SizeofResource(nullptr, found));
    const struct {
        const char* windows;
        const char* id;
    } supported[] = {
        {"7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
        {"8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
        {"8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
        {"10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
    };
    for (const auto& os : supported)
        EXPECT_NE(manifest.find("<supportedOS Id=\"" + std::string(os.id) + "\"/>"), std::string::npos)
            << "Windows " << os.windows;
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
}

}  // namespace
