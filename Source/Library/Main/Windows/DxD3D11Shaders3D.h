// The Direct3D 11 back end's on-demand shader sets: the choice of the vertex and pixel shader of a
// plain 3D draw (VERTEX3D) from the 3D pack's tables by lights, shadow maps, fog, blend family and
// alpha comparison, and the input layouts of the model vertex formats. The packs, their tables
// and the light-combination numbers are DxD3D11Shaders'; objects are made on first use and kept
// until the shader objects are released.
#pragma once

#include "platform/D3D11.h"

namespace ZiDaz {

// What the 3D choice depends on.
struct D3D11Normal3DInputs {
    int shadowMapDrawing;   // the draw target is a shadow map
    int lighting;           // lighting on in the state cache
    int lightTypes[6];      // type of device light i when it is enabled, else 0
    int deviceLightCount;   // lights handed to the device
    int shadow;             // 1 while a shadow map is in use for drawing
    int fog;                // the fog mode 0..3 when fog is on, else 0
    int family;             // 0..6
    int nonDefaultCompare;  // N
};

// Which table entries a plain 3D draw takes. group: 0 shadow-map pass, 1 per-vertex lighting,
// 2 per-pixel lighting, 3 unlit; the indices are within the group's vertex and pixel tables.
struct D3D11Normal3DChoice {
    int group;
    int vertexIndex;
    int pixelIndex;
};
// perPixelUsable(vertexIndex, pixelIndex) says whether both slots of the per-pixel pair hold code
// (null: usable).
D3D11Normal3DChoice D3D11ChooseNormal3DShaders(const D3D11Normal3DInputs& in,
                                               bool (*perPixelUsable)(int vertex, int pixel));

// The 3D pack slots of a choice's vertex and pixel shaders.
void D3D11Normal3DSlotsOf(const D3D11Normal3DChoice& choice, int* vertexSlot, int* pixelSlot);

// The white texel an untextured plain 3D draw reads (made on the first such draw); released with
// the shader objects.
void G_D3D11_ReleaseNormal3DWhiteTexture();

// What the choice of a model triangle list's shaders depends on (the keys are those of the
// model pack's index formulas).
struct D3D11ModelShaderKeys {
    int outline;           // the toon outline pass
    int shadowMapDrawing;  // the draw target is a shadow map
    int lighting;          // lighting on in the state cache
    int lightTypes[6];     // type of device light i when it is enabled, else 0
    int deviceLightCount;  // lights handed to the device
    int skin;              // 0 rigid (and skinned on the processor), 1 four-bone, 2 eight-bone
    int normalMap;         // the vertices carry a tangent frame
    int materialType;      // 0 standard, 1 toon, 2 toon type 2, 3..8 special
    int alphaVariant;      // an alpha test with a comparison other than greater
    int shadow;            // a shadow map is in use for drawing
    int fog;               // 0..3
    int secondLayer;       // 0..4
    int toonDiffuseGrad;   // the toon diffuse gradation is blended by multiplying (2)
    int toonSpecularGrad;  // the toon specular gradation is blended by adding (1)
    int sphereMap;         // 0..2
};

// The model pack slots of the chosen pair and the model input layout (skin + 3 * normal map).
// lightCountPair: the pair lit by light count was chosen (it reports its failures apart).
struct D3D11ModelShaderChoice {
    int vertexSlot;
    int pixelSlot;
    int layout;
    bool lightCountPair;
};
// present(slot) says whether a model slot holds code (null: every slot does); it decides only
// whether the pair lit by light count is usable. A chosen pair without code is not replaced: the
// caller fails to create it and the triangle list is not drawn.
D3D11ModelShaderChoice D3D11ChooseModelShaders(const D3D11ModelShaderKeys& keys,
                                               bool (*present)(int slot));

// The elements of model layout [bump][skinning] (at most 12) and the vertex size; the count.
int D3D11ModelLayoutElements(int bump, int skinning, D3D11_INPUT_ELEMENT_DESC out[12], int* stride);

}  // namespace ZiDaz
