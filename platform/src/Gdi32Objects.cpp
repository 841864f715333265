// gdi32's object and device-context table, stock objects, brushes, SelectObject, DeleteObject,
// GetObject and the device caps; FillRect draws through it into whatever surface a context has.
#include <map>
#include <mutex>

#include "Gdi32Internal.h"
#include "platform/Gdi32.h"
#include "platform/Modules.h"
#include "platform/User32.h"

namespace platform::gdi {

namespace {

// Stock handles are computed, not stored: base plus index, so 0x40000 to 0x40013 for the 20 stock
// objects and 0x40014 for the default bitmap. Table handles start at 0x50000, and the two ranges
// must stay apart, because a range test alone decides whether a handle is stock.
constexpr std::uintptr_t kStockBase = 0x40000;
constexpr int kStockCount = 20;
// The 1 x 1 bitmap a new memory context holds; it has no pixels to draw into.
constexpr std::uintptr_t kDefaultBitmap = kStockBase + kStockCount;

// One lock guards both maps, the handle counter and the hooks. It is not recursive, so code that
// holds it must not call a function here that takes it again.
struct Table {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<Object>> objects;
    std::map<std::uintptr_t, DeviceContext> dcs;
    // Objects and contexts draw from this one counter, so a handle value is in one map at most.
    // GetObjectType relies on that when it looks in both.
    std::uintptr_t next = 0x50000;
    WindowSurfaceHook surfaceHook = nullptr;
    WindowReleaseHook releaseHook = nullptr;
};

// Made on first use, so static initialisers in other files can set hooks whatever order they run
// in. It is never destroyed, so code that runs during exit can still reach it.
Table& Objects() {
    static Table* table = new Table;
    return *table;
}

std::uintptr_t Key(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// The colour is set once at creation, which lets BrushColor read it after the table lock is
// released.
class BrushObject : public Object {
  public:
    explicit BrushObject(COLORREF c) : Object(OBJ_BRUSH), color(c) {}
    COLORREF color;
};

// Expects a key that IsStockObject accepts. The default bitmap must be tested first: its index
// works out as 20, which would otherwise fall through to OBJ_FONT. Indices 18 and 19 are a brush
// and a pen that sit after the fonts.
DWORD StockType(std::uintptr_t key) {
    if (key == kDefaultBitmap) return OBJ_BITMAP;
    int index = static_cast<int>(key - kStockBase);
    if (index <= 5 || index == 18) return OBJ_BRUSH;
    if (index <= 8 || index == 19) return OBJ_PEN;
    if (index == 15) return OBJ_PAL;
    return OBJ_FONT;
}

}  // namespace

// The table keeps a reference of its own until DeleteObject, so the caller may drop its pointer. A
// null object gets a null handle and uses up no key.
HGDIOBJ AddObject(std::shared_ptr<Object> object) {
    if (!object) return nullptr;
    Table& t = Objects();
    std::lock_guard guard(t.lock);
    std::uintptr_t key = t.next;
    t.next += 4;
    t.objects[key] = std::move(object);
    return reinterpret_cast<HGDIOBJ>(key);
}

// Hands out a shared reference, so the object outlives the lock and even a DeleteObject on another
// thread while the caller works with it. Stock handles have no entry and give null.
std::shared_ptr<Object> FindObject(HGDIOBJ handle) {
    Table& t = Objects();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(Key(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool IsStockObject(HGDIOBJ handle) {
    std::uintptr_t key = Key(handle);
    return key >= kStockBase && key <= kDefaultBitmap;
}

HDC AddDc(const DeviceContext& dc) {
    Table& t = Objects();
    std::lock_guard guard(t.lock);
    std::uintptr_t key = t.next;
    t.next += 4;
    t.dcs[key] = dc;
    return reinterpret_cast<HDC>(key);
}

// Copies the context out as a snapshot: changing the copy does not change the context, which takes
// UpdateDc. A null `out` only tests that the handle exists.
bool FindDc(HDC handle, DeviceContext* out) {
    Table& t = Objects();
    std::lock_guard guard(t.lock);
    auto it = t.dcs.find(Key(handle));
    if (it == t.dcs.end()) return false;
    if (out) *out = it->second;
    return true;
}

// The callback runs with the table locked, so reading the old value and writing the new one is a
// single step to other threads. It must not call anything that takes the lock, such as FindObject
// or GetObjectType.
bool UpdateDc(HDC handle, void (*update)(DeviceContext& dc, void* data), void* data) {
    Table& t = Objects();
    std::lock_guard guard(t.lock);
    auto it = t.dcs.find(Key(handle));
    if (it == t.dcs.end()) return false;
    update(it->second, data);
    return true;
}

bool RemoveDc(HDC handle) {
    Table& t = Objects();
    std::lock_guard guard(t.lock);
    return t.dcs.erase(Key(handle)) != 0;
}

// A memory context draws into its selected bitmap. While it holds the default bitmap its slot is
// null, no object is found and the result is false. Any other context needs both a window and an
// installed hook.
bool DcSurface(HDC dc, Surface* out) {
    DeviceContext c;
    if (!FindDc(dc, &c)) return false;
    if (c.memory) {
        auto bitmap = FindObjectAs<BitmapObject>(c.bitmap);
        return bitmap && bitmap->GetSurface(out);
    }
    // The hook is copied under the lock but called after it is released: it takes the screen's own
    // lock and may come back into this table.
    WindowSurfaceHook hook;
    {
        Table& t = Objects();
        std::lock_guard guard(t.lock);
        hook = t.surfaceHook;
    }
    return c.window != nullptr && hook != nullptr && hook(c.window, out);
}

void SetWindowHooks(WindowSurfaceHook surface, WindowReleaseHook release) {
    Table& t = Objects();
    std::lock_guard guard(t.lock);
    t.surfaceHook = surface;
    t.releaseHook = release;
}

namespace detail {

// Called by user32's ReleaseDC and EndPaint once a window context is gone.
void WindowDcReleased(HWND window) {
    WindowReleaseHook hook;
    {
        Table& t = Objects();
        std::lock_guard guard(t.lock);
        hook = t.releaseHook;
    }
    if (hook && window) hook(window);
}

// The colour a brush paints with; false for the null brush and unknown handles.
bool BrushColor(HBRUSH brush, COLORREF* color) {
    std::uintptr_t key = Key(brush);
    if (IsStockObject(brush)) {
        // Stock indices 0 to 4, from white to black. Higher stock handles return false and leave
        // `*color` as it was.
        static const COLORREF kStock[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        int index = static_cast<int>(key - kStockBase);
        if (index < 0 || index > 4) return false;
        *color = kStock[index];
        return true;
    }
    auto b = FindObjectAs<BrushObject>(brush);
    if (!b) return false;
    *color = b->color;
    return true;
}

// Writes one colour into a rectangle of a surface, clipped to it.
void FillSurface(const Surface& s, RECT r, COLORREF color) {
    // Right and bottom are exclusive. On a surface 8 wide, a rectangle from -5 to 10 becomes 0 to
    // 8; one wholly outside ends up with left >= right and returns before any row is marked as
    // changed.
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > s.width) r.right = s.width;
    if (r.bottom > s.height) r.bottom = s.height;
    if (r.left >= r.right || r.top >= r.bottom || s.bits == nullptr) return;
    // For a window's surface these rows decide what the next show copies to the display, so a
    // write that went unmarked could stay invisible.
    if (s.changes) s.changes->Mark(r.top, r.bottom);
    DWORD red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
    // Fits an 8-bit channel into a mask by finding the mask's lowest bit and its run of set bits.
    // Mask 0x7C00 gives shift 10 and width 5, so 0xFF becomes 0xFF >> 3 = 31, then 31 << 10 =
    // 0x7C00. The zero test is needed because the search for a set bit would find none, and the
    // bound of 32 stops the count for a mask that reaches the top bit.
    auto pack = [&](DWORD mask, DWORD value) -> DWORD {
        if (mask == 0) return 0;
        int shift = 0, width = 0;
        while (!(mask >> shift & 1)) ++shift;
        while (shift + width < 32 && (mask >> (shift + width) & 1)) ++width;
        return width >= 8 ? value << (shift + width - 8) : (value >> (8 - width)) << shift;
    };
    DWORD pixel = 0;
    if (s.bitCount == 16) {
        // The default layout (5-5-5 here, XRGB at 32 bits) applies only when all three masks are
        // zero. Once one is set, a channel whose mask is zero contributes nothing.
        bool masks = s.redMask | s.greenMask | s.blueMask;
        pixel = pack(masks ? s.redMask : 0x7C00, red) | pack(masks ? s.greenMask : 0x3E0, green) |
                pack(masks ? s.blueMask : 0x1F, blue);
    } else if (s.bitCount == 32) {
        bool masks = s.redMask | s.greenMask | s.blueMask;
        pixel = pack(masks ? s.redMask : 0xFF0000, red) |
                pack(masks ? s.greenMask : 0xFF00, green) | pack(masks ? s.blueMask : 0xFF, blue);
    } else if (s.bitCount <= 8) {
        // The nearest palette entry.
        long best = -1;
        // Compares squared RGB distances; on a tie the lower index stays. Pure red against black,
        // white and red gives 65025, 130050 and 0, so index 2. Without a palette the index remains
        // 0.
        for (int i = 0; i < s.paletteSize && s.palette; ++i) {
            long dr = long(s.palette[i].rgbRed) - long(red),
                 dg = long(s.palette[i].rgbGreen) - long(green),
                 db = long(s.palette[i].rgbBlue) - long(blue);
            long d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best) {
                best = d;
                pixel = static_cast<DWORD>(i);
            }
        }
    }
    for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* row = s.bits + static_cast<std::ptrdiff_t>(y) * s.pitch;
        for (LONG x = r.left; x < r.right; ++x) {
            switch (s.bitCount) {
                case 32:
                    reinterpret_cast<std::uint32_t*>(row)[x] = pixel;
                    break;
                case 24:
                    row[x * 3] = static_cast<BYTE>(blue);
                    row[x * 3 + 1] = static_cast<BYTE>(green);
                    row[x * 3 + 2] = static_cast<BYTE>(red);
                    break;
                case 16:
                    reinterpret_cast<std::uint16_t*>(row)[x] = static_cast<std::uint16_t>(pixel);
                    break;
                case 8:
                    row[x] = static_cast<BYTE>(pixel);
                    break;
                case 4: {
                    // Two pixels share a byte, the even one in the high half: x = 4 and x = 5 both
                    // use byte 2. The neighbour's half is kept, as a rectangle may start or end in
                    // mid-byte.
                    BYTE& b = row[x / 2];
                    b = (x & 1) ? static_cast<BYTE>((b & 0xF0) | (pixel & 0xF))
                                : static_cast<BYTE>((b & 0x0F) | (pixel & 0xF) << 4);
                    break;
                }
                case 1: {
                    // The leftmost pixel is the highest bit: x = 10 is byte 1, bit 0x80 >> 2 =
                    // 0x20.
                    BYTE bit = static_cast<BYTE>(0x80 >> (x & 7));
                    row[x / 8] = (pixel & 1) ? (row[x / 8] | bit) : (row[x / 8] & ~bit);
                    break;
                }
                default:
                    return;
            }
        }
    }
}

}  // namespace detail

}  // namespace platform::gdi

namespace platform::gdi32 {

using gdi::Objects;

// Index 20 is refused, so the default bitmap's handle comes only from SelectObject, as the
// previous bitmap.
HGDIOBJ GetStockObject(int index) {
    if (index < 0 || index >= gdi::kStockCount) return nullptr;
    return reinterpret_cast<HGDIOBJ>(gdi::kStockBase + static_cast<std::uintptr_t>(index));
}

// Only a context tied to a display asks for that display's caps. Null, unknown, memory and window
// contexts get the general screen values below.
int GetDeviceCaps(HDC dc, int index) {
    gdi::DeviceContext c;
    if (dc && gdi::FindDc(dc, &c) && c.display >= 0)
        return gdi::detail::DisplayDeviceCaps(c.display, index);
    switch (index) {
        case BITSPIXEL:
            return 32;
        case PLANES:
            return 1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case HORZRES:
            return user32::GetSystemMetrics(SM_CXSCREEN);
        case VERTRES:
            return user32::GetSystemMetrics(SM_CYSCREEN);
        case VREFRESH: {
            // Zeroed first, so the rate reads 0 if the call fills nothing in.
            DEVMODEW dm{};
            dm.dmSize = sizeof(dm);
            user32::EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm);
            return static_cast<int>(dm.dmDisplayFrequency);
        }
        default:
            return 0;
    }
}

HBRUSH CreateSolidBrush(COLORREF color) {
    return gdi::AddObject(std::make_shared<gdi::BrushObject>(color));
}

// Drops only the table's reference. A context that still has the object selected keeps a handle
// that no longer finds anything, so DcSurface on a deleted bitmap returns false.
BOOL DeleteObject(HGDIOBJ object) {
    if (object == nullptr) return FALSE;
    if (gdi::IsStockObject(object)) return TRUE;
    gdi::Table& t = Objects();
    // Must stay declared before the guard: locals go in reverse order, so the lock is released
    // first and the destructor runs after it. Destroying a font may close its face under the font
    // lock, which should not be taken while this one is held.
    std::shared_ptr<gdi::Object> doomed;  // destroyed outside the lock
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(gdi::Key(object));
    if (it == t.objects.end()) return FALSE;
    doomed = std::move(it->second);
    t.objects.erase(it);
    return TRUE;
}

HDC CreateCompatibleDC(HDC) {
    gdi::DeviceContext dc;
    dc.memory = true;
    return gdi::AddDc(dc);
}

// Window contexts are refused here; they end through ReleaseDC or EndPaint. If another thread
// removes the context between the two calls, RemoveDc reports it and the result is FALSE.
BOOL DeleteDC(HDC dc) {
    gdi::DeviceContext c;
    if (!gdi::FindDc(dc, &c) || (!c.memory && c.display < 0)) return FALSE;
    return gdi::RemoveDc(dc) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ object) {
    if (object == nullptr) return 0;
    if (gdi::IsStockObject(object)) return gdi::StockType(gdi::Key(object));
    gdi::DeviceContext c;
    if (gdi::FindDc(reinterpret_cast<HDC>(object), &c)) return c.memory ? OBJ_MEMDC : OBJ_DC;
    auto o = gdi::FindObject(object);
    return o ? o->Type() : 0;
}

// The type is looked up before UpdateDc because the lookup takes the lock that UpdateDc holds
// around the callback; doing it inside would deadlock.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DWORD type = GetObjectType(object);
    struct Change {
        DWORD type;
        HGDIOBJ object;
        HGDIOBJ previous;
        bool ok;
    } change{type, object, nullptr, false};
    // The default bitmap is stored as a null slot. Selecting bitmap B into a new context returns
    // 0x40014, and selecting 0x40014 later returns B and empties the slot again.
    if (type == OBJ_BITMAP && object == reinterpret_cast<HGDIOBJ>(gdi::kDefaultBitmap)) {
        change.object = nullptr;
    }
    gdi::UpdateDc(
        dc,
        [](gdi::DeviceContext& c, void* data) {
            auto& ch = *static_cast<Change*>(data);
            HGDIOBJ* slot = nullptr;
            HGDIOBJ standard = nullptr;
            switch (ch.type) {
                case OBJ_BITMAP:
                    if (!c.memory) return;  // only memory contexts hold bitmaps
                    slot = &c.bitmap;
                    standard = reinterpret_cast<HGDIOBJ>(gdi::kDefaultBitmap);
                    break;
                case OBJ_FONT:
                    slot = &c.font;
                    standard = GetStockObject(13);  // SYSTEM_FONT
                    break;
                case OBJ_BRUSH:
                    slot = &c.brush;
                    standard = GetStockObject(WHITE_BRUSH);
                    break;
                case OBJ_PEN:
                    slot = &c.pen;
                    standard = GetStockObject(7);  // BLACK_PEN
                    break;
                // Palettes, contexts and unknown handles (type 0) leave `ok` false, so
                // SelectObject returns null and the context is unchanged.
                default:
                    return;
            }
            // An empty slot is reported as the standard object, so a caller can always select the
            // returned handle back to restore the context.
            ch.previous = *slot ? *slot : standard;
            *slot = ch.object;
            ch.ok = true;
        },
        &change);
    return change.ok ? change.previous : nullptr;
}

namespace {

// Stock handles are not in the table, so they give 0 like unknown ones. The object is described
// after the lock is released, kept alive by the reference held here.
int Describe(HGDIOBJ object, int size, LPVOID out, bool wide) {
    auto o = gdi::FindObject(object);
    if (!o || size < 0) return 0;
    return o->Describe(size, out, wide);
}

}  // namespace

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    return Describe(object, size, out, false);
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
    return Describe(object, size, out, true);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    // `previous` starts as the failure value and is overwritten only if UpdateDc finds the
    // context, so its result needs no separate check.
    struct Change {
        COLORREF color, previous;
    } ch{color, 0xFFFFFFFF};  // CLR_INVALID for an unknown context
    gdi::UpdateDc(
        dc,
        [](gdi::DeviceContext& c, void* data) {
            auto& x = *static_cast<Change*>(data);
            x.previous = c.textColor;
            c.textColor = x.color;
        },
        &ch);
    return ch.previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    struct Change {
        COLORREF color, previous;
    } ch{color, 0xFFFFFFFF};
    gdi::UpdateDc(
        dc,
        [](gdi::DeviceContext& c, void* data) {
            auto& x = *static_cast<Change*>(data);
            x.previous = c.backgroundColor;
            c.backgroundColor = x.color;
        },
        &ch);
    return ch.previous;
}

int SetBkMode(HDC dc, int mode) {
    // Neither accepted mode is 0, so 0 can stand for both a bad mode and an unknown context.
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    struct Change {
        int mode, previous;
    } ch{mode, 0};
    gdi::UpdateDc(
        dc,
        [](gdi::DeviceContext& c, void* data) {
            auto& x = *static_cast<Change*>(data);
            x.previous = c.backgroundMode;
            c.backgroundMode = x.mode;
        },
        &ch);
    return ch.previous;
}

namespace {
const ModuleExports kExports("gdi32.dll", {{"GetStockObject", Export(&GetStockObject)},
                                           {"GetDeviceCaps", Export(&GetDeviceCaps)},
                                           {"CreateSolidBrush", Export(&CreateSolidBrush)},
                                           {"DeleteObject", Export(&DeleteObject)},
                                           {"CreateCompatibleDC", Export(&CreateCompatibleDC)},
                                           {"DeleteDC", Export(&DeleteDC)},
                                           {"SelectObject", Export(&SelectObject)},
                                           {"GetObjectA", Export(&GetObjectA)},
                                           {"GetObjectW", Export(&GetObjectW)},
                                           {"GetObjectType", Export(&GetObjectType)},
                                           {"SetTextColor", Export(&SetTextColor)},
                                           {"SetBkColor", Export(&SetBkColor)},
                                           {"SetBkMode", Export(&SetBkMode)}});
}  // namespace

}  // namespace platform::gdi32
