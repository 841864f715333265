/*
 * Answers reads and writes of the numbered system variables and system strings that scripts use.
 * InstallSystemVariables puts the four entry points into the variable store's links, and each of
 * them picks its case by number. Plain settings live in the system state the store is bound to, or
 * in the live one when it has none; other numbers reach global state such as the input, the sound
 * manager, the map and the ini settings. Window, clipboard, clock and download calls go through a
 * replaceable table of services, whose entries are tested for null before use.
 */
#include "runtime/script/SystemVariables.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Source/Library/Main/DxGraphics.h"
#include "Source/Library/Main/DxInput.h"
#include "Source/Library/Main/Windows/DxWinAPI.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/GameRandom.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/GameDataLanguage.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/download/DownloadWorker.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_Fog.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Panorama.h"
#include "runtime/world/Game_Player.h"

// Lasts as long as the process and belongs to no store: the free text, the reset history and what
// is known about clipboard permission are shared by all stores.
SystemVariableRunState SystemVariableRun;

namespace {

// ---- The defaults of the services: the game library and the platform ----

std::int64_t LibraryTime() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

double LibraryScaleFactor() {
    // Both factors start at 1.0, so a query that writes nothing reads as an unscaled window. Only
    // the horizontal factor is reported.
    double x = 1.0;
    double y = 1.0;
    ZiDaz::GetWindowScaleFactors(&x, &y);
    return x;
}

void LibrarySetScale(double x, double y) {
    ZiDaz::SetWindowScaleFactors(x, y);
}

void LibraryWindowStyle(std::int32_t style) {
    ZiDaz::SelectWindowStyle(style);
}

void LibraryWindowMode(std::int32_t windowed) {
    ZiDaz::ChangeWindowMode(windowed);
}

void LibraryDrawTarget(std::int32_t target) {
    ZiDaz::SetDrawTarget(target);
}

void LibrarySystemCommand(bool maximise) {
    ZiDaz::EnsureSystemApiTable();
    HWND window = ZiDaz::QueryMainWindow();
    // Without a window or the system call the request is dropped silently. The message is the one
    // the window's own system menu sends, so the window reacts as if the player had chosen the
    // entry there.
    if (window == nullptr || ZiDaz::SystemApi.SendMessageW == nullptr) return;
    ZiDaz::SystemApi.SendMessageW(window, WM_SYSCOMMAND, maximise ? SC_MAXIMIZE : SC_RESTORE, 0);
}

bool LibraryIsMaximised() {
    return WindowMaximized != 0;
}

void LibraryFullScreenClient(std::int32_t* width, std::int32_t* height) {
    ZiDaz::EnsureSystemApiTable();
    // Without the system call the game's own screen size stands in, which limits the scale in
    // SetWindowScalePercent to 100 percent.
    if (ZiDaz::SystemApi.GetSystemMetrics == nullptr) {
        *width = ScreenWidth;
        *height = ScreenHeight;
        return;
    }
    *width = ZiDaz::SystemApi.GetSystemMetrics(SM_CXFULLSCREEN);
    *height = ZiDaz::SystemApi.GetSystemMetrics(SM_CYFULLSCREEN);
}

void LibraryWindowTopLeft(std::int32_t* x, std::int32_t* y) {
    int left = 0;
    int top = 0;
    ZiDaz::GetMainWindowTopLeft(&left, &top);
    *x = left;
    *y = top;
}

void LibraryMoveWindow(std::int32_t x, std::int32_t y) {
    ZiDaz::EnsureSystemApiTable();
    HWND window = ZiDaz::QueryMainWindow();
    if (window == nullptr || ZiDaz::SystemApi.SetWindowPos == nullptr) return;
    // The zero width and height are ignored because of SWP_NOSIZE, and SWP_NOZORDER does the same
    // for the null window handle; only the position changes.
    ZiDaz::SystemApi.SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void LibraryMousePosition(std::int32_t x, std::int32_t y) {
    ZiDaz::SetMouseClientPosition(x, y);
}

void LibraryCursorVisible(std::int32_t visible) {
    ZiDaz::SetMouseCursorVisible(visible);
}

bool PlatformCopy(const std::string& text) {
    return CopyTextToClipboard(text);
}

std::string PlatformReadClipboard() {
    return ConvertWideToUtf8(ReadClipboardText().c_str());
}

bool PlatformAskYesNo(const char16_t* title, const char16_t* text) {
    ZiDaz::EnsureSystemApiTable();
    // When no message box can be shown the answer is no, so the clipboard stays closed to the
    // game. Note the order below: the system call takes the text before the title, the opposite of
    // this function.
    if (ZiDaz::SystemApi.MessageBoxW == nullptr) return false;
    return ZiDaz::SystemApi.MessageBoxW(ZiDaz::QueryMainWindow(), text, title, MB_YESNO) == IDYES;
}

bool RuntimeSetFontSlot(std::int32_t slot, const std::string& face) {
    return SetFontSlot(slot, face);
}

std::int32_t MessageRequestShown() {
    return TheGameSystem.messageText.empty() ? 0 : 1;
}

// The choice under the choice window's cursor, as the window publishes it (-1 when none).
std::int32_t ChoiceWindowCursor() {
    return TheGameSystem.selectedChoice;
}

SystemVariableServices LibraryServices() {
    // Entries not assigned below stay null, reloadGraphics among them. This is why the callers
    // test an entry before using it.
    SystemVariableServices s{};
    s.currentTime = &LibraryTime;
    s.isHardwareDrawing = &ZiDaz::IsHardwareDrawing;
    s.isMainWindowActive = &ZiDaz::IsMainWindowActive;
    s.windowScaleFactor = &LibraryScaleFactor;
    s.setWindowScaleFactors = &LibrarySetScale;
    s.selectWindowStyle = &LibraryWindowStyle;
    s.changeWindowMode = &LibraryWindowMode;
    s.setDrawTarget = &LibraryDrawTarget;
    s.restoreOrMaximiseWindow = &LibrarySystemCommand;
    s.isWindowMaximised = &LibraryIsMaximised;
    s.fullScreenClientSize = &LibraryFullScreenClient;
    s.windowTopLeft = &LibraryWindowTopLeft;
    s.moveWindow = &LibraryMoveWindow;
    s.setMouseClientPosition = &LibraryMousePosition;
    s.setMouseCursorVisible = &LibraryCursorVisible;
    s.copyToClipboard = &PlatformCopy;
    s.readClipboard = &PlatformReadClipboard;
    s.askYesNo = &PlatformAskYesNo;
    s.resetFontCache = &ResetFontCache;
    s.setFontSlot = &RuntimeSetFontSlot;
    s.abortDownload = &AbortDownload;
    s.downloadFigure = &DownloadFigure;
    s.messageShown = &MessageRequestShown;
    s.choiceCursor = &ChoiceWindowCursor;
    return s;
}

SystemVariableServices gServices = LibraryServices();

SystemVariableServices& Services() {
    return gServices;
}

// ---- Helpers ----

Game_SystemState& StateOf(Game_Variables& store) {
    // A store without a state of its own falls back to the live one, so the result is usable for
    // either kind of store.
    return store.systemState ? *store.systemState : TheSystemState;
}

bool BoundToLive(const Game_Variables& store) {
    // True when changes through this store concern the running game. The scroll position and the
    // audible effect of a volume correction are left alone for a store bound to another state.
    return store.systemState == nullptr || store.systemState == &TheSystemState;
}

std::int32_t Clamp(std::int32_t value, std::int32_t low, std::int32_t high) {
    return std::clamp(value, low, high);
}

// The title bar is built anew on the next drawn frame.
void RebuildTitle() {
    TheGameSystem.titleInfoMode = -10;
}

// The pointer is always shown outside the client area (the mouse's last Y above it) and while
// another window is active; otherwise it follows the live setting.
void ApplyCursorVisibility() {
    auto& s = Services();
    if (s.setMouseCursorVisible == nullptr) return;
    // Without a service to ask, the window counts as active, and the setting then decides unless
    // the pointer is above the client area.
    const bool active = s.isMainWindowActive == nullptr || s.isMainWindowActive() != 0;
    if (TheInput.mouseY < 0 || !active) {
        s.setMouseCursorVisible(1);
    } else {
        s.setMouseCursorVisible(TheSystemState.cursorVisible != 0 ? 1 : 0);
    }
}

// The game data's own UI language, as the basic data reader decides it.
std::int32_t GameDataLanguage() {
    return LanguageOfGameData(TheBasicData);
}

std::int32_t DataVersion() {
    // The list must hold at least 16 numbers before the version is asked for. Until then the
    // version is 0, which also makes SetSystemVariable ignore the choice margins.
    return TheBasicData.settingNumbers.size() > 15 ? TheBasicData.GameDataVersion() : 0;
}

std::int32_t ScreenSizeCode() {
    // Gives -1 both before the settings are loaded and for a screen size that has no code.
    if (TheBasicData.settingNumbers.size() <= 17) return -1;
    const std::int32_t w = TheBasicData.ScreenWidth();
    const std::int32_t h = TheBasicData.ScreenHeight();
    if (w == 320 && h == 240) return 0;
    if (w == 640 && h == 480) return 1;
    if (w == 800 && h == 600) return 2;
    return -1;
}

std::int32_t DisplayScale() {
    // Kept at 1 or more because callers divide by it.
    return std::max(1, WindowScale);
}

// The clock read with the offset, broken down in universal or local time.
std::int32_t ClockField(std::int32_t n) {
    auto& s = Services();
    // The offset counts in seconds and is added before the time is split up, so it carries over
    // into minutes, days and years: 3600 at 23:30 gives 00:30 of the next day.
    const std::time_t now =
        static_cast<std::time_t>((s.currentTime ? s.currentTime() : 0) + TheGameSystem.clockOffset);
    std::tm t{};
    const bool ok = TheGameSystem.clockBase == 1 ? host::UtcTime(now, t) : host::LocalTime(now, t);
    if (!ok) return 0;
    switch (n) {
        case 76:
            return t.tm_isdst > 0 ? 1 : 0;
        case 77:
            return t.tm_year + 1900;
        // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
        case 78:
            return t.tm_mon + 1;
        case 79:
            return t.tm_mday;
        case 80:
            return t.tm_hour;
        case 81:
            return t.tm_min;
        default:
            return t.tm_sec;
    }
}

// The daylight-saving flag reads local time whatever the clock base says.
std::int32_t DaylightSaving() {
    auto& s = Services();
    // The clock offset is not added either: this asks about the machine's present time.
    const std::time_t now = static_cast<std::time_t>(s.currentTime ? s.currentTime() : 0);
    std::tm t{};
    if (!host::LocalTime(now, t)) return 0;
    return t.tm_isdst > 0 ? 1 : 0;
}

// ---- Sound ----

// A volume change of the manager's BGM or BGS to `target`; with none running it starts one of
// `frames` frames from the current target, a running one keeps its timing.
void ChangeMusicVolume(SoundKind kind, std::int32_t target, std::int32_t frames) {
    Game_SoundManager& m = TheSoundManager;
    const bool bgm = kind == SoundKind::Bgm;
    std::int32_t& volume = bgm ? m.bgmVolume : m.bgsVolume;
    std::int32_t& left = bgm ? m.bgmFadeLeft : m.bgsFadeLeft;
    std::int32_t& length = bgm ? m.bgmFadeLength : m.bgsFadeLength;
    std::int32_t& from = bgm ? m.bgmFadeFromVolume : m.bgsFadeFromVolume;
    // A count of -1 means that no fade is running. The start volume must be saved before the
    // target overwrites it below: from 80 to 40 in 3 frames sets the start to 80, both counters to
    // 3 and the volume to 40. During a running fade only the target changes.
    if (left == -1) {
        from = volume;
        left = length = frames;
    }
    volume = target;
}

void SetMusicVolumeSetting(SoundKind kind, std::int32_t value) {
    const bool bgm = kind == SoundKind::Bgm;
    (bgm ? TheSystemState.bgmValues : TheSystemState.bgsValues)[0] = value;
    (bgm ? TheGameSystem.bgmDatabaseVolume : TheGameSystem.bgsDatabaseVolume) = value;
    // The audible volume is the setting taken as a percentage by the correction: 80 with a
    // correction of 50 gives 40. The product is formed in 64 bits so that large script values do
    // not overflow before the division.
    const std::int32_t correction =
        bgm ? TheSystemState.bgmVolumeCorrection : TheSystemState.bgsVolumeCorrection;
    ChangeMusicVolume(kind, static_cast<std::int32_t>(std::int64_t{value} * correction / 100), 3);
}

void SetMusicVolumeCorrection(Game_Variables& store, SoundKind kind, std::int32_t value) {
    const bool bgm = kind == SoundKind::Bgm;
    // The mirror image of SetMusicVolumeSetting: here the setting is kept and the correction
    // changes, with a fade of 1 frame instead of 3. A store bound to another state only records
    // the number.
    if (BoundToLive(store)) {
        const std::int32_t setting =
            bgm ? TheGameSystem.bgmDatabaseVolume : TheGameSystem.bgsDatabaseVolume;
        ChangeMusicVolume(kind, static_cast<std::int32_t>(std::int64_t{value} * setting / 100), 1);
    }
    // Recorded for either kind of store, and never below 0.
    Game_SystemState& state = StateOf(store);
    (bgm ? state.bgmVolumeCorrection : state.bgsVolumeCorrection) = std::max(value, 0);
}

void SetMusicTempo(SoundKind kind, std::int32_t value) {
    Game_SoundManager& m = TheSoundManager;
    const bool bgm = kind == SoundKind::Bgm;
    (bgm ? m.bgmTempo : m.bgsTempo) = value;
    // Only the BGM can be a MIDI tune. Its player takes a factor instead of a percentage, so 150
    // is handed over as 1.5.
    if (bgm && m.midiPlaying) {
        if (auto f = GetMidiPlayerCalls().setMasterTempo) f(static_cast<float>(value * 0.01));
    }
    const std::int32_t handle = bgm ? m.currentBgmHandle : m.currentBgsHandle;
    // With no sound loaded the tempo is merely remembered in the manager. Otherwise it is applied
    // to the handle at once, provided the library can change frequencies.
    if (handle == 0) return;
    if (GetSoundLibraryCalls().setFrequency) m.SetTempo(handle, value);
}

// ---- Map scroll ----

std::int64_t ClampScrollX(std::int32_t value) {
    const std::int64_t w = TheMapState.GetWidth();
    const std::int64_t t = TileSize;
    std::int64_t x;
    if (TheMapState.loopX) {
        // A looping map may scroll past its edges, up to one pixel short of 10 tiles to the left.
        // With 32-pixel tiles and 50 columns the range is -319 to 1280.
        x = std::min(std::max<std::int64_t>(value, 1 - 10 * t), (w - 10) * t);
    } else {
        // The far end is where the map's last column meets the screen's right edge, as the
        // player's own scrolling stops; a map narrower than the screen stays at 0.
        const std::int64_t screen = ScreenWidth / DisplayScale();
        // The limit to the far end comes first and the limit to 0 last. On a map narrower than the
        // screen the far end is negative, and this order is what makes the result 0.
        x = std::max<std::int64_t>(std::min<std::int64_t>(value, w * t - screen), 0);
    }
    return x;
}

std::int64_t ClampScrollY(std::int32_t value) {
    const std::int64_t h = TheMapState.GetHeight();
    // A floating-point tile size, because the vertical limits count in half tiles.
    const double t = TileSize;
    std::int64_t y;
    if (TheMapState.loopY) {
        // With 32-pixel tiles and 50 rows the range is -241 to 1361.
        const auto low = -static_cast<std::int64_t>(std::floor(7.5 * t) + 1);
        const auto high = static_cast<std::int64_t>(std::floor((h - 7.5) * t + 1));
        y = std::min(std::max<std::int64_t>(value, low), high);
    } else {
        const std::int64_t screen = ScreenHeight / DisplayScale();
        y = std::max<std::int64_t>(
            std::min<std::int64_t>(value, h * static_cast<std::int64_t>(t) - screen + 1), 0);
    }
    return y;
}

// A display position in quarter pixels; a map too large for it stops at its far end.
std::int32_t QuarterPixels(std::int64_t pixels) {
    // Limited in 64 bits before it is narrowed, so a huge map cannot wrap round to the other sign.
    // A position of 1280 pixels is stored as 5120.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(4 * pixels, INT32_MIN, INT32_MAX));
}

// The display position in pixels, folded into one lap of the map: at most `limit` pixels.
std::int32_t ReadScroll(std::int32_t display, std::int32_t tiles, double limitTiles) {
    std::int64_t p = display / 4;
    const std::int64_t lap = std::int64_t{tiles} * TileSize;
    // A map without size has no lap, and the remainder below would divide by zero.
    if (lap <= 0) return static_cast<std::int32_t>(p);
    p %= lap;
    // Positions beyond the limit are read as lying before the map's start. With 50 columns of 32
    // pixels the lap is 1600 and the limit 1280: a stored 6000 is 1500 pixels, which reads as
    // -100.
    const double limit = limitTiles * TileSize;
    while (static_cast<double>(p) > limit) p -= lap;
    return static_cast<std::int32_t>(p);
}

// ---- Window ----

void SetWindowScale(double scale) {
    auto& s = Services();
    // The window gets a slightly larger factor first and the wanted one after it, for instance
    // 1.51 and then 1.5. The second call is thus a real change even when the window already had
    // that scale.
    for (double factor : {scale + 0.01, scale}) {
        if (s.selectWindowStyle) s.selectWindowStyle(7);
        if (s.setWindowScaleFactors) s.setWindowScaleFactors(factor, -1.0);
    }
}

void SetWindowScalePercent(std::int32_t value) {
    auto& s = Services();
    // The lower limit of 25 is applied first, so the screen limits that follow have the last word.
    std::int64_t p = std::max(value, 25);
    std::int32_t fullWidth = 0;
    std::int32_t fullHeight = 0;
    if (s.fullScreenClientSize) s.fullScreenClientSize(&fullWidth, &fullHeight);
    // The largest scale is the one at which the picture still fits the full-screen client area.
    // For a 640 by 480 game and an area of 1920 by 1017 the width allows 300 and the height 211,
    // so a request for 300 becomes 211.
    if (ScreenWidth > 0) p = std::min<std::int64_t>(p, std::int64_t{fullWidth} * 100 / ScreenWidth);
    if (ScreenHeight > 0)
        p = std::min<std::int64_t>(p, std::int64_t{fullHeight} * 100 / ScreenHeight);
    // A maximised window is restored before the scale is set, so that the new size applies to a
    // normal window.
    if (s.restoreOrMaximiseWindow) s.restoreOrMaximiseWindow(false);
    SetWindowScale(static_cast<double>(p) / 100.0);
}

std::int32_t ReadWindowScalePercent() {
    auto& s = Services();
    const double x = s.windowScaleFactor ? s.windowScaleFactor() : 1.0;
    // The small addition keeps the cut to a whole number from losing a percent: 1.15 times 100 is
    // just below 115 in floating point and would read as 114.
    return static_cast<std::int32_t>((x + 0.001) * 100);
}

std::int32_t ReadScreenMode() {
    auto& s = Services();
    // Full screen is looked at first, so a window state left from before cannot hide it. The
    // results are the numbers SetScreenMode takes: 2 full screen, 1 maximised, 0 a normal window.
    if (GameIniSettings.WindowModeFlag <= 0) return 2;
    if (s.isWindowMaximised && s.isWindowMaximised()) return 1;
    return 0;
}

void ReloadGraphics() {
    if (auto f = Services().reloadGraphics) f();
}

void SetScreenMode(std::int32_t mode) {
    auto& s = Services();
    if (mode < 0 || mode > 2) return;
    // Read before the flag is overwritten below. The two window modes reload the graphics only
    // when they come from full screen, while going to full screen reloads them each time.
    const bool wasFullScreen = GameIniSettings.WindowModeFlag <= 0;
    // A mode change is followed at once by choosing the back screen as the draw target again, so
    // later drawing does not depend on what the change left selected.
    auto windowMode = [&](std::int32_t windowed) {
        if (s.changeWindowMode) s.changeWindowMode(windowed);
        if (s.setDrawTarget) s.setDrawTarget(kBackScreen);
    };
    if (mode == 2) {
        GameIniSettings.WindowModeFlag = 0;
        windowMode(0);
        ReloadGraphics();
        ApplyCursorVisibility();
        return;
    }
    if (mode == 1) {
        GameIniSettings.WindowModeFlag = 1;
        windowMode(1);
        if (s.selectWindowStyle) s.selectWindowStyle(2);
        if (s.restoreOrMaximiseWindow) s.restoreOrMaximiseWindow(true);
        ApplyCursorVisibility();
        if (wasFullScreen) ReloadGraphics();
        return;
    }
    GameIniSettings.WindowModeFlag = 1;
    // The scale is taken before the mode changes, because that is the last moment at which it
    // describes the old window. Coming from full screen or a maximised window it says nothing
    // about a normal one, so 1.0 is used, as for a factor of practically zero.
    double scale = s.windowScaleFactor ? s.windowScaleFactor() : 1.0;
    if (scale <= 0.01 || wasFullScreen || (s.isWindowMaximised && s.isWindowMaximised())) {
        scale = 1.0;
    }
    windowMode(1);
    // Restored before the scale is applied at the end; the other way round the scale would be set
    // on a window that is still maximised.
    if (s.restoreOrMaximiseWindow) s.restoreOrMaximiseWindow(false);
    ApplyCursorVisibility();
    if (wasFullScreen) ReloadGraphics();
    SetWindowScale(scale);
    std::int32_t left = 0;
    std::int32_t top = 0;
    if (s.windowTopLeft) s.windowTopLeft(&left, &top);
    // A window whose top lies above the screen would hide its title bar, so it is moved down to 0
    // while its left edge stays.
    if (top < 0 && s.moveWindow) s.moveWindow(left, 0);
}

// ---- Clipboard ----

std::string ReadClipboardEntry() {
    auto& s = Services();
    SystemVariableRunState& run = SystemVariableRun;
    // With the clipboard switched off the game reads back only what it wrote itself, and the
    // player is not asked.
    if (GameIniSettings.ClipboardEnabled <= 0) return run.clipboardText;
    if (!TestPlay && !run.clipboardAsked) {
        // Marked before the question is put, so the player is asked at most once in a run. A test
        // play skips the question altogether.
        run.clipboardAsked = true;
        const bool yes =
            s.askYesNo &&
            s.askYesNo(TranslateMessageWide(u"確認"),
                       TranslateMessageWide(
                           u"ゲーム側がクリップボード情報を要求しています。\r\n\r\nクリップボード情"
                           u"報を送信しても問題ありませんか？\r\n「いいえ」にするとこのプレイ中はク"
                           u"リップボード情報を渡しません。"));
        if (!yes) run.clipboardDenied = true;
    }
    const std::string now = s.readClipboard ? s.readClipboard() : std::string();
    // Text that was in the clipboard at startup is not handed over: a fixed reply takes its place
    // until the clipboard changes or the game writes an entry of its own. This test precedes the
    // one for a refusal, so a refused game can get this reply too.
    if (!StartupClipboardText.empty() && now == StartupClipboardText && run.clipboardText.empty()) {
        return kClipboardUnchangedText;
    }
    if (run.clipboardDenied) return kClipboardDeniedText;
    // After one permitted read of something else the startup text is forgotten. If the player
    // copies that same text again later, it is returned like any other.
    StartupClipboardText.clear();
    return now;
}

void WriteClipboardEntry(const std::string& text) {
    // The game's own copy is kept whatever the setting says. It is what a read returns while the
    // clipboard is off, and a text here that is not empty also ends the startup comparison in
    // ReadClipboardEntry.
    SystemVariableRun.clipboardText = text;
    if (GameIniSettings.ClipboardEnabled >= 1 && Services().copyToClipboard) {
        Services().copyToClipboard(text);
    }
}

// ---- Party graphics (strings 10 to 15) ----

std::string ReadPartyGraphic(std::int32_t member) {
    std::string name;
    auto read = GetVariableStoreLinks().readCharacterGraphic;
    // A link that is not installed and a member that cannot be read both give an empty name.
    if (read == nullptr || !read(VariableCharacter{true, member}, name)) return {};
    return name;
}

void WritePartyGraphic(std::int32_t member, const std::string& text) {
    auto write = GetVariableStoreLinks().writeCharacterGraphic;
    if (write) write(VariableCharacter{true, member}, NormaliseChipImageName(text));
}

// ---- Font slots (strings 62 to 65 and 67) ----

std::int32_t FontSlotOf(std::int32_t n) {
    // Numbers 62 to 65 are slots 0 to 3 and 67 is slot 4; 66 lies between them but is no font
    // slot.
    if (n >= 62 && n <= 65) return n - 62;
    if (n == 67) return 4;
    return -1;
}

}  // namespace

SystemVariableServices& GetSystemVariableServices() {
    return gServices;
}

void ResetSystemVariableServices() {
    // Also discards entries that were filled in from outside, reloadGraphics for instance.
    gServices = LibraryServices();
}

std::string NormaliseChipImageName(std::string name) {
    static constexpr char kBackslashCode[] = "\x01\x02\x01";
    auto replaceAll = [&](std::string_view from, std::string_view to) {
        // Each search starts again at the beginning, so a replacement can form a new match:
        // "a///b" becomes "a//b" and then "a/b". The loop ends because each replacement is shorter
        // than what it replaces.
        for (std::size_t at = name.find(from); at != std::string::npos; at = name.find(from)) {
            name.replace(at, from.size(), to);
        }
    };
    // The codes must go first. Two of them in a row become "//", which the second pass then
    // reduces to one slash.
    replaceAll(kBackslashCode, "/");
    replaceAll("//", "/");
    return name;
}

std::int32_t GetSystemVariable(Game_Variables& store, std::int32_t n) {
    // Cases below use either the store's state or the live one. Those that read the live one give
    // the same answer for every store, and SetSystemVariable uses the same one for the same
    // number.
    Game_SystemState& st = StateOf(store);
    Game_SystemState& live = TheSystemState;
    auto& s = Services();
    switch (n) {
        // Plain settings of the store's system state.
        case 0:
            return st.messageFace;
        case 1:
            return st.messageWindowX;
        case 2:
            return st.messageWindowY;
        case 3:
            return st.choiceWindowX;
        case 4:
            return st.choiceWindowY;
        case 5:
            return st.pauseCursorX;
        case 6:
            return st.pauseCursorY;
        case 7:
            return st.choiceCursorStart;
        case 8:
            return st.baseFontSize;
        case 9:
            return st.messageSpeed;
        case 10:
            return st.messageDisplayWait;
        case 11:
            return st.pictureTextSpeed;
        case 14:
            // The byte is read as signed, so a -1 written by a script, stored as 255, comes back
            // as -1.
            return static_cast<std::int8_t>(st.showChoiceWindow);
        case 15:
            return st.keyRepeatFirstWait;
        case 16:
            return st.keyRepeatWait;
        case 17:
        case 18:
        case 19:
            return st.choiceSounds[static_cast<std::size_t>(n - 17)];
        case 21:
            return live.textShadow;
        case 22:
            return live.choiceCursorDrawing;
        case 23:
            return live.rubyFontSize;
        case 25:
            return st.lastSlot;
        case 26:
            return st.choiceMarginX;
        case 27:
            return st.choiceMarginY;
        case 28:
            return st.frameCount;
        case 29:
            return st.playTimeSeconds;
        case 36:
            return st.playerShadow;
        case 37:
            return st.partyDistance;
        case 40:
            return st.keyboardEntryX;
        case 41:
            return st.keyboardEntryY;
        case 42:
            return st.keyboardEntryAntialias;
        case 49:
            return st.spriteYOffset;
        case 50:
            return st.runMoveRoutesAtOnce;
        case 59:
            return st.confirmKeyRepeat;
        case 60:
            return st.cancelKeyRepeat;
        case 62:
            return st.fogSpeedX;
        case 63:
            return st.fogSpeedY;
        case 64:
            return st.fogBlend;
        case 65:
            return st.fogOpacity;
        case 67:
            return st.panoramaSpeedX;
        case 68:
            return st.panoramaSpeedY;
        case 73:
            return st.mouseInMessages;
        case 87:
        case 88:
        case 89:
        case 90:
        case 91: {
            const auto i = static_cast<std::size_t>(n - 87);
            // A list too short for the follower reads as -1, the same value SetSystemVariable
            // fills new entries with.
            return i < st.followerShadows.size() ? st.followerShadows[i] : -1;
        }
        case 102:
            return st.seVolumeCorrection;
        case 121:
            return st.mapDrawingMode;
        case 122:
            return st.smoothMapZoom;
        case 123:
            return st.nextPictureUnsmoothed;
        case 127:
            return st.mapTilesOmitted;
        case 129:
            return st.diagonalSpeedX;
        case 130:
            return st.diagonalSpeedY;
        case 131:
            return st.playerCentreX;
        case 132:
            return st.playerCentreY;
        case 134:
            return static_cast<std::int8_t>(st.padHatDirections);
        case 135:
            return static_cast<std::int8_t>(st.padStickDirections);
        case 139:
            return st.showMoreWhenZoomedOut;

        // Read only.
        case 12:
            return s.messageShown ? s.messageShown() : 0;
        case 13:
            return live.mainInterpreter->IsRunning() ? 1 : 0;
        case 20:
            return s.choiceCursor ? s.choiceCursor() : -1;
        case 24:
            return st.savedFlag;
        case 31:
            return st.framesRunLastSecond;
        case 32:
            return st.framesDrawnLastSecond;
        case 35:
            return MapPlayer != nullptr && MapPlayer->CheckBetweenTiles() ? 1 : 0;
        case 39:
            return st.keyboardTextEntryState;
        case 43:
        case 44:
        case 45:
        case 46:
        case 47:
        case 48:
            // Without a download service number 48 reads as -1 and the others as 0.
            return s.downloadFigure ? s.downloadFigure(n) : (n == 48 ? -1 : 0);
        case 51:
            return TheGameSystem.httpStatus;
        case 76:
            return DaylightSaving();
        case 77:
        case 78:
        case 79:
        case 80:
        case 81:
        case 82:
            return ClockField(n);
        case 84:
            return ScreenSizeCode();
        case 85:
            // The answer is turned round: 0 for hardware drawing, 1 for software drawing or when
            // it cannot be asked.
            return s.isHardwareDrawing && s.isHardwareDrawing() == 1 ? 0 : 1;
        case 108:
            return CommandStepCounter;
        case 111:
            return s.isMainWindowActive && s.isMainWindowActive() != 0 ? 1 : 0;
        case 112:
            return TestPlay ? 1 : 0;
        case 113:
        case 114:
            return 0;
        case 115:
            return kRuntimeDataVersion;
        case 116:
            // The size in the game's own pixels: a screen 640 wide at a display scale of 2 reads
            // as 320.
            return ScreenWidth / DisplayScale();
        case 117:
            return ScreenHeight / DisplayScale();
        case 118:
            // Before the settings are loaded the tile size in use is given instead.
            return TheBasicData.settingBytes.empty() ? TileSize : TheBasicData.TileSize();
        case 119:
            return DisplayScale();

        // With effects or computed.
        case 30:
            // Only the value returned is limited; the counter itself keeps what it holds.
            return std::min(st.playTimeMilliseconds, 1999);
        case 33:
            return st.frameSkipLevel;
        case 52:
        case 53:
        case 54:
            return GetConfiguredKeyCode(n - 52, true, &st);
        case 55:
        case 56:
        case 57:
            return GetConfiguredKeyCode(n - 55, false, &st);
        case 61:
            return st.fogNumber;
        case 66:
            return st.panoramaNumber;
        case 69:
            return TheGameSystem.mouseConfineAllowed;
        case 70:
            return TheGameSystem.mouseConfine;
        case 71:
            return TheInput.mouseX;
        case 72:
            return TheInput.mouseY;
        case 74:
            return st.cursorVisible != 0 ? 1 : 0;
        case 75:
            return TheGameSystem.clockBase;
        case 83:
            return TheGameSystem.clockOffset;
        case 95:
            return live.bgmValues[0];
        case 96:
            return TheSoundManager.bgmTempo;
        case 97:
            return live.bgsValues[0];
        case 98:
            return TheSoundManager.bgsTempo;
        case 100:
            return st.bgmVolumeCorrection;
        case 101:
            return st.bgsVolumeCorrection;
        case 104:
            // The limits leave 10 columns, and below 7.5 rows, before the map's end; ReadScroll
            // gives positions past them as negative ones.
            return ReadScroll(TheMapState.displayX, TheMapState.GetWidth(),
                              TheMapState.GetWidth() - 10);
        case 105:
            return ReadScroll(TheMapState.displayY, TheMapState.GetHeight(),
                              TheMapState.GetHeight() - 7.5);
        case 110:
            return static_cast<std::int32_t>(GameRandom(1, 0));
        case 120:
            return SystemVariableRun.resetHistory;
        case 125:
            return st.fontThickness;
        case 137:
            return ReadWindowScalePercent();
        case 138:
            return ReadScreenMode();
        case 141:
            return UiLanguage;
        default:
            // An unknown number reads as -1, which a script cannot tell from a setting that holds
            // -1.
            return -1;
    }
}

void SetSystemVariable(Game_Variables& store, std::int32_t n, std::int32_t value) {
    Game_SystemState& st = StateOf(store);
    Game_SystemState& live = TheSystemState;
    auto& s = Services();
    // Some fields hold 16 bits and keep only the low half of the value: 40000 is stored as -25536.
    const auto low16 = static_cast<std::int16_t>(value);
    switch (n) {
        case 0:
            st.messageFace = value;
            return;
        case 1:
            // For the four window positions -1 asks for the default place, worked out from the
            // tile size or display scale. With 32-pixel tiles the message window goes to 16 and
            // 304 and the choice window to 320 across; at a display scale of 2 its height is 85.
            st.messageWindowX = value == -1 ? TileSize / 2 : value;
            return;
        case 2:
            st.messageWindowY = value == -1 ? static_cast<std::int32_t>(TileSize * 9.5) : value;
            return;
        case 3:
            st.choiceWindowX = value == -1 ? TileSize * 10 : value;
            return;
        case 4:
            st.choiceWindowY = value == -1 ? 170 / DisplayScale() : value;
            return;
        case 5:
            st.pauseCursorX = low16;
            return;
        case 6:
            st.pauseCursorY = low16;
            return;
        case 7:
            st.choiceCursorStart = value;
            return;
        case 8:
            st.baseFontSize = value;
            return;
        case 9:
            st.messageSpeed = value;
            return;
        case 10:
            st.messageDisplayWait = value;
            return;
        case 11:
            st.pictureTextSpeed = value;
            return;
        case 14:
            st.showChoiceWindow = static_cast<std::uint8_t>(value);
            return;
        case 15:
            // At least 1 frame, so a script cannot set a wait of zero or less.
            st.keyRepeatFirstWait = std::max(value, 1);
            return;
        case 16:
            st.keyRepeatWait = std::max(value, 1);
            return;
        case 17:
        case 18:
        case 19:
            st.choiceSounds[static_cast<std::size_t>(n - 17)] = value;
            return;
        case 21:
            live.textShadow = value;
            return;
        case 22:
            live.choiceCursorDrawing = Clamp(value, 0, 3);
            return;
        case 23:
            live.rubyFontSize = std::max(value, 0);
            return;
        case 25:
            st.lastSlot = value;
            return;
        case 26:
        case 27:
            // Game data older than version 230 leaves the margins untouched, and so does data that
            // is not loaded yet, whose version counts as 0.
            if (DataVersion() >= 230) (n == 26 ? st.choiceMarginX : st.choiceMarginY) = value;
            return;
        case 28:
            st.frameCount = value;
            return;
        case 29:
            st.playTimeSeconds = value;
            return;
        case 30:
            st.playTimeMilliseconds = value;
            return;
        case 33:
            st.frameSkipLevel = value;
            // The level is stored and also passed on at once. The stored number of the live state
            // is the one a program restart writes to the ini file.
            SetFrameSkipLevel(value);
            return;
        case 36:
            st.playerShadow = low16;
            return;
        case 37:
            st.partyDistance = low16;
            return;
        case 40:
            st.keyboardEntryX = low16;
            return;
        case 41:
            st.keyboardEntryY = low16;
            return;
        case 42:
            st.keyboardEntryAntialias = Clamp(value, 0, 3);
            return;
        case 48:
            // Only -1 has an effect here: it stops the download. Other values are ignored.
            if (value == -1 && s.abortDownload) s.abortDownload();
            return;
        case 49:
            st.spriteYOffset = value;
            return;
        case 50:
            st.runMoveRoutesAtOnce = value;
            return;
        case 52:
        case 53:
        case 54:
            SetKeyConfig(value, n - 52, true, &st);
            return;
        case 55:
        case 56:
        case 57:
            SetKeyConfig(value, n - 55, false, &st);
            return;
        case 59:
            st.confirmKeyRepeat = value;
            return;
        case 60:
            st.cancelKeyRepeat = value;
            return;
        case 61:
            st.fogNumber = value;
            // The number is stored before the running fog is told to change its image; with no fog
            // active the number just waits in the state. The panorama below works the same way.
            if (TheGameSystem.activeFog)
                static_cast<Game_Fog*>(TheGameSystem.activeFog)->ChangeImage();
            return;
        case 62:
            st.fogSpeedX = value;
            return;
        case 63:
            st.fogSpeedY = value;
            return;
        case 64:
            st.fogBlend = value;
            return;
        case 65:
            st.fogOpacity = value;
            return;
        case 66:
            st.panoramaNumber = value;
            if (TheGameSystem.activePanorama) {
                static_cast<Game_Panorama*>(TheGameSystem.activePanorama)->ChangeImage();
            }
            return;
        case 67:
            st.panoramaSpeedX = value;
            return;
        case 68:
            st.panoramaSpeedY = value;
            return;
        case 69:
            TheGameSystem.mouseConfineAllowed = value;
            // The permission has to be stored before this call, which then works with the new
            // value.
            TheGameSystem.ClipMouseCursor(-1);
            RebuildTitle();
            return;
        case 70:
            TheGameSystem.ClipMouseCursor(value);
            RebuildTitle();
            return;
        case 71:
        case 72: {
            const std::int32_t scale = DisplayScale();
            std::int32_t& own = n == 71 ? TheInput.mouseX : TheInput.mouseY;
            std::int32_t& copy = n == 71 ? TheInput.prevMouseX : TheInput.prevMouseY;
            const std::int32_t x = n == 71 ? value : TheInput.mouseX;
            const std::int32_t y = n == 72 ? value : TheInput.mouseY;
            // The window works in scaled pixels, and a write names one axis only, so the other
            // keeps its present value. With a scale of 2 and the mouse at 100, writing 50 to
            // number 72 moves the pointer to 200, 100.
            if (s.setMouseClientPosition) s.setMouseClientPosition(x * scale, y * scale);
            // Current and previous position are set together, so no difference between them is
            // left behind by the write.
            own = copy = value;
            return;
        }
        case 73:
            st.mouseInMessages = value;
            return;
        case 74:
            st.cursorVisible = value != 0 ? 1 : 0;
            ApplyCursorVisibility();
            return;
        case 75:
            TheGameSystem.clockBase = value;
            return;
        case 83:
            TheGameSystem.clockOffset = value;
            return;
        case 87:
        case 88:
        case 89:
        case 90:
        case 91: {
            const auto i = static_cast<std::size_t>(n - 87);
            // The first write makes room for five followers and marks the others as -1.
            if (st.followerShadows.size() <= i) st.followerShadows.resize(5, -1);
            st.followerShadows[i] = value;
            return;
        }
        case 95:
            SetMusicVolumeSetting(SoundKind::Bgm, value);
            return;
        case 96:
            SetMusicTempo(SoundKind::Bgm, value);
            return;
        case 97:
            SetMusicVolumeSetting(SoundKind::Bgs, value);
            return;
        case 98:
            SetMusicTempo(SoundKind::Bgs, value);
            return;
        case 100:
            SetMusicVolumeCorrection(store, SoundKind::Bgm, value);
            return;
        case 101:
            SetMusicVolumeCorrection(store, SoundKind::Bgs, value);
            return;
        case 102:
            st.seVolumeCorrection = value;
            return;
        case 104:
            // Limited to the map first and turned into quarter pixels after that, since the
            // display position is kept in quarters.
            if (BoundToLive(store)) TheMapState.displayX = QuarterPixels(ClampScrollX(value));
            return;
        case 105:
            if (BoundToLive(store)) TheMapState.displayY = QuarterPixels(ClampScrollY(value));
            return;
        case 110:
            GameRandom(2, static_cast<std::uint32_t>(value));
            return;
        case 120:
            SystemVariableRun.resetHistory = Clamp(value, 0, 2);
            return;
        case 121:
            st.mapDrawingMode = value;
            return;
        case 122:
            st.smoothMapZoom = Clamp(value, 0, 1);
            return;
        case 123:
            st.nextPictureUnsmoothed = Clamp(value, 0, 1);
            return;
        case 125: {
            // Compared before the new thickness is stored, since afterwards the old one is gone.
            // Writing the value already held spares the font cache.
            const bool changed = value != st.fontThickness;
            st.fontThickness = Clamp(value, 1, 10);
            if (changed && s.resetFontCache) s.resetFontCache();
            return;
        }
        case 127:
            st.mapTilesOmitted = Clamp(value, 0, 1);
            return;
        case 129:
            st.diagonalSpeedX = Clamp(value, 0, 10000);
            return;
        case 130:
            st.diagonalSpeedY = Clamp(value, 0, 10000);
            return;
        case 131:
            st.playerCentreX = Clamp(value, -99999, 99999);
            return;
        case 132:
            st.playerCentreY = Clamp(value, -99999, 99999);
            return;
        case 134:
            st.padHatDirections = static_cast<std::uint8_t>(Clamp(value, 0, 1));
            return;
        case 135:
            st.padStickDirections = static_cast<std::uint8_t>(Clamp(value, 0, 1));
            return;
        case 137:
            SetWindowScalePercent(value);
            return;
        case 138:
            SetScreenMode(value);
            return;
        case 139:
            st.showMoreWhenZoomedOut = Clamp(value, 0, 1);
            return;
        case 141:
            // With -1 the language follows the game data, and -1 is what is remembered rather than
            // the language found. Any other number becomes 0 or 1 and is remembered as such.
            if (value == -1) {
                UiLanguage = GameDataLanguage();
                st.rememberedUiLanguage = -1;
            } else {
                UiLanguage = Clamp(value, 0, 1);
                st.rememberedUiLanguage = UiLanguage;
            }
            return;
        default:
            // Numbers that can only be read end up here as well, so writing to them is ignored
            // without an error.
            return;
    }
}

std::string GetSystemString(Game_Variables& store, std::int32_t n) {
    Game_SystemState& st = StateOf(store);
    switch (n) {
        case 1:
        case 2:
        case 3:
            return GetConfiguredKeyName(n - 1, true);
        case 4:
        case 5:
        case 6:
            return GetConfiguredKeyName(n - 4, false);
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return ReadPartyGraphic(n - 10);
        case 20:
            return GameIniSettings.ProxyHost;
        case 21:
            return GameIniSettings.ProxyPort;
        case 25:
            return TheGameSystem.lastMessageText;
        case 26:
            return st.messagePrefix;
        case 27:
            return st.messageSuffix;
        case 30:
            return st.panoramaSettings;
        case 31:
            return st.fogSettings;
        case 33:
            return st.bgmFileName;
        case 34:
            return st.bgsFileName;
        case 51:
            return SystemVariableRun.freeText;
        case 52:
            return DataFolder;
        case 54:
            return LastErrorText;
        case 55:
            return BuildCallStackText(RunningInterpreter, false);
        case 57:
            return ReadClipboardEntry();
        case 60:
            return st.windowTitleOverride;
        case 62:
        case 63:
        case 64:
        case 65:
        case 67: {
            const auto slot = static_cast<std::size_t>(FontSlotOf(n));
            // A slot beyond the list and one with an empty name both give the fixed text for a
            // slot not set, so a script never gets an empty font name.
            if (slot >= st.fontNames.size() || st.fontNames[slot].empty()) {
                return kFontSlotNotSetText;
            }
            return st.fontNames[slot];
        }
        default:
            if (n >= 40 && n <= 49) {
                // Numbers 40 to 49 are the choice slots 0 to 9.
                return TheGameSystem.choiceSlotTexts[static_cast<std::size_t>(n - 40)];
            }
            return {};
    }
}

void SetSystemString(Game_Variables& store, std::int32_t n, const std::string& text) {
    Game_SystemState& st = StateOf(store);
    switch (n) {
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            WritePartyGraphic(n - 10, text);
            return;
        case 20:
            // The proxy entries belong to the ini settings, so a change through one store is seen
            // by all of them.
            GameIniSettings.ProxyHost = text;
            return;
        case 21:
            GameIniSettings.ProxyPort = text;
            return;
        case 26:
            st.messagePrefix = text;
            return;
        case 27:
            st.messageSuffix = text;
            return;
        case 30:
            st.panoramaSettings = text;
            // The text is only stored here and the reload asked for with this flag. The fog
            // settings below work in the same way.
            PanoramaReloadRequest = 1;
            return;
        case 31:
            st.fogSettings = text;
            FogReloadRequest = 1;
            return;
        case 51:
            SystemVariableRun.freeText = text;
            return;
        case 57:
            WriteClipboardEntry(text);
            return;
        case 60:
            st.windowTitleOverride = text;
            RebuildTitle();
            return;
        case 62:
        case 63:
        case 64:
        case 65:
        case 67:
            // The name is handed to the font service instead of being written to the state here;
            // without that service the write has no effect.
            if (auto f = Services().setFontSlot) f(FontSlotOf(n), text);
            return;
        default:
            return;
    }
}

void InstallSystemVariables() {
    // The store reaches this code only through these four links, so they must be set before a
    // script uses a system variable or string.
    VariableStoreLinks& links = GetVariableStoreLinks();
    links.getSystemVariable = &GetSystemVariable;
    links.setSystemVariable = &SetSystemVariable;
    links.getSystemString = &GetSystemString;
    links.setSystemString = &SetSystemString;
}
