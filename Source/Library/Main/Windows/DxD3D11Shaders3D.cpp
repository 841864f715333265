// The choice of a plain 3D draw's shaders from the 3D pack's tables, and the model input layouts.
#include "Main/Windows/DxD3D11Shaders3D.h"

namespace ZiDaz {

namespace {

// The number of a non-increasing combination of `count` values 0..top in the order of nested
// loops, each running from 0 up to the value of the loop outside it; 0 for any other combination.
int NonIncreasingNumber(const int* values, int count, int top) {
    for (int i = 0; i < count; ++i)
        if (values[i] < 0 || values[i] > top || (i > 0 && values[i] > values[i - 1])) return 0;
    int counter = 0, number = 0;
    auto walk = [&](auto&& self, int depth, int limit, bool same) -> void {
        if (depth == count) {
            if (same) number = counter;
            ++counter;
            return;
        }
        for (int v = 0; v <= limit; ++v) self(self, depth + 1, v, same && v == values[depth]);
    };
    walk(walk, 0, top, true);
    return number;
}

}  // namespace

D3D11Normal3DChoice D3D11ChooseNormal3DShaders(const D3D11Normal3DInputs& in,
                                               bool (*perPixelUsable)(int vertex, int pixel)) {
    const int shadow = in.shadow ? 1 : 0;
    const int fog = in.fog >= 0 && in.fog <= 3 ? in.fog : 0;
    const int family = in.family >= 0 && in.family <= 6 ? in.family : 0;
    const int n = in.nonDefaultCompare ? 1 : 0;
    if (in.shadowMapDrawing) return D3D11Normal3DChoice{0, 0, n};
    if (!in.lighting) return D3D11Normal3DChoice{3, fog, family * 2 + n};
    const int six = NonIncreasingNumber(in.lightTypes, 6, 3);
    const int three = NonIncreasingNumber(in.lightTypes, 3, 3);
    int kinds[3];
    for (int i = 0; i < 3; ++i)
        kinds[i] = in.lightTypes[i] == 3                            ? 2
                   : in.lightTypes[i] == 1 || in.lightTypes[i] == 2 ? 1
                                                                    : 0;
    const int kind = NonIncreasingNumber(kinds, 3, 2);
    const D3D11Normal3DChoice perPixel{2, shadow * 4 + fog,
                                       ((shadow * 84 + six) * 7 + family) * 2 + n};
    const D3D11Normal3DChoice perVertex{1, (shadow * 4 + fog) * 20 + three,
                                        ((shadow * 10 + kind) * 7 + family) * 2 + n};
    const bool usable =
        perPixelUsable == nullptr || perPixelUsable(perPixel.vertexIndex, perPixel.pixelIndex);
    return in.deviceLightCount > 3 && usable ? perPixel : perVertex;
}

int D3D11ModelLayoutElements(int bump, int skinning, D3D11_INPUT_ELEMENT_DESC out[12],
                             int* stride) {
    int count = 0, offset = 0;
    auto add = [&](const char* name, UINT index, DXGI_FORMAT format, int bytes) {
        out[count] = D3D11_INPUT_ELEMENT_DESC{
            name, index, format, 0, static_cast<UINT>(offset), D3D11_INPUT_PER_VERTEX_DATA, 0};
        ++count;
        offset += bytes;
    };
    add("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
    add("NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
    // Model colours are R8G8B8A8, unlike the built-in vertex types' B8G8R8A8.
    add("COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
    add("COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
    add("TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 16);
    add("TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 16);
    if (bump) {
        add("TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
        add("BINORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
    }
    if (skinning >= 1) {
        add("BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, 4);
        add("BLENDWEIGHT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 16);
    }
    if (skinning >= 2) {
        add("BLENDINDICES", 1, DXGI_FORMAT_R8G8B8A8_UINT, 4);
        add("BLENDWEIGHT", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 16);
    }
    if (stride != nullptr) *stride = offset;
    return count;
}

}  // namespace ZiDaz
