/*
 * Holds the one table of function pointers through which the viewers draw, read input and wait,
 * and fills it with thin adapters over the game library. The table is built at first use, and
 * callers change it through the reference from GetViewerServices until ResetViewerServices
 * restores the defaults. ViewerMayWait looks at the table to decide whether a wait could ever end.
 * The text helpers at the end cut and flatten strings so that they fit on one row.
 */
#include "runtime/testplay/ViewerServices.h"

#include <cstdarg>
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
#include "Source/Library/Main/Windows/DxClock.h"
#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/input/Game_Input.h"

namespace {

// The caller owns the returned graph and must pass it to deleteGraph. If the copy fails the new
// graph is destroyed here, so -1 never leaves one behind.
std::int32_t LibraryCapture(std::int32_t width, std::int32_t height) {
    const std::int32_t graph = ZiDaz::CreateDrawableGraph(width, height, 0);
    if (graph < 0) return -1;
    if (ZiDaz::CopyDrawTargetToGraph(0, 0, width, height, graph) != 0) {
        ZiDaz::DestroyGraph(graph);
        return -1;
    }
    return graph;
}
void LibraryDrawCapture(std::int32_t graph) {
    ZiDaz::PutGraph(0, 0, graph, 0);
}
void LibraryDeleteGraph(std::int32_t graph) {
    ZiDaz::DestroyGraph(graph);
}
unsigned LibraryColour(int r, int g, int b) {
    return ZiDaz::ComposeScreenColor(r, g, b);
}
int LibraryLine(int x1, int y1, int x2, int y2, unsigned colour) {
    return ZiDaz::PaintLine(x1, y1, x2, y2, colour, 1);
}
constexpr std::int32_t kDefaultFontHandle = -2;
// Texts are UTF-8 whatever the game's code page, so they reach the font as UTF-16.
int LibraryText(int x, int y, const std::string& text, unsigned colour) {
    const std::u16string wide = ConvertUtf8ToWide(text.c_str());
    return ZiDaz::DrawTextWithFontWide(x, y, wide.c_str(), -1, colour, kDefaultFontHandle, 0, 0);
}
void LibraryFontSize(int size) {
    ZiDaz::SetDefaultFontSize(size);
}
int LibraryPump() {
    return ZiDaz::PumpMessages() != 0 ? 1 : 0;
}
// ViewerMayWait also compares against this function's address to recognise the default input, so
// the default entry must stay this very function.
void UpdateGameInput() {
    TheInput.Update();
}
void LibraryWait(int milliseconds) {
    ZiDaz::WaitPumpingMessages(milliseconds);
}

ViewerServices DefaultServices() {
    // The empty braces null every entry, so one that is not assigned below is skipped by callers
    // that test for null.
    ViewerServices s{};
    s.captureScreen = LibraryCapture;
    s.drawCapture = LibraryDrawCapture;
    s.deleteGraph = LibraryDeleteGraph;
    s.setBlendMode = ZiDaz::SelectBlendMode;
    s.setBrightness = ZiDaz::SetBrightnessColor;
    s.composeColor = LibraryColour;
    s.paintRectangle = ZiDaz::PaintRectangle;
    s.paintLine = LibraryLine;
    s.paintTriangle = ZiDaz::PaintTriangle;
    s.drawText = LibraryText;
    s.setDebugFont = SetDebugFont;
    s.setDefaultFontSize = LibraryFontSize;
    s.flipScreen = ZiDaz::FlipScreen;
    s.graphHandleCount = ZiDaz::GetGraphHandleCount;
    s.pumpMessages = LibraryPump;
    s.updateInput = UpdateGameInput;
    s.waitPumpingMessages = LibraryWait;
    return s;
}

ViewerServices& Services() {
    static ViewerServices services = DefaultServices();
    return services;
}

}  // namespace

ViewerServices& GetViewerServices() {
    return Services();
}

void ResetViewerServices() {
    // Assigns into the existing table, so references taken earlier stay valid and see the
    // defaults.
    Services() = DefaultServices();
}

bool ViewerMayWait() {
    const ViewerServices& s = Services();
    if (!s.updateInput) return false;
    // A replaced updateInput may wait even without a display, since it can supply the key presses
    // itself.
    return !(s.updateInput == UpdateGameInput && !WindowCanShowReports());
}

unsigned ViewerColour(int red, int green, int blue) {
    const ViewerServices& s = GetViewerServices();
    // Without a composer the parts are packed as 0xRRGGBB: 255, 255, 111 gives 0xFFFF6F.
    return s.composeColor ? s.composeColor(red, green, blue)
                          : static_cast<unsigned>(red << 16 | green << 8 | blue);
}

void ViewerText(int x, int y, const std::string& text, unsigned colour) {
    if (auto draw = GetViewerServices().drawText) draw(x, y, text, colour);
}

std::string LeadingBytes(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[at] is the first byte to be dropped. If it continues a character, the cut moves back to
    // that character's lead byte: three kana of 3 bytes each with a limit of 8 go from 8 to 6,
    // leaving two kana.
    std::size_t at = bytes;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return text.substr(0, at);
}

// Measures each character in the game's code page but returns UTF-8, so the result may be longer
// than `bytes`: with a limit of 32, sixteen two-byte kana fit and come back as 48 bytes.
std::string LeadingGameBytes(const std::string& text, std::size_t bytes) {
    // No character is longer in a code page than in UTF-8.
    if (text.size() <= bytes || TheBasicData.IsUtf8() == 1) return LeadingBytes(text, bytes);
    const char* locale = GameCodePageLocale();
    std::size_t at = 0;
    std::size_t used = 0;
    while (at < text.size()) {
        // Continuation bytes are gathered first, because only a whole character can be converted
        // and measured.
        std::size_t next = at + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        const std::size_t size =
            std::strlen(ConvertUtf8ToCodePage(locale, text.substr(at, next - at).c_str()));
        // Stops at the first character that does not fit, even if a narrower one follows, so the
        // result stays an unbroken beginning of the text.
        if (used + size > bytes) break;
        used += size;
        at = next;
    }
    return text.substr(0, at);
}

std::string OneRowText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF is dropped and its LF then becomes the blank, so "a\r\nb" gives "a b"
        // with a single blank.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    return out;
}
