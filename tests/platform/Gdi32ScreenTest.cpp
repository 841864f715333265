// gdi32's screen: display device contexts and their device caps, the DPI of monitors, the display
// switch rule, and window contexts drawing into the client image that each release shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <SDL.h>

#include "platform/Gdi32.h"
#include "platform/Modules.h"
#include "platform/User32.h"

using namespace platform;
namespace test = platform::gdi32test;

namespace {

TEST(Gdi32ScreenTest, DisplayContextsAnswerTheirDisplaysCaps) {
    // The display is named in the second argument with a null driver, and both spellings must give
    // the same answers.
    for (const char16_t* name : {u"\\\\.\\DISPLAY1", u"DISPLAY"}) {
        HDC dc = gdi32::CreateDCW(nullptr, name, nullptr, nullptr);
        ASSERT_NE(dc, nullptr);
        struct Cap {
            int index, value;
        };
        // Indexes 8 and 118 agree on 1024, and 10 and 117 on 768. This is also the size that the
        // display switch test below accepts.
        for (Cap c : {Cap{8, 1024}, Cap{10, 768}, Cap{12, 32}, Cap{14, 1}, Cap{116, 60},
                      Cap{117, 768}, Cap{118, 1024}}) {
            EXPECT_EQ(gdi32::GetDeviceCaps(dc, c.index), c.value) << c.index;
        }
        EXPECT_TRUE(gdi32::DeleteDC(dc));
        EXPECT_FALSE(gdi32::DeleteDC(dc));
    }
    EXPECT_EQ(gdi32::CreateDCW(u"WINSPOOL", u"Printer", nullptr, nullptr), nullptr);
    // Window contexts are not ended by DeleteDC.
    HDC screen = user32::GetDC(nullptr);
    // The refused delete must leave the context valid, which the successful ReleaseDC after it
    // proves.
    EXPECT_FALSE(gdi32::DeleteDC(screen));
    EXPECT_EQ(user32::ReleaseDC(nullptr, screen), 1);
}

TEST(Gdi32ScreenTest, EntriesByNameDpiAndTheDisplaySwitchRule) {
    HMODULE gdi = LoadLibraryA("gdi32.dll");
    ASSERT_NE(gdi, nullptr);
    EXPECT_NE(GetProcAddress(gdi, "CreateDCW"), nullptr);
    EXPECT_NE(GetProcAddress(gdi, "SetDIBitsToDevice"), nullptr);
    HMODULE shcore = LoadLibraryA("Shcore.dll");
    ASSERT_NE(shcore, nullptr);
    // GetProcAddress returns an untyped entry, so the cast has to spell out the exact signature
    // that is called through it.
    auto dpi = reinterpret_cast<HRESULT (*)(HMONITOR, int, UINT*, UINT*)>(
        GetProcAddress(shcore, "GetDpiForMonitor"));
    ASSERT_NE(dpi, nullptr);
    UINT x = 0, y = 0;
    EXPECT_EQ(dpi(reinterpret_cast<HMONITOR>(1), 0, &x, &y), S_OK);
    EXPECT_EQ(x, 96u);
    EXPECT_EQ(y, 96u);
    // A negative HRESULT is a failure: both output pointers are required, even when the caller
    // wants only one value.
    EXPECT_LT(dpi(reinterpret_cast<HMONITOR>(1), 0, nullptr, &y), 0);

    // Only the desktop's own mode is accepted.
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmBitsPerPel = 32;
    mode.dmPelsWidth = 1024;
    mode.dmPelsHeight = 768;
    EXPECT_EQ(user32::ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    mode.dmPelsWidth = 800;
    mode.dmPelsHeight = 600;
    EXPECT_EQ(user32::ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
    mode.dmPelsWidth = 1024;
    mode.dmPelsHeight = 768;
    // The size is back at 1024 x 768 here, so the depth alone causes the refusal.
    mode.dmBitsPerPel = 16;
    EXPECT_EQ(user32::ChangeDisplaySettingsA(&mode, 0), DISP_CHANGE_BADMODE);
    // A null mode asks for the default desktop mode again, which succeeds.
    EXPECT_EQ(user32::ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
}

TEST(Gdi32ScreenTest, WindowContextsDrawIntoTheClientImageThatEachReleaseShows) {
    test::InstallWindowScreen();
    test::CapturePresentedImages(true);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &user32::DefWindowProcW;
    wc.lpszClassName = u"Gdi32ScreenTest";
    ASSERT_NE(user32::RegisterClassExW(&wc), 0);
    HWND window = user32::CreateWindowExW(0, u"Gdi32ScreenTest", u"screen", WS_POPUP | WS_VISIBLE,
                                          0, 0, 64, 32, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // With null outputs the call only asks whether an image exists. Creating the window visible
    // has not shown one yet.
    EXPECT_FALSE(test::LastPresentedImage(window, nullptr, nullptr, nullptr));

    HDC dc = user32::GetDC(window);
    RECT all{0, 0, 64, 32};
    user32::FillRect(dc, &all, static_cast<HBRUSH>(gdi32::GetStockObject(WHITE_BRUSH)));
    // Covers rows and columns 4 to 7, so pixel (4, 4) turns black while (8, 8), just past the
    // exclusive corner, stays white.
    RECT part{4, 4, 8, 8};
    user32::FillRect(dc, &part, static_cast<HBRUSH>(gdi32::GetStockObject(BLACK_BRUSH)));
    // Drawing changes only the client image. The release is what shows it, so two fills count as
    // one present.
    EXPECT_EQ(test::PresentCount(window), 0);
    user32::ReleaseDC(window, dc);
    EXPECT_EQ(test::PresentCount(window), 1);
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(test::LastPresentedImage(window, &pixels, &w, &h));
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 32);
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(pixels[4 * 64 + 4] & 0xFFFFFF, 0u);
    EXPECT_EQ(pixels[8 * 64 + 8] & 0xFFFFFF, 0xFFFFFFu);

    // A 2 x 2 bit-field DIB, 1:1 and stretched to 4 x 4 with the nearest pixel.
    struct {
        // BITMAPINFO declares room for a single colour entry, but BI_BITFIELDS needs three masks
        // right after the header, hence this struct and the cast to BITMAPINFO below.
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = 2;
    // A negative height means the rows run top-down, so dib[0] is the top left pixel and dib[3]
    // the bottom right one.
    info.header.biHeight = -2;
    info.header.biPlanes = 1;
    info.header.biBitCount = 32;
    info.header.biCompression = BI_BITFIELDS;
    info.masks[0] = 0xFF0000;
    info.masks[1] = 0xFF00;
    info.masks[2] = 0xFF;
    const std::uint32_t dib[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
    dc = user32::GetDC(window);
    EXPECT_EQ(gdi32::SetDIBitsToDevice(dc, 10, 0, 2, 2, 0, 0, 0, 2, dib, bmi, DIB_RGB_COLORS), 2);
    // The result counts source rows, so it is 2 although 4 rows are written.
    EXPECT_EQ(gdi32::StretchDIBits(dc, 20, 0, 4, 4, 0, 0, 2, 2, dib, bmi, DIB_RGB_COLORS, SRCCOPY),
              2);
    user32::ReleaseDC(window, dc);
    ASSERT_TRUE(test::LastPresentedImage(window, &pixels, &w, &h));
    // Captures the vector by reference, so it reads the newer image after each later
    // LastPresentedImage call. The top byte is masked off because only the colour matters.
    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * 64 + x] & 0xFFFFFF; };
    EXPECT_EQ(at(10, 0), 0x112233u);
    EXPECT_EQ(at(11, 1), 0xAABBCCu);
    EXPECT_EQ(at(20, 0), 0x112233u);
    // Nearest pixel: column 21 maps to (21 - 20) * 2 / 4 = 0 and column 22 to 1, so the colour
    // changes between them. Column 24 is past the stretched image and keeps the white of the
    // earlier fill.
    EXPECT_EQ(at(21, 1), 0x112233u);
    EXPECT_EQ(at(22, 1), 0x445566u);
    EXPECT_EQ(at(23, 3), 0xAABBCCu);
    EXPECT_EQ(at(24, 0), 0xFFFFFFu);
    // Both DIB calls went through one context, so they add one present to the first.
    EXPECT_EQ(test::PresentCount(window), 2);
    // A context released without drawing shows the same image again.
    user32::ReleaseDC(window, user32::GetDC(window));
    EXPECT_EQ(test::PresentCount(window), 3);
    ASSERT_TRUE(test::LastPresentedImage(window, &pixels, &w, &h));
    EXPECT_EQ(at(10, 0), 0x112233u);
    EXPECT_EQ(at(24, 0), 0xFFFFFFu);

    EXPECT_TRUE(user32::DestroyWindow(window));
    EXPECT_FALSE(test::LastPresentedImage(window, nullptr, nullptr, nullptr));
    // The window has to be destroyed first, since a class with live windows cannot be
    // unregistered.
    user32::UnregisterClassW(u"Gdi32ScreenTest", nullptr);
    test::CapturePresentedImages(false);
}

// A frame identical to the one on the display is not copied to it again; a frame that changes
// one pixel copies that pixel's row (two rows of a window scaled 2 x); an exposed window is
// copied whole even when nothing was drawn.
TEST(Gdi32ScreenTest, OnlyChangedRowsReachTheDisplayAndAnExposeCopiesTheWhole) {
    test::InstallWindowScreen();
    test::CapturePresentedImages(true);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &user32::DefWindowProcW;
    wc.lpszClassName = u"Gdi32ScreenSkipTest";
    ASSERT_NE(user32::RegisterClassExW(&wc), 0);

    constexpr int kW = 64, kH = 32;
    std::vector<std::uint32_t> frame(kW * kH);
    // The multiplication spreads the index over the colour bits so that neighbours differ and a
    // misplaced row or column shows up. Index 1 gives 2654435761 >> 8 = 0x9E3779, stored as
    // 0xFF9E3779. The top byte is always 0xFF.
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = kW;
    // Top-down again, so row 7 of the frame is also the eighth row from the top of the window,
    // which the row checks below rely on.
    info.header.biHeight = -kH;
    info.header.biPlanes = 1;
    info.header.biBitCount = 32;
    info.header.biCompression = BI_BITFIELDS;
    info.masks[0] = 0xFF0000;
    info.masks[1] = 0xFF00;
    info.masks[2] = 0xFF;
    auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);

    struct Case {
        const char* name;
        int scale;  // 1: SetDIBitsToDevice 1:1; 2: StretchDIBits to double size
    };
    // Each pass creates its own window, so the present and upload counts start from zero again.
    for (Case c : {Case{"1:1", 1}, Case{"2x", 2}}) {
        SCOPED_TRACE(c.name);
        const int width = kW * c.scale, height = kH * c.scale;
        HWND window =
            user32::CreateWindowExW(0, u"Gdi32ScreenSkipTest", u"skip", WS_POPUP | WS_VISIBLE, 0, 0,
                                    width, height, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Draws the whole frame and releases the context, which triggers the show. It reads the
        // frame by reference, so pixel edits between calls are picked up.
        auto present = [&] {
            HDC dc = user32::GetDC(window);
            if (c.scale == 1) {
                gdi32::SetDIBitsToDevice(dc, 0, 0, kW, kH, 0, 0, 0, kH, frame.data(), bmi,
                                         DIB_RGB_COLORS);
            } else {
                gdi32::StretchDIBits(dc, 0, 0, width, height, 0, 0, kW, kH, frame.data(), bmi,
                                     DIB_RGB_COLORS, SRCCOPY);
            }
            user32::ReleaseDC(window, dc);
        };
        present();
        ASSERT_EQ(test::UploadCount(window), 1) << "the window's first frame is shown";
        EXPECT_EQ(test::LastUploadRows(window).first, 0);
        // The end row is exclusive: a full copy runs from 0 to the window's height.
        EXPECT_EQ(test::LastUploadRows(window).end, height);

        present();
        present();
        // Every release counts as a present, even when no row is copied. Uploads count only the
        // real copies, so the two numbers part here.
        EXPECT_EQ(test::PresentCount(window), 3);
        EXPECT_EQ(test::UploadCount(window), 1) << "an unchanged frame is not copied again";

        // One pixel, in the frame's alpha byte only: not a colour the display shows.
        frame[7 * kW + 5] ^= 0x01000000u;
        // The top byte went from 0xFF to 0xFE, so the comparison has to ignore it or this would
        // count as a change.
        present();
        EXPECT_EQ(test::UploadCount(window), 1);

        // Flips the lowest blue bit at row 7, column 5: the smallest change of colour must still
        // be noticed.
        frame[7 * kW + 5] ^= 0x00000001u;
        present();
        ASSERT_EQ(test::UploadCount(window), 2);
        // At scale 2, source row 7 fills window rows 14 and 15, so the range is 14 to 16.
        EXPECT_EQ(test::LastUploadRows(window).first, 7 * c.scale);
        EXPECT_EQ(test::LastUploadRows(window).end, 8 * c.scale);
        std::vector<std::uint32_t> shown;
        int w = 0, h = 0;
        ASSERT_TRUE(test::LastPresentedImage(window, &shown, &w, &h));
        ASSERT_EQ(w, width);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Checks the whole image, so a partial copy that disturbed other rows would fail.
                // Dividing by the scale finds the source pixel: at 2x, (11, 15) comes from (5, 7),
                // the changed one. The shown pixels have a zero top byte, so the frame's is masked
                // off.
                ASSERT_EQ(
                    shown[static_cast<std::size_t>(y) * width + x],
                    frame[static_cast<std::size_t>(y / c.scale) * kW + x / c.scale] & 0xFFFFFFu)
                    << x << "," << y;
            }
        }
        present();
        EXPECT_EQ(test::UploadCount(window), 2);

        // Uncovered: the next show copies every row though nothing changed.
        platform::user32test::InjectWindowEvent(window, SDL_WINDOWEVENT_EXPOSED);
        // The repaint happens while messages are dispatched, so the queue is drained before
        // counting. The class uses DefWindowProcW and draws nothing itself, so the copied rows
        // come from the image already held.
        MSG msg;
        while (user32::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) user32::DispatchMessageW(&msg);
        ASSERT_EQ(test::UploadCount(window), 3) << "the expose's paint shows the image";
        EXPECT_EQ(test::LastUploadRows(window).first, 0);
        EXPECT_EQ(test::LastUploadRows(window).end, height);
        // The expose forces one full copy only. After it, an equal frame is skipped as before.
        present();
        EXPECT_EQ(test::UploadCount(window), 3);

        // A fill is not compared: its rows are copied.
        HDC dc = user32::GetDC(window);
        // Given in window pixels, so the expected rows 3 and 4 are not multiplied by the scale.
        // The band is only 4 columns wide, but uploads are tracked by row.
        RECT band{0, 3, 4, 5};
        user32::FillRect(dc, &band, static_cast<HBRUSH>(gdi32::GetStockObject(BLACK_BRUSH)));
        user32::ReleaseDC(window, dc);
        ASSERT_EQ(test::UploadCount(window), 4);
        EXPECT_EQ(test::LastUploadRows(window).first, 3);
        EXPECT_EQ(test::LastUploadRows(window).end, 5);
        EXPECT_TRUE(user32::DestroyWindow(window));
    }
    user32::UnregisterClassW(u"Gdi32ScreenSkipTest", nullptr);
    test::CapturePresentedImages(false);
}

}  // namespace
