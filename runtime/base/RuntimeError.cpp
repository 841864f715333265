#include "runtime/base/RuntimeError.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <cstdio>
#include <utility>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxFont.h"
#include "Main/DxFontDraw.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxMask.h"
#include "Main/DxMemImg.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "runtime/dictionary/MessageDictionary.h"

std::string DebugWindowText;

void AddDebugWindowText(std::string_view text) {
    DebugWindowText.append(text);
    if (DebugWindowText.size() <= kDebugWindowTextLimit) return;
    // The cut falls after a line feed where there is one: no multi-byte character of the game's
    // code pages holds that byte, so no character is cut in two.
    std::size_t cut = DebugWindowText.size() - kDebugWindowTextLimit / 2;
    const std::size_t lineEnd = DebugWindowText.find('\n', cut);
    if (lineEnd != std::string::npos) cut = lineEnd + 1;
    DebugWindowText.erase(0, cut);
}

std::string LastErrorText;

namespace {

// A report's fixed places: the box from y 192 to 288, the texts at x 10.
constexpr int kBoxTop = 192;
constexpr int kBoxBottom = 288;
constexpr int kTextX = 10;
constexpr int kFirstTextY = 200;
constexpr int kSecondTextY = 234;
constexpr int kThirdTextY = 260;
constexpr int kSecondLineOffset = 10;
constexpr int kBoxAlpha = 240;
// Holding Decide from before the report closes it after this many rounds of the wait.
constexpr int kHoldRounds = 10;
constexpr int kWaitRoundMs = 16;

constexpr int kDebugFontSize = 11;
// The library's handle for its default font.
constexpr int kDefaultFont = -2;
constexpr int kDebugFontThickness = 5;

// One formatted piece of a location text; like every such piece it holds at most 255 bytes.
std::string FormatPiece(const char* format, int value) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

int PumpLibraryMessages() {
    return ZiDaz::PumpMessages();
}

void WaitLibrary(int milliseconds) {
    ZiDaz::WaitPumpingMessages(milliseconds);
}

unsigned ComposeLibraryColor(int red, int green, int blue) {
    return ZiDaz::ComposeScreenColor(red, green, blue);
}

int FlipLibraryScreen() {
    return ZiDaz::FlipScreen();
}

int SetLibraryDrawTarget(int target) {
    return ZiDaz::SetDrawTarget(target);
}

void ShowBoxAsMessageBox(const std::u16string& text, const std::u16string& caption) {
    ShowShellMessageBox(text, caption);
}

void SetLibraryFontFace(const char* face, int charSet) {
    ZiDaz::SetDefaultFontFace(face, charSet);
}

void SetLibraryFontSize(int size) {
    ZiDaz::SetDefaultFontSize(size);
}

void SetLibraryFontType(int fontType) {
    ZiDaz::SetDefaultFontType(fontType);
}

void SetLibraryFontThickness(int thickness) {
    ZiDaz::SetDefaultFontThickness(thickness);
}

int PaintLibraryRectangle(int x1, int y1, int x2, int y2, unsigned colour, int fill) {
    return ZiDaz::PaintRectangle(x1, y1, x2, y2, colour, fill);
}

// Report texts are UTF-8 whatever the game's code page, so they reach the font as UTF-16.
int MeasureLibraryText(const char* text, int byteCount) {
    const std::u16string wide = ConvertUtf8ToWide(std::string(text, byteCount).c_str());
    return ZiDaz::MeasureTextWidthWide(wide.c_str(), 0, -1, kDefaultFont, 0);
}

int DrawLibraryText(int x, int y, const char* text, unsigned colour, unsigned edgeColour) {
    const std::u16string wide = ConvertUtf8ToWide(text);
    return ZiDaz::DrawTextWithFontWide(x, y, wide.c_str(), -1, colour, kDefaultFont, edgeColour, 0);
}

// The default font's look as the game had it when the outermost open report began.
struct DefaultFontLook {
    char16_t face[256];
    int thickness = 0, fontType = 0, charSet = 0;
    // False before the library started: there is nothing to put back.
    bool known = false;
};

void KeepLibraryDefaultFontLook(bool restore) {
    static std::vector<DefaultFontLook> kept;
    if (!restore) {
        DefaultFontLook look{};
        look.known = ZiDaz::GetDefaultFontSettings(look.face, nullptr, &look.thickness,
                                                   &look.fontType, &look.charSet) == 0;
        kept.push_back(look);
        return;
    }
    if (kept.empty()) return;
    const DefaultFontLook look = kept.back();
    kept.pop_back();
    if (!look.known) return;
    ZiDaz::SetDefaultFontFaceWide(look.face, look.charSet);
    ZiDaz::SetDefaultFontType(look.fontType);
    ZiDaz::SetDefaultFontThickness(look.thickness);
}

RuntimeErrorGameLinks& GameLinks() {
    static RuntimeErrorGameLinks links{};
    return links;
}

// The wait reads the game's own input record (through the input's link), so that replayed and
// configured keys close the report exactly as they would answer a message.
void ReadGameInput(ReportWaitInput& input) {
    if (const auto read = GameLinks().readGameInput) read(input);
}

bool ReportsTaken() {
    const RuntimeErrorGameLinks& links = GameLinks();
    return links.reportsTaken && links.reportsTaken();
}

RuntimeErrorServices DefaultServices() {
    RuntimeErrorServices s{};
    s.setDefaultFontFace = SetLibraryFontFace;
    s.setDefaultFontSize = SetLibraryFontSize;
    s.setDefaultFontType = SetLibraryFontType;
    s.setDefaultFontThickness = SetLibraryFontThickness;
    s.keepDefaultFontLook = KeepLibraryDefaultFontLook;
    s.setBlendMode = ZiDaz::SelectBlendMode;
    s.setDrawBrightness = ZiDaz::SetBrightnessColor;
    s.paintRectangle = PaintLibraryRectangle;
    s.measureTextWidth = MeasureLibraryText;
    s.drawText = DrawLibraryText;
    s.readWaitInput = ReadGameInput;
    s.composeScreenColor = ComposeLibraryColor;
    s.flipScreen = FlipLibraryScreen;
    s.getDrawTarget = ZiDaz::GetDrawTarget;
    s.setDrawTarget = SetLibraryDrawTarget;
    s.getMaskLayerActive = ZiDaz::GetMaskLayerActive;
    s.setMaskLayerActive = ZiDaz::SetMaskLayerActive;
    s.showMessageBox = ShowBoxAsMessageBox;
    s.isWindowQuitRequested = ZiDaz::IsWindowQuitRequested;
    s.pumpMessages = PumpLibraryMessages;
    s.waitPumpingMessages = WaitLibrary;
    return s;
}

RuntimeErrorServices& Services() {
    static RuntimeErrorServices services = DefaultServices();
    return services;
}

RuntimeErrorCaptureHook CaptureHook = nullptr;

bool CanDrawBox(const RuntimeErrorServices& s) {
    return s.setBlendMode && s.setDrawBrightness && s.composeScreenColor && s.paintRectangle &&
           s.measureTextWidth && s.drawText && s.flipScreen;
}

// The byte offset where a text too wide for one line is cut: half its length, moved back to the
// start of the character it falls in so that no character is torn apart.
std::size_t SplitOffset(const std::string& text) {
    std::size_t at = text.size() / 2;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

void DrawBoxText(const RuntimeErrorServices& s, const std::string& text, int y, bool mayWrap,
                 unsigned white) {
    const int width = s.measureTextWidth(text.c_str(), static_cast<int>(text.size()));
    if (!mayWrap || width < ScreenWidth) {
        s.drawText(kTextX, y, text.c_str(), white, 0);
        return;
    }
    const std::size_t at = SplitOffset(text);
    s.drawText(kTextX, y, text.substr(0, at).c_str(), white, 0);
    s.drawText(kTextX, y + kSecondLineOffset, text.substr(at).c_str(), white, 0);
}

// A report made while the frame is drawn into a graph (the effect screen of a colour filter or a
// blur, a capture) or under the mask screen would draw its box where nobody sees it and wait for a
// press the player has no reason to give: while the report is shown and waits (the system keys it
// may run included), drawing goes unmasked to the screen the flip shows, over the last frame; the
// frame's own target and masking come back after it.
class ShownScreenForReport {
  public:
    ShownScreenForReport() {
        const RuntimeErrorServices& s = Services();
        target_ = s.getDrawTarget ? s.getDrawTarget() : ZiDaz::DX_TARGET_BACK_SCREEN;
        offScreen_ = target_ != ZiDaz::DX_TARGET_BACK_SCREEN &&
                     target_ != ZiDaz::DX_TARGET_FRONT_SCREEN && s.setDrawTarget;
        if (offScreen_) s.setDrawTarget(ZiDaz::DX_TARGET_BACK_SCREEN);
        masked_ = s.getMaskLayerActive && s.setMaskLayerActive && s.getMaskLayerActive() == 1;
        if (masked_) s.setMaskLayerActive(0);
    }
    ~ShownScreenForReport() {
        const RuntimeErrorServices& s = Services();
        if (masked_ && s.setMaskLayerActive) s.setMaskLayerActive(1);
        if (offScreen_ && s.setDrawTarget) s.setDrawTarget(target_);
    }
    ShownScreenForReport(const ShownScreenForReport&) = delete;
    ShownScreenForReport& operator=(const ShownScreenForReport&) = delete;

  private:
    int target_ = ZiDaz::DX_TARGET_BACK_SCREEN;
    bool offScreen_ = false;
    bool masked_ = false;
};

// Returns false when the report went to a message box, which has already waited for the player.
bool ShowBox(const std::string& first, const std::string& second, const std::string& third,
             bool& fontKept) {
    const RuntimeErrorServices& s = Services();
    if (!CanDrawBox(s)) {
        // Until the screen can draw text, the box is a message box, which also waits.
        if (s.showMessageBox) {
            const std::string text = first + "\n" + second + "\n" + third;
            s.showMessageBox(ConvertUtf8ToWide(text.c_str()), TranslateMessageWide(u"エラー"));
            return false;
        }
        return true;
    }
    if (s.keepDefaultFontLook) {
        s.keepDefaultFontLook(false);
        fontKept = true;
    }
    SetDebugFont();
    s.setBlendMode(ZiDaz::DX_BLEND_ALPHA, kBoxAlpha);
    const int scale = WindowScale > 0 ? WindowScale : 1;
    s.paintRectangle(0, kBoxTop, (ScreenWidth / scale) * scale, kBoxBottom,
                     s.composeScreenColor(0, 50, 0), 1);
    s.setBlendMode(ZiDaz::DX_BLEND_NONE, 255);
    s.setDrawBrightness(255, 255, 255);
    const unsigned white = s.composeScreenColor(255, 255, 255);
    DrawBoxText(s, first, kFirstTextY, true, white);
    DrawBoxText(s, second, kSecondTextY, true, white);
    DrawBoxText(s, third, kThirdTextY, false, white);
    s.flipScreen();
    return true;
}

// Every running interpreter stops running commands for this frame and the main loop leaves.
void TakeQuitPath() {
    CommandStepCounter = CommandStepBudget;
    if (const auto quit = GameLinks().quit) quit();
}

std::string ToGameCodePage(const std::string& text) {
    return ConvertUtf8ToCodePage(GameCodePageLocale(), text.c_str());
}

// A report's texts as lines of plain text; empty ones are left out.
std::string ReportLines(const std::string& first, const std::string& second,
                        const std::string& third) {
    std::string text = first;
    for (const std::string* more : {&second, &third}) {
        if (!more->empty()) text += "\n" + *more;
    }
    return text;
}

void WriteReportToStandardError(const std::string& first, const std::string& second,
                                const std::string& third) {
    const std::string text = ReportLines(first, second, third) + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Returns false when the program must quit.
bool WaitForPlayer() {
    const RuntimeErrorServices& s = Services();
    if (!s.readWaitInput || (s.readWaitInput == DefaultServices().readWaitInput &&
                             (!WindowCanShowReports() || !GameLinks().readGameInput))) {
        return true;
    }
    int held = 0;
    // F11 and F12 end the wait once the wait has seen them up. A report raised by the press the
    // player is still holding (F11's reload finding an edited file damaged, a map without the
    // event it ran) ended on that same hold before it was ever seen, and the next frame drew over
    // it; a report made inside another's wait by those keys waited for nobody either.
    bool f11Up = false, f12Up = false;
    for (;;) {
        if (s.pumpMessages && s.pumpMessages() != 0) return false;
        ReportWaitInput input;
        s.readWaitInput(input);
        f11Up = f11Up || !input.f11Held;
        f12Up = f12Up || !input.f12Held;
        if ((input.f12Held && f12Up) || (input.f11Held && f11Up)) {
            if (s.handleSystemKeys) s.handleSystemKeys();
            return true;
        }
        if (input.decidePressed || input.leftMousePressed) return true;
        if (input.decideHeld || input.leftMouseHeld) {
            if (++held > kHoldRounds) return true;
        } else {
            held = 0;
        }
        if (s.waitPumpingMessages) s.waitPumpingMessages(kWaitRoundMs);
    }
}

// Where the player's folder stands in a text: Windows names one folder in either case (ASCII) and
// with either separator, elsewhere the spelling must be the same.
std::size_t FindExeFolder(const std::string& text) {
#ifdef _WIN32
    const auto fold = [](char c) {
        if (c == '\\') return '/';
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    const auto at = std::search(text.begin(), text.end(), ExeFolder.begin(), ExeFolder.end(),
                                [&](char a, char b) { return fold(a) == fold(b); });
    return at == text.end() ? std::string::npos : static_cast<std::size_t>(at - text.begin());
#else
    return text.find(ExeFolder);
#endif
}

// Cuts the player's own folder out of a report text, so that paths inside it show relative to it;
// the words around the path ("ファイル 「...」 を削除して下さい") stay.
void CutExeFolder(std::string& first, std::string& second, std::string& third) {
    if (ExeFolder.empty()) return;
    const std::size_t at = FindExeFolder(first);
    if (at != std::string::npos) first.erase(at, ExeFolder.size());
    for (std::string* text : {&second, &third}) {
        if (text->compare(0, ExeFolder.size(), ExeFolder) == 0) text->erase(0, ExeFolder.size());
    }
}

// A report's text longer than this (a script's value of megabytes, a file name it built) keeps its
// start and its length: the box shows three lines, and the log, the box and standard error took a
// second and hundreds of megabytes for a 16 MiB text.
constexpr std::size_t kLongestReportText = 4096;

void ShortenLongTexts(std::string& first, std::string& second, std::string& third) {
    for (std::string* text : {&first, &second, &third}) {
        if (text->size() <= kLongestReportText) continue;
        std::size_t cut = kLongestReportText;
        // Not inside a character.
        while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
        const std::size_t size = text->size();
        text->resize(cut);
        *text += "... (" + std::to_string(size) + " bytes)";
    }
}

void AddToDebugText(const std::string& first, const std::string& second, const std::string& third) {
    AddDebugWindowText(ToGameCodePage(first));
    AddDebugWindowText("\r\n");
    AddDebugWindowText(ToGameCodePage(second));
    AddDebugWindowText("\r\n");
    AddDebugWindowText(ToGameCodePage(third));
    std::string suffix = " -->[";
    if (CurrentMapEventId != -1) suffix += FormatPiece("MapEv%d/", CurrentMapEventId);
    if (CurrentCommonEventId != -1) {
        suffix += FormatPiece(TranslateMessageUtf8(u"ｺﾓﾝ%d/"), CurrentCommonEventId);
    }
    suffix += FormatPiece(TranslateMessageUtf8(u"%d行]"), CurrentScriptLine);
    AddDebugWindowText(ToGameCodePage(suffix));
    AddDebugWindowText("\r\n");
}

// Reports made so far, dropped ones included.
std::uint64_t ReportCount = 0;

// The run of identical reports in progress: the first was reported, the repeats only counted.
struct RepeatRun {
    bool active = false;
    std::string first, second, third;
    std::uint64_t repeats = 0;
};
RepeatRun Run;

bool RepeatsTheRun(const std::string& first, const std::string& second, const std::string& third) {
    if (!Run.active || Run.first != first || Run.second != second || Run.third != third) {
        return false;
    }
    ++Run.repeats;
    return true;
}

}  // namespace

std::uint64_t RuntimeErrorReportCount() {
    return ReportCount;
}

void EndRepeatedReports() {
    if (!Run.active) return;
    const std::uint64_t repeats = Run.repeats;
    Run = RepeatRun{};
    if (repeats == 0) return;
    std::string line = TranslateMessageUtf8(u"(直前のエラーがさらに %s 回繰り返されました)");
    const std::size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, std::to_string(repeats));
    AppendErrorLogLine(line);
    AppendErrorLogLine(kErrorLogSeparator);
    if (!WindowCanShowReports()) WriteReportToStandardError(line, "", "");
}

RuntimeErrorServices& GetRuntimeErrorServices() {
    return Services();
}

RuntimeErrorGameLinks& GetRuntimeErrorGameLinks() {
    return GameLinks();
}

void ResetRuntimeErrorServices() {
    Services() = DefaultServices();
}

RuntimeErrorCaptureHook SetRuntimeErrorCaptureHook(RuntimeErrorCaptureHook hook) {
    // A run of repeats started before belongs to whoever watched then.
    Run = RepeatRun{};
    return std::exchange(CaptureHook, hook);
}

namespace {

struct HeldReport {
    bool flushSaves;
    std::string first, second, third;
};
int HoldDepth = 0;
std::vector<HeldReport> HeldReports;
// The hold of a game starting or restarting is on (it counts as one in HoldDepth).
bool StartHold = false;

void MakeReport(bool flushSaves, std::string first, std::string second, std::string third);

}  // namespace

void HoldRuntimeErrors() {
    ++HoldDepth;
}

void GiveHeldRuntimeErrors() {
    if (HoldDepth > 0) --HoldDepth;
    if (HoldDepth > 0) return;
    // A report made during another's wait comes after those already kept, never among them.
    std::vector<HeldReport> held = std::exchange(HeldReports, {});
    for (HeldReport& r : held)
        MakeReport(r.flushSaves, std::move(r.first), std::move(r.second), std::move(r.third));
}

void HoldRuntimeErrorsWhileStarting() {
    if (StartHold) return;
    StartHold = true;
    HoldRuntimeErrors();
}

void GiveRuntimeErrorsHeldWhileStarting() {
    if (!StartHold) return;
    StartHold = false;
    GiveHeldRuntimeErrors();
}

void ReportRuntimeError(bool flushSaves, std::string first, std::string second, std::string third) {
    ++ReportCount;
    ChargeReport();
    if (HoldDepth > 0) {
        HeldReports.push_back({flushSaves, std::move(first), std::move(second), std::move(third)});
        return;
    }
    MakeReport(flushSaves, std::move(first), std::move(second), std::move(third));
}

namespace {

void MakeReport(bool flushSaves, std::string first, std::string second, std::string third) {
    if (!ReportsTaken()) return;
    const RuntimeErrorGameLinks& links = GameLinks();
    // Once the window was closed and the main loop leaves, nobody reads further reports: a script
    // that goes on reporting until its frame ends writes nothing more.
    if (links.quitting && links.quitting()) return;
    const RuntimeErrorServices& s = Services();
    if (flushSaves && s.flushDirtySaves) s.flushDirtySaves();
    CutExeFolder(first, second, third);
    ShortenLongTexts(first, second, third);
    // The report's own work on its shortened texts (converted, logged, shown) is what ChargeReport
    // counted: the conversions count nothing more, so a report costs the same in every game. A
    // report that ends the frame (the window closed, the player quitting) still ends it.
    struct KeepSteps {
        std::int32_t steps;
        ~KeepSteps() {
            if (CommandStepCounter > steps && CommandStepCounter < CommandStepBudget)
                CommandStepCounter = steps;
        }
    } keepSteps{CommandStepCounter};
    if (CaptureHook) {
        CaptureHook(first, second, third);
        AddToDebugText(first, second, third);
        LastErrorText = first + "\n" + second + "\n" + third;
        return;
    }
    // A report that repeats the one before it in the same frame is counted, not shown again: a
    // script that fails the same way thousands of times in a frame gets one box and one log entry.
    if (RepeatsTheRun(first, second, third)) return;
    EndRepeatedReports();
    Run.active = true;
    Run.first = first;
    Run.second = second;
    Run.third = third;
    AppendErrorLogLine(first);
    AppendErrorLogLine(second);
    AppendErrorLogLine(third);
    AppendErrorLogLine(kErrorLogSeparator);
    if ((s.isWindowQuitRequested && s.isWindowQuitRequested()) ||
        (links.quitting && links.quitting())) {
        TakeQuitPath();
        return;
    }
    const ShownScreenForReport shownScreen;
    // The game's look of the default font comes back however the report ends.
    struct KeptFontLook {
        bool kept = false;
        ~KeptFontLook() {
            if (kept && Services().keepDefaultFontLook) Services().keepDefaultFontLook(true);
        }
    } keptFontLook;
    const bool boxOnScreen = ShowBox(first, second, third, keptFontLook.kept);
    // Nobody sees the box without a display: the player reads the report on standard error.
    if (boxOnScreen && !WindowCanShowReports()) WriteReportToStandardError(first, second, third);
    AddToDebugText(first, second, third);
    LastErrorText = first + "\n" + second + "\n" + third;
    if (s.refreshDebugWindow) s.refreshDebugWindow();
    if (boxOnScreen && !WaitForPlayer()) {
        TakeQuitPath();
        return;
    }
    if (s.setDefaultFontSize && links.baseFontSize) s.setDefaultFontSize(links.baseFontSize());
}

}  // namespace

std::string GetScriptLocationText() {
    std::string text = TranslateMessageUtf8(u"処理地点:【");
    RunningScriptPlace place;
    const RuntimeErrorGameLinks& links = GameLinks();
    const bool running = links.runningScript && links.runningScript(place);
    const int mapEvent = running ? place.mapEventId : CurrentMapEventId;
    const int commonEvent = running ? place.commonEventId : CurrentCommonEventId;
    const int line = running ? place.line : CurrentScriptLine;
    if (mapEvent != -1) text += FormatPiece(TranslateMessageUtf8(u"マップEv %d "), mapEvent);
    if (commonEvent != -1) text += FormatPiece(TranslateMessageUtf8(u"コモンEv %d "), commonEvent);
    text += FormatPiece(TranslateMessageUtf8(u"行 %d 】"), line);
    if (running && !place.callers.empty()) {
        const std::string& chain = place.callers;
        std::string joined;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (chain[i] == '\r' && i + 1 < chain.size() && chain[i + 1] == '\n') {
                ++i;
                continue;
            }
            joined += chain[i];
        }
        text += "       <=[ ";
        text += joined;
        text += " ]";
    }
    return text;
}

bool DeleteErrorLog() {
    std::remove(kErrorLogFileName);
    return true;
}

bool AppendErrorLogLine(const std::string& text) {
    // Never through a link or into a pipe that a game folder may hold under the log's name.
    return gamefolder::AppendPlayerFile(kErrorLogFileName, text + "\r\n") ==
           gamefolder::Result::Done;
}

void SetDebugFont() {
    const RuntimeErrorServices& s = Services();
    if (s.setDefaultFontFace) s.setDefaultFontFace(TranslateMessageUtf8(u"Meiryo"), -1);
    if (s.setDefaultFontSize) s.setDefaultFontSize(kDebugFontSize);
    if (s.setDefaultFontType) s.setDefaultFontType(ZiDaz::DX_FONTTYPE_ANTIALIASING);
    if (s.setDefaultFontThickness) s.setDefaultFontThickness(kDebugFontThickness);
}

namespace {

void TellBeforeExit(bool flushSaves, std::string first, std::string second, std::string third) {
    // Made at once even while reports are held: the program ends right after it.
    if (ReportsTaken()) {
        MakeReport(flushSaves, std::move(first), std::move(second), std::move(third));
        return;
    }
    // Outside the running game a report would be dropped, and the player would only see the game
    // end: the log keeps it and a message box shows it (standard error without a display).
    const RuntimeErrorServices& s = Services();
    if (s.flushDirtySaves) s.flushDirtySaves();
    CutExeFolder(first, second, third);
    ShortenLongTexts(first, second, third);
    AppendErrorLogLine(first);
    AppendErrorLogLine(second);
    AppendErrorLogLine(third);
    AppendErrorLogLine(kErrorLogSeparator);
    LastErrorText = first + "\n" + second + "\n" + third;
    if (s.showMessageBox) {
        const std::string text = ReportLines(first, second, third);
        s.showMessageBox(ConvertUtf8ToWide(text.c_str()), TranslateMessageWide(u"エラー"));
    }
}

// The reports held so far, told before the one that ends the program; the hold itself goes on.
void TellHeldReports() {
    std::vector<HeldReport> held = std::exchange(HeldReports, {});
    for (HeldReport& r : held)
        TellBeforeExit(r.flushSaves, std::move(r.first), std::move(r.second), std::move(r.third));
}

}  // namespace

void ReportBeforeExit(std::string first, std::string second, std::string third) {
    TellHeldReports();
    if (ReportsTaken()) {
        ++ReportCount;
        ChargeReport();
    }
    TellBeforeExit(true, std::move(first), std::move(second), std::move(third));
}

void TellHeldRuntimeErrorsBeforeExit() {
    HoldDepth = 0;
    StartHold = false;
    TellHeldReports();
}
