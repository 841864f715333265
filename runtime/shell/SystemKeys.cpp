#include "runtime/shell/SystemKeys.h"
#include "runtime/presentation/Game_PictureList.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Source/Library/Main/DxBaseImage.h"
#include "Source/Library/Main/DxFont.h"
#include "Source/Library/Main/DxFontDraw.h"
#include "Source/Library/Main/DxGraphics.h"
#include "Source/Library/Main/DxGraphicsDraw.h"
#include "Source/Library/Main/DxGraphicsGraph.h"
#include "Source/Library/Main/DxGraphicsSoftImage.h"
#include "Source/Library/Main/DxHandle.h"
#include "Source/Library/Main/DxMemImg.h"
#include "Source/Library/Main/Windows/DxClock.h"
#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "platform/Kernel32.h"
#include "platform/User32.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/download/DownloadWorker.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/shell/DebugWindowDialog.h"
#include "runtime/shell/FrameCounters.h"
#include "runtime/shell/GraphicsReload.h"
#include "runtime/shell/StartUp.h"
#include "runtime/testplay/MapReload.h"
#include "runtime/testplay/PictureDetailList.h"
#include "runtime/testplay/ShownTextCopy.h"
#include "runtime/testplay/VariableViewer.h"

std::int32_t WindowsKeyState = 0;

namespace {

using ZiDaz::DX_BLEND_ALPHA;
using ZiDaz::DX_BLEND_NONE;

// Setting bytes of the game data that allow a key (1, the default, allows it).
// The Print Screen key's virtual-key code.
constexpr int kVirtualKeySnapshot = 0x2C;
constexpr std::size_t kAllowF4 = 22;
constexpr std::size_t kAllowF5 = 23;
constexpr std::size_t kAllowF8 = 24;
constexpr std::size_t kAllowF11 = 25;
constexpr std::size_t kAllowF12 = 26;
constexpr std::size_t kAllowScreenshot = 27;

constexpr int kWindowStyleNormal = 7;
constexpr int kWindowStyleFrameless = 2;
constexpr int kWindowIconResource = 100;
constexpr int kBackScreen = -2;
constexpr int kNoticeWaitMs = 16;
constexpr int kResetHistoryCauseF12 = 1;
// System variable 120: how the game last went back to the title (1 an F12 reset, 2 the event
// script's title command).
constexpr std::int32_t kResetHistoryVariable = 9000120;
// The title is rebuilt in its normal form on the next drawn frame.
constexpr std::int32_t kRebuildTitle = -10;

bool Allowed(std::size_t byte) {
    const auto& bytes = TheBasicData.settingBytes;
    return byte < bytes.size() && bytes[byte] != 0;
}

bool Pressed(FunctionKeyIndex key) {
    return TheInput.functionKeyPressed[key] != 0;
}
bool Held(FunctionKeyIndex key) {
    return TheInput.functionKeyHeld[key] != 0;
}

SystemKeyServices& Services();

template <typename F, typename... A>
void Call(F f, A... args) {
    if (f) f(args...);
}

void ShowCursorBySetting() {
    Call(Services().setMouseCursorVisible, TheSystemState.cursorVisible != 0 ? 1 : 0);
}

void MoveWindowTopOnScreen() {
    const SystemKeyServices& s = Services();
    int x = 0, y = 0;
    if (s.getWindowTopLeft && s.getWindowTopLeft(&x, &y) >= 0 && y < 0)
        Call(s.setWindowClientPosition, x, 0);
}

// Setting k + 0.001 first makes the window module lay the window out again even when the factor
// was already k.
void ApplyScale(int k) {
    const SystemKeyServices& s = Services();
    Call(s.selectWindowStyle, kWindowStyleNormal);
    Call(s.setWindowScale, k + 0.001, -1.0);
    Call(s.selectWindowStyle, kWindowStyleNormal);
    Call(s.setWindowScale, static_cast<double>(k), -1.0);
    Call(s.setWindowIcon, kWindowIconResource);
    MoveWindowTopOnScreen();
}

void ApplyUnitScale() {
    const SystemKeyServices& s = Services();
    Call(s.setWindowScale, 1.001, -1.0);
    Call(s.selectWindowStyle, kWindowStyleNormal);
    Call(s.setWindowScale, 1.0, -1.0);
    Call(s.setWindowIcon, kWindowIconResource);
}

void Maximise() {
    Call(Services().selectWindowStyle, kWindowStyleFrameless);
    Call(Services().sendSystemCommand, static_cast<std::uintptr_t>(SC_MAXIMIZE));
}

void Restore() {
    Call(Services().sendSystemCommand, static_cast<std::uintptr_t>(SC_RESTORE));
}

// F4: a window cycles x1, x2, ... while the next whole factor fits the screen, then a maximised
// frameless window, then x1 again; full screen only puts the scale back to 1.
void WindowSizeKey() {
    const SystemKeyServices& s = Services();
    if (GameIniSettings.WindowModeFlag == 1) {
        std::int32_t cx = 0, cy = 0;
        Call(s.fullScreenClientSize, &cx, &cy);
        const int n = static_cast<int>((s.getWindowScale ? s.getWindowScale() : 1.0) + 0.01);
        if (WindowMaximized == 1) {
            Restore();
            ApplyScale(1);
        } else if (cx >= ScreenWidth * (n + 1.01) && cy >= ScreenHeight * (n + 1.01)) {
            Restore();
            ApplyScale(n + 1);
        } else {
            Maximise();
        }
        ShowCursorBySetting();
    } else {
        Call(s.setWindowScale, 1.0, -1.0);
        MoveWindowTopOnScreen();
    }
    TheGameSystem.ClipMouseCursor(-1);
}

// F11: true full screen returns to a window; a window switches between x1 and maximised.
void FullScreenKey() {
    const SystemKeyServices& s = Services();
    if (GameIniSettings.WindowModeFlag <= 0) {
        Call(s.changeWindowMode, 1);
        Call(s.setDrawTarget, kBackScreen);
        Call(s.reloadGraphics);
        ShowCursorBySetting();
        Call(s.selectWindowStyle, kWindowStyleNormal);
        ApplyUnitScale();
    } else if (WindowMaximized == 1) {
        Restore();
        Call(s.selectWindowStyle, kWindowStyleNormal);
        ApplyUnitScale();
    } else {
        Maximise();
    }
    GameIniSettings.WindowModeFlag = 1;
}

// The rectangle over the game screen in whole multiples of the scale.
void FillScreen(unsigned colour) {
    const std::int32_t scale = std::max(1, WindowScale);
    Call(Services().paintRectangle, 0, 0, (ScreenWidth / scale) * scale,
         (ScreenHeight / scale) * scale, colour, 1);
}

unsigned Colour(int r, int g, int b) {
    const SystemKeyServices& s = Services();
    return s.composeColor ? s.composeColor(r, g, b) : static_cast<unsigned>(r << 16 | g << 8 | b);
}

void ReloadEditedData() {
    const SystemKeyServices& s = Services();
    Call(s.setBlendMode, DX_BLEND_ALPHA, 180);
    Call(s.setDefaultFontSize, 10);
    FillScreen(Colour(0, 0, 0));
    Call(s.setBlendMode, DX_BLEND_ALPHA, 255);
    static const struct {
        const char16_t* text;
        int y;
    } kLines[] = {
        {u"【注意】テストプレイ時はShiftを押しながらF11で全画面化になります（【非テストプレイ時】"
         u"ならF11だけで全画面化です！）",
         150},
        {u"・マップファイル", 168},
        {u"・タイルセット設定", 186},
        {u"・ユーザデータベース・システムデータベース", 204},
        {u"・コモンイベント", 222},
        {u"以上のファイルを最新版に更新しています。", 249},
        {u"※可変データベースは更新されませんのでご注意下さい。", 294},
    };
    const unsigned colour = Colour(200, 200, 255);
    for (const auto& line : kLines)
        Call(s.drawText, 50, line.y, std::string(TranslateMessageUtf8(line.text)), colour, 0u, -1);
    Call(s.flipScreen);
    Call(s.reloadEditedGameData);
    Call(s.setDefaultFontSize, TheSystemState.baseFontSize);
    TheGameSystem.sceneReloadRequested = 1;
    TheGameSystem.flipAfterReload = 1;
}

void ResetToTitle() {
    const SystemKeyServices& s = Services();
    TheVariables.SetValue(kResetHistoryVariable, kResetHistoryCauseF12);
    FillScreen(Colour(0, 0, 0));
    Call(s.flipScreen);
    Call(s.abortDownload);
    Call(s.clearGraphicCache);
    Call(s.resetFontCache);
    Call(s.clearPictures, true);
    Call(s.loadTextIcons);
    // A player who resets during a replay takes the game back: the replay ends with the reset,
    // and the new game reads the player's keys and records them afresh, rather than playing the
    // rest of the replay against a new title.
    ReplayPlaying = 0;
    ReplayStopRequested = 0;
    TheGameSystem.gameState = GameState::Restart;
    TheGameSystem.sceneReloadRequested = 1;
}

bool ScreenshotAsked() {
    const SystemKeyServices& s = Services();
    if (!(s.isMainWindowActive && s.isMainWindowActive() == 1)) return false;
    if (GameIniSettings.ScreenShotEnabled == 0 || !Allowed(kAllowScreenshot)) return false;
    if (TheInput.printKeyHeld) return true;
    return s.printScreenDown && s.printScreenDown() && TheInput.keyEnabled[dik::PrintScreen] == 1;
}

void UpdateGameInput();

void WaitAfterScreenshot() {
    const SystemKeyServices& s = Services();
    if (s.updateInput == UpdateGameInput && !WindowCanShowReports()) return;
    auto quit = [&] {
        if (s.pumpMessages && s.pumpMessages() != 0) {
            TheGameSystem.gameState = GameState::Quit;
            return true;
        }
        return false;
    };
    if (quit()) return;
    Call(s.updateInput);
    for (;;) {
        if (Held(kF12) || Held(kF11)) {
            HandleSystemKeys();
            return;
        }
        if (TheInput.gameButtonPressed[Decide] || TheInput.escapePressed ||
            TheInput.mousePressed[0] || TheInput.mousePressed[1])
            return;
        // Without an input update nobody could ever close the notice.
        if (!s.updateInput) return;
        Call(s.waitPumpingMessages, kNoticeWaitMs);
        if (quit()) return;
        s.updateInput();
    }
}

void TakeScreenshot() {
    const SystemKeyServices& s = Services();
    Call(s.setWindowCaption,
         std::string(TranslateMessageUtf8(u"スクリーンショット撮影中です、しばらくお待ち下さい")));
    int t[6] = {1970, 1, 1, 0, 0, 0};
    Call(s.localTime, t);
    const std::string fileName = ScreenshotFileName(t[0], t[1], t[2], t[3], t[4], t[5]);
    const bool saved = s.saveScreenPng && s.saveScreenPng(ScreenWidth, ScreenHeight, fileName);
    if (!saved) {
        // The game goes on; the player learns that no file was written, and is not then told
        // that one was taken. The report waits for its own close.
        ReportRuntimeError(false, TranslateMessageUtf8(u"スクリーンショットの保存に失敗しました."),
                           fileName, "");
        if (TheGameSystem.titleInfoMode == 0) TheGameSystem.titleInfoMode = kRebuildTitle;
        return;
    }

    const std::int32_t font = s.createFont ? s.createFont(12) : -1;
    const std::string lineA = TranslateMessageUtf8(u"スクリーンショットを撮影しました");
    const int widthA = s.measureText ? s.measureText(lineA, font) : 0;
    const int widthB = s.measureText ? s.measureText(fileName, font) : 0;
    const std::int32_t scale = std::max(1, WindowScale);
    const std::int32_t h = ScreenHeight / scale;
    Call(s.setBlendMode, DX_BLEND_ALPHA, 180);
    Call(s.paintRectangle, 0, static_cast<int>(h * 0.4 * scale), (ScreenWidth / scale) * scale,
         static_cast<int>(h * 0.6 * scale), Colour(0, 90, 0), 1);
    Call(s.setBlendMode, DX_BLEND_NONE, 255);
    const int d = TileSize == 16 && scale == 1 ? -10 : TileSize == 16 && scale == 2 ? -20 : 0;
    const int centre = ((ScreenWidth / scale) / 2) * scale;
    const unsigned white = Colour(255, 255, 255);
    Call(s.drawText, centre - widthA / 2, d + static_cast<int>(h / 2.1) * scale, lineA, white, 0u,
         font);
    Call(s.drawText, centre - widthB / 2, d + static_cast<int>(h / 1.9) * scale, fileName, white,
         0u, font);
    if (font != -1) Call(s.deleteFont, font);
    Call(s.flipScreen);
    // The caption keeps the in-progress text until the title is built again: on the next drawn
    // frame, unless the title shows the frame-rate information, which is rebuilt anyway.
    if (TheGameSystem.titleInfoMode == 0) TheGameSystem.titleInfoMode = kRebuildTitle;
    WaitAfterScreenshot();
}

// ---- Defaults ----

void FullScreenClientSize(std::int32_t* width, std::int32_t* height) {
    *width = platform::user32::GetSystemMetrics(SM_CXFULLSCREEN);
    *height = platform::user32::GetSystemMetrics(SM_CYFULLSCREEN);
}
double LibraryWindowScale() {
    double x = 1.0, y = 1.0;
    ZiDaz::GetWindowScaleFactors(&x, &y);
    return x;
}
void SendSystemCommand(std::uintptr_t command) {
    if (MainWindowHandle == nullptr) return;
    platform::user32::SendMessageW(static_cast<HWND>(MainWindowHandle), WM_SYSCOMMAND,
                                   static_cast<WPARAM>(command), 0);
}
int LibraryCaption(const std::string& text) {
    return ZiDaz::SetWindowCaption(text.c_str());
}
void LibraryFontSize(int size) {
    ZiDaz::SetDefaultFontSize(size);
}
unsigned LibraryColour(int r, int g, int b) {
    return ZiDaz::ComposeScreenColor(r, g, b);
}
constexpr std::int32_t kDefaultFontHandle = -2;
std::int32_t FontOrDefault(std::int32_t font) {
    return font == -1 ? kDefaultFontHandle : font;
}
// Texts are UTF-8 whatever the game's code page, so they reach the font as UTF-16.
int LibraryDrawText(int x, int y, const std::string& text, unsigned colour, unsigned edge,
                    std::int32_t font) {
    const std::u16string wide = ConvertUtf8ToWide(text.c_str());
    return ZiDaz::DrawTextWithFontWide(x, y, wide.c_str(), -1, colour, FontOrDefault(font), edge,
                                       0);
}
int LibraryMeasureText(const std::string& text, std::int32_t font) {
    const std::u16string wide = ConvertUtf8ToWide(text.c_str());
    return ZiDaz::MeasureTextWidthWide(wide.c_str(), 0, -1, FontOrDefault(font), 0);
}
std::int32_t LibraryCreateFont(int size) {
    ZiDaz::FontCreateParams params;
    ZiDaz::InitFontCreateParams(&params);
    return ZiDaz::MakeFontHandle(&params, nullptr, size, -1, -1, -1, -1, 0, -1, 0);
}
void LibraryDeleteFont(std::int32_t font) {
    ZiDaz::DeleteHandle(font);
}
void PlatformLocalTime(int fields[6]) {
    SYSTEMTIME t{};
    platform::kernel32::GetLocalTime(&t);
    const int values[6] = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    std::copy(values, values + 6, fields);
}
bool LibrarySaveScreenPng(std::int32_t width, std::int32_t height, const std::string& fileName) {
    const std::int32_t graph = ZiDaz::CreateDrawableGraph(width, height, 0);
    if (graph < 0) return false;
    bool ok = ZiDaz::CopyDrawTargetToGraph(0, 0, width, height, graph) == 0 &&
              ZiDaz::SaveGraphRectAsPng(graph, 0, 0, width, height, fileName.c_str(), 6) == 0;
    ZiDaz::DestroyGraph(graph);
    return ok;
}
int LibraryPump() {
    return ZiDaz::PumpMessages() != 0 ? 1 : 0;
}
void UpdateGameInput() {
    TheInput.Update();
}
void LibraryWait(int milliseconds) {
    ZiDaz::WaitPumpingMessages(milliseconds);
}
void ClearCache() {
    ClearGraphicCache();
}

SystemKeyServices DefaultServices() {
    SystemKeyServices s{};
    s.fullScreenClientSize = FullScreenClientSize;
    s.getWindowScale = LibraryWindowScale;
    s.setWindowScale = ZiDaz::SetWindowScaleFactors;
    s.selectWindowStyle = ZiDaz::SelectWindowStyle;
    s.sendSystemCommand = SendSystemCommand;
    s.getWindowTopLeft = ZiDaz::GetMainWindowTopLeft;
    s.setWindowClientPosition = ZiDaz::SetWindowClientPosition;
    s.setWindowIcon = ZiDaz::SetWindowIconResource;
    s.changeWindowMode = ZiDaz::ChangeWindowMode;
    s.setDrawTarget = ZiDaz::SetDrawTarget;
    s.setMouseCursorVisible = ZiDaz::SetMouseCursorVisible;
    s.isMainWindowActive = ZiDaz::IsMainWindowActive;
    s.setWindowCaption = LibraryCaption;
    s.printScreenDown = [] {
        return (platform::user32::GetAsyncKeyState(kVirtualKeySnapshot) & 0x8000) != 0;
    };
    s.reloadGraphics = ReloadGraphicsAfterReset;
    s.setBlendMode = ZiDaz::SelectBlendMode;
    s.setDefaultFontSize = LibraryFontSize;
    s.composeColor = LibraryColour;
    s.paintRectangle = ZiDaz::PaintRectangle;
    s.drawText = LibraryDrawText;
    s.measureText = LibraryMeasureText;
    s.createFont = LibraryCreateFont;
    s.deleteFont = LibraryDeleteFont;
    s.flipScreen = ZiDaz::FlipScreen;
    s.localTime = PlatformLocalTime;
    s.saveScreenPng = LibrarySaveScreenPng;
    s.pumpMessages = LibraryPump;
    s.updateInput = UpdateGameInput;
    s.waitPumpingMessages = LibraryWait;
    s.reloadEditedGameData = ReloadEditedGameData;
    s.abortDownload = AbortDownload;
    s.clearGraphicCache = ClearCache;
    s.clearPictures = [](bool emptyImageCache) { ThePictureList.Clear(emptyImageCache); };
    s.resetFontCache = ResetFontCache;
    s.loadTextIcons = LoadTextIcons;
    s.copyShownText = CopyShownTextToClipboard;
    s.showPictureList = ShowPictureList;
    s.createDebugWindow = [] { CreateDebugWindow(nullptr); };
    s.destroyDebugWindow = DestroyDebugWindow;
    s.showVariableViewer = ShowVariableViewer;
    return s;
}

SystemKeyServices& Services() {
    static SystemKeyServices services = DefaultServices();
    return services;
}

}  // namespace

SystemKeyServices& GetSystemKeyServices() {
    return Services();
}

void ResetSystemKeyServices() {
    Services() = DefaultServices();
}

std::string ScreenshotFileName(int year, int month, int day, int hour, int minute, int second) {
    char name[96];
    std::snprintf(name, sizeof name, "ScreenShot_%d_%02d%02d_%02d_%02d_%02d.png", year, month, day,
                  hour, minute, second);
    return name;
}

void HandleSystemKeys() {
    const SystemKeyServices& s = Services();
    // The keys are the player's, not the game's: what they open waits for the player, and a
    // key-input replay that plays goes on after it where it was.
    const PlayersOwnWait playersWait;
    // 1-2: the text copy and the debug window.
    if (GameIniSettings.SelectedTextToClipboardF2 == 1 && Pressed(kF2)) Call(s.copyShownText);
    if (TestPlay && Pressed(kF3)) {
        if (DebugWindowOpen == 0)
            Call(s.createDebugWindow);
        else
            Call(s.destroyDebugWindow);
    }
    // 3-5.
    if (Pressed(kF4) && Allowed(kAllowF4)) WindowSizeKey();
    if (Pressed(kF5) && Allowed(kAllowF5))
        SetFrameSkipLevel((TheSystemState.frameSkipLevel + 1) % 3);
    if (Pressed(kF8) && Allowed(kAllowF8)) {
        // A game title still waiting to be rebuilt is the game title: swapped as it stood, it
        // would become -1, a mode that shows nothing, and the press would be lost.
        const std::int32_t mode = TheGameSystem.titleInfoMode;
        TheGameSystem.titleInfoMode = ((mode == kRebuildTitle ? 0 : mode) + 1) % 2;
    }
    // 6-8: the picture list, the cursor lock, the variable viewer.
    if (TestPlay && Pressed(kF7)) Call(s.showPictureList);
    if (Pressed(kF9) && TheGameSystem.mouseConfineAllowed != 0) {
        TheGameSystem.ClipMouseCursor(1 - TheGameSystem.mouseConfine);
        TheGameSystem.titleInfoMode = kRebuildTitle;
    }
    if (TestPlay && Pressed(kF9)) Call(s.showVariableViewer, true);
    // 9-10: F11 is full screen, in test play only with Shift; alone it reloads the edited data.
    const bool shift = TheInput.PlayerHoldsShift();
    if (Pressed(kF11) && (TestPlay ? shift : Allowed(kAllowF11))) FullScreenKey();
    if (TestPlay && Pressed(kF11) && !shift) ReloadEditedData();
    // 11.
    if (Pressed(kF12) && GameIniSettings.F12ResetEnabled != 0 && Allowed(kAllowF12)) ResetToTitle();
    // 12: back in a full-screen game after the Windows key took the screen away.
    if (WindowsKeyState == 1 && s.isMainWindowActive && s.isMainWindowActive() == 1 &&
        GameIniSettings.WindowModeFlag == 0) {
        Call(s.setWindowScale, 1.0, -1.0);
        Call(s.reloadGraphics);
        ShowCursorBySetting();
        WindowsKeyState = 0;
    }
    if (TheInput.windowsKeyPressed) WindowsKeyState = 1;
    // 13.
    if (ScreenshotAsked()) TakeScreenshot();
}
