/*
 * Draws a dark layer and then lists of running scripts and loaded resources, read straight from
 * the game's global objects on each call, with nothing stored in between. DrawDebugDataOverlay
 * works down the left side with a running y, so each list there starts where the one before it
 * ended, while the graphics column and the block of picture ids have fixed places.
 * BuildEventChainLines makes the text of the script chain, and LevelText writes one level of it.
 */
#include "runtime/testplay/DebugDataOverlay.h"

#include <algorithm>
#include <utility>

#include "Source/Library/Main/DxMemImg.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/testplay/ViewerServices.h"
#include "runtime/world/Game_MapState.h"

namespace {

using ZiDaz::DX_BLEND_ALPHA;
using ZiDaz::DX_BLEND_NONE;

constexpr int kLineHeight = 12;
constexpr int kArrowsPerLine = 4;

template <typename F, typename... A>
void Call(F f, A... args) {
    if (f) f(args...);
}

void Heading(int x, int y, const char16_t* key) {
    ViewerText(x, y, TranslateMessageUtf8(key), ViewerColour(255, 120, 120));
}

std::string LevelText(const Game_Interpreter& level) {
    std::string ev, evId, common, commonId;
    if (level.mapEventId != -1) {
        ev = "Ev";
        evId = std::to_string(level.mapEventId);
    }
    if (level.commonEventId != -1) {
        common = TranslateMessageUtf8(u" ｺﾓﾝ");
        commonId = std::to_string(level.commonEventId);
    }
    // A level that has a child prints line - 1 and the last level prints line as it stands: 8
    // shows as 7 above a child, and as 8 without one.
    const std::int32_t line = level.children.empty() ? level.line : level.line - 1;
    return PrintfText(TranslateMessageUtf8(u"<%s%s%s%s %d行>"), ev.c_str(), evId.c_str(),
                      common.c_str(), commonId.c_str(), line);
}

}  // namespace

// The main interpreter must exist. Without a list it gives an empty vector, otherwise at least one
// text. Six levels make five arrows: the first text holds levels one to four and ends in " -> ",
// the second holds levels five and six.
std::vector<std::string> BuildEventChainLines() {
    std::vector<std::string> lines;
    const Game_Interpreter* level = TheSystemState.mainInterpreter.get();
    if (!level->list) return lines;
    std::string line;
    int arrows = 0;
    // A chain of calls is short; the bound only guards against a damaged, looping chain.
    for (int depth = 0; level && depth < 100000; ++depth) {
        line += LevelText(*level);
        if (level->children.empty()) break;
        level = &level->children.front();
        line += " -> ";
        if (++arrows % kArrowsPerLine == 0) lines.push_back(std::exchange(line, std::string()));
    }
    lines.push_back(line);
    return lines;
}

void DrawDebugDataOverlay() {
    const ViewerServices& s = GetViewerServices();
    const unsigned white = ViewerColour(255, 255, 255);
    Call(s.setBrightness, 255, 255, 255);
    // Blending is switched off again right after the layer, or the texts would come out
    // translucent too.
    Call(s.setBlendMode, DX_BLEND_ALPHA, 180);
    Call(s.paintRectangle, 0, 0, ScreenWidth, ScreenHeight, ViewerColour(0, 0, 0), 1);
    Call(s.setBlendMode, DX_BLEND_NONE, 255);
    Call(s.setDebugFont);

    ViewerText(
        0, 0,
        PrintfText(TranslateMessageUtf8(
                       u"[デバッグデータ]　　[ピクチャ %d(画像数%d)] ｽﾌﾟﾗｲﾄ数 %d / [音声数 %d]"),
                   ThePictureList.Count(), static_cast<int>(PictureImageCache.entries.size()),
                   s.graphHandleCount ? s.graphHandleCount() : 0,
                   TheSoundManager.CountLoadedSounds()),
        white);

    // The parallel common events that run.
    int y = 22;
    Heading(0, y, u"[実行中並列コモン]");
    int x = 120;
    for (const Game_CommonEventRunner& runner : TheMapState.runners) {
        // A runner without interpreters takes no place in the row.
        if (!runner.interpreters.empty()) {
            ViewerText(
                x, y,
                PrintfText("%d(%d),", runner.commonEventNumber, runner.interpreters.front().line),
                white);
            x += 60;
        }
        // On a screen 640 wide the limit is 590: the first row holds eight entries, from x 120 to
        // 540, and later rows start at 0 and hold ten.
        if (x > ScreenWidth - 50) {
            y += kLineHeight;
            x = 0;
        }
    }

    // The main event script and the scripts it called.
    y += 15;
    Heading(0, y, u"[実行中イベント]");
    x = 120;
    const std::vector<std::string> chain = BuildEventChainLines();
    for (std::size_t i = 0; i < chain.size(); ++i) {
        ViewerText(x, y, chain[i], white);
        // y moves only between two rows, so it ends on the last one, and an empty chain leaves it
        // alone.
        if (i + 1 < chain.size()) {
            x = 10;
            y += kLineHeight;
        }
    }

    y += 22;
    Heading(0, y, u"[読込ピクチャ]");
    y += kLineHeight;
    for (const PictureImageCacheEntry& entry : PictureImageCache.entries) {
        ViewerText(0, y, entry.fileName, white);
        y += kLineHeight;
    }

    y += kLineHeight;
    Heading(0, y, u"[読込サウンド]");
    y += kLineHeight;
    for (std::int32_t j = 0; j < 3; ++j) {
        const auto& loaded = TheSoundManager.soundsById[static_cast<std::size_t>(j)];
        // Only entries the sound list really has: a read past it would report an error on
        // every frame the key is held.
        const std::int32_t names = std::max(0, TheSystemDatabase.DataCount(j + 1));
        // This count may differ from names, the present size of the list. A loaded sound past the
        // end of the list still takes a row, with an empty name.
        const std::int32_t count = TheGameSystem.soundListCounts[static_cast<std::size_t>(j)];
        for (std::int32_t k = 0; k < count; ++k) {
            const auto it = loaded.find(k);
            if (it == loaded.end() || it->second == 0) continue;
            const std::string name = k < names && TheSystemDatabase.FieldCount(j + 1) > 0
                                         ? TheSystemDatabase.ReadString(j + 1, k, 0)
                                         : std::string();
            ViewerText(0, y, name, white);
            y += kLineHeight;
        }
    }
    // Both maps must have the same type, because the braced list is deduced from their addresses.
    for (const auto* table :
         {&Game_SoundManager::musicFileSounds, &Game_SoundManager::seFileSounds}) {
        for (const auto& [name, handle] : *table) {
            ViewerText(0, y, name, white);
            y += kLineHeight;
        }
    }

    // The graphic cache, in the order of loading.
    Heading(320, 62, u"[読込スプライト]");
    // The pairs point at the map's own keys, so the map must not change before they are drawn. The
    // index comes first in the pair because the sort compares it first.
    std::vector<std::pair<std::int32_t, const std::string*>> graphics;
    for (const auto& [name, index] : GraphicCache.nameMap) graphics.emplace_back(index, &name);
    std::sort(graphics.begin(), graphics.end());
    for (std::size_t i = 0; i < graphics.size(); ++i)
        ViewerText(320, 76 + kLineHeight * static_cast<int>(i), *graphics[i].second, white);

    // The ids of all pictures: 11 in the first row, 10 in each later one.
    Call(s.setBlendMode, DX_BLEND_ALPHA, 120);
    // Long lists above may already have written below y 300; this second layer darkens them so
    // that the ids stay readable.
    Call(s.paintRectangle, 0, 300, ScreenWidth, ScreenHeight, ViewerColour(0, 0, 0), 1);
    Call(s.setBlendMode, DX_BLEND_NONE, 255);
    x = 0;
    int row = 0;
    for (std::int32_t i = 0; i < ThePictureList.Count(); ++i) {
        ViewerText(x, 322 + kLineHeight * row, PrintfText("%d,", ThePictureList.At(i).id), white);
        x += 60;
        // Position 0 does not break the row, so the first break comes after position 10 and the
        // next after position 20.
        if (i != 0 && i % 10 == 0) {
            x = 0;
            ++row;
        }
    }
}
