/*
 * Reads one picture from fuzz bytes, writes it, reads that back and writes it again; the two
 * written forms must be equal byte for byte. The input itself is not compared, because it may be
 * in an older format or in code-page text. All steps share TheSaveStream, which is released before
 * each new use.
 */
#include "fuzz/PictureSaveFuzzEntry.h"

#include <cstdlib>
#include <vector>

#include "runtime/data/SaveStream.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/PictureImageCache.h"

namespace {

// Takes its copy of the first position bytes before Release, so the result no longer depends on
// the stream.
std::vector<std::uint8_t> Written(const Game_Picture& picture) {
    TheSaveStream.BeginWrite(false, 512);
    picture.WriteSave();
    std::vector<std::uint8_t> bytes(TheSaveStream.buffer.begin(),
                                    TheSaveStream.buffer.begin() + TheSaveStream.position);
    TheSaveStream.Release();
    return bytes;
}

}  // namespace

int RunPictureSaveFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::int16_t kFormats[] = {104, 105, 107, 114, 115, 116, 117,
                                            118, 124, 125, 129, 135, 137, 140};
    const std::int16_t format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
    const bool utf8 = (data[1] & 1) != 0;
    TheSaveStream.BeginRead(std::vector<std::uint8_t>(data + 2, data + size), utf8, format);
    Game_Picture picture;
    const bool ok = picture.ReadSave(false);
    if (ok && (TheSaveStream.overrun || TheSaveStream.position > TheSaveStream.size)) std::abort();
    TheSaveStream.Release();
    if (ok) {
        // What was read saves and reads back to the same record.
        const std::vector<std::uint8_t> once = Written(picture);
        TheSaveStream.BeginRead(once, true, SaveStream::kCurrentFormat);
        Game_Picture again;
        // The writer's bytes must be used up exactly; one byte left over counts as a failure just
        // like a refused read.
        if (!again.ReadSave(false) || TheSaveStream.position != TheSaveStream.size) std::abort();
        TheSaveStream.Release();
        if (Written(again) != once) std::abort();
    }
    ClearPictureImageCache();
    return 0;
}
