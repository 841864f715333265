#include "fuzz/MovieFuzzEntry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Main/DxBaseImage.h"
#include "Main/DxFile.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxUseCLibOgg.h"

namespace {

using namespace ZiDaz;

void Check(bool holds) {
    if (!holds) std::abort();
}

// The largest frame size a Theora identification header in the data declares, in macroblocks;
// 0 x 0 when there is none.
void DeclaredMacroblocks(const std::uint8_t* data, std::size_t size, long& width, long& height) {
    width = height = 0;
    // The 0x80 bytes are found first: a comparison call at every byte took a tenth of a run.
    for (std::size_t i = 0; i + 14 <= size; ++i) {
        const void* mark = std::memchr(data + i, 0x80, size - 13 - i);
        if (mark == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - data);
        if (std::memcmp(data + i, "\x80theora", 7) != 0) continue;
        const long w = data[i + 10] << 8 | data[i + 11];
        const long h = data[i + 12] << 8 | data[i + 13];
        if (w * h > width * height) width = w, height = h;
    }
}

void ConvertAndCheck(TheoraMovieDecoder* decoder) {
    ConvertTheoraFrame(decoder, 1, 1, 1, nullptr);
    const BASEIMAGE* image = GetTheoraFrameImage(decoder);
    Check(image != nullptr && image->Pixels != nullptr);
    // Every row of the image is readable.
    unsigned sum = 0;
    for (int y = 0; y < image->Height; ++y)
        sum += static_cast<const std::uint8_t*>(image->Pixels)[y * image->Pitch];
    volatile unsigned sink = sum;
    (void)sink;
    const int frame = GetTheoraCurrentFrame(decoder);
    TheoraMovieInfo info;
    GetTheoraMovieInfo(decoder, &info);
    Check(frame >= 0 && frame < info.frameCount);
}

}  // namespace

int RunMovieFuzzInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        EnableLogOutput(0);
        if (BaseImageModuleState.Initialised == 0) InitBaseImageModule();
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    static const int kSlots[4] = {20, 1, 2, 5};
    // A large frame that the decoder may take costs the fuzzer its time; one whose decoding
    // passes the budget (in the layout that needs least) must be refused, at no cost.
    long mbWidth = 0, mbHeight = 0;
    DeclaredMacroblocks(data + 1, size - 1, mbWidth, mbHeight);
    const bool pastBudget =
        TheoraDecodingBytes(std::uint32_t(mbWidth * 16), std::uint32_t(mbHeight * 16), OC_PF_420,
                            kSlots[mode & 3]) > std::uint64_t(TheoraDecodingBudget);
    if (mbWidth * mbHeight > 32 * 32 && !pastBudget) return 0;
    MemoryStream* stream = CreateMemoryStream(data + 1, size - 1);
    if (stream == nullptr) return 0;
    const int blocksBefore = GetTrackedMemoryCount();
    TheoraMovieDecoder* decoder = OpenTheoraDecoder(GetMemoryStreamAccess(), stream,
                                                    kSlots[mode & 3], (mode >> 2) & 1, nullptr);
    // Several headers may stand in the data; only the first one counts, so a claim past the
    // budget in another one proves nothing.
    if (pastBudget && decoder != nullptr) {
        TheoraMovieInfo info;
        GetTheoraMovieInfo(decoder, &info);
        Check(TheoraDecodingBytes(std::uint32_t(info.width), std::uint32_t(info.height), OC_PF_420,
                                  kSlots[mode & 3]) <= std::uint64_t(TheoraDecodingBudget));
    }
    if (decoder != nullptr) {
        TheoraMovieInfo info;
        Check(GetTheoraMovieInfo(decoder, &info) == 0);
        Check(info.frameCount > 0);
        const int pattern = (mode >> 3) & 7;
        ConvertAndCheck(decoder);
        AdvanceTheoraFrames(decoder, 1 + pattern);
        ConvertAndCheck(decoder);
        AdvanceTheoraFrames(decoder, info.frameCount);
        ConvertAndCheck(decoder);
        SeekTheoraFrame(decoder, info.frameCount - 1 - pattern);
        ConvertAndCheck(decoder);
        AdvanceTheoraFrames(decoder, 1);
        ConvertAndCheck(decoder);
        if (pattern & 1) {
            SeekTheoraTime(decoder, 1000000LL * pattern);
            ConvertAndCheck(decoder);
        }
        if (pattern & 2) {
            SeekTheoraFrame(decoder, info.frameCount / 2);
            ConvertAndCheck(decoder);
        }
        CloseTheoraDecoder(decoder);
    }
    Check(GetTrackedMemoryCount() == blocksBefore);
    FreeMemoryStream(stream);
    return 0;
}
