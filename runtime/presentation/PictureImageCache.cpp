#include "runtime/presentation/PictureImageCache.h"

#include <utility>

#include "Main/DxGraphicsGraph.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/ImageLoadWork.h"
#include "runtime/presentation/TextCodes.h"

PictureImageCacheData PictureImageCache;
LivePictureReader LivePicturesHook = nullptr;

namespace {

// Every graph deleted at once (a load, a restart): the entries are dropped without deleting their
// numbers again, which may by then belong to the graphs the load made.
void ForgetPictureImages(void*) {
    PictureImageCache.entries.clear();
    PictureImageCache.releaseCandidates.clear();
    PictureImageCache.releasingPicture.clear();
}
const bool kPictureImagesForgetDeletedGraphs =
    (ZiDaz::AddGraphsDeletedListener(ForgetPictureImages, nullptr), true);

}  // namespace

namespace {

// A file name as the file system finds it: in any letter case, and with either slash between its
// folders (a game may write a file by one form and show it by the other).
std::string FileNameKey(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '\\') c = '/';
    }
    return out;
}

std::vector<Game_Picture*> LivePictures() {
    return LivePicturesHook != nullptr ? LivePicturesHook() : std::vector<Game_Picture*>{};
}

}  // namespace

std::int32_t PictureImageCacheData::Find(const std::string& name, std::int32_t divisionX,
                                         std::int32_t divisionY) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PictureImageCacheEntry& e = entries[i];
        if (e.divisionX == divisionX && e.divisionY == divisionY && e.fileName == name) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

void PictureImageCacheData::RemoveEntry(std::size_t index) {
    if (index >= entries.size()) return;
    PictureImageCacheEntry& e = entries[index];
    // The capture graphs belong to the system state, which draws into them at its next capture;
    // the cells derived from them are the cache's own.
    if (!IsCaptureName(e.fileName) && e.wholeGraph != -1) ZiDaz::DestroyGraph(e.wholeGraph);
    for (const std::int32_t cell : e.cells) {
        if (cell != -1) ZiDaz::DestroyGraph(cell);
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
}

void NotePictureImageRelease(std::string name, std::int32_t mode, std::int32_t pictureId) {
    // A cut-out releases (or uses again) the file it cuts from, which is what the cache holds.
    name = PictureImageName(name);
    if (name.empty()) return;
    if (mode == -1) {
        PictureImageCache.releaseCandidates.erase(name);
    } else if (mode == 0) {
        PictureImageCache.releaseCandidates[name] = 1;
        PictureImageCache.releasingPicture[name] = pictureId;
    } else {
        PictureImageCache.releaseCandidates[name] = 1;
    }
}

void PurgeUnusedPictureImages() {
    if (!PictureImageCache.releaseCandidates.empty()) {
        const std::vector<Game_Picture*> pictures = LivePictures();
        for (const auto& [name, unused] : PictureImageCache.releaseCandidates) {
            (void)unused;
            const auto releaser = PictureImageCache.releasingPicture.find(name);
            bool used = false;
            for (const Game_Picture* picture : pictures) {
                // The picture that let the name go may still carry it, erased; a live picture of
                // the same id (a copy or a move put in its place) still shows it.
                if (releaser != PictureImageCache.releasingPicture.end() &&
                    picture->id == releaser->second && picture->removed != 0) {
                    continue;
                }
                if (PictureImageName(picture->fileName) == name) {
                    used = true;
                    break;
                }
            }
            if (used) continue;
            for (std::size_t i = 0; i < PictureImageCache.entries.size();) {
                if (PictureImageCache.entries[i].fileName == name) {
                    PictureImageCache.RemoveEntry(i);
                } else {
                    ++i;
                }
            }
        }
    }
    PictureImageCache.releaseCandidates.clear();
    PictureImageCache.releasingPicture.clear();
}

bool DropCachedPictureImage(const std::string& name) {
    // Loaded anew: an image that failed to decode is tried again too.
    ForgetFailedImages();
    const std::string key = FileNameKey(name);
    for (std::size_t i = 0; i < PictureImageCache.entries.size();) {
        if (FileNameKey(PictureImageCache.entries[i].fileName) == key) {
            PictureImageCache.RemoveEntry(i);
        } else {
            ++i;
        }
    }
    for (Game_Picture* picture : LivePictures()) {
        if (FileNameKey(PictureImageName(picture->fileName)) != key) continue;
        // A figure names no file, only its shape.
        if (picture->isFigure && !picture->fileName.empty() && picture->fileName[0] == '<') {
            continue;
        }
        const bool hadFilterCopy = picture->filterCopyGraph != -1;
        if (hadFilterCopy) {
            for (const std::int32_t cell : picture->cellHandles) {
                if (cell != -1) ZiDaz::DestroyGraph(cell);
            }
            picture->cellHandles.clear();
            ZiDaz::DestroyGraph(picture->filterCopyGraph);
        }
        bool loaded = false;
        if (picture->isFigure) {
            const std::int32_t keptX = picture->divisionsX, keptY = picture->divisionsY;
            loaded = picture->LoadImage(picture->fileName, 3, 3);
            picture->divisionsX = keptX;
            picture->divisionsY = keptY;
        } else {
            loaded =
                picture->LoadImage(picture->fileName, picture->divisionsX, picture->divisionsY);
            picture->HoldCutOutSize();
        }
        if (hadFilterCopy) picture->filterCopyGraph = -1;
        if (!loaded) {
            // The loader said why. The graphs the picture held are gone with the entry or the
            // copy: it holds none rather than their numbers, and its filters, which would read
            // the file again only to report it again, wait for a load that finds the file.
            picture->graphHandle = 0;
            picture->cellHandles.clear();
            picture->ownGraphHandle = -1;
            picture->ownCellHandles.clear();
            continue;
        }
        if (hadFilterCopy) {
            const std::vector<std::vector<std::int32_t>> filters = picture->filters;
            for (const std::vector<std::int32_t>& filter : filters) picture->ApplyFilter(filter);
        }
    }
    return true;
}

std::string GetPictureSourceText(std::int32_t pictureId) {
    for (const Game_Picture* picture : LivePictures()) {
        if (picture->id != pictureId) continue;
        return picture->isString ? picture->text.sourceText.str() : picture->fileName;
    }
    return kPictureNotFoundText;
}

void ClearPictureImageCache() {
    ForgetFailedImages();
    for (const PictureImageCacheEntry& e : PictureImageCache.entries) {
        if (!IsCaptureName(e.fileName) && e.wholeGraph != -1) ZiDaz::DestroyGraph(e.wholeGraph);
        for (const std::int32_t cell : e.cells) {
            if (cell != -1) ZiDaz::DestroyGraph(cell);
        }
    }
    PictureImageCache.entries.clear();
    PictureImageCache.releaseCandidates.clear();
    PictureImageCache.releasingPicture.clear();
}
