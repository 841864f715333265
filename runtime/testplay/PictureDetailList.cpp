/*
 * Shows a paged list of the game's pictures over a dimmed copy of the screen and runs its own
 * input loop until the player leaves. ShowPictureList fixes the mouse position and the filter,
 * takes the screen copy and hands them to a Viewer, which counts the chosen pictures, draws a page
 * and redraws on each page turn. DrawPicture writes the rows of one picture and DrawScreenMap its
 * small map of the screen. The page is kept in gPage, so the next opening can go on from there.
 */
#include "runtime/testplay/PictureDetailList.h"

#include <algorithm>
#include <string>

#include "Source/Library/Main/DxMemImg.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/PictureLibrary.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/testplay/ShownTextCopy.h"
#include "runtime/testplay/ViewerServices.h"
#include "runtime/world/Game_MapState.h"

namespace {

using ZiDaz::DX_BLEND_ALPHA;
using ZiDaz::DX_BLEND_NONE;

constexpr int kDimAlpha = 190;
constexpr int kWaitMs = 16;
// Rounds a held key waits before it pages on every round.
constexpr int kHoldRounds = 12;
constexpr std::size_t kShownSourceBytes = 150;
constexpr std::int32_t kOpacityProperty = 5;

// Counted from 0. It may lie past the end when the list has shrunk since; the Viewer clamps it on
// opening.
std::int32_t gPage = 0;

template <typename F, typename... A>
void Call(F f, A... args) {
    if (f) f(args...);
}

// Drops the fraction toward zero, 2.9 to 2 and -2.9 to -2. NaN gives 0 and values out of range
// give the nearest limit, since casting them directly is undefined in C++.
std::int32_t Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

// The value of a pair for the present frame.
struct Progress {
    // n is the number of frames left, not below 0, and N the length of the whole move, at least 1
    // so that the division is defined.
    std::int32_t n, N;
    explicit Progress(const Game_Picture& p)
        : n(std::max(0, p.framesLeft)), N(std::max(1, p.framesTotal)) {}
    // With n equal to N this is the start, with n at 0 the target. From 100 to 200 with 4 of 10
    // frames left: 200 + (100 - 200) * 4 / 10 = 160.
    double Now(double target, double start) const { return target + (start - target) * n / N; }
    // Widened to 64 bits before the multiplication, which could overflow 32. The division
    // truncates the distance, not the result: from 0 to 10 with 1 of 3 frames left gives 10 - 3 =
    // 7.
    std::int32_t Now(std::int32_t target, std::int32_t start) const {
        return static_cast<std::int32_t>(target +
                                         (static_cast<std::int64_t>(start) - target) * n / N);
    }
};

// The anchor number is the index into the table, so the order of the names matters. A number
// outside 0 to 6 gives an empty text and the row shows "[]".
std::string AnchorName(std::int32_t anchor) {
    static const char16_t* const kNames[] = {u"左上", u"中心",   u"左下",  u"右上",
                                             u"右下", u"中央上", u"中央下"};
    if (anchor < 0 || anchor > 6) return {};
    return TranslateMessageUtf8(kNames[anchor]);
}

bool IsWindowPicture(const Game_Picture& p) {
    return p.isFigure && p.figureKind == -1;
}

// The list as the viewer sees it: every picture, or only those under the mouse position of the
// moment F7 was pressed.
class PictureSelection {
  public:
    PictureSelection(bool filter, std::int32_t mouseX, std::int32_t mouseY)
        : filter_(filter), mouseX_(mouseX), mouseY_(mouseY) {}

    // With the filter on, a picture is tested against the remembered position and not the present
    // one. Otherwise moving the mouse while the list is open would change which pictures pass, and
    // the pages would no longer fit the count taken at the start.
    bool Passes(Game_Picture& p) const {
        if (!filter_) return true;
        // The test reads the mouse from the input record: put the remembered position there.
        const std::int32_t x = TheInput.mouseX, y = TheInput.mouseY;
        TheInput.mouseX = mouseX_;
        TheInput.mouseY = mouseY_;
        const bool over = GetPictureMouseOverTest()(p);
        // The live position goes back at once, as the viewer's loop goes on using the same input
        // record.
        TheInput.mouseX = x;
        TheInput.mouseY = y;
        return over;
    }

    std::int32_t Count() const {
        if (!filter_) return ThePictureList.Count();
        std::int32_t c = 0;
        for (std::int32_t i = 0; i < ThePictureList.Count(); ++i)
            if (Passes(ThePictureList.At(i))) ++c;
        return c;
    }

  private:
    bool filter_;
    std::int32_t mouseX_, mouseY_;
};

// Sizes that follow from the screen: the height of a text row, the pictures per page and the
// divisor from screen to small map. For a height of 480 at window scale 1 these are 10, (480 - 28)
// / 40 = 11 and 480 / 30 = 16.
struct Layout {
    int h = 10;
    std::int32_t perPage = 1;
    std::int32_t mapScale = 1;

    Layout() {
        const std::int32_t scale = std::max(1, WindowScale);
        h = TileSize == 16 && scale == 1 ? 9 : 10;
        // A screen too small for one picture still lists one per page, and a map scale of 0
        // would divide by zero.
        perPage = std::max(1, (ScreenHeight - 28) / (4 * h));
        mapScale = std::max(1, (ScreenHeight / 30) / scale);
    }
};

// Draws the small map at the right of the picture's rows: a grey frame 30 high inside its border,
// with the picture's place in it in red. Nothing clips the red shape, so a picture off the screen
// shows outside the frame.
void DrawScreenMap(const Game_Picture& p, int y, const Layout& layout) {
    const ViewerServices& s = GetViewerServices();
    const double q = layout.mapScale;
    if (!p.freeTransform) {
        const int b = ScreenWidth > 800 ? 630 : 500;
        Call(s.paintRectangle, b - 1, y - 1, b + 30 * ScreenWidth / std::max(1, ScreenHeight) + 1,
             y + 31, ViewerColour(155, 155, 155), 0);
        // Where the picture is seen: a turned image or a string keeps its drawn box without the
        // map's scroll and the effect zoom, which the seen box gives back.
        const PictureSeenBox seen = SeenPictureBox(p);
        // The extra 1 on the right and bottom keeps a tiny picture visible. With a divisor of 16
        // and the frame at 500, a box from 320 to 480 runs from 520 to 531.
        const int x1 = Trunc(seen.left / q) + b, x2 = Trunc(seen.right / q) + b + 1;
        const int y1 = Trunc(seen.top / q) + y, y2 = Trunc(seen.bottom / q) + y + 1;
        Call(s.setBlendMode, DX_BLEND_ALPHA, 120);
        Call(s.paintRectangle, x1, y1, x2, y2, ViewerColour(205, 105, 105), 1);
        Call(s.setBlendMode, DX_BLEND_NONE, 255);
        Call(s.paintRectangle, x1, y1, x2, y2, ViewerColour(255, 105, 105), 0);
        return;
    }
    Call(s.paintRectangle, 549, y - 1, 591, y + 31, ViewerColour(155, 155, 155), 0);
    int cx[4], cy[4];
    for (std::size_t i = 0; i < 4; ++i) {
        cx[i] = Trunc(p.drawnCorners[2 * i] / q) + 550;
        cy[i] = Trunc(p.drawnCorners[2 * i + 1] / q) + y;
    }
    // Corners 1 to 4 are top left, top right, bottom left, bottom right.
    const unsigned fill = ViewerColour(105, 55, 55);
    // The two triangles share the diagonal from top right to bottom left. The outline below goes
    // top left, top right, bottom right, bottom left; in plain index order its lines would cross.
    Call(s.paintTriangle, cx[0], cy[0], cx[1], cy[1], cx[2], cy[2], fill, 1);
    Call(s.paintTriangle, cx[1], cy[1], cx[3], cy[3], cx[2], cy[2], fill, 1);
    const unsigned edge = ViewerColour(255, 105, 105);
    Call(s.paintLine, cx[0], cy[0], cx[1], cy[1], edge);
    Call(s.paintLine, cx[1], cy[1], cx[3], cy[3], edge);
    Call(s.paintLine, cx[3], cy[3], cx[2], cy[2], edge);
    Call(s.paintLine, cx[2], cy[2], cx[0], cy[0], edge);
}

// Takes four rows of layout.h from y downward: place and source, drawing values, the events that
// last showed and moved it, and a rule. Layout::perPage and the step in DrawPage count on these
// four.
void DrawPicture(Game_Picture& p, int y, const Layout& layout) {
    const Progress now(p);
    const unsigned white = ViewerColour(255, 255, 255);
    const unsigned grey = ViewerColour(220, 220, 220);
    if (!p.freeTransform) {
        // A map-linked picture is shown where it stands on the screen: x 100 with displayX 80 and
        // no wrap gives 100 - 80 / 4 = 80.
        const std::int32_t x = Trunc(now.Now(p.x, p.xStart)) -
                               (p.mapLinked ? TheMapState.displayX / 4 : 0) + p.mapWrapX;
        const std::int32_t py = Trunc(now.Now(p.y, p.yStart)) -
                                (p.mapLinked ? TheMapState.displayY / 4 : 0) + p.mapWrapY;
        // A figure's size comes from its divisions and zoom, so 64 at 150 percent prints 96; other
        // pictures print their stored width and height without the zoom.
        const std::int32_t sizeX = p.isFigure ? Trunc(p.divisionsX * p.zoomX / 100.0) : p.width;
        const std::int32_t sizeY = p.isFigure ? Trunc(p.divisionsY * p.zoomY / 100.0) : p.height;
        const char16_t* kind = p.isString           ? u"文字列:"
                               : IsWindowPicture(p) ? u"ウィンドウ:"
                                                    : u"ファイル:";
        // The text is cut before OneRowText, which comes last so that its result is what gets
        // printed: the rows below have fixed places and cannot make room for a second line.
        const std::string source =
            p.isString
                ? OneRowText(LeadingGameBytes(RestoreEscapeCodes(StripTextCodes(p.text.sourceText)),
                                              kShownSourceBytes))
                : p.fileName;
        const std::string kindText = TranslateMessageUtf8(kind);
        const std::string anchor = AnchorName(p.anchor);
        ViewerText(
            0, y,
            PrintfText(TranslateMessageUtf8(u"■ID: %d / X:%d Y:%d [%s] サイズ=X:%d Y:%d / %s%s"),
                       p.id, x, py, anchor.c_str(), sizeX, sizeY, kindText.c_str(), source.c_str()),
            white);
    } else {
        // x and y alternate, in the order top left, top right, bottom left, bottom right, which
        // the format text below relies on.
        std::int32_t c[8];
        for (std::size_t i = 0; i < 4; ++i) {
            c[2 * i] = Trunc(now.Now(p.cornerX[i], p.cornerXStart[i]));
            c[2 * i + 1] = Trunc(now.Now(p.cornerY[i], p.cornerYStart[i]));
        }
        const std::string kindText = TranslateMessageUtf8(u"自由変形:");
        ViewerText(
            0, y,
            PrintfText(TranslateMessageUtf8(
                           u"■ID: %d / 左上[%d,%d] 右上[%d,%d] 左下[%d,%d] 右下[%d,%d] / %s%s"),
                       p.id, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], kindText.c_str(),
                       p.fileName.c_str()),
            white);
    }
    DrawScreenMap(p, y, layout);

    // Both sizes are checked before indexing; with fewer than two lists, or an empty first one,
    // the delay prints as 0.
    const std::int32_t delay = p.delayedOperations.size() >= 2 && !p.delayedOperations[0].empty()
                                   ? p.delayedOperations[0][0]
                                   : 0;
    ViewerText(
        0, y + layout.h,
        PrintfText(
            TranslateMessageUtf8(
                u"　不透明度:%d / 角度:%d / 拡大率 横%d％ 縦%d％ /動作フレーム:残%d(ディレイ:%d)"),
            // The opacity as a script reads it, which a fading picture gives as it is drawn.
            p.GetProperty(kOpacityProperty), now.Now(p.angle, p.angleStart),
            Trunc(now.Now(p.zoomX, p.zoomXStart)), Trunc(now.Now(p.zoomY, p.zoomYStart)),
            std::max(0, p.framesLeft), delay),
        grey);
    const std::string shown = PictureLocationText(p.shownAt.data(), false);
    const std::string moved = PictureLocationText(p.movedAt.data(), true);
    ViewerText(0, y + 2 * layout.h,
               PrintfText(TranslateMessageUtf8(
                              u"　最後に[表示]したEv 【%s】 /  最後に[移動]したEv 【%s】"),
                          shown.c_str(), moved.c_str()),
               grey);
    // The rule lies inside the fourth row, at y + 34 for rows of 10, and ends left of the scroll
    // bar: at 610 on a screen 640 wide, at 770 from 800 on.
    const int ruleY = y + 3 * layout.h + 4;
    Call(GetViewerServices().paintLine, 0, ruleY, std::min(ScreenWidth - 30, 770), ruleY,
         ViewerColour(127, 127, 255));
}

// One opening of the list. The number of chosen pictures is taken once in the constructor and
// stays fixed, so the pictures must not change while Run is going.
class Viewer {
  public:
    Viewer(bool filter, std::int32_t mouseX, std::int32_t mouseY, std::int32_t capture)
        : selection_(filter, mouseX, mouseY), capture_(capture) {
        count_ = selection_.Count();
        // With 23 pictures at 11 per page the last page is 22 / 11 = 2, counted from 0.
        // Subtracting 1 first avoids an empty extra page when the pages come out exactly full.
        lastPage_ = count_ > 0 ? (count_ - 1) / layout_.perPage : 0;
        page_ = std::clamp(gPage, 0, lastPage_);
    }

    // Returns the page the next opening starts from.
    std::int32_t Run() {
        DrawPage();
        // Where waiting is not possible the list is drawn just once and the page is kept.
        if (!ViewerMayWait()) return page_;
        const ViewerServices& s = GetViewerServices();
        int downHeld = 0, upHeld = 0;
        for (;;) {
            // A nonzero result ends the wait and passes the quit on to the game state, so that the
            // game ends too and not just the list.
            if (s.pumpMessages && s.pumpMessages() != 0) {
                TheGameSystem.gameState = GameState::Quit;
                return page_;
            }
            s.updateInput();
            const Game_Input& in = TheInput;
            const bool decide = in.gameButtonPressed[Decide] != 0;
            const bool click = in.mousePressed[0] != 0;
            // A fresh press turns the page at once. Only Decide or a click can leave from the last
            // page, and then 0 is returned so that the next opening starts at the front.
            if (decide || click || in.dirPressed == 2 || in.wheel < 0) {
                if (!Next(decide || click)) return 0;
            }
            const bool decideHeld = in.gameButton[Decide] != 0 || in.mouseButton[0] != 0;
            if (decideHeld || in.dir4 == 2) {
                // The count passes the limit in the 13th round, after about 200 ms of waiting, and
                // from then on each round turns a page. Holding Down as well as Decide keeps the
                // list open on its last page.
                if (++downHeld > kHoldRounds && !Next(decideHeld && in.dir4 != 2)) return 0;
            } else {
                downHeld = 0;
            }
            if (in.dirPressed == 8 || in.wheel > 0) Previous();
            if (in.dir4 == 8) {
                if (++upHeld > kHoldRounds) Previous();
            } else {
                upHeld = 0;
            }
            // Leaving this way keeps the page, unlike leaving past the end.
            if (in.ctrlPressed || in.gameButton[Cancel] || in.mouseButton[1]) return page_;
            Call(s.waitPumpingMessages, kWaitMs);
        }
    }

  private:
    // False when the player leaves (the last page with Decide or a click).
    bool Next(bool leaves) {
        // DrawPage must have run before, since it sets shownEnd_.
        if (shownEnd_ < count_) {
            ++page_;
            DrawPage();
            return true;
        }
        return !leaves;
    }

    void Previous() {
        // On page 0 this only draws the same page again.
        page_ = std::max(0, page_ - 1);
        DrawPage();
    }

    void DrawPage() {
        const ViewerServices& s = GetViewerServices();
        // Each page starts from the screen copy; without it the dark layers and the texts of
        // earlier pages would pile up.
        if (capture_ >= 0) Call(s.drawCapture, capture_);
        Call(s.setBlendMode, DX_BLEND_ALPHA, kDimAlpha);
        Call(s.paintRectangle, 0, 0, ScreenWidth, ScreenHeight, ViewerColour(0, 0, 0), 1);
        Call(s.setBlendMode, DX_BLEND_NONE, 255);
        ViewerText(0, 0,
                   TranslateMessageUtf8(u"■ピクチャ詳細一覧 (上下キー・ホイールでページ切り替え / "
                                        u"キャンセル･Ctrlで抜ける）"),
                   ViewerColour(255, 255, 111));

        // Skip the pictures of the earlier pages.
        const std::int32_t skip = page_ * layout_.perPage;
        // index runs over all pictures, passed only over the chosen ones. The skipping stops right
        // after the last chosen picture of the earlier pages, and the loop below goes on from
        // there.
        std::int32_t index = 0, passed = 0;
        while (index < ThePictureList.Count() && passed < skip) {
            if (selection_.Passes(ThePictureList.At(index))) ++passed;
            ++index;
        }
        int y = 2 * layout_.h;
        std::int32_t listed = 0;
        // A page holds as many pictures as its count says, though the screen might fit one
        // more.
        for (; index < ThePictureList.Count() && listed < layout_.perPage && y < ScreenHeight - 28;
             ++index) {
            Game_Picture& p = ThePictureList.At(index);
            if (!selection_.Passes(p)) continue;
            DrawPicture(p, y, layout_);
            ++listed;
            y += 4 * layout_.h;
        }
        // Counts the chosen pictures up to the end of this page; Next compares it with count_ to
        // see whether another page follows.
        shownEnd_ = passed + listed;

        ViewerText(0, y,
                   PrintfText(TranslateMessageUtf8(u"■■■■  %d / %d ■■■■"),
                              std::min(layout_.perPage * (page_ + 1), count_), count_),
                   ViewerColour(255, 255, 111));
        DrawScrollBar(shownEnd_, listed);
        // The scroll bar leaves alpha blending switched on, so it is reset before the page is
        // shown.
        Call(s.setBlendMode, DX_BLEND_NONE, 255);
        Call(s.flipScreen);
    }

    // k: the index after the last listed picture; listed: how many this page holds.
    void DrawScrollBar(std::int32_t k, std::int32_t listed) {
        const ViewerServices& s = GetViewerServices();
        // At least 1, so that an empty list does not divide by zero.
        const std::int64_t c = std::max(1, count_);
        int x1 = 0, x2 = 0;
        std::int64_t height = 0;
        int bottom = 0;
        if (ScreenWidth <= 640) {
            x1 = 620;
            x2 = 636;
            height = 470;
            bottom = 475;
        } else if (ScreenWidth >= 800) {
            x1 = 780;
            x2 = 796;
            height = ScreenHeight - 10;
            bottom = ScreenHeight - 5;
        } else {
            // Widths from 641 to 799 get no bar.
            return;
        }
        Call(s.setBlendMode, DX_BLEND_ALPHA, kDimAlpha);
        Call(s.paintRectangle, x1, 5, x2, bottom, ViewerColour(225, 225, 255), 0);
        // The filled part covers this page's share of the list. With 23 pictures, 11 of them on
        // the second page and a height of 470, it runs from 5 + 11 * 470 / 23 = 229 to 5 + 22 *
        // 470 / 23 = 454.
        Call(s.paintRectangle, x1, static_cast<int>(5 + (k - listed) * height / c), x2,
             static_cast<int>(5 + k * height / c), ViewerColour(125, 125, 255), 1);
    }

    Layout layout_;
    PictureSelection selection_;
    std::int32_t capture_;
    std::int32_t count_ = 0;
    std::int32_t lastPage_ = 0;
    std::int32_t page_ = 0;
    std::int32_t shownEnd_ = 0;
};

}  // namespace

std::int32_t GetPictureListPage() {
    return gPage;
}

void SetPictureListPage(std::int32_t page) {
    // Only negative pages are corrected here, because the number of pages is not known until the
    // list opens.
    gPage = std::max(0, page);
}

// The entries are map, map event, common event and line. A value of -1 leaves its part out, except
// that the map depends on the event's entry: {3, 7, -1, 12} gives " Map3 Ev7 / 12行 " before
// translation, and -1 in the last three gives an empty text.
std::string PictureLocationText(const std::int32_t location[4], bool movedBy) {
    std::string map, mapId, ev, evId, common, commonId, slash, line, lineUnit;
    if (location[1] != -1) {
        map = " Map";
        mapId = std::to_string(location[0]);
        ev = movedBy ? " MapEv" : " Ev";
        evId = std::to_string(location[1]);
    }
    if (location[2] != -1) {
        common = TranslateMessageUtf8(u" コモン");
        commonId = std::to_string(location[2]);
    }
    if (location[3] != -1) {
        slash = " / ";
        line = std::to_string(location[3]);
        lineUnit = TranslateMessageUtf8(u"行 ");
    }
    return map + mapId + ev + evId + common + commonId + slash + line + lineUnit;
}

void ShowPictureList() {
    if (!TestPlay) return;
    const ViewerServices& s = GetViewerServices();
    // The list and its waits are the player's own; while a key-input replay plays, the game's
    // frames do not read the mouse at all, so the cursor and middle button that choose the
    // pictures under the mouse are read from the devices here first.
    const PlayersOwnWait playersWait;
    if (ReplayPlaying && ViewerMayWait()) s.updateInput();
    // Read before the viewer starts, whose loop updates the input and would lose the position at
    // the moment of opening.
    const bool filter = TheInput.PlayerHoldsShift() || TheInput.mouseButton[2] != 0;
    const std::int32_t mouseX = TheInput.mouseX, mouseY = TheInput.mouseY;
    // Has to come before the viewer draws, or the list itself would be in the copy. -1 stands for
    // no copy.
    const std::int32_t capture = s.captureScreen ? s.captureScreen(ScreenWidth, ScreenHeight) : -1;
    Call(s.setBrightness, 255, 255, 255);
    Call(s.setDebugFont);
    // The constructor reads the old gPage before Run's result replaces it. The copy is deleted
    // only afterwards, since each page turn draws it again.
    gPage = Viewer(filter, mouseX, mouseY, capture).Run();
    if (capture >= 0) Call(s.deleteGraph, capture);
    Call(s.setDefaultFontSize, TheSystemState.baseFontSize);
}
