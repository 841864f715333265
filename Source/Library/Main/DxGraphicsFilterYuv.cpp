// YUV to RGB conversion of a luma graph (Y in the blue byte) with a chroma graph (U in the blue
// byte, V in the green byte), in Q15 fixed point. The alpha forms hold a second, alpha picture in
// the right half of both graphs; its red component becomes the alpha.
#include <algorithm>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilter.h"

namespace ZiDaz {

namespace {

constexpr int kBlueU = 58064;   // 1.772
constexpr int kGreenU = 11272;  // 0.344
constexpr int kGreenV = 23396;  // 0.714
constexpr int kRedV = 45940;    // 1.402

inline std::uint32_t ClampQ15(int t) {
    return t < 0 ? 0u : t > 255 * 32768 ? 255u : static_cast<std::uint32_t>(t >> 15);
}

inline const std::uint8_t* Pixel(const BASEIMAGE& image, int x, int y) {
    return static_cast<const std::uint8_t*>(image.Pixels) +
           static_cast<std::ptrdiff_t>(y) * image.Pitch + static_cast<std::ptrdiff_t>(x) * 4;
}

}  // namespace

int ChromaStep(int chroma, int luma) {
    if (chroma == luma) return 1;
    if (chroma == luma / 2 || chroma == (luma + 1) / 2) return 2;
    if (chroma == luma / 4 || chroma == (luma + 3) / 4) return 4;
    return 0;
}

float ChromaCoordinateScale(int chroma, int chromaTexture, int luma, int lumaTexture) {
    const float ct = static_cast<float>(chromaTexture > 0 ? chromaTexture : 1);
    const float lt = static_cast<float>(lumaTexture > 0 ? lumaTexture : 1);
    if (luma <= 0) return 1.0f;
    // A chroma graph that falls short of the picture (half an odd size rounded down) is not
    // stretched over it: its pixels past the last whole block are held on the last sample (see
    // ChromaSamplingOf), as the software body holds them.
    const int step = ChromaStep(chroma, luma);
    if (step == 0) return (static_cast<float>(chroma) / ct) / (static_cast<float>(luma) / lt);
    return lt / (static_cast<float>(step) * ct);
}

bool ChromaLayoutConverted(int chromaWidth, int chromaHeight, int lumaWidth, int lumaHeight) {
    const int sx = ChromaStep(chromaWidth, lumaWidth), sy = ChromaStep(chromaHeight, lumaHeight);
    // Of the quarter layouts only a quarter width with full height is converted.
    return sx != 0 && sy != 0 && sy != 4 && (sx != 4 || sy == 1);
}

ChromaSampling ChromaSamplingOf(int rectX, int rectY, bool alphaForm, int lumaWidth, int lumaHeight,
                                int lumaTextureWidth, int lumaTextureHeight, int chromaWidth,
                                int chromaHeight, int chromaTextureWidth, int chromaTextureHeight) {
    ChromaSampling s{};
    const int start[2] = {rectX, rectY};
    const int luma[2] = {lumaWidth, lumaHeight};
    const int lumaTexture[2] = {lumaTextureWidth > 0 ? lumaTextureWidth : 1,
                                lumaTextureHeight > 0 ? lumaTextureHeight : 1};
    const int chroma[2] = {chromaWidth, chromaHeight};
    const int chromaTexture[2] = {chromaTextureWidth > 0 ? chromaTextureWidth : 1,
                                  chromaTextureHeight > 0 ? chromaTextureHeight : 1};
    // The colour picture's chroma: the left half in the alpha forms.
    const int samples[2] = {alphaForm ? chromaWidth / 2 : chromaWidth, chromaHeight};
    for (int axis = 0; axis < 2; ++axis) {
        s.scale[axis] =
            ChromaCoordinateScale(chroma[axis], chromaTexture[axis], luma[axis], lumaTexture[axis]);
        // The rectangle's first pixel (its centre start + 0.5 luma texels in) lands on the first
        // sample's centre.
        s.offset[axis] = -static_cast<float>(start[axis]) / static_cast<float>(lumaTexture[axis]) *
                         s.scale[axis];
        s.last[axis] = (static_cast<float>(std::max(samples[axis], 1)) - 0.5f) /
                       static_cast<float>(chromaTexture[axis]);
    }
    return s;
}

int FilterBodyYuvToRgb(FilterRunInfo* info, HandleValue uvGraph) {
    if (GraphicsSystemState.ShadersUsable == 1) {
        Backend_Filter_YuvToRgb(info, uvGraph);
        return 0;
    }
    const bool alphaForm = info->Mode == static_cast<int>(ImageFilterMode::YuvToRgbAlpha) ||
                           info->Mode == static_cast<int>(ImageFilterMode::YuvToRgbUvAlpha);
    int sw = 0, sh = 0;
    if (GetGraphSize(info->Source, &sw, &sh) != 0) return -1;
    if (alphaForm) {
        // The picture is the left half; its alpha picture is the right half.
        if (info->X1 != 0 || info->Y1 != 0 || info->X2 != sw / 2 || info->Y2 != sh) return -1;
        const RECT whole{0, 0, sw, sh};
        if (LockFilterImages(info, 1, sw / 2, sh, &whole) != 0) return -1;
    } else if (LockFilterImages(info, 1, -1, -1, nullptr) != 0) {
        return -1;
    }
    BASEIMAGE uv{};
    if (uvGraph < 0 || ReadGraphRectToBaseImage(uvGraph, &uv, nullptr) != 0) {
        ReleaseFilterImages(info);
        return -1;
    }
    const int uw = uv.Width, uh = uv.Height;
    const int sx = ChromaStep(uw, sw), sy = ChromaStep(uh, sh);
    if (!ChromaLayoutConverted(uw, uh, sw, sh)) {
        // A chroma layout without a software conversion: the destination stays as it was.
        DisposeBaseImage(&uv);
        ReleaseFilterImages(info);
        return 0;
    }
    const BASEIMAGE& source = info->SourceImage;
    const BASEIMAGE& dest = info->DestImage;
    const int w = info->X2 - info->X1, h = info->Y2 - info->Y1;
    const int lumaHalf = source.Width / 2, chromaHalf = uw / 2;
    // Pixels past the last whole block take the chroma sample of the block before them.
    const int lastU = (alphaForm ? chromaHalf : uw) - 1, lastV = uh - 1;
    for (int y = 0; y < h; ++y) {
        const int vy = std::min(y / sy, lastV);
        auto* out =
            static_cast<std::uint8_t*>(dest.Pixels) + static_cast<std::ptrdiff_t>(y) * dest.Pitch;
        for (int x = 0; x < w; ++x) {
            const int ux = std::min(x / sx, std::max(lastU, 0));
            const std::uint8_t* c = Pixel(uv, ux, vy);
            const int yq = Pixel(source, x, y)[0] * 32768;
            const int u = c[0] - 128, v = c[1] - 128;
            out[x * 4 + 0] = static_cast<std::uint8_t>(ClampQ15(yq + kBlueU * u));
            out[x * 4 + 1] = static_cast<std::uint8_t>(ClampQ15(yq - kGreenU * u - kGreenV * v));
            out[x * 4 + 2] = static_cast<std::uint8_t>(ClampQ15(yq + kRedV * v));
            if (alphaForm) {
                const int ya = Pixel(source, x + lumaHalf, y)[0] * 32768;
                const int va = Pixel(uv, ux + chromaHalf, vy)[1] - 128;
                out[x * 4 + 3] = static_cast<std::uint8_t>(ClampQ15(ya + kRedV * va));
            } else {
                out[x * 4 + 3] = 255;
            }
        }
    }
    DisposeBaseImage(&uv);
    return UnlockFilterImages(info);
}

}  // namespace ZiDaz
