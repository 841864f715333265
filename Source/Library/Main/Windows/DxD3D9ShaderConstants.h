// The shader constants of the Direct3D 9 back end: six register files, each in four areas that can
// be switched on and off, so that a module's constants can override the back end's own for a while
// without destroying them. The device holds, per register, the value of the highest enabled area
// that has one; what was last sent is kept as the device copy, from which a new device is filled.
#pragma once

#include <cstdint>

#include "platform/D3D9.h"

namespace ZiDaz {

enum D3D9ShaderConstantFile {
    kD3D9VertexFloat = 0,  // 256 registers of four floats
    kD3D9VertexInt = 1,    // 16 of four ints
    kD3D9VertexBool = 2,   // 16 of one BOOL
    kD3D9PixelFloat = 3,   // 224 of four floats
    kD3D9PixelInt = 4,
    kD3D9PixelBool = 5,
    kD3D9ShaderConstantFiles = 6
};
inline constexpr int kD3D9ShaderConstantAreas = 4;
inline constexpr int kD3D9MaxConstantRegisters = 256;
inline constexpr std::uint8_t kD3D9NoConstantOwner = 255;

struct D3D9ConstantRange {
    std::uint16_t first;
    std::uint16_t end;  // exclusive
};

// One area of one register file. The used ranges are sorted and neither overlap nor touch.
struct D3D9ConstantAreaBlock {
    D3D9ConstantRange ranges[kD3D9MaxConstantRegisters];
    int rangeCount;
    int registerCount;
    int bytesPerRegister;
    unsigned char values[kD3D9MaxConstantRegisters * 16];
};

struct D3D9ShaderConstantSet {
    int areaEnabled[kD3D9ShaderConstantAreas];
    int areaMask;
    D3D9ConstantAreaBlock areas[kD3D9ShaderConstantFiles][kD3D9ShaderConstantAreas];
    unsigned char deviceCopy[kD3D9ShaderConstantFiles][kD3D9MaxConstantRegisters * 16];
    std::uint8_t setFlags[kD3D9ShaderConstantFiles][kD3D9ShaderConstantAreas]
                         [kD3D9MaxConstantRegisters];
    std::uint8_t owner[kD3D9ShaderConstantFiles][kD3D9MaxConstantRegisters];
};

// The back end's one set.
extern D3D9ShaderConstantSet D3D9ShaderConstants;

int G_D3D9_ConstantRegisterCount(int file);
int G_D3D9_ConstantRegisterBytes(int file);

// Empties every area and the device copy and enables the areas of the mask (nothing is sent:
// nothing is held yet); 0.
int G_D3D9_ResetShaderConstantSet(D3D9ShaderConstantSet& set, int areaMask);
// Adds [first, first + count) to the used ranges (merging what it overlaps or touches), or cuts it
// out of them; 0.
int G_D3D9_UpdateConstantUsedRanges(D3D9ConstantAreaBlock& block, int add, int first, int count);
// Stores count registers into an area; when the area is enabled, the registers no higher area holds
// reach the device. Out-of-range registers are cut off.
void G_D3D9_WriteShaderConstants(D3D9ShaderConstantSet& set, int file, int area, int first,
                                 const void* values, int count, int recordUsed);
// Takes registers out of an area: each one the area owned goes back to the highest lower area
// that holds a value for it; when any did, the range is sent again from its owners (registers
// nobody holds as zeros), else the device keeps what it has.
void G_D3D9_ClearShaderConstants(D3D9ShaderConstantSet& set, int file, int area, int first,
                                 int count);
// Switches the areas to the mask and sends the registers whose owner changed; 0, -1 without device.
int G_D3D9_EnableShaderConstantAreas(D3D9ShaderConstantSet& set, int mask);
// Sends registers (built from their owners when values is null) to the device when programmable
// shaders are in use, and keeps them as the device copy; 0, -1 without device.
int G_D3D9_SendShaderConstants(D3D9ShaderConstantSet& set, int file, int first, const void* values,
                               int count);
// Sends a whole register file's device copy again (to a new device); 0.
int G_D3D9_SendShaderConstantFileCopy(const D3D9ShaderConstantSet& set, int file);

}  // namespace ZiDaz
