#include "runtime/presentation/Game_PictureList.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "Main/DxGraphicsGraph.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/SaveStream.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/Game_MaskScreen.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/MapView.h"
#include "runtime/presentation/PictureImageCache.h"

Game_PictureList ThePictureList;

std::int32_t PictureLayer(std::int32_t id) {
    if (id <= -100000) return -2;
    if (id < 0) return -1;
    if (id < 100000) return 0;
    return 1;
}

std::array<std::int32_t, 4> CurrentPictureScriptLocation() {
    return {CurrentMapView().mapId, CurrentMapEventId, CurrentCommonEventId, CurrentScriptLine};
}

namespace {

// The id of a range position as an int: ranges near the ends of the int range stop there instead
// of wrapping into ids of the other sign.
std::int32_t IdAt(std::int32_t from, std::int64_t n) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(from) + n, INT32_MIN, INT32_MAX));
}

bool StartsWithAngle(const std::string& name) {
    return !name.empty() && name[0] == '<';
}

}  // namespace

// ---- Construction and copies ----

Game_PictureList::Game_PictureList() {
    Clear(false);
}

Game_PictureList::Game_PictureList(const Game_PictureList& other)
    : sampledCount(other.sampledCount),
      indexKeys(other.indexKeys),
      lastFoundIndex(other.lastFoundIndex) {
    pictures.reserve(other.pictures.size());
    for (const auto& picture : other.pictures)
        pictures.push_back(std::make_unique<Game_Picture>(*picture));
}

Game_PictureList& Game_PictureList::operator=(const Game_PictureList& other) {
    if (this != &other) {
        Game_PictureList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Game_PictureList::~Game_PictureList() = default;

Game_Picture* Game_PictureList::Find(std::int32_t id) {
    const std::int32_t index = FindPictureIndex(id);
    return index < Count() && At(index).id == id ? &At(index) : nullptr;
}

void Game_PictureList::Clear(bool emptyImageCache) {
    // The live pictures' filtered copies are theirs alone and go with them; a copy of the list
    // (a save's snapshot) shares those graphs with the live pictures and leaves them be.
    if (this == &ThePictureList) {
        for (const auto& picture : pictures) picture->DropFilterCopy();
    }
    pictures.clear();
    sampledCount = 0;
    indexKeys.fill(0);
    if (emptyImageCache) ClearPictureImageCache();
}

// ---- The index ----

std::int32_t Game_PictureList::FindPictureIndex(std::int32_t id) const {
    const std::int32_t count = Count();
    std::int32_t start = 0;
    for (std::size_t i = 0; i < kIndexKeyCount; ++i) {
        if (indexKeys[i] >= id) break;
        start = static_cast<std::int32_t>((static_cast<std::int64_t>(i) + 1) * sampledCount / 32);
    }
    // The index is never newer than the list, but a start past the end would read outside it.
    start = std::min(start, count);
    while (start < count && At(start).id < id) ++start;
    return start;
}

void Game_PictureList::RebuildIndex() {
    sampledCount = Count();
    if (sampledCount <= 0) return;
    for (std::size_t i = 0; i < kIndexKeyCount; ++i) {
        const auto position =
            static_cast<std::int64_t>(sampledCount) * (static_cast<std::int64_t>(i) + 1) / 32;
        indexKeys[i] =
            At(static_cast<std::int32_t>(std::min<std::int64_t>(position, sampledCount - 1))).id;
    }
}

// ---- Save and load ----

bool Game_PictureList::Save() const {
    SaveStream& stream = TheSaveStream;
    const std::size_t saved = std::min(pictures.size(), kMaxSavedPictures);
    if (saved < pictures.size() && stream.measuring == 0) {
        // The count is an int16: more pictures would wrap it and the rest of the save would be
        // read from picture bytes. The lowest ids are kept.
        ReportRuntimeError(false,
                           "[Save] The game shows more than 32767 pictures; a save can hold only "
                           "32767 of them.",
                           "Pictures from id " +
                               std::to_string(At(static_cast<std::int32_t>(saved)).id) +
                               " on are left out of this save.",
                           GetScriptLocationText());
    }
    stream.WriteInt16(static_cast<std::int16_t>(saved));
    for (std::size_t i = 0; i < saved; ++i) pictures[i]->WriteSave();
    return true;
}

bool Game_PictureList::Load(bool loadImages) {
    SaveStream& stream = TheSaveStream;
    std::int16_t count = 0;
    if (!stream.ReadInt16(count)) return false;
    if (count < 0) return false;
    pictures.clear();
    pictures.reserve(
        static_cast<std::size_t>(std::min<std::int32_t>(count, stream.Remaining() / 12 + 1)));
    for (std::int16_t i = 0; i < count; ++i) {
        auto picture = std::make_unique<Game_Picture>();
        picture->ReadSave(loadImages);
        pictures.push_back(std::move(picture));
        // A failed read leaves the stream overrun, and every later picture would fail the same
        // way: the load is damage whatever follows, so no more records are made for it.
        if (stream.overrun) break;
    }
    std::erase_if(pictures, [](const auto& picture) { return picture->removed != 0; });
    // Every lookup relies on the order; a save from elsewhere may not keep it.
    std::stable_sort(pictures.begin(), pictures.end(),
                     [](const auto& a, const auto& b) { return a->id < b->id; });
    RebuildIndex();
    return !stream.overrun;
}

// ---- Range shows ----

std::int64_t Game_PictureList::RangePictureCount(std::int32_t from, std::int32_t to) {
    const std::int64_t width = static_cast<std::int64_t>(to) - from;
    if (width < 0) return 0;
    return std::min({width, kMaxRangePictures - 1, std::int64_t{INT32_MAX} - from}) + 1;
}

void Game_PictureList::AddMissingRecords(std::int32_t from, std::int64_t count,
                                         const Game_Picture* model) {
    // One pass over the list and the range, building the list anew: inserting the records one by
    // one moved every picture after each of them, and a range shown in front of a hundred
    // thousand pictures moved ten billion.
    std::vector<std::unique_ptr<Game_Picture>> merged;
    merged.reserve(pictures.size() + static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    std::size_t i = 0;
    const auto made = [&](std::int32_t id) {
        auto picture =
            model ? std::make_unique<Game_Picture>(*model) : std::make_unique<Game_Picture>();
        picture->id = id;
        return picture;
    };
    for (std::int64_t n = 0; n < count; ++n) {
        const std::int32_t id = IdAt(from, n);
        while (i < pictures.size() && pictures[i]->id < id)
            merged.push_back(std::move(pictures[i++]));
        if (i < pictures.size() && pictures[i]->id == id) {
            if (model) {
                // A copy goes in front of the picture it replaces, which is erased.
                pictures[i]->Erase(0, 0, 0);
                merged.push_back(made(id));
                merged.push_back(std::move(pictures[i++]));
            }
            continue;
        }
        merged.push_back(made(id));
    }
    while (i < pictures.size()) merged.push_back(std::move(pictures[i++]));
    pictures = std::move(merged);
    RebuildIndex();
}

template <typename Show>
void Game_PictureList::ShowRange(std::int32_t from, std::int32_t to, Show show) {
    const std::int64_t width = static_cast<std::int64_t>(to) - from;
    if (std::llabs(width) >= kLargeRangeWidth) {
        ReportRuntimeError(
            true,
            TranslateMessageUtf8(u"[ピクチャ表示] 10000枚以上のピクチャを同時表示"
                                 u"しようとしています！　クラッシュの危険性があります！"),
            std::to_string(from) + " - " + std::to_string(to), GetScriptLocationText());
    }
    const std::int64_t count = RangePictureCount(from, to);
    // Each picture shown is work of its own (a record made or renewed, its source looked up),
    // counted toward the frame's budget: a loop showing a range of a hundred thousand ends its
    // frame after a few of them.
    ChargeSteps(static_cast<std::size_t>(count) * kPictureShowSteps);
    lastFoundIndex = FindPictureIndex(from);
    if (count == 0) return;
    AddMissingRecords(from, count, nullptr);
    const std::int32_t lastId = IdAt(from, count - 1);
    const auto location = CurrentPictureScriptLocation();
    const std::int32_t first = FindPictureIndex(from);
    for (std::int32_t i = first; i < Count() && At(i).id <= lastId; ++i) {
        // An erased picture that a copy has just doubled may still stand behind its copy: only
        // the first picture of an id is shown.
        if (i > first && At(i - 1).id == At(i).id) continue;
        Game_Picture& picture = At(i);
        const bool shown = show(picture);
        picture.shownAt = location;
        if (!shown) {
            // Every later show of the range would fail as this one did (the same source, the
            // same limits), each with its report and its attempt at the file: a range of a
            // hundred thousand took seconds. They are left as those shows would leave them.
            for (++i; i < Count() && At(i).id <= lastId; ++i) At(i).removed = 1;
            break;
        }
    }
    RebuildIndex();
}

void Game_PictureList::ShowPictureRange(std::int32_t from, std::int32_t to,
                                        const PictureShowParameters& p, const std::string& source) {
    ShowRange(from, to, [&](Game_Picture& picture) {
        picture.Show(p.divisionsX, p.divisionsY, p.x, p.y, p.pattern, p.opacity, p.blendWord,
                     p.frames, p.zoomX, p.zoomY, p.angle, p.anchor, p.colourWord, p.delay,
                     p.relative, p.kind, source);
        return p.delay >= 1 || picture.removed == 0;
    });
}

void Game_PictureList::ShowImagePictureRange(std::int32_t from, std::int32_t to,
                                             const PictureShowParameters& p,
                                             const std::string& source) {
    ShowRange(from, to, [&](Game_Picture& picture) {
        picture.ShowOnCorners(p.divisionsX, p.divisionsY, p.x, p.y, p.corners[0], p.corners[1],
                              p.corners[2], p.corners[3], p.corners[4], p.corners[5], p.pattern,
                              p.opacity, p.blendWord, p.frames, p.zoomX, p.zoomY, p.angle, p.anchor,
                              p.colourWord, p.delay, p.relative, p.kind, source);
        return p.delay >= 1 || picture.removed == 0;
    });
}

std::uint64_t Game_PictureList::StringShowSteps(std::int64_t pictures, std::size_t textBytes,
                                                bool delayed) {
    if (pictures <= 0) return 0;
    const auto n = static_cast<std::uint64_t>(pictures);
    const std::uint64_t measuring = std::uint64_t{textBytes} * kLaidOutTextStepsPerByte;
    // A delayed show keeps a copy of the text for each picture and measures it when its wait
    // ends; a show now measures it once for all.
    if (delayed) return n * (measuring + textBytes / kTextBytesPerStep);
    return measuring;
}

void Game_PictureList::ShowStringPictureRange(std::int32_t from, std::int32_t to,
                                              const PictureShowParameters& p,
                                              const std::string& text) {
    const std::uint64_t steps =
        StringShowSteps(RangePictureCount(from, to), text.size(), p.delay >= 1);
    if (steps > static_cast<std::uint64_t>(CommandStepBudget)) {
        // More than a frame's whole budget: it could not be done in any frame.
        ReportRuntimeError(
            true,
            TranslateMessageUtf8(u"[ピクチャ表示] 文字列が長すぎるか枚数が多すぎるため、"
                                 u"文字列ピクチャを表示できませんでした"),
            std::to_string(from) + " - " + std::to_string(to) + " : " +
                std::to_string(text.size()) + " bytes",
            GetScriptLocationText());
        return;
    }
    ChargeSteps(static_cast<std::size_t>(steps));
    // One text for every picture of the command, measured once.
    const SharedText shown(text);
    const Game_Picture* measured = nullptr;
    ShowRange(from, to, [&](Game_Picture& picture) {
        picture.ShowString(p.x, p.y, p.pattern, p.opacity, p.blendWord, p.frames, p.zoomX, p.zoomY,
                           p.angle, p.anchor, p.colourWord, p.delay, p.relative, shown, measured);
        if (p.delay < 1) measured = &picture;
        return true;
    });
}

// ---- Operations on existing pictures ----

template <typename Operation>
void Game_PictureList::ForEachInRange(std::int32_t from, std::int32_t to, Operation operation) {
    std::int32_t i = FindPictureIndex(from);
    lastFoundIndex = i;
    const std::int32_t first = i;
    for (; i < Count(); ++i) {
        Game_Picture& picture = At(i);
        if (picture.id > to) break;
        if (picture.id >= from) operation(picture);
    }
    // A move or an erase of a hundred thousand pictures is work of its own for each of them.
    ChargeSteps(static_cast<std::size_t>(i - first) * kPictureTouchSteps);
}

void Game_PictureList::MovePictureRange(std::int32_t from, std::int32_t to,
                                        const PictureMoveParameters& p) {
    const auto location = CurrentPictureScriptLocation();
    ForEachInRange(from, to, [&](Game_Picture& picture) {
        picture.Move(p.x, p.y, p.pattern, p.opacity, p.blendKind, p.frames, p.zoomX, p.zoomY,
                     p.angle, p.colourWord, p.delay, p.relative);
        picture.movedAt = location;
    });
}

void Game_PictureList::MovePictureRangeExtended(std::int32_t from, std::int32_t to,
                                                const PictureMoveParameters& p) {
    const auto location = CurrentPictureScriptLocation();
    ForEachInRange(from, to, [&](Game_Picture& picture) {
        picture.MoveCorners(p.x, p.y, p.corners[0], p.corners[1], p.corners[2], p.corners[3],
                            p.corners[4], p.corners[5], p.pattern, p.opacity, p.blendKind, p.frames,
                            p.zoomX, p.zoomY, p.angle, p.colourWord, p.delay, p.relative);
        picture.movedAt = location;
    });
}

void Game_PictureList::ErasePictureRange(std::int32_t from, std::int32_t to, std::int32_t frames,
                                         std::int32_t delay, std::int32_t colourWord) {
    ForEachInRange(from, to,
                   [&](Game_Picture& picture) { picture.Erase(frames, delay, colourWord); });
}

void Game_PictureList::ResetPictureDelays(std::int32_t from, std::int32_t to) {
    ForEachInRange(from, to, [](Game_Picture& picture) {
        picture.delayedOperations.clear();
        picture.delayedStrings.clear();
    });
}

void Game_PictureList::CopyPictureRange(std::int32_t from, std::int32_t to, std::int32_t sourceId,
                                        bool eraseSource) {
    if (pictures.empty()) return;
    const std::int32_t sourceIndex = std::min(FindPictureIndex(sourceId), Count() - 1);
    if (At(sourceIndex).id != sourceId) return;
    Game_Picture copy(At(sourceIndex));
    if (eraseSource) At(sourceIndex).Erase(0, 0, 0);
    // A range given high to low copies as many pictures, to the ids from `from` up.
    if (to < from) to = IdAt(from, static_cast<std::int64_t>(from) - to);
    // A copy is a picture shown: a range of ids is bounded and counted as a show's is.
    const std::int64_t count = RangePictureCount(from, to);
    ChargeSteps(static_cast<std::size_t>(count) * kPictureShowSteps);
    const bool refilter = copy.filterCopyGraph != -1;
    if (refilter) {
        // The copies would share the source's filter copy: they go back to the unfiltered image
        // and each filters a copy of its own below, so that none filters the others' pixels again
        // nor draws a graph another deletes.
        copy.graphHandle = copy.ownGraphHandle;
        copy.cellHandles = copy.ownCellHandles;
        copy.filterCopyGraph = -1;
        copy.ownGraphHandle = -1;
        copy.ownCellHandles.clear();
    }
    copy.shownAt = CurrentPictureScriptLocation();
    AddMissingRecords(from, count, &copy);
    if (!refilter) return;
    const std::int32_t lastId = count > 0 ? IdAt(from, count - 1) : from;
    for (std::int32_t i = FindPictureIndex(from); i < Count() && At(i).id <= lastId; ++i) {
        // The copy of each id stands in front of what it replaced.
        if (i > 0 && At(i - 1).id == At(i).id) continue;
        for (const auto& entry : copy.filters) At(i).ApplyFilter(entry);
    }
}

std::int32_t Game_PictureList::GetPictureProperty(std::int32_t id, std::int32_t n) {
    if (pictures.empty()) return n == 9 ? 0 : -1;
    Game_Picture& picture = At(std::min(FindPictureIndex(id), Count() - 1));
    if (picture.id != id) return n == 9 ? 0 : -1;
    return picture.GetProperty(n);
}

// ---- The frame ----

void Game_PictureList::UpdatePictures() {
    for (std::int32_t i = 0; i < Count(); ++i) At(i).Update();
    std::erase_if(pictures, [](const auto& picture) {
        if (picture->removed == 0 || !picture->delayedOperations.empty()) return false;
        // A picture whose show failed goes with the image it showed before: its name is let go
        // here as an erase lets it go, or the image (a movie with its sound) stayed cached with
        // no picture to show it.
        NotePictureImageRelease(picture->fileName, 0, picture->id);
        return true;
    });
    RebuildIndex();
    PurgeUnusedPictureImages();
}

void Game_PictureList::DrawPictureLayer(std::int32_t layer) {
    if (layer >= -2 && layer <= 1) {
        for (std::int32_t i = 0; i < Count(); ++i) {
            if (PictureLayer(At(i).id) == layer) At(i).Draw(true);
        }
    }
    UseMaskScreen(-1);
}

namespace {

// The cells of an entry made again from its whole graph, divided as when the entry was made: a
// division the (perhaps changed) image cannot take gives one cell.
void DeriveEntryCells(PictureImageCacheEntry& entry) {
    int width = 0, height = 0;
    ZiDaz::GetGraphSize(entry.wholeGraph, &width, &height);
    std::int32_t across = std::max(1, entry.divisionX);
    std::int32_t down = std::max(1, entry.divisionY);
    if (across > width || down > height) across = down = 1;
    entry.imageWidth = width;
    entry.imageHeight = height;
    entry.cellWidth = width / across;
    entry.cellHeight = height / down;
    for (std::int32_t r = 0; r < down; ++r) {
        for (std::int32_t c = 0; c < across; ++c) {
            entry.cells.push_back(ZiDaz::DeriveGraphFromRect(c * entry.cellWidth,
                                                             r * entry.cellHeight, entry.cellWidth,
                                                             entry.cellHeight, entry.wholeGraph));
        }
    }
}

}  // namespace

void Game_PictureList::ReloadPictureImages(std::int32_t mode) {
    for (PictureImageCacheEntry& entry : PictureImageCache.entries) {
        const bool capture = IsCaptureName(entry.fileName);
        const std::string path = DataPath + entry.fileName;
        if (mode == 0) {
            // The captures are refilled below; there is no file. A movie fills its graph again
            // with its next frame. A file gone or spoilt since its show is said, not passed over
            // in silence with its image lost.
            if (!capture && entry.wholeGraph != -1 && (entry.flags & kPictureImageMovie) == 0 &&
                ZiDaz::ReloadGraphFromImageFile(path.c_str(), entry.wholeGraph, 0) == -1) {
                ReportPictureFileNotReadAgain(entry.fileName);
            }
            continue;
        }
        for (const std::int32_t cell : entry.cells) ZiDaz::DestroyGraph(cell);
        entry.cells.clear();
        // A capture graph is the system state's, which makes it again below.
        if (capture) continue;
        if (entry.wholeGraph != -1) ZiDaz::DestroyGraph(entry.wholeGraph);
        // Read as a show reads it, with its report when the file is gone or no image any more.
        entry.wholeGraph = LoadPictureFileGraph(entry.fileName);
        if (entry.wholeGraph != -1) DeriveEntryCells(entry);
    }
    for (const auto& picture : pictures) {
        if (picture->moviePosition >= 0) picture->movieRestorePending = 1;
    }
    if (mode == 0) {
        // The graphs were kept but not what was made in them while the game ran: the captures
        // and the filtered copies are filled again in place, so that every handle that points
        // into them (the pictures' cells, the image cache's entries) shows them again.
        TheSystemState.RefillCaptureGraphs();
        for (const auto& picture : pictures) picture->RefillFilterCopy();
    } else {
        TheSystemState.CaptureScreen(99);
        // The entries of the captures take the new capture graphs, as every picture of a capture
        // does below: one set of cells serves them all, as at their show.
        for (PictureImageCacheEntry& entry : PictureImageCache.entries) {
            if (!IsCaptureName(entry.fileName)) continue;
            entry.wholeGraph =
                TheSystemState.captureGraphs[entry.fileName == kScreenshotName ? 1 : 0];
            if (entry.wholeGraph != -1) DeriveEntryCells(entry);
        }
    }
    if (mode == 1) {
        for (const auto& picture : pictures) {
            Game_Picture& p = *picture;
            if (p.filterCopyGraph != -1) {
                // The copy and the cells made from it are the picture's own; those that outlived
                // the reset go now, as the copy is made again below.
                for (const std::int32_t cell : p.cellHandles) ZiDaz::DestroyGraph(cell);
                ZiDaz::DestroyGraph(p.filterCopyGraph);
                p.cellHandles.clear();
                p.filterCopyGraph = -1;
            }
            // A cut-out names its file after the rectangle, a capture picture its capture; they
            // need their images again too.
            if (!p.fileName.empty() &&
                (!StartsWithAngle(p.fileName) || p.fileName.rfind("<CUT/X", 0) == 0 ||
                 IsCaptureName(p.fileName))) {
                // The same file comes back: the picture keeps its sizes (a cut-out its
                // rectangle, a move its start) and a window its frame size.
                const std::array<std::int32_t, 6> kept{p.width,       p.widthStart, p.height,
                                                       p.heightStart, p.divisionsX, p.divisionsY};
                if (p.isFigure != 0) {
                    p.LoadImage(p.fileName, 3, 3);
                } else {
                    p.LoadImage(p.fileName, p.divisionsX, p.divisionsY);
                }
                p.width = kept[0];
                p.widthStart = kept[1];
                p.height = kept[2];
                p.heightStart = kept[3];
                if (p.isFigure != 0) {
                    p.divisionsX = kept[4];
                    p.divisionsY = kept[5];
                }
            }
            // A picture whose file was not read again has nothing to filter: its file was
            // reported once above, and a filter would read it again only to report it again.
            if (!p.filters.empty() && p.graphHandle != 0 && p.graphHandle != -1) {
                const auto filters = p.filters;
                for (const auto& entry : filters) p.ApplyFilter(entry);
            }
        }
    }
    TheMaskScreen.Replay();
}

// ---- Hooks of the modules that read the live list ----

namespace {

std::vector<Game_Picture*> LivePictures() {
    std::vector<Game_Picture*> out;
    out.reserve(ThePictureList.pictures.size());
    for (const auto& picture : ThePictureList.pictures) out.push_back(picture.get());
    return out;
}

}  // namespace

void InstallPictureList() {
    LivePicturesHook = &LivePictures;
    PictureListAccess& access = GetPictureListAccess();
    access.count = [] { return ThePictureList.pictures.size(); };
    access.at = [](std::size_t index) {
        return index < ThePictureList.pictures.size() ? ThePictureList.pictures[index].get()
                                                      : nullptr;
    };
    access.findIndex = [](std::int32_t id) {
        return static_cast<std::size_t>(ThePictureList.FindPictureIndex(id));
    };
    access.copyRange = [](std::int32_t from, std::int32_t to, std::int32_t source,
                          bool eraseSource) {
        ThePictureList.CopyPictureRange(from, to, source, eraseSource);
    };
}

namespace {
// The live list answers its readers from the start, before any command module is installed.
const bool kInstalled = (InstallPictureList(), true);
}  // namespace
