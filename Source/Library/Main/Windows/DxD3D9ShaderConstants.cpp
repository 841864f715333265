// The shader constant set of the Direct3D 9 back end.
#include "Main/Windows/DxD3D9ShaderConstants.h"

#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Api.h"

namespace ZiDaz {

// Keeps shader constants in memory per register file and area, works out which area supplies each
// register, and passes the result to the Direct3D 9 device. A write stores its values in an area
// block, marks the registers as set and, if the area is enabled, claims those not owned by a
// higher area. Clearing registers or switching areas moves ownership and sends again from the new
// owners. What goes to the device passes through the device copy, so a register file can be sent
// again whole. The functions share the set passed to them, and a reset must come first, because a
// zeroed owner entry names area 0 rather than nobody.
D3D9ShaderConstantSet D3D9ShaderConstants;

namespace {

// Both tables are indexed by D3D9ShaderConstantFile, so their order must follow that enum.
constexpr int kRegisterCounts[kD3D9ShaderConstantFiles] = {256, 16, 16, 224, 16, 16};
constexpr int kRegisterBytes[kD3D9ShaderConstantFiles] = {16, 16, 4, 16, 16, 4};

bool ValidFile(int file) {
    return file >= 0 && file < kD3D9ShaderConstantFiles;
}

// Cuts [first, first + count) to the file's registers; false when nothing is left.
bool ClipRegisters(int file, int& first, int& count, int* skipped = nullptr) {
    // A register count of zero or less is refused before any arithmetic; the later test catches
    // ranges that lie wholly outside the file.
    if (!ValidFile(file) || count <= 0) return false;
    int skip = 0;
    // The registers cut off below zero are reported so that the caller can advance its source by
    // as many. For example, first -2 with count 5 becomes first 0, count 3, skipped 2.
    if (first < 0) {
        skip = -first;
        count += first;
        first = 0;
    }
    // In a file of 256 registers, first 250 with count 10 leaves 6. A first beyond the end makes
    // count zero or negative, which the return reports as nothing left.
    if (first + count > kRegisterCounts[file]) count = kRegisterCounts[file] - first;
    if (skipped) *skipped = skip;
    return count > 0;
}

// Picks the device call by shader stage and value type. The count is in registers, not bytes or
// components, and the range must already be clipped.
void DeviceCall(int file, int first, const void* values, int count) {
    const UINT start = static_cast<UINT>(first), n = static_cast<UINT>(count);
    switch (file) {
        case kD3D9VertexFloat:
            G_D3D9_SetVertexShaderConstantF(start, static_cast<const float*>(values), n);
            break;
        case kD3D9VertexInt:
            G_D3D9_SetVertexShaderConstantI(start, static_cast<const int*>(values), n);
            break;
        case kD3D9VertexBool:
            G_D3D9_SetVertexShaderConstantB(start, static_cast<const BOOL*>(values), n);
            break;
        case kD3D9PixelFloat:
            G_D3D9_SetPixelShaderConstantF(start, static_cast<const float*>(values), n);
            break;
        case kD3D9PixelInt:
            G_D3D9_SetPixelShaderConstantI(start, static_cast<const int*>(values), n);
            break;
        case kD3D9PixelBool:
            G_D3D9_SetPixelShaderConstantB(start, static_cast<const BOOL*>(values), n);
            break;
        default:
            break;
    }
}

}  // namespace

int G_D3D9_ConstantRegisterCount(int file) {
    return ValidFile(file) ? kRegisterCounts[file] : 0;
}

int G_D3D9_ConstantRegisterBytes(int file) {
    return ValidFile(file) ? kRegisterBytes[file] : 0;
}

int G_D3D9_ResetShaderConstantSet(D3D9ShaderConstantSet& set, int areaMask) {
    // Zeroes the set flags, range counts and values together; the sizes and owners, for which zero
    // would be wrong, are filled in afterwards.
    std::memset(&set, 0, sizeof(set));
    for (int f = 0; f < kD3D9ShaderConstantFiles; ++f)
        for (int a = 0; a < kD3D9ShaderConstantAreas; ++a) {
            set.areas[f][a].registerCount = kRegisterCounts[f];
            set.areas[f][a].bytesPerRegister = kRegisterBytes[f];
        }
    std::memset(set.owner, kD3D9NoConstantOwner, sizeof(set.owner));
    set.areaMask = areaMask & 0xF;
    // Bit a of the mask enables area a: mask 5 enables areas 0 and 2.
    for (int a = 0; a < kD3D9ShaderConstantAreas; ++a) set.areaEnabled[a] = (areaMask >> a) & 1;
    return 0;
}

// Builds the new list in a separate array, since one old range can become two while the old list
// is still being read. Going through it in order keeps the result sorted.
int G_D3D9_UpdateConstantUsedRanges(D3D9ConstantAreaBlock& block, int add, int first, int count) {
    if (count <= 0) return 0;
    const int end = first + count;
    D3D9ConstantRange out[kD3D9MaxConstantRegisters + 1];
    int n = 0;
    // Drops empty pieces, so the cutting branch can push both remainders without testing them
    // first.
    auto push = [&](int a, int b) {
        if (a < b && n < kD3D9MaxConstantRegisters)
            out[n++] =
                D3D9ConstantRange{static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)};
    };
    if (add) {
        int a = first, b = end;
        bool placed = false;
        for (int i = 0; i < block.rangeCount; ++i) {
            const D3D9ConstantRange r = block.ranges[i];
            // Strict comparisons make touching ranges merge: adding [4, 8) to [0, 4) and [8, 12)
            // gives the single range [0, 12).
            if (r.end < a) {
                push(r.first, r.end);
            } else if (r.first > b) {
                if (!placed) push(a, b), placed = true;
                push(r.first, r.end);
            } else {
                // Overlapping or touching: merged into the new range.
                a = r.first < a ? r.first : a;
                b = r.end > b ? r.end : b;
            }
        }
        // Reached with the range still unplaced when no old range lies beyond it, including when
        // the list was empty.
        if (!placed) push(a, b);
    } else {
        for (int i = 0; i < block.rangeCount; ++i) {
            const D3D9ConstantRange r = block.ranges[i];
            // Pushes what is left before the cut, then what is left after it: cutting [3, 7) out
            // of [0, 10) leaves [0, 3) and [7, 10). A range the cut misses comes out whole from
            // one push and empty from the other.
            push(r.first, first < r.end ? (first > r.first ? first : r.first) : r.end);
            push(end > r.first ? (end < r.end ? end : r.end) : r.first, r.end);
        }
    }
    std::memcpy(block.ranges, out, sizeof(D3D9ConstantRange) * n);
    block.rangeCount = n;
    return 0;
}

void G_D3D9_WriteShaderConstants(D3D9ShaderConstantSet& set, int file, int area, int first,
                                 const void* values, int count, int recordUsed) {
    if (area < 0 || area >= kD3D9ShaderConstantAreas || values == nullptr) return;
    int skipped = 0;
    if (!ClipRegisters(file, first, count, &skipped)) return;
    const int bytes = kRegisterBytes[file];
    // Values for registers cut off below zero are stepped over, so the rest still land in their
    // own registers.
    const unsigned char* src = static_cast<const unsigned char*>(values) + skipped * bytes;
    D3D9ConstantAreaBlock& block = set.areas[file][area];
    if (recordUsed) G_D3D9_UpdateConstantUsedRanges(block, 1, first, count);
    std::memcpy(block.values + first * bytes, src, static_cast<std::size_t>(count) * bytes);
    for (int r = first; r < first + count; ++r) set.setFlags[file][area][r] = 1;
    // A disabled area keeps its values and flags but claims no register and sends nothing.
    if (!set.areaEnabled[area]) return;
    bool shadowed = false;
    for (int r = first; r < first + count; ++r) {
        std::uint8_t& o = set.owner[file][r];
        // The no-owner mark is 255, greater than any area number, so it needs its own test before
        // the comparison.
        if (o == kD3D9NoConstantOwner || o <= area)
            o = static_cast<std::uint8_t>(area);
        else
            shadowed = true;
    }
    // If a higher area owns even one register of the range, the caller's values can't be sent as
    // they are; null has the range built register by register from its owners.
    G_D3D9_SendShaderConstants(set, file, first, shadowed ? nullptr : src, count);
}

void G_D3D9_ClearShaderConstants(D3D9ShaderConstantSet& set, int file, int area, int first,
                                 int count) {
    if (area < 0 || area >= kD3D9ShaderConstantAreas) return;
    if (!ClipRegisters(file, first, count)) return;
    G_D3D9_UpdateConstantUsedRanges(set.areas[file][area], 0, first, count);
    bool lowerFound = false;
    for (int r = first; r < first + count; ++r) {
        set.setFlags[file][area][r] = 0;
        std::uint8_t& o = set.owner[file][r];
        // A register owned by another area, or by none, keeps its owner; only this area's flag is
        // dropped.
        if (o != area) continue;
        // The register falls back to the highest lower area that holds a value for it.
        o = kD3D9NoConstantOwner;
        for (int lower = area - 1; lower >= 0; --lower) {
            if (set.setFlags[file][lower][r]) {
                o = static_cast<std::uint8_t>(lower);
                lowerFound = true;
                break;
            }
        }
    }
    if (lowerFound) G_D3D9_SendShaderConstants(set, file, first, nullptr, count);
}

int G_D3D9_EnableShaderConstantAreas(D3D9ShaderConstantSet& set, int mask) {
    if (!G_D3D9_DeviceExists()) return -1;
    mask &= 0xF;
    if (mask == set.areaMask) return 0;
    set.areaMask = mask;
    for (int a = 0; a < kD3D9ShaderConstantAreas; ++a) set.areaEnabled[a] = (mask >> a) & 1;
    for (int f = 0; f < kD3D9ShaderConstantFiles; ++f) {
        std::uint8_t next[kD3D9MaxConstantRegisters];
        std::memset(next, kD3D9NoConstantOwner, sizeof(next));
        // Areas run from low to high, so a higher enabled area overwrites the claim of a lower
        // one.
        for (int a = 0; a < kD3D9ShaderConstantAreas; ++a) {
            if (!set.areaEnabled[a]) continue;
            const D3D9ConstantAreaBlock& block = set.areas[f][a];
            for (int i = 0; i < block.rangeCount; ++i)
                for (int r = block.ranges[i].first; r < block.ranges[i].end; ++r)
                    next[r] = static_cast<std::uint8_t>(a);
        }
        const int registers = kRegisterCounts[f];
        bool changed[kD3D9MaxConstantRegisters];
        // Registers left without an owner don't count as changed, so nothing is sent for them and
        // the device keeps their last values.
        for (int r = 0; r < registers; ++r)
            changed[r] = next[r] != kD3D9NoConstantOwner && next[r] != set.owner[f][r];
        // The new owners must be in place before the sends below, which pass null and so read the
        // values through this table.
        std::memcpy(set.owner[f], next, sizeof(next));
        for (int r = 0; r < registers;) {
            if (!changed[r]) {
                ++r;
                continue;
            }
            // Neighbouring changed registers go out in one call: if 3, 4, 5 and 9 changed, there
            // are two sends, of three registers and of one.
            int e = r;
            while (e < registers && changed[e]) ++e;
            G_D3D9_SendShaderConstants(set, f, r, nullptr, e - r);
            r = e;
        }
    }
    return 0;
}

int G_D3D9_SendShaderConstants(D3D9ShaderConstantSet& set, int file, int first, const void* values,
                               int count) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (!ClipRegisters(file, first, count)) return 0;
    const int bytes = kRegisterBytes[file];
    // The device copy is updated even when shaders are not usable, so the values are there for a
    // later send of the whole file.
    unsigned char* copy = set.deviceCopy[file] + first * bytes;
    if (values != nullptr) {
        std::memmove(copy, values, static_cast<std::size_t>(count) * bytes);
    } else {
        for (int r = first; r < first + count; ++r) {
            const std::uint8_t o = set.owner[file][r];
            unsigned char* dest = set.deviceCopy[file] + r * bytes;
            if (o == kD3D9NoConstantOwner)
                std::memset(dest, 0, bytes);
            else
                std::memcpy(dest, set.areas[file][o].values + r * bytes, bytes);
        }
    }
    if (GraphicsSystemState.ShadersUsable) DeviceCall(file, first, copy, count);
    return 0;
}

// Sends the stored copy as it stands, without consulting areas or owners. An invalid file or a
// missing device also gives 0, so the result doesn't show whether anything was sent.
int G_D3D9_SendShaderConstantFileCopy(const D3D9ShaderConstantSet& set, int file) {
    if (!ValidFile(file) || !G_D3D9_DeviceExists()) return 0;
    DeviceCall(file, 0, set.deviceCopy[file], kRegisterCounts[file]);
    return 0;
}

}  // namespace ZiDaz
