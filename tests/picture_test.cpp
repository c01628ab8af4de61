// The about box's picture: where it goes, how it is decoded, how it is drawn.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/embedded.h"
#include "app/jpeg_picture.h"
#include "app/picture_box.h"
#include "app/picture_fit.h"
#include "app/picture_resize.h"
#include "app/window_scale.h"
#include "resources/resource_names.h"
#include "tests/picture_reference.h"
#include "tests/support.h"

namespace {

struct FitCase {
    const char* what;
    int boxWidth, boxHeight, pictureWidth, pictureHeight;
    PictureRect expected;
};

const FitCase fitCases[] = {
    {"the program's picture in its box", 450, 270, 920, 546, {0, 1, 450, 267}},
    {"smaller than the box: centred, not enlarged", 450, 270, 100, 50, {175, 110, 100, 50}},
    {"odd margins truncate toward zero", 451, 270, 100, 51, {175, 109, 100, 51}},
    {"exactly the box", 450, 270, 450, 270, {0, 0, 450, 270}},
    {"taller than the box: fills the height", 450, 270, 200, 600, {180, 0, 90, 270}},
    {"wider only: fills the width", 450, 270, 900, 100, {0, 110, 450, 50}},
    {"larger both ways, height decides", 450, 270, 500, 540, {100, 0, 250, 270}},
    {"no width, taller than the box", 450, 4366, 0, 2098072, {225, 2183, 0, 0}},
    {"no height, wider than the box", 450, 270, 900, 0, {225, 135, 0, 0}},
    {"no width, fits", 450, 270, 0, 100, {225, 85, 0, 100}},
    // Where floating point truncates a side one short, on one processor or
    // the other: 628 * (450 / 628.0) is 449.99... with SSE.
    {"wider only, 628 wide: the width filled exactly", 450, 270, 628, 270, {0, 38, 450, 193}},
    {"wider only, 591 wide: the width filled exactly", 450, 270, 591, 10, {0, 131, 450, 7}},
    {"taller only, 535 high: the height filled exactly", 450, 270, 100, 535, {200, 0, 50, 270}},
    {"taller only, 22 by 396: the width is 22 * 270 / 396", 450, 270, 22, 396, {217, 0, 15, 270}},
    {"taller only, 21 by 378: the width is 21 * 270 / 378", 450, 270, 21, 378, {217, 0, 15, 270}},
    {"larger both ways, 451 by 990", 450, 270, 451, 990, {163, 0, 123, 270}},
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.what; }

class FitPictureTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitPictureTest, PlacesThePicture) {
    const FitCase& c = GetParam();
    const PictureRect got = FitPicture(c.boxWidth, c.boxHeight, c.pictureWidth, c.pictureHeight);
    EXPECT_EQ(got, c.expected) << c.what << ": got " << got.x << "," << got.y << " " << got.width
                               << "x" << got.height;
}

INSTANTIATE_TEST_SUITE_P(Cases, FitPictureTest, testing::ValuesIn(fitCases),
                         [](const testing::TestParamInfo<FitCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

std::vector<uint8_t> ProgramPicture() {
    const EmbeddedBytes picture = EmbeddedResource(PICTURE_RESOURCE);
    return {picture.data, picture.data + picture.size};
}

TEST(DecodeJpeg, DecodesTheProgramPictureInto24BitRows) {
    const std::vector<uint8_t> jpeg = ProgramPicture();
    const std::optional<Picture> picture = DecodeJpeg(jpeg.data(), jpeg.size());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 920);
    EXPECT_EQ(picture->height, 546);
    EXPECT_EQ(picture->Stride(), 920u * 3);
    EXPECT_EQ(picture->bgr.size(), 920u * 3 * 546);
}

TEST(DecodeJpeg, RefusesDamagedPictures) {
    const std::vector<uint8_t> whole = ProgramPicture();
    std::vector<uint8_t> badHeader = whole;
    badHeader[1] = 0x00;  // no start-of-image marker
    struct Damage {
        const char* what;
        std::vector<uint8_t> bytes;
    } const damaged[] = {
        {"nothing at all", {}},
        {"not a JPEG", badHeader},
        {"cut inside the header", {whole.begin(), whole.begin() + 300}},
        {"cut in the middle of the scan", {whole.begin(), whole.begin() + whole.size() / 2}},
        {"missing its end marker", {whole.begin(), whole.end() - 2}},
    };
    for (const Damage& d : damaged)
        EXPECT_FALSE(DecodeJpeg(d.bytes.data(), d.bytes.size())) << d.what;
}

// A progressive picture claiming 62981 x 65496 pixels, found by fuzzing: it
// must be refused from its header, before gigabytes are allocated for it.
TEST(DecodeJpeg, RefusesAHugePictureBeforeAllocatingIt) {
    const char hex[] =
        "ffd80000ffdb0043000302020202020302020203030303840604040404040806060506ff080a0a0908"
        "09090a0c090809090a0cee101010101010101010101010101010101010101010ffc2001108ffd8f605"
        "03011100021101031101ff00000000000000040900c1f0ffda0008010100013f10a067ffd9";
    std::vector<uint8_t> jpeg;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        jpeg.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(DecodeJpeg(jpeg.data(), jpeg.size()));
    EXPECT_LT(GetTickCount64() - start, Scaled(1000));
}

TEST(ResizePicture, BlendsTheNearestPixelsWhoseCentresAreMappedOntoTheNew) {
    // Black and white, doubled: the outer pixels keep their colours, the inner
    // ones lie a quarter of the way from one to the other.
    Picture row{2, 1, {0, 0, 0, 255, 255, 255, 0, 0}};
    const Picture wide = ResizePicture(row, 4, 1);
    ASSERT_EQ(wide.width, 4);
    ASSERT_EQ(wide.bgr.size(), wide.Stride());
    const int expected[] = {0, 64, 191, 255};
    for (int x = 0; x < 4; ++x)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(wide.bgr[3 * x + channel], expected[x]) << "pixel " << x << ", channel " << channel;

    // The same down a column, whose rows are padded to 4 bytes.
    Picture column{1, 2, {10, 20, 30, 0, 210, 220, 230, 0}};
    const Picture tall = ResizePicture(column, 1, 4);
    ASSERT_EQ(tall.height, 4);
    EXPECT_EQ(tall.bgr[tall.Stride() * 1], 60);
    EXPECT_EQ(tall.bgr[tall.Stride() * 2 + 2], 180);

    EXPECT_EQ(ResizePicture(row, 2, 1).bgr, row.bgr) << "the same size changes nothing";
    EXPECT_EQ(ResizePicture(row, 0, 5).width, 0);
}

// The program's box: 450 x 270 at (-3, -1) in MainWindow's client area.
constexpr RECT boxBounds{-3, -1, 447, 269};

// A picture box in a hidden parent, drawn off the screen.
class PictureBoxTest : public testing::Test {
protected:
    HWND Create(const std::vector<uint8_t>& jpeg) {
        parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 450, 270, nullptr, nullptr,
                                 nullptr, nullptr);
        return CreatePictureBox(parent, boxBounds, jpeg.data(), jpeg.size());
    }
    void Draw(HWND box) {
        SendMessageA(box, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
    }
    void TearDown() override { DestroyWindow(parent); }

    HWND parent = nullptr;
    Canvas canvas{450, 270};
};

TEST_F(PictureBoxTest, DrawsThePictureAcrossTheWidthWithBackgroundAboveAndBelow) {
    HWND box = Create(ProgramPicture());
    ASSERT_TRUE(box);
    Draw(box);

    const COLORREF background = GetSysColor(COLOR_BTNFACE);
    EXPECT_TRUE(canvas.RowIs(0, background));
    EXPECT_TRUE(canvas.RowIs(268, background));
    EXPECT_TRUE(canvas.RowIs(269, background));
    for (int y : {1, 134, 267}) {
        EXPECT_NE(canvas.Pixel(0, y), background) << "row " << y;
        EXPECT_NE(canvas.Pixel(449, y), background) << "row " << y;
    }
    EXPECT_NE(canvas.Pixel(10, 10), canvas.Pixel(440, 260)) << "the picture is not one colour";
}

// At every scale the picture takes the share of the box it takes at 100 %:
// the whole width, a line of background above and two below, scaled. Above
// 204 % that is larger than its own pixels.
TEST(DrawPicture, TakesTheSameShareOfTheBoxAtEveryScale) {
    const std::vector<uint8_t> jpeg = ProgramPicture();
    const std::optional<Picture> picture = DecodeJpeg(jpeg.data(), jpeg.size());
    ASSERT_TRUE(picture);
    for (UINT dpi : {96, 120, 144, 192, 240, 288}) {
        const RECT box = ScaleForDpi(RECT{0, 0, 450, 270}, dpi), expected = ScaleForDpi(RECT{0, 1, 450, 268}, dpi);
        Canvas canvas(box.right, box.bottom);
        DrawPicture(canvas.dc(), box, &*picture, dpi);
        const RECT drawn = canvas.Drawn(box, GetSysColor(COLOR_BTNFACE));
        EXPECT_TRUE(std::abs(drawn.left - expected.left) <= 1 && std::abs(drawn.top - expected.top) <= 1 &&
                    std::abs(drawn.right - expected.right) <= 1 && std::abs(drawn.bottom - expected.bottom) <= 1)
            << "at " << dpi << " DPI the picture covers " << drawn.left << "," << drawn.top << " to " << drawn.right
            << "," << drawn.bottom << " of the " << box.right << " x " << box.bottom << " box, not "
            << expected.left << "," << expected.top << " to " << expected.right << "," << expected.bottom;
    }
}

// A small picture of sharp detail: a checkerboard, with the green and red
// growing across and down. No enlargement of it at one size passes for one at
// another.
Picture Checkerboard(int width, int height) {
    Picture picture{width, height, {}};
    picture.bgr.resize(picture.Stride() * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &picture.bgr[picture.Stride() * y + 3 * size_t(x)];
            pixel[0] = (x + y) % 2 ? 230 : 20;
            pixel[1] = static_cast<uint8_t>(30 * x);
            pixel[2] = static_cast<uint8_t>(40 * y);
        }
    return picture;
}

// The picture box keeps its enlargement, made at the first drawing larger
// than the picture's own pixels, and draws from it while the size holds; a
// box of another size or scale has it made anew.
TEST(DrawPicture, DrawsItsKeptEnlargementWhileTheSizeHoldsAndMakesANewOneWhenItChanges) {
    const Picture picture = Checkerboard(8, 6);
    Picture kept;
    const struct {
        const char* what;
        int width, height;
        UINT dpi;
        int keptWidth, keptHeight;  // the enlargement kept afterwards
    } steps[] = {
        {"at 300 %", 24, 18, 288, 24, 18},
        {"at 200 %", 16, 12, 192, 16, 12},
        {"at 250 %", 20, 15, 240, 20, 15},
        {"at 300 % in a box as wide as high", 18, 18, 288, 18, 13},
        {"at 100 %, its own pixels: the kept one stays", 8, 6, 96, 18, 13},
        {"at 300 % again", 24, 18, 288, 24, 18},
    };
    for (const auto& step : steps) {
        Canvas drawn(step.width, step.height), expected(step.width, step.height);
        const RECT box{0, 0, step.width, step.height};
        DrawPicture(drawn.dc(), box, &picture, step.dpi, &kept);
        DrawReferenceBox(expected, step.width, step.height, picture, step.dpi);
        EXPECT_LT(drawn.MeanDifference(expected, box), 1.0) << step.what;
        EXPECT_TRUE(kept.width == step.keptWidth && kept.height == step.keptHeight)
            << step.what << ": kept " << kept.width << " x " << kept.height;
    }

    // The kept one is what a drawing of its size shows: one of a single
    // colour, kept, is drawn as it is.
    std::fill(kept.bgr.begin(), kept.bgr.end(), uint8_t{0x55});
    Canvas drawn(24, 18);
    DrawPicture(drawn.dc(), {0, 0, 24, 18}, &picture, 288, &kept);
    for (const POINT at : {POINT{0, 0}, POINT{12, 9}, POINT{23, 17}})
        EXPECT_EQ(drawn.Pixel(at.x, at.y), RGB(0x55, 0x55, 0x55)) << "at " << at.x << "," << at.y;
}

TEST_F(PictureBoxTest, DamagedPictureLeavesTheBackground) {
    std::vector<uint8_t> jpeg = ProgramPicture();
    jpeg.resize(jpeg.size() / 2);
    HWND box = Create(jpeg);
    ASSERT_TRUE(box);
    Draw(box);
    for (int y = 0; y < 270; ++y) ASSERT_TRUE(canvas.RowIs(y, GetSysColor(COLOR_BTNFACE))) << y;
}

// Every repaint makes a 1.5 MB bitmap from the kept pixels. One that were not
// given back would show as GDI objects on Windows and as committed memory under
// wine, whose bitmaps live in the process (wine counts no GDI objects).
TEST_F(PictureBoxTest, RepaintsGiveBackTheirBitmaps) {
    HWND box = Create(ProgramPicture());
    ASSERT_TRUE(box);
    auto repaint = [&] { Draw(box); };
    repaint();
    const DWORD gdiBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    const size_t bytesBefore = CommittedBytes();
    for (int i = 0; i < 40; ++i) repaint();
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdiBefore);
    EXPECT_LT(CommittedBytes(), bytesBefore + 30u * 1024 * 1024) << "40 leaked bitmaps are 60 MB";
}

}  // namespace
