/*
 * Draws the system position and every variable as text rows over a dimmed copy of the current
 * frame, then blocks until the player has paged through them. ShowVariableViewer captures and dims
 * the screen, counts the rows and hands both to a Listing, whose Run pushes headings and rows
 * through one column cursor. When the columns of a page are used up, the page is closed with its
 * bar, flipped and waited on, and the capture is painted afresh for the next. A false result from
 * any of these steps ends the whole listing.
 */
#include "runtime/testplay/VariableViewer.h"

#include <algorithm>
#include <string>

#include "Source/Library/Main/DxMemImg.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/testplay/ViewerServices.h"

namespace {

using ZiDaz::DX_BLEND_ALPHA;
using ZiDaz::DX_BLEND_NONE;

constexpr int kRowHeight = 10;
constexpr int kColumnWidth = 320;
constexpr int kDimAlpha = 190;
// Rounds of 16 ms a held key waits before it pages on.
constexpr int kHoldRounds = 30;
constexpr int kWaitMs = 16;
// Number block i has its names in system database type 14 + i, so block 0 reads type 14 and block
// 2 type 16.
constexpr std::int32_t kFirstBlockType = 14;
constexpr std::int32_t kStringNameType = 4;
constexpr std::int32_t kSystemVariableNameType = 6;
constexpr std::int32_t kSystemStringNameType = 5;
constexpr std::size_t kShownStringBytes = 32;

std::int32_t gOffset = 0;

// Skips a null service entry. The arguments are still evaluated and a returned value is dropped,
// so the entry must not be one whose result matters.
template <typename F, typename... A>
void Call(F f, A... args) {
    if (f) f(args...);
}

// A negative count becomes 0, so it can neither lower the total behind the page bar nor disturb a
// loop.
std::int32_t EntryCount(std::int32_t type) {
    return std::max(0, TheSystemDatabase.DataCount(type));
}

std::int32_t BlockCount() {
    return static_cast<std::int32_t>(TheVariables.numberLists.size());
}

// Leaves blending switched off at full strength, so the texts drawn next are opaque.
void Dim() {
    const ViewerServices& s = GetViewerServices();
    Call(s.setBlendMode, DX_BLEND_ALPHA, kDimAlpha);
    Call(s.paintRectangle, 0, 0, ScreenWidth, ScreenHeight, ViewerColour(0, 0, 0), 1);
    Call(s.setBlendMode, DX_BLEND_NONE, 255);
}

enum class WaitResult { Next, Quit };

WaitResult WaitForPlayer() {
    const ViewerServices& s = GetViewerServices();
    // Past this test updateInput is known to be set, which is why it is called below without a
    // check.
    if (!ViewerMayWait()) return WaitResult::Next;
    int held = 0;
    for (;;) {
        if (s.pumpMessages && s.pumpMessages() != 0) {
            // The game state carries the quit on to the frame loop; the returned value only stops
            // the listing.
            TheGameSystem.gameState = GameState::Quit;
            return WaitResult::Quit;
        }
        s.updateInput();
        if (TheInput.gameButtonPressed[Decide] || TheInput.mousePressed[0]) return WaitResult::Next;
        if (TheInput.gameButton[Decide] || TheInput.mouseButton[0]) {
            // The count starts anew on each page, so a key held throughout pages on after 30 waits
            // of 16 ms, about 480 ms, every time.
            if (++held > kHoldRounds) return WaitResult::Next;
        } else {
            held = 0;
        }
        Call(s.waitPumpingMessages, kWaitMs);
    }
}

// One listing: the rows flow down columns and over pages.
class Listing {
  public:
    Listing(std::int32_t capture, std::int32_t total) : capture_(capture), total_(total) {
        const std::int32_t scale = std::max(1, WindowScale);
        // Whole columns only, and at least one. The 20 extra pixels let a nearly complete last
        // column count: a width of 620 at scale 1 gives 640 / 320 = 2 columns, while 800 gives 820
        // / 320, also 2.
        pageWidth_ = std::max(kColumnWidth,
                              ((ScreenWidth / scale) * scale + 20) / kColumnWidth * kColumnWidth);
    }

    bool Run() {
        const ViewerServices& s = GetViewerServices();
        const Game_Interpreter& main = *TheSystemState.mainInterpreter;
        Call(s.drawText, -gOffset, 0,
             PrintfText(TranslateMessageUtf8(u"Ev%d CommonEv%d %d行"), main.mapEventId,
                        main.commonEventId, main.line),
             ViewerColour(255, 255, 255));
        // The script position has taken the top row of the first column, so the rows start below
        // it, or in the next column if the screen is too low for a second row.
        if (ScreenHeight - 8 <= kRowHeight) {
            x_ = kColumnWidth;
            y_ = 0;
        } else {
            x_ = 0;
            y_ = kRowHeight;
        }

        if (!Heading(u"■通常変数-----")) return false;
        for (std::int32_t i = 0; i < BlockCount(); ++i) {
            const auto& list = TheVariables.numberLists[static_cast<std::size_t>(i)];
            // The row count comes from the database and not from the stored list, so a variable
            // that has a name entry but no stored value is listed with 0.
            for (std::int32_t j = 0; j < EntryCount(kFirstBlockType + i); ++j) {
                // Variable 5 of block 1 gets 2000000 + 100000 + 5 = 2100005.
                const std::int32_t id = 2000000 + 100000 * i + j;
                const std::int32_t value =
                    static_cast<std::size_t>(j) < list.size() ? TheVariables.GetValue(id) : 0;
                const std::string name = TheSystemDatabase.DataName(kFirstBlockType + i, j);
                if (!Row(PrintfText(TranslateMessageUtf8(u"■V%d-%.2i:%5d(%s)"), i, j, value,
                                    name.c_str())))
                    return false;
            }
        }
        if (!Heading(u"■文字列変数---")) return false;
        for (std::int32_t j = 0; j < EntryCount(kStringNameType); ++j) {
            // The text is cut first and flattened afterwards, so a CR LF within the limit takes
            // two of the 32 bytes but one blank on the screen.
            const std::string text = OneRowText(
                LeadingGameBytes(TheVariables.GetString(3000000 + j), kShownStringBytes));
            const std::string name = TheSystemDatabase.DataName(kStringNameType, j);
            if (!Row(PrintfText(TranslateMessageUtf8(u"●S%.2i:%s(%s)"), j, text.c_str(),
                                name.c_str())))
                return false;
        }
        if (!Heading(u"■ｼｽﾃﾑ変数-----")) return false;
        for (std::int32_t j = 0; j < EntryCount(kSystemVariableNameType); ++j) {
            const std::int32_t value = TheVariables.GetValue(9000000 + j);
            const std::string name = TheSystemDatabase.DataName(kSystemVariableNameType, j);
            if (!Row(PrintfText(TranslateMessageUtf8(u"★Sys%.2i:%5d(%s)"), j, value, name.c_str())))
                return false;
        }
        if (!Heading(u"■ｼｽﾃﾑ文字列(読み取り専用)---")) return false;
        for (std::int32_t j = 0; j < EntryCount(kSystemStringNameType); ++j) {
            const std::string text = OneRowText(
                LeadingGameBytes(TheVariables.GetString(9900000 + j), kShownStringBytes));
            const std::string name = TheSystemDatabase.DataName(kSystemStringNameType, j);
            if (!Row(PrintfText(TranslateMessageUtf8(u"※SysS%.2i:%s(%s)"), j, text.c_str(),
                                name.c_str())))
                return false;
        }
        return EndPage();
    }

  private:
    // A heading goes to the next column when it would start in the last eight pixels; like a
    // row it starts a new page when its column lies beyond the page, so that no heading is drawn
    // off the screen.
    bool Heading(const char16_t* key) {
        if (y_ >= ScreenHeight - 8) NextColumn();
        // The page turns only when something is left to draw, so a listing that exactly fills its
        // page does not end with an empty one.
        if (x_ >= pageWidth_ && !NextPage()) return false;
        Call(GetViewerServices().drawText, x_ - gOffset, y_, std::string(TranslateMessageUtf8(key)),
             ViewerColour(255, 255, 111));
        y_ += kRowHeight;
        return true;
    }

    bool Row(const std::string& text) {
        // Rows stop 20 pixels earlier than headings. At a height of 480 the last row starts at
        // 450, which keeps it clear of the bar at 470.
        if (y_ >= ScreenHeight - 28) NextColumn();
        if (x_ >= pageWidth_ && !NextPage()) return false;
        Call(GetViewerServices().drawText, x_ - gOffset, y_, text, ViewerColour(255, 255, 255));
        y_ += kRowHeight;
        // Headings are not counted, in step with the total that ShowVariableViewer adds up.
        ++rows_;
        return true;
    }

    void NextColumn() {
        x_ += kColumnWidth;
        y_ = 0;
    }

    // Shows the finished page and waits; false means that the window was closed.
    bool EndPage() {
        const ViewerServices& s = GetViewerServices();
        Call(s.setBlendMode, DX_BLEND_ALPHA, kDimAlpha);
        DrawPageBar(pageStart_, rows_, total_);
        Call(s.setBlendMode, DX_BLEND_ALPHA, 255);
        Call(s.flipScreen);
        return WaitForPlayer() == WaitResult::Next;
    }

    // y_ needs no reset, since a column beyond the page is entered with y_ at 0. The capture is
    // painted again to cover the old page's rows before the dimming.
    bool NextPage() {
        if (!EndPage()) return false;
        // Without a player to page, the first page is all there is to see.
        if (!ViewerMayWait()) return false;
        pageStart_ = rows_;
        if (capture_ >= 0) Call(GetViewerServices().drawCapture, capture_);
        Dim();
        x_ = 0;
        return true;
    }

    // Owned by ShowVariableViewer, which deletes it after Run; -1 stands for no capture.
    std::int32_t capture_;
    std::int32_t total_;
    std::int32_t pageWidth_ = kColumnWidth;
    std::int32_t x_ = 0;
    std::int32_t y_ = 0;
    std::int32_t rows_ = 0;
    // The value of rows_ when the current page began, which is the left end of the bar's filled
    // part.
    std::int32_t pageStart_ = 0;
};

}  // namespace

void DrawPageBar(std::int32_t first, std::int32_t last, std::int32_t total) {
    const ViewerServices& s = GetViewerServices();
    // An empty listing still draws its bar, empty.
    const std::int64_t t = std::max<std::int32_t>(1, total);
    // The 64-bit span keeps the products below from overflowing. At a width of 640 it is 630, so
    // rows 0 to 80 of 200 fill the bar from 5 to 80 * 630 / 200 + 5 = 257.
    const std::int64_t span = ScreenWidth - 10;
    Call(s.paintRectangle, 5, ScreenHeight - 10, ScreenWidth - 5, ScreenHeight,
         ViewerColour(225, 225, 255), 0);
    Call(s.paintRectangle, static_cast<int>(first * span / t + 5), ScreenHeight - 10,
         static_cast<int>(last * span / t + 5), ScreenHeight, ViewerColour(125, 125, 255), 1);
}

void ShowVariableViewer(bool resetOffset) {
    if (!TestPlay) return;
    if (resetOffset) gOffset = 0;
    const ViewerServices& s = GetViewerServices();
    // The capture has to come before the dimming, or each page would start from an already
    // darkened picture.
    const std::int32_t capture = s.captureScreen ? s.captureScreen(ScreenWidth, ScreenHeight) : -1;
    Call(s.setBrightness, 255, 255, 255);
    Call(s.setDebugFont);
    Dim();

    // Must count the same types as the loops in Run, or the bar would not reach its right end on
    // the last page.
    std::int32_t total = 0;
    for (std::int32_t i = 0; i < BlockCount(); ++i) total += EntryCount(kFirstBlockType + i);
    total += EntryCount(kStringNameType) + EntryCount(kSystemVariableNameType) +
             EntryCount(kSystemStringNameType);
    // The result can be dropped because a quit is already stored in the game state, and the
    // capture is freed either way.
    Listing(capture, total).Run();

    if (capture >= 0) Call(s.deleteGraph, capture);
    Call(s.setDefaultFontSize, TheSystemState.baseFontSize);
}
