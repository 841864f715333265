/*
 * Keeps the library's mask layer and the list of operations that built it in step. Fills and image
 * draws make the layer if it is not there yet, act on it and then pass through RecordOperation,
 * where a fill discards what came before it. Replay walks that list with recording off, so the
 * rebuild cannot alter the list it reads. Image handles are cached by file name, failures
 * included.
 */
#include "runtime/presentation/Game_MaskScreen.h"

#include <algorithm>
#include <cstdint>

#include "Main/DxMask.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/dictionary/MessageDictionary.h"

Game_MaskScreen TheMaskScreen;

void Game_MaskScreen::Create() {
    ZiDaz::CreateMaskLayer();
    created = 1;
    RecordOperation(kRecordFill, 0, 0, 0, std::string());
}

// Failed entries hold -1 and have nothing to delete. Emptying the map also forgets those failures,
// so the next use of such a name tries the file, and reports it, again.
void Game_MaskScreen::Reset() {
    for (const auto& [name, handle] : maskImages) {
        if (handle != -1) ZiDaz::DeleteLibraryHandle(handle);
    }
    maskImages.clear();
    if (created == 1) {
        ZiDaz::FillMaskLayer(0);
        RecordOperation(kRecordFill, 0, 0, 0, std::string());
    }
}

void Game_MaskScreen::Fill(std::int32_t value) {
    // Create records a fill with 0, which the record of this fill then replaces.
    if (created == 0) Create();
    ZiDaz::FillMaskLayer(value);
    RecordOperation(kRecordFill, 0, 0, value, std::string());
}

// A name refused as lying outside the data folder is never loaded; it gets -1 and the same report
// as a missing file.
std::int32_t Game_MaskScreen::MaskImageHandle(const std::string& name) {
    const auto found = maskImages.find(name);
    if (found != maskImages.end()) return found->second;
    const std::int32_t handle = gamefolder::RefuseOutsideDataName(DataPath, name)
                                    ? -1
                                    : ZiDaz::LoadMask((DataPath + name).c_str());
    // A file that failed stays in the map as -1, so that it is reported once, not every draw.
    maskImages[name] = handle;
    if (handle == -1) {
        ReportRuntimeError(
            true, TranslateMessageUtf8(u"■LoadGraphic error:以下のファイルが見つかりません"), name,
            TranslateMessageUtf8(
                u"ファイル読み込みエラー　※このままプレイを続行すると強制終了の恐れがあります"));
    }
    return handle;
}

void Game_MaskScreen::DrawImage(std::int32_t x, std::int32_t y, std::int32_t mode,
                                std::int32_t centred, const std::string& name) {
    if (created == 0) Create();
    const std::int32_t handle = MaskImageHandle(name);
    // The product is taken in 64 bits because a large position times the scale could overflow 32.
    std::int64_t px = std::int64_t{x} * WindowScale;
    std::int64_t py = std::int64_t{y} * WindowScale;
    // The scaled position is the centre: x 160 at scale 2 with an image 101 wide gives 320 - 50 =
    // 270.
    if (centred == 1) {
        int w = 0, h = 0;
        ZiDaz::GetMaskSize(&w, &h, handle);
        px -= w / 2;
        py -= h / 2;
    }
    // Replay tells a fill from a draw by x alone, so a draw must never be recorded at kFillMarker
    // (-9999).
    if (px < kLeftmostDraw) px = kLeftmostDraw;
    if (mode != 0 && mode != 1) return;
    // A game position far outside the screen stays far outside it.
    const auto x32 = static_cast<std::int32_t>(std::min<std::int64_t>(px, INT32_MAX));
    const auto y32 = static_cast<std::int32_t>(std::clamp<std::int64_t>(py, INT32_MIN, INT32_MAX));
    ZiDaz::DrawMask(x32, y32, handle, mode);
    RecordOperation(kRecordDraw, x32, y32, mode, name);
}

void Game_MaskScreen::RecordOperation(std::int32_t kind, std::int32_t x, std::int32_t y,
                                      std::int32_t value, const std::string& name) {
    if (recording < 1) return;
    if (kind == kRecordFill) {
        // Both lists are cleared and extended together; Replay pairs them by index.
        operations.clear();
        operationNames.clear();
        operations.push_back({kFillMarker, -1, value});
        operationNames.emplace_back();
    } else if (kind == kRecordDraw) {
        operations.push_back({x, y, value});
        operationNames.push_back(name);
    }
}

void Game_MaskScreen::Replay() {
    // Must come before Create and Fill: recording either would clear the list the loop below
    // reads.
    recording = 0;
    // The reload already lost every mask image: the library forgets them all at once.
    maskImages.clear();
    ZiDaz::DeleteMaskLayer();
    ZiDaz::DeleteAllMasks();
    created = 0;
    Create();
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const MaskOperation& op = operations[i];
        if (op.x == kFillMarker) {
            Fill(op.value);
        } else {
            // Recorded positions are screen positions already scaled, centred and limited.
            ZiDaz::DrawMask(op.x, op.y, MaskImageHandle(operationNames[i]), op.value);
        }
    }
    recording = 1;
}

void UseMaskScreen(std::int32_t setting) {
    if (TheMaskScreen.created != 1) return;
    if (setting == 0 || setting == -1) {
        ZiDaz::SetMaskLayerActive(0);
    } else if (setting == 1) {
        ZiDaz::SetMaskLayerActive(1);
    }
}
