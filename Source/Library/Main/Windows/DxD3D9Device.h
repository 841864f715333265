// Direct3D 9 device creation, its capabilities and the formats the library draws with.
//
// The device is made for the front end's screen settings with a chain of fallbacks (software
// vertex processing, 32-bit colour, 800 x 600, 1024 x 768; the Ex device's failure answers -2 so
// that the caller makes the Direct3D object again without Ex). Its capabilities go to the front
// end and to D3D9BackEnd; each texture format number gets the first Direct3D format the adapter
// accepts from a fixed list of candidates. Every decision is written to the log, so that a user's
// log shows what the adapter could do.
#pragma once

#include "Main/DxBaseImage.h"
#include "platform/D3D9.h"

namespace ZiDaz {

// The library's texture format numbers: the index of an image's row in the format table.
enum TextureFormatNumber : int {
    kTexFmtScreen = 0,  // rows 0 to 5 take the screen depth's formats
    kTexFmtScreenB = 1,
    kTexFmtScreenAlpha = 2,
    kTexFmtScreenAlphaB = 3,
    kTexFmtScreenAlphaTest = 4,
    kTexFmtScreenAlphaTestB = 5,
    kTexFmtPlain16 = 6,
    kTexFmtPlain32 = 7,
    kTexFmtAlpha16 = 8,
    kTexFmtAlpha32 = 9,
    kTexFmtAlphaTest16 = 10,
    kTexFmtAlphaTest32 = 11,
    kTexFmtDxt1 = 12,
    kTexFmtDxt2 = 13,
    kTexFmtDxt3 = 14,
    kTexFmtDxt4 = 15,
    kTexFmtDxt5 = 16,
    kTexFmtAlpha32b = 17,
    kTexFmtAlpha32c = 18,
    // 19 to 23 are never set.
    kTexFmtAbgrInt16 = 24,
    kTexFmtAbgrFloat16 = 25,
    kTexFmtAbgrFloat32 = 26,
    kTexFmtOneInt8 = 27,
    kTexFmtOneInt16 = 28,
    kTexFmtOneFloat16 = 29,
    kTexFmtOneFloat32 = 30,
    kTexFmtTwoInt8 = 31,
    kTexFmtTwoInt16 = 32,
    kTexFmtTwoFloat16 = 33,
    kTexFmtTwoFloat32 = 34,
    kTexFmtDrawable16 = 35,
    kTexFmtDrawable32 = 36,
    kTexFmtDrawableAlpha32 = 37,
    kTexFmtDrawableAbgrInt16 = 38,
    kTexFmtDrawableAbgrFloat16 = 39,
    kTexFmtDrawableAbgrFloat32 = 40,
    kTexFmtDrawableOneInt8 = 41,
    kTexFmtDrawableOneInt16 = 42,
    kTexFmtDrawableOneFloat16 = 43,
    kTexFmtDrawableOneFloat32 = 44,
    kTexFmtDrawableTwoInt8 = 45,
    kTexFmtDrawableTwoInt16 = 46,
    kTexFmtDrawableTwoFloat16 = 47,
    kTexFmtDrawableTwoFloat32 = 48,
    kTexFmtScreenDrawable = 49,    // the screen depth's drawable format
    kTexFmtScreenAlphaTestC = 50,  // the screen depth's alpha-test format
    kTexFmtDepth16 = 51,
    kTexFmtDepth24 = 52,
    kTexFmtDepth32 = 53,
    kD3D9FormatTableRows = 54
};

struct D3D9BackEndRecord {
    // Capabilities and formats.
    D3DCAPS9 deviceCaps;                // read right after creation
    DWORD adapterVertexShaderVersion;   // the adapter's, read before creation
    int textureStageCount;              // MaxTextureBlendStages
    int mixedVertexProcessing;          // 1 mixed, 0 software vertex processing
    int vertexShader20, pixelShader20;  // shader model 2.0 available
    int vertexShader30, pixelShader30;  // 3.0: both or neither
    int stageTemporaryRegister;         // D3DPMISCCAPS_TSSARGTEMP
    int blendOperation;                 // D3DPMISCCAPS_BLENDOP
    int useBackBufferLock;              // the back buffer is read by locking it
    float spanStartOffset;              // added to the x of a filled span's first vertex
    float spanEndOffset;                // and of its second
    D3DFORMAT displayFormat;            // the back buffer's
    D3DFORMAT formats[kD3D9FormatTableRows];
    IDirect3DSurface9* backBuffer;  // back buffer 0 of swap chain 0

    // The screen's multisampling: asked for by the program, fitted to the adapter at creation.
    D3DMULTISAMPLE_TYPE multiSampleType;
    DWORD multiSampleQuality;

    // Settings of the device's creation.
    int multithreaded;              // D3DCREATE_MULTITHREADED
    int preserveFpu;                // D3DCREATE_FPU_PRESERVE
    int desktopCompositionSetting;  // 1 keeps composition in full screen, 2 leaves it in a window

    // Capabilities the front end has no field for yet.
    int separateAlphaBlend;  // D3DPMISCCAPS_SEPARATEALPHABLEND
    int textureRenderFlags;  // set to 1 (the Direct3D 11 back end: from feature level 10.0)
    int direct3D9OnlyFlag;   // set to 1; only this back end sets it
};

extern D3D9BackEndRecord D3D9BackEnd;

// 0; -1 when the device could not be made; -2 when the Ex device failed (no-Ex is set then).
int G_D3D9_CreateDevice();
// Creates the device with its fallbacks and reads everything above; 0, -1 or -2 as above, -1
// also when a mandatory texture format is missing.
int G_D3D9_SetupDevice();
// Resends all states and measures the span start offset; 0.
int G_D3D9_FinishSetup();

// The library's description of a Direct3D format; null for formats it does not describe.
const COLORFORMAT* G_D3D9_GetFormatColorData(D3DFORMAT format);
// The Direct3D name of a format ("D3DFMT_X8R8G8B8"), "D3DFMT_UNKNOWN" for the rest.
const char16_t* G_D3D9_GetFormatName(D3DFORMAT format);

// Fills the format table (and the depth rows) for the display format, with the table's log
// lines. -1 when one of the mandatory rows 6 and 8 to 11 finds no format.
int G_D3D9_ChooseFormats();

// Readers of the record for the other modules.
D3DFORMAT G_D3D9_GetTableFormat(int row);  // D3DFMT_UNKNOWN outside the table
D3DFORMAT G_D3D9_GetDisplayFormat();
IDirect3DSurface9* G_D3D9_GetBackBufferSurface();
int G_D3D9_ReleaseBackBufferSurface();
int G_D3D9_GetUseBackBufferLock();
void G_D3D9_GetScreenMultisample(D3DMULTISAMPLE_TYPE* type, DWORD* quality);

}  // namespace ZiDaz
