#include "runtime/presentation/ImageLoadWork.h"

#include <set>

#include "Main/DxBaseImage.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/ShellGlobals.h"

namespace {

std::set<std::string> gFailed;
// Names remembered at most: a script naming ever more damaged files starts the list afresh.
constexpr std::size_t kMostFailures = 4096;
// The game folder's change count when the failures were noted.
std::uint64_t gFailedAtChange = 0;

void ForgetIfFilesChanged() {
    if (gFailed.empty() || gFailedAtChange == gamefolder::GameFilesChangeCount()) return;
    gFailed.clear();
}

}  // namespace

ImageLoadCharge::ImageLoadCharge() : pixelsBefore_(ZiDaz::CountDecodedImagePixels()) {}

ImageLoadCharge::~ImageLoadCharge() {
    ChargeDecodedPixels(ZiDaz::CountDecodedImagePixels() - pixelsBefore_);
}

void ImageLoadCharge::Read(std::uint64_t bytes) {
    ChargeFileBytes(bytes);
}

bool ImageFailedBefore(const std::string& name) {
    if (TestPlay) return false;
    ForgetIfFilesChanged();
    return gFailed.count(name) != 0;
}

void NoteImageFailed(const std::string& name) {
    if (TestPlay) return;
    ForgetIfFilesChanged();
    if (gFailed.size() >= kMostFailures) gFailed.clear();
    if (gFailed.empty()) gFailedAtChange = gamefolder::GameFilesChangeCount();
    gFailed.insert(name);
}

void ForgetFailedImages() {
    gFailed.clear();
}
