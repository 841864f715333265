// The system-memory surface and texture caches of the Direct3D 9 back end.
#include "Main/Windows/DxD3D9SysMemCache.h"

#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

// Keeps one fixed table of system-memory surfaces and one of system-memory textures, so that a
// transfer can reuse an object with the same key instead of making a new one. A get marks an entry
// in use and returns its index; the matching release only marks it idle, and the object stays
// until it expires, makes room or is released outright. The tables are shared and take no lock
// here, so calls flagged as coming from a loader thread are handed over to the main thread. Each
// table's count must equal its number of entries with Exists set, because the searches stop by it.
D3D9SysMemCacheData D3D9SysMemCache;

namespace {

D3D9SysMemCacheData& C() {
    return D3D9SysMemCache;
}

void ReleaseObject(IUnknown* object) {
    if (object != nullptr) G_D3D_ReleaseObject(object);
}

void ReleaseSurfaceObject(D3D9SysMemSurfaceEntry& e) {
    ReleaseObject(e.Surface);
    // The null matters beyond avoiding a second release: G_D3D9_RecreateSysMemCacheObjects takes
    // an existing entry with a null pointer as one whose object has to be made again.
    e.Surface = nullptr;
}

void ReleaseTextureObject(D3D9SysMemTextureEntry& e) {
    // CubeMap decides which of the two pointers an entry fills, so at most one of these calls
    // finds an object and the other stops at the null check.
    ReleaseObject(e.Texture);
    ReleaseObject(e.CubeTexture);
    e.Texture = nullptr;
    e.CubeTexture = nullptr;
}

// An entry given up: its object released, the flags and use count cleared (the key stays, as it
// does not matter for a free entry).
void FreeSurfaceEntry(D3D9SysMemSurfaceEntry& e) {
    // The table's count is not lowered here. Each caller does that itself, once per freed entry or
    // in one sum at the end, and a new caller has to do the same.
    ReleaseSurfaceObject(e);
    e.Exists = 0;
    e.InUse = 0;
    e.UseCount = 0;
}

void FreeTextureEntry(D3D9SysMemTextureEntry& e) {
    ReleaseTextureObject(e);
    e.Exists = 0;
    e.InUse = 0;
    e.UseCount = 0;
}

// The tracked total in kilobytes as the log shows it: whole, as the bytes are, also beyond 2 GB,
// which is when a creation in system memory is likeliest to fail.
long long TrackedKiloBytes(std::int64_t bytes) {
    return static_cast<long long>(bytes / 1024);
}

// ---- Object creation with its failure report ----

HRESULT CreateSurfaceObject(D3D9SysMemSurfaceEntry& e) {
    IDirect3DSurface9* surface = nullptr;
    const HRESULT hr = G_D3D9_CreateOffscreenPlainSurface(
        static_cast<UINT>(e.Width), static_cast<UINT>(e.Height), static_cast<D3DFORMAT>(e.Format),
        D3DPOOL_SYSTEMMEM, &surface, nullptr);
    if (hr == D3D_OK && surface != nullptr) {
        e.Surface = surface;
        return D3D_OK;
    }
    // Read once, so that both log lines of one failure show the same total.
    const std::int64_t size = GetTrackedMemorySize();
    auto line = [&](const char16_t* position) {
        WriteLogFormatUtf16(
            u"メモリサーフェスの作成に失敗しました %s  エラーコード:0x%08x SizeX:%d SizeY:%d "
            u"Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%lldByte(%lldKByte)",
            position, static_cast<unsigned>(hr), e.Width, e.Height, e.Format,
            GetTrackedMemoryCount(), static_cast<long long>(size), TrackedKiloBytes(size));
    };
    line(u"PosNo.1");
    D3D9SysMemCacheData& c = C();
    // The list of the whole table is written for the first failure only, since the flag is not
    // cleared here; later failures log just the one line above. GetEntry tries a failed creation
    // twice, so one request can log that line twice.
    if (!c.SurfaceFailureReported) {
        c.SurfaceFailureReported = 1;
        line(u"PosNo.2");
        WriteLogFormatUtf16(u"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d",
                            c.SurfaceCount);
        for (int i = 0; i < kD3D9SysMemCacheEntries; ++i) {
            const D3D9SysMemSurfaceEntry& s = c.Surfaces[i];
            if (!s.Exists) continue;
            WriteLogFormatUtf16(u"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", i,
                                s.InUse, s.UseCount, s.Width, s.Height, s.Format);
        }
    }
    // A creation that reports D3D_OK but leaves the pointer null also lands here. It becomes
    // E_FAIL, as callers compare the result with D3D_OK and would otherwise use an entry without
    // an object.
    return hr == D3D_OK ? E_FAIL : hr;
}

HRESULT CreateTextureObject(D3D9SysMemTextureEntry& e) {
    HRESULT hr;
    // A cube map has square faces, so only the width goes into its creation, though the height is
    // still part of the entry's key.
    if (e.CubeMap) {
        IDirect3DCubeTexture9* cube = nullptr;
        hr = G_D3D9_CreateCubeTexture(static_cast<UINT>(e.Width), e.MipLevels, D3DUSAGE_DYNAMIC,
                                      static_cast<D3DFORMAT>(e.Format), D3DPOOL_SYSTEMMEM, &cube,
                                      nullptr);
        if (hr == D3D_OK && cube != nullptr) {
            e.CubeTexture = cube;
            return D3D_OK;
        }
    } else {
        IDirect3DTexture9* texture = nullptr;
        hr = G_D3D9_CreateTexture(static_cast<UINT>(e.Width), static_cast<UINT>(e.Height),
                                  e.MipLevels, D3DUSAGE_DYNAMIC, static_cast<D3DFORMAT>(e.Format),
                                  D3DPOOL_SYSTEMMEM, &texture, nullptr);
        if (hr == D3D_OK && texture != nullptr) {
            e.Texture = texture;
            return D3D_OK;
        }
    }
    const std::int64_t size = GetTrackedMemorySize();
    auto line = [&]() {
        WriteLogFormatUtf16(
            e.CubeMap ? u"メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x "
                        u"SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d "
                        u"総確保メモリサイズ:%lldByte(%lldKByte)"
                      : u"メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d "
                        u"SizeY:%d Format:%d 総メモリ確保数:%d "
                        u"総確保メモリサイズ:%lldByte(%lldKByte)",
            static_cast<unsigned>(hr), e.Width, e.Height, e.Format, GetTrackedMemoryCount(),
            static_cast<long long>(size), TrackedKiloBytes(size));
    };
    line();
    D3D9SysMemCacheData& c = C();
    // A failed cube map neither writes the list nor uses up the single report, which stays
    // available for the first plain texture that fails.
    if (!e.CubeMap && !c.TextureFailureReported) {
        c.TextureFailureReported = 1;
        line();
        WriteLogFormatUtf16(u"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d",
                            c.TextureCount);
        for (int i = 0; i < kD3D9SysMemCacheEntries; ++i) {
            const D3D9SysMemTextureEntry& t = c.Textures[i];
            if (!t.Exists) continue;
            WriteLogFormatUtf16(
                u"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d "
                u"Format:%d",
                i, t.InUse, t.UseCount, t.CubeMap, t.Width, t.Height, t.MipLevels, t.Format);
        }
    }
    return hr == D3D_OK ? E_FAIL : hr;
}

// ---- The getter shared by both caches ----

// Entry is D3D9SysMemSurfaceEntry or D3D9SysMemTextureEntry; Same(e) tests the key, Store(e)
// writes it, Create(e) makes the object, Free(e) gives an entry up.
template <class Entry, class Same, class Store, class Create, class Free>
int GetEntry(Entry* entries, std::int32_t& count, Same same, Store store, Create create,
             Free free) {
    // Searches for an idle entry with the key first, then picks a slot for a new one, and raises
    // the count only once the object exists. Returns the index, kD3D9SysMemBusy when waiting may
    // help, or kD3D9SysMemFailed when the object could not be made.
    int firstFree = -1;
    int visited = 0;
    int sameKey = 0;
    int i = 0;
    // Stops as soon as all existing entries have been seen. Free slots do not count as visited, so
    // gaps left by freed entries do not end the search early.
    for (; i < kD3D9SysMemCacheEntries && visited < count; ++i) {
        Entry& e = entries[i];
        if (!e.Exists) {
            if (firstFree < 0) firstFree = i;
            continue;
        }
        ++visited;
        if (!same(e)) continue;
        ++sameKey;
        if (!e.InUse) {
            ++e.UseCount;
            e.InUse = 1;
            return i;
        }
        // Reached only when every entry of this key seen so far is in use. At the limit the caller
        // has to wait for one of them, which also keeps a single key from filling the table.
        if (sameKey >= kD3D9SysMemEntriesPerKey) return kD3D9SysMemBusy;
    }
    int slot;
    if (count >= kD3D9SysMemCacheEntries) {
        // Full: the idle entry used least often makes room; among equals the highest index.
        slot = -1;
        for (int k = 0; k < kD3D9SysMemCacheEntries; ++k) {
            const Entry& e = entries[k];
            if (!e.Exists || e.InUse) continue;
            // The "<=" lets a later entry win a tie: with idle use counts 3, 1, 1 at indices 0, 1,
            // 2 the choice moves from 0 to 1 to 2.
            if (slot < 0 || e.UseCount <= entries[slot].UseCount) slot = k;
        }
        if (slot < 0) return kD3D9SysMemBusy;
        free(entries[slot]);
        --count;
    } else {
        // Without a gap, i stands just behind the last existing entry: with entries 0 and 1
        // present and a count of 2, the loop ends at i = 2. With entries 0 and 2 present,
        // firstFree is 1 and that slot is used instead.
        slot = firstFree >= 0 ? firstFree : i;
    }
    Entry& e = entries[slot];
    // The key has to be written before the creation, which reads size and format from the entry.
    store(e);
    e.UseCount = 1;
    if (create(e) != D3D_OK) {
        // Memory may be held by idle entries: give them up and try once more.
        for (int k = 0; k < kD3D9SysMemCacheEntries; ++k) {
            Entry& other = entries[k];
            // The entry being filled still has Exists at 0, so this loop passes over it and its
            // new key survives for the second try. Only idle entries of this same table are given
            // up.
            if (other.Exists && !other.InUse) {
                free(other);
                --count;
            }
        }
        if (create(e) != D3D_OK) {
            // Exists was never raised and the count never included this slot, so it simply remains
            // free.
            e.UseCount = 0;
            return kD3D9SysMemFailed;
        }
    }
    e.Exists = 1;
    e.InUse = 1;
    ++count;
    return slot;
}

// Keeps the object for the next get and notes the time from which Expire measures. A bad index, a
// free entry or a second give-back changes nothing, so the noted time does not move either.
template <class Entry>
int GiveBack(Entry* entries, int index) {
    if (index < 0 || index >= kD3D9SysMemCacheEntries) return 0;
    Entry& e = entries[index];
    if (!e.Exists || !e.InUse) return 0;
    e.InUse = 0;
    e.ReleaseTime = ReadMillisecondClock();
    return 0;
}

// With keepInUse 0, entries still in use lose their objects as well; otherwise only idle ones go.
template <class Entry, class Free>
int ReleaseAll(Entry* entries, std::int32_t& count, int keepInUse, Free free) {
    for (int i = 0; i < kD3D9SysMemCacheEntries; ++i) {
        Entry& e = entries[i];
        if (!e.Exists || (keepInUse && e.InUse)) continue;
        free(e);
        --count;
    }
    return 0;
}

template <class Entry, class Free>
int Expire(Entry* entries, std::int32_t& count, Free free) {
    if (!IsMainThread()) return -1;
    const int now = ReadMillisecondClock();
    int released = 0;
    int visited = 0;
    // The bound is a copy because the count must not shrink during the walk. With three expired
    // entries and a count lowered at once, the loop would stop after two: visited 2, count 1.
    const int existing = count;
    for (int i = 0; i < kD3D9SysMemCacheEntries && visited < existing; ++i) {
        Entry& e = entries[i];
        if (!e.Exists) continue;
        ++visited;
        // ReleaseTime is valid for every idle entry, since a new entry starts in use and only
        // GiveBack makes it idle without freeing it.
        if (e.InUse || MillisecondsElapsed(now, e.ReleaseTime) < kD3D9SysMemExpiryMilliseconds)
            continue;
        free(e);
        ++released;
    }
    count -= released;
    return 0;
}

// ---- The hand-over of loader-thread calls ----

struct SurfaceRequest {
    // Must stay the first member: the Run functions receive a pointer to it and cast that back to
    // the whole structure.
    MainThreadCallRequest request;
    int width, height;
    D3DFORMAT format;
};

struct TextureRequest {
    MainThreadCallRequest request;
    int cubeMap, width, height, mipLevels;
    D3DFORMAT format;
};

struct GiveBackRequest {
    MainThreadCallRequest request;
    int index;
};

int RunGetSurface(MainThreadCallRequest* request) {
    auto* r = reinterpret_cast<SurfaceRequest*>(request);
    // The 0 for loaderThread makes the call work on the table directly; passing the flag on would
    // queue the request again.
    return G_D3D9_GetSysMemSurface(r->width, r->height, r->format, 0);
}

int RunGetTexture(MainThreadCallRequest* request) {
    auto* r = reinterpret_cast<TextureRequest*>(request);
    return G_D3D9_GetSysMemTexture(r->cubeMap, r->width, r->height, r->mipLevels, r->format, 0);
}

int RunGiveBackSurface(MainThreadCallRequest* request) {
    return G_D3D9_ReleaseSysMemSurfaceUse(reinterpret_cast<GiveBackRequest*>(request)->index, 0);
}

int RunGiveBackTexture(MainThreadCallRequest* request) {
    return G_D3D9_ReleaseSysMemTextureUse(reinterpret_cast<GiveBackRequest*>(request)->index, 0);
}

// The program is going away: waits for cache entries stop.
bool ProgramClosing() {
    return IsWindowQuitRequested() != 0 || IsLibraryEndRequested() != 0;
}

// The entries a main-thread wait needs may be held by load threads, which give them back (and
// lock, fill and copy them meanwhile) through calls the main thread serves: the wait serves those
// calls, or neither thread would move again. The whole message pump is not run here: it may change
// the window mode or hold while the window is inactive, in the middle of a transfer.
void WaitOneMillisecond(int loaderThread) {
    // Both tests are needed, as only the main thread may serve the calls. Any other thread just
    // sleeps, whatever its flag says.
    if (loaderThread == 0 && IsMainThread()) {
        ServeMainThreadCalls();
        WaitPumpingMessages(1);
    } else {
        SleepMilliseconds(1);
    }
}

}  // namespace

int G_D3D9_GetSysMemSurface(int width, int height, D3DFORMAT format, int loaderThread) {
    if (loaderThread != 0) {
        SurfaceRequest call{};
        call.request.function = &RunGetSurface;
        call.width = width;
        call.height = height;
        call.format = format;
        // The request lives on this thread's stack, so it must have been run by the time
        // RequestMainThreadCall returns. Its result is passed on as the index or error of the get.
        return RequestMainThreadCall(&call.request);
    }
    D3D9SysMemCacheData& c = C();
    return GetEntry(
        c.Surfaces, c.SurfaceCount,
        [&](const D3D9SysMemSurfaceEntry& e) {
            return e.Width == width && e.Height == height && e.Format == format;
        },
        [&](D3D9SysMemSurfaceEntry& e) {
            e.Width = static_cast<std::int16_t>(width);
            e.Height = static_cast<std::int16_t>(height);
            e.Format = format;
        },
        CreateSurfaceObject, FreeSurfaceEntry);
}

int G_D3D9_GetSysMemTexture(int cubeMap, int width, int height, int mipLevels, D3DFORMAT format,
                            int loaderThread) {
    if (loaderThread != 0) {
        TextureRequest call{};
        call.request.function = &RunGetTexture;
        call.cubeMap = cubeMap;
        call.width = width;
        call.height = height;
        call.mipLevels = mipLevels;
        call.format = format;
        return RequestMainThreadCall(&call.request);
    }
    // Reduced to 0 or 1 because the stored key is compared for equality: a cubeMap of 5 has to
    // match an entry stored with 1.
    const std::uint8_t cube = cubeMap ? 1 : 0;
    D3D9SysMemCacheData& c = C();
    return GetEntry(
        c.Textures, c.TextureCount,
        [&](const D3D9SysMemTextureEntry& e) {
            return e.CubeMap == cube && e.Width == width && e.Height == height &&
                   e.MipLevels == mipLevels && e.Format == format;
        },
        [&](D3D9SysMemTextureEntry& e) {
            e.CubeMap = cube;
            e.Width = static_cast<std::int16_t>(width);
            e.Height = static_cast<std::int16_t>(height);
            e.MipLevels = static_cast<std::uint8_t>(mipLevels);
            e.Format = format;
        },
        CreateTextureObject, FreeTextureEntry);
}

int G_D3D9_WaitSysMemSurface(int width, int height, D3DFORMAT format, int loaderThread) {
    for (;;) {
        const int index = G_D3D9_GetSysMemSurface(width, height, format, loaderThread);
        if (index >= 0) return index;
        // Only a busy table is worth another try; a failed creation ends the wait at once, and
        // both outcomes reach the caller as -1. The closing test comes after the get, so an entry
        // that is available is still handed out while the program closes.
        if (index != kD3D9SysMemBusy || ProgramClosing()) return -1;
        WaitOneMillisecond(loaderThread);
    }
}

int G_D3D9_WaitSysMemTexture(int cubeMap, int width, int height, int mipLevels, D3DFORMAT format,
                             int loaderThread) {
    for (;;) {
        const int index =
            G_D3D9_GetSysMemTexture(cubeMap, width, height, mipLevels, format, loaderThread);
        if (index >= 0) return index;
        if (index != kD3D9SysMemBusy || ProgramClosing()) return -1;
        WaitOneMillisecond(loaderThread);
    }
}

int G_D3D9_ReleaseSysMemSurfaceUse(int index, int loaderThread) {
    if (loaderThread != 0) {
        GiveBackRequest call{};
        call.request.function = &RunGiveBackSurface;
        call.index = index;
        return RequestMainThreadCall(&call.request);
    }
    return GiveBack(C().Surfaces, index);
}

int G_D3D9_ReleaseSysMemTextureUse(int index, int loaderThread) {
    if (loaderThread != 0) {
        GiveBackRequest call{};
        call.request.function = &RunGiveBackTexture;
        call.index = index;
        return RequestMainThreadCall(&call.request);
    }
    return GiveBack(C().Textures, index);
}

int G_D3D9_ReleaseSysMemSurfaces(int keepInUse) {
    D3D9SysMemCacheData& c = C();
    return ReleaseAll(c.Surfaces, c.SurfaceCount, keepInUse, FreeSurfaceEntry);
}

int G_D3D9_ReleaseSysMemTextures(int keepInUse) {
    D3D9SysMemCacheData& c = C();
    return ReleaseAll(c.Textures, c.TextureCount, keepInUse, FreeTextureEntry);
}

int G_D3D9_ReleaseSysMemCaches() {
    G_D3D9_ReleaseSysMemTextures(0);
    G_D3D9_ReleaseSysMemSurfaces(0);
    return 0;
}

int G_D3D9_ExpireSysMemSurfaces() {
    D3D9SysMemCacheData& c = C();
    return Expire(c.Surfaces, c.SurfaceCount, FreeSurfaceEntry);
}

int G_D3D9_ExpireSysMemTextures() {
    D3D9SysMemCacheData& c = C();
    return Expire(c.Textures, c.TextureCount, FreeTextureEntry);
}

// Releases the objects but keeps keys, use marks and counts, so indices already handed out stay
// valid. G_D3D9_RecreateSysMemCacheObjects has to follow before the next get, which does not check
// for a null object.
int G_D3D9_ReleaseSysMemCacheObjects() {
    D3D9SysMemCacheData& c = C();
    for (D3D9SysMemTextureEntry& e : c.Textures) {
        if (e.Exists) ReleaseTextureObject(e);
    }
    for (D3D9SysMemSurfaceEntry& e : c.Surfaces) {
        if (e.Exists) ReleaseSurfaceObject(e);
    }
    return 0;
}

int G_D3D9_RecreateSysMemCacheObjects() {
    D3D9SysMemCacheData& c = C();
    // An entry without an object would be handed out and used: one that cannot be made again is
    // dropped instead (its user, if any, gives back an entry that no longer exists, which does
    // nothing).
    for (D3D9SysMemTextureEntry& e : c.Textures) {
        // Entries that still have their object are left alone, so a repeated call makes nothing
        // twice.
        if (!e.Exists || e.Texture != nullptr || e.CubeTexture != nullptr) continue;
        // Calls the creation directly, without GetEntry's second try after giving up idle entries:
        // one failure is enough to drop the entry.
        if (CreateTextureObject(e) != D3D_OK) {
            FreeTextureEntry(e);
            --c.TextureCount;
        }
    }
    for (D3D9SysMemSurfaceEntry& e : c.Surfaces) {
        if (!e.Exists || e.Surface != nullptr) continue;
        if (CreateSurfaceObject(e) != D3D_OK) {
            FreeSurfaceEntry(e);
            --c.SurfaceCount;
        }
    }
    return 0;
}

}  // namespace ZiDaz
