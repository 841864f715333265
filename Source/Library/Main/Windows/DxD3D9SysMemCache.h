// The Direct3D 9 back end's two caches of system-memory objects: plain surfaces and textures in
// D3DPOOL_SYSTEMMEM, through which pixels reach default-pool textures (UpdateSurface,
// UpdateTexture) and leave render targets (GetRenderTargetData). Entries are kept by exact key,
// taken and given back by index, and released after 2000 ms of idleness by the per-frame sweep.
// Only the main thread touches them; loader threads reach the getters and the give-backs through
// the main-thread hand-over.
#pragma once

#include <cstdint>

#include "platform/D3D9.h"

namespace ZiDaz {

struct GraphImage;
struct GraphTexturePiece;

inline constexpr int kD3D9SysMemCacheEntries = 2048;
// How many entries of one key may be in use at once; the next request for it is busy.
inline constexpr int kD3D9SysMemEntriesPerKey = 16;
// Idle entries older than this are released by the sweep.
inline constexpr int kD3D9SysMemExpiryMilliseconds = 2000;

// Results of the getters besides an entry index: busy (every entry of the key is in use, or the
// cache is full of entries in use: ask again later) and failed (the object cannot be created even
// after the idle entries were released: asking again would fail the same way).
inline constexpr int kD3D9SysMemBusy = -1;
inline constexpr int kD3D9SysMemFailed = -2;

struct D3D9SysMemSurfaceEntry {
    std::uint8_t Exists;
    std::uint8_t InUse;
    std::int16_t Width;
    std::int16_t Height;
    std::int32_t Format;  // D3DFORMAT
    std::int32_t UseCount;
    std::int32_t ReleaseTime;  // millisecond clock when last given back
    IDirect3DSurface9* Surface;
};

struct D3D9SysMemTextureEntry {
    std::uint8_t Exists;
    std::uint8_t InUse;
    std::uint8_t CubeMap;
    std::uint8_t MipLevels;
    std::int16_t Width;  // the edge length for cube maps
    std::int16_t Height;
    std::int32_t Format;
    std::int32_t UseCount;
    std::int32_t ReleaseTime;
    IDirect3DTexture9* Texture;  // when CubeMap is 0
    IDirect3DCubeTexture9* CubeTexture;
};

struct D3D9SysMemCacheData {
    D3D9SysMemSurfaceEntry Surfaces[kD3D9SysMemCacheEntries];
    std::int32_t SurfaceCount;  // entries whose Exists is set
    D3D9SysMemTextureEntry Textures[kD3D9SysMemCacheEntries];
    std::int32_t TextureCount;
    // The first creation failure of the run writes the cache's table to the log as well.
    std::int32_t SurfaceFailureReported;
    std::int32_t TextureFailureReported;
};

// Zero at start.
extern D3D9SysMemCacheData D3D9SysMemCache;

// An entry index, kD3D9SysMemBusy or kD3D9SysMemFailed. With a non-zero loader-thread flag the
// call runs on the main thread and this thread waits for it.
int G_D3D9_GetSysMemSurface(int width, int height, D3DFORMAT format, int loaderThread);
int G_D3D9_GetSysMemTexture(int cubeMap, int width, int height, int mipLevels, D3DFORMAT format,
                            int loaderThread);
// The texture of the image's kind (cube flag, mip count, the texture's size, the format of the
// image's texture format number).
int G_D3D9_GetSysMemTextureForImage(const GraphImage* image, const GraphTexturePiece* piece,
                                    int loaderThread);

// The getters, asked again every millisecond while they are busy (pumping window messages on the
// main thread); -1 when the object cannot be created or the program is closing.
int G_D3D9_WaitSysMemSurface(int width, int height, D3DFORMAT format, int loaderThread);
int G_D3D9_WaitSysMemTexture(int cubeMap, int width, int height, int mipLevels, D3DFORMAT format,
                             int loaderThread);

// Give an entry back: it stays for reuse and its idle time starts. 0.
int G_D3D9_ReleaseSysMemSurfaceUse(int index, int loaderThread);
int G_D3D9_ReleaseSysMemTextureUse(int index, int loaderThread);

// Release every entry, or with keepInUse only those not in use. 0.
int G_D3D9_ReleaseSysMemSurfaces(int keepInUse);
int G_D3D9_ReleaseSysMemTextures(int keepInUse);
// Textures, then surfaces (before the front end deletes every graph). 0.
int G_D3D9_ReleaseSysMemCaches();

// The sweep: idle entries given back 2000 ms or more ago are released. 0, or -1 off the main
// thread.
int G_D3D9_ExpireSysMemSurfaces();
int G_D3D9_ExpireSysMemTextures();

// Around a device re-creation: the objects of every existing entry are released while the entries
// stay, and afterwards made again from their recorded keys (an entry whose object cannot be made
// again is dropped). 0.
int G_D3D9_ReleaseSysMemCacheObjects();
int G_D3D9_RecreateSysMemCacheObjects();

}  // namespace ZiDaz
