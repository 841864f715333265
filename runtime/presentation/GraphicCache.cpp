/*
 * Loads image files by name from the data folder and turns them into graph handles, either kept in
 * the shared GraphicCache or handed to the caller. A cached load checks the name, reads the bytes,
 * decodes them, cuts the graph into cells and stores the handles as one entry, which Find later
 * looks up by name. The name map holds positions in the entry list, so the two are filled and
 * emptied together. Reloading walks the same map and refills entries in place. Both loaders share
 * one record of names that did not decode, and clearing the cache also clears that record.
 */
#include "runtime/presentation/GraphicCache.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Main/DxFile.h"
#include "Main/DxGraphicsGraph.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/LibraryFile.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/ImageLoadWork.h"
#include "runtime/presentation/ReportText.h"

GraphicCacheData GraphicCache;

namespace {

// Once every graph is deleted the cached numbers name nothing of ours; kept, they would name the
// new graphs that take the same slots.
void ForgetCachedGraphs(void*) {
    // The graphs are already gone when this runs, so the handles are dropped without being
    // destroyed.
    GraphicCache.entries.clear();
    GraphicCache.nameMap.clear();
}
// The constant exists for its initializer: the comma expression registers the listener during
// static initialization, after GraphicCache above has been constructed.
const bool kCacheForgetsDeletedGraphs =
    (ZiDaz::AddGraphsDeletedListener(ForgetCachedGraphs, nullptr), true);

}  // namespace

// The pointer leads into the entry vector. A later load that appends an entry may move the
// vector's storage, so look the name up again instead of keeping the pointer.
const GraphicCacheEntry* GraphicCacheData::Find(const std::string& name) const {
    const auto found = nameMap.find(name);
    if (found == nameMap.end()) return nullptr;
    const std::size_t index = static_cast<std::size_t>(found->second);
    // A negative index becomes a huge unsigned value in the cast, so this one comparison rejects
    // it along with indexes past the end.
    return index < entries.size() ? &entries[index] : nullptr;
}

namespace {

using report_text::Format;
using report_text::Message;

// The graph of an image file held in memory, or -1 when it does not decode.
std::int32_t CreateGraph(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return -1;
    return ZiDaz::CreateGraphFromImageInMemory(bytes.data(), static_cast<int>(bytes.size()),
                                               nullptr, 0, 1, 0);
}

// Appends the cells of a whole graph, row by row.
void AppendCells(std::vector<std::int32_t>& handles, std::int32_t whole, std::int32_t across,
                 std::int32_t down) {
    // Also guards the two divisions below against zero.
    if (across <= 0 || down <= 0) return;
    int width = 0, height = 0;
    ZiDaz::GetGraphSize(whole, &width, &height);
    // Integer division drops the remainder: a graph 100 wide cut 3 across gives cells 33 wide at
    // 0, 33 and 66, and column 99 belongs to no cell.
    const int cellWidth = width / across;
    const int cellHeight = height / down;
    for (int y = 0; y < down; ++y) {
        for (int x = 0; x < across; ++x) {
            // The result is appended even when it is -1, so later cells keep their positions. The
            // caller must have pushed the whole graph first for cells to start at position 1.
            handles.push_back(ZiDaz::DeriveGraphFromRect(x * cellWidth, y * cellHeight, cellWidth,
                                                         cellHeight, whole));
        }
    }
}

bool EndsWithMovieExtension(std::string_view name) {
    // Without this check the subtraction below would wrap around and substr would throw.
    if (name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail) {
        // Only ASCII letters are folded, so the other bytes of a UTF-8 name stay unchanged and the
        // locale has no influence.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return tail == ".MP4" || tail == ".OGV" || tail == ".MPG" || tail == ".AVI";
}

void ReportReloadFailure(const std::string& path, const std::string& name) {
    ReportRuntimeError(true,
                       Format(Message(u"■ReLoadGraphic error:ファイル %s が見つかりません\n%s"),
                              path.c_str(), name.c_str()),
                       Message(u"ファイル読み込みエラー"), "");
}

// A graphic whose file was read but did not decode.
void ReportUnloadable(const std::string& name) {
    if (EndsWithMovieExtension(name)) {
        ReportRuntimeError(true, Message(u"■LoadGraphic error:動画ファイルは読み込めません"), name,
                           "");
    } else {
        ReportRuntimeError(
            true, Message(u"【アクセスエラー】ファイルにアクセスできませんでした。 "),
            Message(u"WindowsVistaの場合「管理者として実行」でゲームを起動することで問題が"
                    u"解消されます。"),
            name);
    }
}

void ReportUndecodable(const std::string& name) {
    ReportRuntimeError(
        true,
        Format(Message(u"【ERROR】 ファイル[ %s ]が正常に読み込めませんでした。"), name.c_str()),
        "", GetScriptLocationText());
}

}  // namespace

bool LoadGraphicCached(std::int32_t first, std::int32_t second, GraphicSizeKind kind,
                       const std::string& name, bool quiet) {
    // Comes first, so a cached name costs one map lookup and its sizes are not looked at.
    if (GraphicCache.nameMap.count(name) != 0) return true;
    if (name.empty()) return true;
    // A graphic that did not decode is not read and decoded again (see ImageLoadWork.h).
    if (ImageFailedBefore(name)) {
        if (!quiet) ReportUnloadable(name);
        return false;
    }
    // A refused name returns false without being noted as failed, and `quiet` has no influence on
    // this check.
    if (gamefolder::RefuseOutsideDataName(DataPath, name)) return false;
    const std::string path = DataPath + name;
    std::int32_t whole = -1;
    {
        // Its bytes read and its pixels decoded count toward the budget.
        ImageLoadCharge charge;
        std::vector<std::uint8_t> bytes;
        // A missing file is not noted as failed, so the next call for the name tries to read it
        // again.
        if (!ReadLibraryFile(path, bytes)) {
            if (quiet) return false;
            ReportRuntimeError(
                true, Message(u"■LoadGraphic error:以下のファイルが見つかりません"),
                Format(Message(u"■エラー:「%s」が見つかりません\n"), path.c_str()),
                Message(u"ファイル読み込みエラー　※このままプレイを続行すると強制終了の"
                        u"恐れがあります"));
            return false;
        }
        charge.Read(bytes.size());
        whole = CreateGraph(bytes);
    }
    if (whole == -1) {
        // Later calls for this name stop at the check above without touching the file;
        // ClearGraphicCache lifts that.
        NoteImageFailed(name);
        if (!quiet) ReportUnloadable(name);
        return false;
    }
    int width = 0, height = 0;
    ZiDaz::GetGraphSize(whole, &width, &height);
    GraphicCacheEntry entry;
    if (kind == GraphicSizeKind::ByCellSize) {
        // Callers pass the tile size or half of it; a zero size would divide by zero.
        entry.divisionX = first > 0 ? width / first : 0;
        entry.divisionY = second > 0 ? height / second : 0;
    } else {
        entry.divisionX = first;
        entry.divisionY = second;
    }
    // The whole graph must go in before the cells. A 256 x 192 image with 32 x 32 cells divides 8
    // x 6 and ends with 49 handles; cell (2, 1) is at 1 + 1 * 8 + 2 = 11.
    entry.handles.push_back(whole);
    AppendCells(entry.handles, whole, entry.divisionX, entry.divisionY);
    // The size before the append is the index the new entry gets, so this line must stay ahead of
    // the push_back.
    GraphicCache.nameMap.emplace(name, static_cast<std::int32_t>(GraphicCache.entries.size()));
    GraphicCache.entries.push_back(std::move(entry));
    return true;
}

bool ReloadCachedGraphics(std::int32_t mode) {
    bool allLoaded = true;
    for (const auto& [name, index] : GraphicCache.nameMap) {
        if (name.empty()) continue;
        if (index < 0 || static_cast<std::size_t>(index) >= GraphicCache.entries.size()) continue;
        GraphicCacheEntry& entry = GraphicCache.entries[static_cast<std::size_t>(index)];
        const std::string path = DataPath + name;
        std::vector<std::uint8_t> bytes;
        // A file that went missing leaves its entry as it is; the others still get their images.
        if (!ReadLibraryFile(path, bytes)) {
            ReportReloadFailure(path, name);
            allLoaded = false;
            continue;
        }
        // The bytes are already in memory here, so old graphs are destroyed only once the file has
        // been read.
        if (mode == 1) {
            for (const std::int32_t handle : entry.handles) {
                // An earlier reload that failed to decode leaves -1 in these positions.
                if (handle != -1) ZiDaz::DestroyGraph(handle);
            }
            entry.handles.clear();
            const std::int32_t whole = CreateGraph(bytes);
            entry.handles.push_back(whole);
            if (whole == -1) {
                // Callers index the cells by position: keep the positions, without graphs.
                if (entry.divisionX > 0 && entry.divisionY > 0) {
                    // An 8 x 6 division keeps 1 + 48 positions, all -1.
                    entry.handles.resize(
                        1 + static_cast<std::size_t>(entry.divisionX) * entry.divisionY, -1);
                }
                ReportUndecodable(name);
                allLoaded = false;
            } else {
                // Uses the division stored at the first load, so the number of cells stays the
                // same even if the image now has another size.
                AppendCells(entry.handles, whole, entry.divisionX, entry.divisionY);
            }
        } else if (!entry.handles.empty()) {
            // Only the whole graph is refilled; the cells are views of it and keep their handles.
            if (ZiDaz::RecreateGraphFromImageInMemory(bytes.data(), static_cast<int>(bytes.size()),
                                                      entry.handles[0], nullptr, 0, 1, 0) == -1) {
                ReportUndecodable(name);
                allLoaded = false;
            }
        }
    }
    return allLoaded;
}

bool ClearGraphicCache() {
    // Files that failed to decode get another attempt after a clear.
    ForgetFailedImages();
    for (const GraphicCacheEntry& entry : GraphicCache.entries) {
        for (const std::int32_t handle : entry.handles) {
            if (handle != -1) ZiDaz::DestroyGraph(handle);
        }
    }
    GraphicCache.entries.clear();
    GraphicCache.nameMap.clear();
    return true;
}

// Nothing is stored in GraphicCache, so clearing the cache leaves these graphs alone and the
// caller must destroy them.
std::int32_t LoadGraphicUncached(std::int32_t divisionX, std::int32_t divisionY,
                                 std::vector<std::int32_t>* cells, bool quiet,
                                 const std::string& name) {
    if (name.empty()) return -1;
    // The record is shared with LoadGraphicCached: a decode failure in either loader stops both.
    if (ImageFailedBefore(name)) {
        ReportUndecodable(name);
        return -1;
    }
    if (gamefolder::RefuseOutsideDataName(DataPath, name)) return -1;
    const std::string path = DataPath + name;
    // Opening the file serves as the existence test; the handle stays open during the load and is
    // closed below whether or not decoding succeeds.
    const int file = ZiDaz::OpenReadFileHandle(path.c_str(), 0);
    if (file <= 0) {
        if (!quiet) {
            ReportRuntimeError(true,
                               Format(Message(u"■ファイル %s (分割 %d,%d)が見つかりません\n"),
                                      path.c_str(), divisionX, divisionY),
                               Message(u"ファイル読み込みエラー"), "");
        }
        return -1;
    }
    std::int32_t whole = -1;
    {
        ImageLoadCharge charge;
        if (TestPlay) {
            std::vector<std::uint8_t> bytes;
            // If this read fails, `whole` stays -1 and the file is treated below like one that did
            // not decode.
            if (ReadLibraryFile(path, bytes)) {
                charge.Read(bytes.size());
                whole = CreateGraph(bytes);
            }
        } else {
            // The size is clamped at 0 because a negative result cast to unsigned would charge an
            // enormous amount.
            charge.Read(static_cast<std::uint64_t>(
                std::max<std::int64_t>(0, ZiDaz::GetFileSizeByPath(path.c_str()))));
            whole = ZiDaz::LoadGraphFromImageFile(path.c_str(), 0);
        }
    }
    ZiDaz::CloseFileHandle(file);
    if (whole == -1) {
        NoteImageFailed(name);
        ReportUndecodable(name);
        return -1;
    }
    // For a 1 x 1 division the list is left untouched, so use the returned handle. With 4 x 0 the
    // list holds only the whole graph, since AppendCells adds nothing.
    if (cells != nullptr && (divisionX > 1 || divisionY > 1)) {
        cells->clear();
        cells->push_back(whole);
        AppendCells(*cells, whole, divisionX, divisionY);
    }
    return whole;
}

bool IsMovieFileName(std::string_view name) {
    return EndsWithMovieExtension(name);
}
