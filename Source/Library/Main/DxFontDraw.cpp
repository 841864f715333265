// Text drawing and measuring. One layout engine (LayOutText) walks a text once, finds each
// character's glyph in the font's cache, places it (advance, spacing, kerning, line feeds, the
// leading shift, vertical text, rotation) and either only measures or also draws: graph draws
// from the cache texture while a device holds the cache, else pixels written straight into a
// memory image. The draw operations put the common frame around it (2D mode, emulated
// subtraction, the mask bracket) and, for a memory-image cache, take the software path: the text
// is written into the screen, or into a scratch image that the renderer's transfers then blend,
// scale or turn onto the screen.
#include "Main/DxFontDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "Main/DxChar.h"
#include "Main/DxCharFormat.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFrame.h"
#include "Main/DxLog.h"
#include "Main/DxMemImgRotate.h"
#include "Main/DxMemImgRows.h"
#include "Main/DxMemory.h"
#include "Main/DxStretchRuns.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

namespace {

constexpr const char* kSourceFile = "DxFontDraw";
constexpr double kQuarterTurn = 1.5707963267948966;
// Narrow texts from this many code units on are converted into an allocated buffer.
constexpr int kStackTextUnits = 505;

using drawframe::DeviceInUse;
using drawframe::G;
using drawframe::Settings;

bool IsEdgedFont(const FontHandleData* f) {
    return (f->fontType & 1) != 0 && f->edgeSize > 0;
}

bool IsAntialiasedFont(const FontHandleData* f) {
    return (f->fontType & 2) != 0;
}

FontHandleData* ResolveOrLog(HandleValue handle) {
    FontHandleData* f = ResolveFontHandle(handle);
    if (f == nullptr) WriteLogTextUtf16(u"フォントハンドル値が異常です\n");
    return f;
}

int LineStepOf(const FontHandleData* f) {
    return f->lineSpacingSet ? f->lineSpacing
                             : static_cast<int>(f->metrics.height) - f->metrics.leadingAdjustment;
}

int TruncD(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int>(v);
}

// The kerning amount between code and next: among the glyph's own pairs, or for a character
// without glyph among the pairs whose first character is the code.
int KerningAmount(const FontHandleData* f, const FontGlyphEntry* glyph, std::uint32_t code,
                  std::uint32_t next) {
    if (f->kerning == nullptr || f->metrics.kerningCount <= 0) return 0;
    const FontKerningPair* pairs = nullptr;
    int count = 0;
    if (glyph != nullptr) {
        pairs = glyph->kerning;
        count = glyph->kerningCount;
    } else {
        const FontKerningPair* all = f->kerning;
        const int n = f->metrics.kerningCount;
        const std::uint64_t key = std::uint64_t{code} << 32;
        const FontKerningPair* at =
            std::lower_bound(all, all + n, key, [](const FontKerningPair& p, std::uint64_t k) {
                return (std::uint64_t{p.first} << 32 | p.second) < k;
            });
        pairs = at;
        while (at + count < all + n && at[count].first == code) ++count;
    }
    for (int i = 0; i < count; ++i)
        if (pairs[i].second == next) return pairs[i].amount;
    return 0;
}

struct Rgb {
    int r, g, b;
};

// A colour argument split into channels with the draw brightness applied.
Rgb BrightenedColour(std::uint32_t colour) {
    Rgb c{};
    DecomposeScreenColor(colour, &c.r, &c.g, &c.b);
    const DrawSettingsData& d = Settings();
    c.r = c.r * d.BrightRed / 255;
    c.g = c.g * d.BrightGreen / 255;
    c.b = c.b * d.BrightBlue / 255;
    return c;
}

std::uint32_t RawOf(const COLORFORMAT* f, Rgb c, int alpha) {
    return ComposeFormatColor(f, c.r, c.g, c.b, alpha);
}

// The cell values of the last text written into a memory image, kept for the next one: working
// them out takes a colour composition per value (256 of them for an edged antialiased font), more
// than writing a short text does.
struct CellValueCache {
    bool valid = false;
    int count = 0;
    // The colour format up to its palette: formats with a palette are not kept.
    unsigned char format[offsetof(COLORFORMAT, Palette)] = {};
    int text[3] = {}, edge[3] = {};
    std::uint32_t values[256] = {};
    std::uint32_t masks[256] = {};
};
thread_local CellValueCache lastCellValues;

// Writes the cells of a memory-image cache into a memory image by the four pixel rules. Every
// cell value maps to one raw pixel, so the values are worked out once per text.
struct MemImgTextWriter {
    MEMIMG* dest;
    RECT clip;
    const COLORFORMAT* format;
    int bytes;
    Rgb text, edge;
    std::uint32_t textRaw, edgeRaw;
    // By cell value (8-bit cells): the raw pixel, and whether the value draws at all (all bits
    // set) or leaves the destination (0); the last text's, when they are the same, else worked
    // out into the writer's own.
    const std::uint32_t* values = ownValues;
    const std::uint32_t* masks = ownMasks;
    std::uint32_t ownValues[256];
    std::uint32_t ownMasks[256];
    // The values are 32-bit pixels with alpha (format has it) laid over a 32-bit destination as a
    // colour-keyed alpha image is drawn: alpha 0 leaves the pixel, 255 replaces it whole, any
    // other moves each colour byte towards the value by alpha / 256 and keeps the top byte.
    bool over = false;

    MemImgTextWriter() = default;
    // The tables may point into the writer itself.
    MemImgTextWriter(const MemImgTextWriter&) = delete;
    MemImgTextWriter& operator=(const MemImgTextWriter&) = delete;

    // The value of one 8-bit cell value, or false to leave the destination.
    bool Value(const FontHandleData* f, int v, std::uint32_t* out) const {
        if (!IsAntialiasedFont(f)) {
            if (v == 1) {
                *out = textRaw;
            } else if (v == 2) {
                *out = edgeRaw;
            } else {
                return false;
            }
            return true;
        }
        if (!IsEdgedFont(f)) {
            const int b = v & 15;
            if (b == 0) return false;
            // Stored level b covers (b + 1) / 16 of the pixel: alpha 16 x (b + 1) - 1, so that
            // full coverage replaces the pixel as on the devices' cache textures.
            *out = RawOf(format, text, 16 * b + 15);
            return true;
        }
        // Stored levels b (body) and e (edge) cover (level + 1) / 16 of the pixel, as without an
        // edge: alpha 16 x (level + 1) - 1 each, the body laid over the edge, as the devices draw
        // the edge and then the body from their cache textures.
        const int b = v & 15, e = v >> 4;
        const int bodyAlpha = b ? 16 * b + 15 : 0, edgeAlpha = e ? 16 * e + 15 : 0;
        if (b == 15) {
            *out = RawOf(format, text, 255);
        } else if (b > 0) {
            const int a = bodyAlpha + edgeAlpha * (255 - bodyAlpha) / 255;
            const int w = 256 * bodyAlpha / a;
            const Rgb mixed{edge.r + (text.r - edge.r) * w / 256,
                            edge.g + (text.g - edge.g) * w / 256,
                            edge.b + (text.b - edge.b) * w / 256};
            *out = RawOf(format, mixed, a);
        } else if (e > 0) {
            *out = RawOf(format, edge, edgeAlpha);
        } else {
            return false;
        }
        return true;
    }

    void BuildValues(const FontHandleData* f) {
        if (f->memImageBitsPerPixel == 1) return;
        // The count tells the font's kind.
        const int count = !IsAntialiasedFont(f) ? 3 : IsEdgedFont(f) ? 256 : 16;
        CellValueCache& cache = lastCellValues;
        const bool keep = format->ChannelCount != 0 || format->BytesPerPixel != 1;
        const int textKey[3] = {text.r, text.g, text.b}, edgeKey[3] = {edge.r, edge.g, edge.b};
        if (keep && cache.valid && cache.count == count &&
            std::memcmp(cache.format, format, sizeof cache.format) == 0 &&
            std::memcmp(cache.text, textKey, sizeof textKey) == 0 &&
            std::memcmp(cache.edge, edgeKey, sizeof edgeKey) == 0) {
            values = cache.values;
            masks = cache.masks;
            return;
        }
        // Cell values beyond the font's kind never draw.
        for (int v = 0; v < 256; ++v) {
            ownValues[v] = 0;
            ownMasks[v] = v < count && Value(f, v, &ownValues[v]) ? ~0u : 0u;
        }
        if (!keep) return;
        cache.valid = true;
        cache.count = count;
        std::memcpy(cache.format, format, sizeof cache.format);
        std::memcpy(cache.text, textKey, sizeof textKey);
        std::memcpy(cache.edge, edgeKey, sizeof edgeKey);
        std::memcpy(cache.values, ownValues, sizeof ownValues);
        std::memcpy(cache.masks, ownMasks, sizeof ownMasks);
    }

    void Store(std::uint8_t* p, std::uint32_t value) const {
        if (bytes == 4) {
            std::memcpy(p, &value, 4);
        } else if (bytes == 2) {
            const auto v = static_cast<std::uint16_t>(value);
            std::memcpy(p, &v, 2);
        } else {
            *p = static_cast<std::uint8_t>(value);
        }
    }

    bool CellPixel(const FontHandleData* f, const std::uint8_t* row, int u,
                   std::uint32_t* out) const {
        if (f->memImageBitsPerPixel == 1) {
            if (((row[u >> 3] >> (7 - (u & 7))) & 1) == 0) return false;
            *out = textRaw;
            return true;
        }
        if (masks[row[u]] == 0) return false;
        *out = values[row[u]];
        return true;
    }

    // One cached glyph: horizontally with its top-left at (x, y), or turned a quarter clockwise
    // with its top row on column x - 1 and its left column on row y.
    void Glyph(const FontHandleData* f, const FontGlyphEntry* g, int x, int y, bool turned) const {
        const int cell = f->metrics.cellSize;
        const auto* base = static_cast<const std::uint8_t*>(f->memImagePixels) +
                           static_cast<std::ptrdiff_t>(g->cacheIndex) * cell * f->memImagePitch;
        const std::ptrdiff_t pitch = dest->Shared->Pitch;
        // The part of the glyph (u across its width, v down its height) inside the clip.
        int u0, u1, v0, v1;
        if (turned) {
            // Column x - 1 - v, row y + u.
            u0 = std::max(0, static_cast<int>(clip.top) - y);
            u1 = std::min(static_cast<int>(g->width), static_cast<int>(clip.bottom) - y);
            v0 = std::max(0, x - static_cast<int>(clip.right));
            v1 = std::min(static_cast<int>(g->height), x - static_cast<int>(clip.left));
        } else {
            u0 = std::max(0, static_cast<int>(clip.left) - x);
            u1 = std::min(static_cast<int>(g->width), static_cast<int>(clip.right) - x);
            v0 = std::max(0, static_cast<int>(clip.top) - y);
            v1 = std::min(static_cast<int>(g->height), static_cast<int>(clip.bottom) - y);
        }
        if (over) {
            // A value that does not draw is 0, whose alpha 0 leaves the pixel.
#if defined(__SSE2__) && defined(__x86_64__)
            // The values of a band of the glyph's rows, then the renderer's own wide loop for a
            // colour-keyed alpha image down the whole band in one call. Read back straight after
            // it was written, one row's values would wait for their stores at every row.
            // Without an edge, a font's values past cell 15 are 0 and its sixteen first ones fit
            // one register, where the cells are looked up as they are laid over.
            if (!IsEdgedFont(f) && u0 < u1 && v0 < v1 &&
                memimg::AlphaOverCells32(
                    dest->Pixels + static_cast<std::ptrdiff_t>(y + v0) * pitch +
                        static_cast<std::ptrdiff_t>(x + u0) * 4,
                    pitch, base + static_cast<std::ptrdiff_t>(v0) * f->memImagePitch + u0,
                    f->memImagePitch, values, u1 - u0, v1 - v0)) {
                return;
            }
            constexpr int kBand = 4096;
            alignas(64) std::uint32_t run[kBand];
            for (int u = u0; u < u1; u += kBand) {
                const int n = std::min(kBand, u1 - u);
                const int rowsPerBand = kBand / n;
                for (int v = v0; v < v1; v += rowsPerBand) {
                    const int rows = std::min(rowsPerBand, v1 - v);
                    for (int r = 0; r < rows; ++r) {
                        const std::uint8_t* row =
                            base + static_cast<std::ptrdiff_t>(v + r) * f->memImagePitch + u;
                        std::uint32_t* into = run + static_cast<std::ptrdiff_t>(r) * n;
                        for (int i = 0; i < n; ++i) into[i] = values[row[i]];
                    }
                    memimg::AlphaOverRect32(dest->Pixels +
                                                static_cast<std::ptrdiff_t>(y + v) * pitch +
                                                static_cast<std::ptrdiff_t>(x + u) * 4,
                                            pitch, reinterpret_cast<const std::uint8_t*>(run),
                                            static_cast<std::ptrdiff_t>(n) * 4, n, rows);
                }
            }
#else
            for (int v = v0; v < v1; ++v) {
                const std::uint8_t* row = base + static_cast<std::ptrdiff_t>(v) * f->memImagePitch;
                auto* out = reinterpret_cast<std::uint32_t*>(dest->Pixels + (y + v) * pitch +
                                                             static_cast<std::ptrdiff_t>(x) * 4);
                for (int u = u0; u < u1; ++u) {
                    const std::uint32_t value = values[row[u]];
                    const std::uint32_t a = value >> 24;
                    const std::uint32_t d = out[u];
                    const std::uint32_t rb =
                        (((d & 0xFF00FFu) * (256 - a) + (value & 0xFF00FFu) * a) >> 8) & 0xFF00FFu;
                    const std::uint32_t g =
                        (((d & 0xFF00u) * (256 - a) + (value & 0xFF00u) * a) >> 8) & 0xFF00u;
                    out[u] = a == 255 ? value : (d & 0xFF000000u) | rb | g;
                }
            }
#endif
            return;
        }
        if (!turned && bytes == 4 && f->memImageBitsPerPixel == 8) {
            // The common case, two table lookups a pixel and no branch: the edges of glyphs
            // switch between drawn and skipped cells too often to be foreseen.
            for (int v = v0; v < v1; ++v) {
                const std::uint8_t* row = base + static_cast<std::ptrdiff_t>(v) * f->memImagePitch;
                std::uint8_t* out =
                    dest->Pixels + (y + v) * pitch + static_cast<std::ptrdiff_t>(x) * 4;
                for (int u = u0; u < u1; ++u) {
                    const std::uint8_t c = row[u];
                    std::uint32_t old;
                    std::memcpy(&old, out + u * 4, 4);
                    const std::uint32_t value = (values[c] & masks[c]) | (old & ~masks[c]);
                    std::memcpy(out + u * 4, &value, 4);
                }
            }
            return;
        }
        for (int v = v0; v < v1; ++v) {
            const std::uint8_t* row = base + static_cast<std::ptrdiff_t>(v) * f->memImagePitch;
            for (int u = u0; u < u1; ++u) {
                std::uint32_t value;
                if (!CellPixel(f, row, u, &value)) continue;
                const int px = turned ? x - 1 - v : x + u, py = turned ? y + u : y + v;
                Store(dest->Pixels + py * pitch + static_cast<std::ptrdiff_t>(px) * bytes, value);
            }
        }
    }
};

// The software state that a glyph image's transfer into a memory image runs under.
struct SavedMemImgState {
    RECT area;
    int mode, param;
    std::uint32_t bright;
};

SavedMemImgState SaveMemImgState() {
    const MemImgDrawStateRecord& s = MemImgDrawState;
    return {s.DrawArea, s.BlendMode, s.BlendParam, s.DrawBright};
}

void RestoreMemImgState(const SavedMemImgState& s) {
    SetMemImgDrawArea(&s.area);
    SetMemImgBlendMode(s.mode, s.param);
    SetMemImgDrawBright(s.bright);
}

// The image is tinted by the text colour, as the devices draw it with the text colour as the
// brightness: white glyphs (the built-in font's) take the text's colour.
void PutMemImgGlyph(MEMIMG* dest, const RECT& clip, const MEMIMG* image, int x, int y,
                    const Rgb& tint) {
    const SavedMemImgState saved = SaveMemImgState();
    SetMemImgDrawArea(&clip);
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    SetMemImgDrawBright(static_cast<std::uint32_t>(tint.r << 16 | tint.g << 8 | tint.b));
    DrawMemImg(dest, image, x, y, 1, nullptr);
    RestoreMemImgState(saved);
}

const MEMIMG* GlyphImageOf(HandleValue graph) {
    GraphHandleRecord* record = LookUpGraphRecord(graph, 0);
    if (record == nullptr || record->Image == nullptr || record->Image->Format.DeviceImage)
        return nullptr;
    return &record->View;
}

void PutGlyphImageIntoMemImg(MEMIMG* dest, const RECT& clip, HandleValue graph, int x, int y,
                             const Rgb& tint) {
    if (const MEMIMG* image = GlyphImageOf(graph)) PutMemImgGlyph(dest, clip, image, x, y, tint);
}

// Vertical text: the image turned a quarter clockwise, its top row on column x - 1 and its left
// column on row y, where the devices put it on their turned quad.
void PutTurnedGlyphImageIntoMemImg(MEMIMG* dest, const RECT& clip, HandleValue graph, int x, int y,
                                   const Rgb& tint) {
    const MEMIMG* image = GlyphImageOf(graph);
    if (image == nullptr) return;
    const MemImgShared* s = image->Shared;
    MEMIMG turned{};
    if (SetupMemImg(&turned, image->Height, image->Width, -1, s->TransColor,
                    static_cast<int>(s->ColorType), static_cast<int>(s->UsePalette),
                    static_cast<int>(s->UseAlpha), 0, nullptr) != 0) {
        return;
    }
    MemImgShared* t = turned.Shared;
    t->UseTransColor = s->UseTransColor;
    if (s->UsePalette != 0 && s->PaletteTable != nullptr && t->PaletteTable != nullptr) {
        std::memcpy(t->PaletteTable, s->PaletteTable, 1024);
        t->PaletteColorCount = s->PaletteColorCount;
    }
    const int bytes = MemImgBytesPerPixel(s);
    for (int v = 0; v < image->Height; ++v) {
        const std::uint8_t* from = image->Pixels + static_cast<std::ptrdiff_t>(v) * s->Pitch;
        for (int u = 0; u < image->Width; ++u) {
            std::memcpy(turned.Pixels + static_cast<std::ptrdiff_t>(u) * t->Pitch +
                            static_cast<std::ptrdiff_t>(image->Height - 1 - v) * bytes,
                        from + static_cast<std::ptrdiff_t>(u) * bytes,
                        static_cast<std::size_t>(bytes));
        }
    }
    PutMemImgGlyph(dest, clip, &turned, x - image->Height, y, tint);
    ReleaseMemImg(&turned);
}

// The draws of one glyph through the cache texture.
struct TextureGlyphDrawer {
    FontHandleData* f;
    bool edged;
    double sx, sy;
    bool intUnscaled, scaled, rotated, vertical;
    // The half-pixel correction, for the vertices of quad lists only: the graph draws (a graph
    // at a point, stretched or on four corners) make the device's correction themselves, and
    // shifted here as well their glyphs would land half a pixel further up and left and be
    // sampled across their texels' edges.
    float shift;
    double cosA, sinA;
    double posX, posY;  // the given position (rotation)
    double centreX, centreY;
    Rgb text, edge;

    void Bright(const Rgb& c) const { SetBrightnessColor(c.r, c.g, c.b); }

    // The four corners (top-left, top-right, bottom-left, bottom-right) of the rectangle at
    // unscaled text coordinates (u, v) of size (w, h), turned about the centre, moved by
    // `correction`.
    void Corners(double u, double v, double w, double h, float correction, float out[4][2]) const {
        const double us[4] = {u, u + w, u, u + w}, vs[4] = {v, v, v + h, v + h};
        for (int i = 0; i < 4; ++i) {
            const double dx = (us[i] - centreX) * sx, dy = (vs[i] - centreY) * sy;
            out[i][0] = static_cast<float>(posX + dx * cosA - dy * sinA) - correction;
            out[i][1] = static_cast<float>(posY + dx * sinA + dy * cosA) - correction;
        }
    }

    void Cached(const FontGlyphEntry* g, double penX, double penY, double textU, double textV,
                double turnedRight) const {
        const FontGlyphCacheState& c = f->cache;
        const int cell = f->metrics.cellSize;
        const int cellX = g->slotRow * cell, cellY = g->slotColumn * cell;
        const int w = g->width, h = g->height;
        for (int pass = edged ? 0 : 1; pass < 2; ++pass) {
            const bool edgePass = pass == 0;
            if (edged) Bright(edgePass ? edge : text);
            const HandleValue graph = edgePass ? c.edgeHalf : c.graph;
            if (vertical && !rotated) {
                const HandleValue view = DeriveGraphFromRect(cellX, cellY, w + 2, h + 2, graph);
                if (view < 0) continue;
                const float right = static_cast<float>(turnedRight);
                const float left = static_cast<float>(turnedRight - (h + 2) * sx);
                const float top = static_cast<float>(penY + (g->drawX - 1) * sy);
                const float bottom = static_cast<float>(top + (w + 2) * sy);
                PutGraphOnQuadF(right, top, right, bottom, left, bottom, left, top, view, 1);
                DestroyGraph(view);
            } else if (rotated) {
                float p[4][2];
                Corners(textU + g->drawX - 1, textV + g->drawY - 1, w + 2, h + 2, shift, p);
                const float half = edgePass ? 0.5f : 0.0f;
                const float u0 = cellX * c.inverseTextureWidth + half,
                            u1 = (cellX + w + 2) * c.inverseTextureWidth + half;
                const float v0 = cellY * c.inverseTextureHeight,
                            v1 = (cellY + h + 2) * c.inverseTextureHeight;
                GraphQuad quad{{{p[0][0], p[0][1], u0, v0},
                                {p[1][0], p[1][1], u1, v0},
                                {p[2][0], p[2][1], u0, v1},
                                {p[3][0], p[3][1], u1, v1}}};
                GraphQuadList list{1, &quad, c.graph, 1};
                PutGraphList(&list);
            } else if (intUnscaled) {
                PutGraphSubRect(static_cast<int>(penX) + g->drawX,
                                static_cast<int>(penY) + g->drawY, cellX + 1, cellY + 1, w, h,
                                graph, 1, 0, 0);
            } else {
                // A sub-rectangle at a point is a quad list of the cache graph; on a device the
                // sub-rectangle draw moves it onto the pixel centres itself.
                const float correction = scaled || G().DevicePresent ? 0.0f : shift;
                const float x1 = static_cast<float>(penX + (g->drawX - 1) * sx) - correction;
                const float y1 = static_cast<float>(penY + (g->drawY - 1) * sy) - correction;
                if (scaled) {
                    PutGraphSubRectStretchedF(x1, y1, static_cast<float>(x1 + (w + 2) * sx),
                                              static_cast<float>(y1 + (h + 2) * sy), cellX, cellY,
                                              w + 2, h + 2, graph, 1);
                } else {
                    PutGraphSubRectF(x1, y1, static_cast<float>(cellX), static_cast<float>(cellY),
                                     static_cast<float>(w + 2), static_cast<float>(h + 2), graph, 1,
                                     0, 0);
                }
            }
        }
    }

    void Image(const FontGlyphEntry* g, double penX, double penY, double textU, double textV,
               double turnedRight) const {
        int w = 0, h = 0;
        GetGraphSize(g->graph, &w, &h);
        if (edged) Bright(text);
        if (vertical && !rotated) {
            const float right = static_cast<float>(turnedRight);
            const float left = static_cast<float>(turnedRight - h * sx);
            const float top = static_cast<float>(penY + g->drawX * sy);
            const float bottom = static_cast<float>(top + w * sy);
            PutGraphOnQuadF(right, top, right, bottom, left, bottom, left, top, g->graph, 1);
        } else if (rotated) {
            float p[4][2];
            Corners(textU + g->drawX, textV + g->drawY, w, h, 0.0f, p);
            PutGraphOnQuadF(p[0][0], p[0][1], p[1][0], p[1][1], p[3][0], p[3][1], p[2][0], p[2][1],
                            g->graph, 1);
        } else if (intUnscaled) {
            PutGraph(static_cast<int>(penX) + g->drawX, static_cast<int>(penY) + g->drawY, g->graph,
                     1);
        } else {
            const float x1 = static_cast<float>(penX + g->drawX * sx);
            const float y1 = static_cast<float>(penY + g->drawY * sy);
            PutGraphStretchedF(x1, y1, static_cast<float>(x1 + w * sx),
                               static_cast<float>(y1 + h * sy), g->graph, 1);
        }
    }
};

// Codes and selectors of a text: the module's arrays for short texts, else an allocated block.
struct CodeArrays {
    std::uint32_t* codes = nullptr;
    std::uint32_t* selectors = nullptr;
    std::uint32_t* block = nullptr;
    ~CodeArrays() { FreeTrackedMemory(block); }
    bool Get(int length) {
        if (length <= kFontScratchLength) {
            codes = FontSystemState.layoutCodes;
            selectors = FontSystemState.layoutSelectors;
            return true;
        }
        block = static_cast<std::uint32_t*>(AllocateTrackedMemory(
            sizeof(std::uint32_t) * 2 * static_cast<std::size_t>(length), kSourceFile, __LINE__));
        if (block == nullptr) return false;
        codes = block;
        selectors = block + length;
        return true;
    }
};

// A short text's glyphs as its measure found them, for the draw that follows: the measure and
// the draw of one string would otherwise read its codes and look up every glyph twice. The glyph
// entries live in the font's record and stay what they were while no cache changed, which the
// module's count of cache changes tells.
struct TextLayout {
    static constexpr int kMaxGlyphs = 64;
    bool valid = false;
    const FontHandleData* font = nullptr;
    const char16_t* text = nullptr;
    int length = 0, count = 0;
    double along = 0.0;
    std::uint32_t changes = 0;
    std::uint32_t codes[kMaxGlyphs];
    const FontGlyphEntry* glyphs[kMaxGlyphs];
    int kerning[kMaxGlyphs];

    void Keep(const FontHandleData* f, const char16_t* t, int n, double a, int glyphCount) {
        valid = true;
        font = f;
        text = t;
        length = n;
        along = a;
        count = glyphCount;
        changes = GlyphCacheChanges();
    }
    bool Holds(const FontHandleData* f, const char16_t* t, int n, double a) const {
        return valid && font == f && text == t && length == n && along == a &&
               changes == GlyphCacheChanges();
    }
};

bool IsBlankCode(std::uint32_t code) {
    return code == 32 || code == 0x3000;
}

}  // namespace

namespace {

// A text laid over a memory image with LayOutTextOver met a glyph that is an image: nothing was
// drawn.
constexpr int kGlyphIsImage = -2;

// LayOutText; with overFormat, the cells are laid over dest (horizontal text of an 8-bit cache
// onto a 32-bit image) as the text written into an image of overFormat (32-bit with alpha) would
// be drawn over it by a colour-keyed plain transfer, and a glyph that is an image stops the text
// before anything is drawn with kGlyphIsImage.
int LayOutTextImpl(int drawFlag, int x, int y, float fx, float fy, int intPosition, int scaleFlag,
                   double scaleX, double scaleY, int rotateFlag, float centreX, float centreY,
                   double angle, const char16_t* text, std::uint32_t colour, MEMIMG* dest,
                   const RECT* clip, FontHandleData* f, std::uint32_t edgeColour, int length,
                   int vertical, int* outWidth, int* outHeight, int* lineCount, int* charCount,
                   const COLORFORMAT* overFormat, TextLayout* layout = nullptr) {
    if (f == nullptr || text == nullptr) return -1;
    const bool texture = f->cache.onTexture != 0 && dest == nullptr;
    if (f->cache.onTexture && !Backend_IsDeviceReady()) return -1;
    if (drawFlag && !texture) {
        // Pixels are written one to one: no scaling, no rotation, integer positions.
        if (scaleFlag || rotateFlag) return -1;
        if (dest == nullptr || !IsMemImgValid(dest) || f->cache.onTexture) return -1;
        if (!intPosition) {
            x = static_cast<int>(fx);
            y = static_cast<int>(fy);
            intPosition = 1;
        }
    }
    const double sx = scaleFlag ? scaleX : 1.0, sy = scaleFlag ? scaleY : 1.0;
    const double along = vertical ? sy : sx, across = vertical ? sx : sy;
    const double turn = angle + (vertical ? kQuarterTurn : 0.0);
    const double cosA = rotateFlag ? std::cos(turn) : 1.0, sinA = rotateFlag ? std::sin(turn) : 0.0;

    if (length < 0) {
        length = 0;
        while (text[length] != 0) ++length;
    }
    // A draw after its measure takes the measure's glyphs when nothing in the caches moved since.
    const bool reuse = drawFlag && layout != nullptr && layout->Holds(f, text, length, along);
    const bool record = !drawFlag && layout != nullptr;
    if (record) layout->valid = false;
    CodeArrays arrays;
    int count = 0;
    const std::uint32_t* codes = nullptr;
    const std::uint32_t* selectors = nullptr;
    if (reuse) {
        count = layout->count;
        codes = layout->codes;
    } else {
        if (!arrays.Get(length)) return -1;
        if (length > 0 &&
            PrepareTextGlyphs(f, text, length, arrays.codes, arrays.selectors, &count) != 0) {
            return -1;
        }
        codes = arrays.codes;
        selectors = arrays.selectors;
    }
    bool recordable = record && count <= TextLayout::kMaxGlyphs;
    const std::uint32_t changesBefore = GlyphCacheChanges();

    const int leading = f->metrics.leadingAdjustment;
    const double leadingShift = (leading / 2) * sy;
    const double lineStep = LineStepOf(f) * across;
    const double originX = (intPosition ? x : fx) - (vertical ? leadingShift : 0.0);
    const double originY = (intPosition ? y : fy) - (vertical ? 0.0 : leadingShift);

    // What drawing needs.
    const DrawSettingsData& d = Settings();
    const int savedRed = d.BrightRed, savedGreen = d.BrightGreen, savedBlue = d.BrightBlue;
    const bool edged = IsEdgedFont(f);
    // Filled only when drawing into a memory image: a measure (most calls) leaves its tables be.
    MemImgTextWriter writer;
    TextureGlyphDrawer drawer{};
    if (drawFlag) {
        const Rgb text8 = BrightenedColour(colour), edge8 = BrightenedColour(edgeColour);
        if (texture) {
            drawer = TextureGlyphDrawer{f,
                                        edged,
                                        sx,
                                        sy,
                                        intPosition && !scaleFlag && !rotateFlag,
                                        scaleFlag != 0,
                                        rotateFlag != 0,
                                        vertical != 0,
                                        G().NoHalfPixelOffset ? 0.0f : 0.5f,
                                        cosA,
                                        sinA,
                                        static_cast<double>(intPosition ? x : fx),
                                        static_cast<double>(intPosition ? y : fy),
                                        centreX,
                                        centreY,
                                        text8,
                                        edge8};
            if (!edged) drawer.Bright(text8);
        } else {
            writer.dest = dest;
            writer.clip = clip != nullptr ? *clip : RECT{0, 0, dest->Width, dest->Height};
            const RECT whole{0, 0, dest->Width, dest->Height};
            ClipRectangle(&writer.clip, &whole);
            writer.format = overFormat != nullptr ? overFormat : dest->Shared->Format;
            writer.over = overFormat != nullptr;
            writer.bytes = MemImgBytesPerPixel(dest->Shared);
            writer.text = text8;
            writer.edge = edge8;
            writer.textRaw = RawOf(writer.format, text8, 255);
            writer.edgeRaw = RawOf(writer.format, edge8, 255);
            writer.BuildValues(f);
        }
    }

    double pen = 0.0, offset = 0.0, widest = 0.0;
    int lines = 1;
    const int fontHeight = f->metrics.height;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t code = codes[i];
        if (code == 10) {
            ++lines;
            pen = 0.0;
            offset += lineStep;
            continue;
        }
        const FontGlyphEntry* g =
            reuse ? layout->glyphs[i]
                  : FindGlyph(f, code, selectors[i], nullptr, nullptr, nullptr, 1, 0);
        if (drawFlag && g != nullptr && !IsBlankCode(code) &&
            (g->isImage || g->width != 0 || g->height != 0)) {
            if (texture) {
                const double penX = vertical ? originX : originX + pen;
                const double penY = vertical ? originY + pen : originY + offset;
                // Rotated vertical text is laid out as a line turned a quarter further.
                const double textU = pen / along;
                const double textV = offset / across - leading / 2;
                const double turnedRight =
                    originX - offset + (fontHeight - (g->isImage ? g->drawY : g->drawY - 1)) * sx;
                // A blend graph would be laid over each glyph's cell: it is off while the glyph
                // is drawn.
                const HandleValue blendGraph = d.BlendGraph;
                const int border = d.BlendBorderParam, range = d.BlendBorderRange;
                if (blendGraph > 0) SetBlendGraphParams(-1, 0, 0, 0);
                if (g->isImage)
                    drawer.Image(g, penX, penY, textU, textV, turnedRight);
                else
                    drawer.Cached(g, penX, penY, textU, textV, turnedRight);
                if (blendGraph > 0) SetBlendGraphParams(blendGraph, 1, border, range);
            } else {
                const int penX = static_cast<int>(originX), penY = static_cast<int>(originY);
                const int at = static_cast<int>(pen), lineAt = static_cast<int>(offset);
                if (g->isImage && writer.over) return kGlyphIsImage;
                if (g->isImage && vertical) {
                    PutTurnedGlyphImageIntoMemImg(dest, writer.clip, g->graph,
                                                  penX - lineAt + (fontHeight - g->drawY),
                                                  penY + at + g->drawX, writer.text);
                } else if (g->isImage) {
                    PutGlyphImageIntoMemImg(dest, writer.clip, g->graph, penX + at + g->drawX,
                                            penY + lineAt + g->drawY, writer.text);
                } else if (vertical) {
                    writer.Glyph(f, g, penX - lineAt + (fontHeight - g->drawY),
                                 penY + at + g->drawX, true);
                } else {
                    writer.Glyph(f, g, penX + at + g->drawX, penY + lineAt + g->drawY, false);
                }
            }
        }
        pen += g != nullptr ? (g->advance + f->spacing) * along : f->spacing * along;
        int kerning = 0;
        if (i + 1 < count) {
            kerning = reuse ? layout->kerning[i] : KerningAmount(f, g, code, codes[i + 1]);
            pen += kerning * along;
        }
        widest = std::max(widest, pen);
        if (recordable) {
            // A missing glyph is looked for again by the draw, which may load it after all.
            recordable = g != nullptr;
            layout->glyphs[i] = g;
            layout->kerning[i] = kerning;
        }
    }
    if (recordable && GlyphCacheChanges() == changesBefore) {
        for (int i = 0; i < count; ++i) layout->codes[i] = codes[i];
        layout->Keep(f, text, length, along, count);
    }

    if (drawFlag && texture) SetBrightnessColor(savedRed, savedGreen, savedBlue);
    const int width = TruncD(widest);
    const int height = TruncD((fontHeight - leading) * across + offset);
    if (outWidth != nullptr) *outWidth = vertical ? height : width;
    if (outHeight != nullptr) *outHeight = vertical ? width : height;
    if (lineCount != nullptr) *lineCount = lines;
    if (charCount != nullptr) *charCount = count;
    return width;
}

}  // namespace

int LayOutText(int drawFlag, int x, int y, float fx, float fy, int intPosition, int scaleFlag,
               double scaleX, double scaleY, int rotateFlag, float centreX, float centreY,
               double angle, const char16_t* text, std::uint32_t colour, MEMIMG* dest,
               const RECT* clip, FontHandleData* f, std::uint32_t edgeColour, int length,
               int vertical, int* outWidth, int* outHeight, int* lineCount, int* charCount) {
    return LayOutTextImpl(drawFlag, x, y, fx, fy, intPosition, scaleFlag, scaleX, scaleY,
                          rotateFlag, centreX, centreY, angle, text, colour, dest, clip, f,
                          edgeColour, length, vertical, outWidth, outHeight, lineCount, charCount,
                          nullptr);
}

namespace {

enum class DrawForm { kPlain, kScaled, kScaledAtInt, kRotated };

struct DrawRequest {
    DrawForm form;
    int x, y;
    float fx, fy;
    double sx = 1.0, sy = 1.0;
    double cx = 0.0, cy = 0.0, angle = 0.0;
};

// A text's rectangle in its scratch image, and the margin left of and above it there.
struct ScratchFrame {
    int mx, my;
    RECT rect;
};

// The raw values a text of this font writes into an image of the format.
void RawColours(const FontHandleData* f, const COLORFORMAT* format, std::uint32_t colour,
                std::uint32_t edgeColour, std::uint32_t* text, std::uint32_t* edge) {
    *text = RawOf(format, BrightenedColour(colour), 255);
    *edge = IsEdgedFont(f) ? RawOf(format, BrightenedColour(edgeColour), 255) : *text;
}

void SetSoftwareArea(const RECT& r) {
    SetMemImgDrawArea(&r);
}

std::uint32_t PackedBrightness() {
    const DrawSettingsData& d = Settings();
    return static_cast<std::uint32_t>(d.BrightRed << 16 | d.BrightGreen << 8 | d.BrightBlue);
}

// A margin of at most `most` pixels that, with `offset` pixels more before the text, spans a
// whole number of screen pixels at the scale, so that the text itself lands on the same pixels as
// without it: the largest such. A scale that no margin of up to `most` pixels fits (1.37 needs
// 100) takes the margin that comes nearest to whole pixels, a few hundredths of a pixel off,
// rather than none, which would cut off the ink that reaches out of the text.
int WholeMargin(int most, double scale, int offset = 0) {
    int best = 0;
    double bestError = 1.0;
    for (int k = std::max(most, 0); k > 0; --k) {
        const double span = (k + offset) * scale;
        const double error = std::abs(span - std::round(span));
        if (error < 1e-9) return k;
        if (error < bestError - 1e-9) {
            best = k;
            bestError = error;
        }
    }
    return best;
}

// Where a text lies in the image it is written into before it goes to the screen. A glyph may
// reach out of the measured text: an accent above the line's top, a stroke below its height, an
// overhang left of the pen or right of the last advance, a turned glyph beside its column. Drawn
// straight onto the screen (and on a device) that ink shows, so the text is laid with a margin
// of up to one cell on every side. The margin before the text reaches no further than the draw
// area in the plain, scaled and unturned rotated forms, and never so far that the text would not
// fit in the image (screen-sized): a long text keeps its end. A turned text keeps up to the whole
// cell before it, as after it: it turns about its image's middle, wherever that lies.
// `startX` is the room the lines after the first of a vertical text take left of the first.
ScratchFrame FrameInScratch(const FontHandleData* f, const DrawRequest& q, int vertical, int width,
                            int height, int startX, const RECT& area, const MEMIMG* scratch) {
    const int cell = f->metrics.cellSize;
    const int extraX =
        (f->metrics.italic ? cell / 2 : 0) + (vertical ? f->metrics.leadingAdjustment : 0);
    // An image made for the text alone (no scratch image given) has room for any margin.
    const int roomX = scratch != nullptr ? std::max(0, scratch->Width - width - extraX) : cell,
              roomY = scratch != nullptr ? std::max(0, scratch->Height - height) : cell;
    ScratchFrame frame{std::min(cell, roomX), std::min(cell, roomY), {}};
    const double sx = q.form == DrawForm::kPlain ? 1.0 : q.sx,
                 sy = q.form == DrawForm::kPlain ? 1.0 : q.sy;
    if (q.form != DrawForm::kRotated) {
        // The text's left edge on the screen is its first line's less the other lines' room.
        frame.mx = WholeMargin(std::min(frame.mx, TruncD((q.x - startX * sx - area.left) / sx)), sx,
                               startX);
        frame.my = WholeMargin(std::min(frame.my, TruncD((q.y - area.top) / sy)), sy);
    } else if (q.angle == 0.0) {
        // The centre lands on (x, y): the text's left edge lies the centre's distance before it.
        frame.mx = WholeMargin(
            std::min(frame.mx, TruncD((q.x - (q.cx + startX) * sx - area.left) / sx)), sx);
        frame.my = WholeMargin(std::min(frame.my, TruncD((q.y - q.cy * sy - area.top) / sy)), sy);
    }
    frame.rect = RECT{0, 0, width + extraX + frame.mx + cell, height + frame.my + cell};
    return frame;
}

// A text image stretched from (left, top) by the text's scale. A scale of millions puts its far
// edges beyond what the memory-image stretch holds, where the text showed nothing: then only the
// part of it the draw area shows is stretched, at the place the whole stretch puts it.
void StretchTextImage(MEMIMG* screen, const MEMIMG* image, double left, double top, double sx,
                      double sy, const MEMIMG* blend, const RECT& area) {
    const double right = left + image->Width * sx, bottom = top + image->Height * sy;
    if (!BeyondExactStretch(left, top, right, bottom)) {
        const RECT to{TruncD(left), TruncD(top), TruncD(right), TruncD(bottom)};
        DrawMemImgStretched(screen, image, &to, 1, blend);
        return;
    }
    for (const StretchRun& ry :
         VisibleStretchRuns(top, bottom, image->Height, area.top, area.bottom)) {
        for (const StretchRun& rx :
             VisibleStretchRuns(left, right, image->Width, area.left, area.right)) {
            MEMIMG part{};
            MakeMemImgView(&part, image, rx.first, ry.first, rx.count, ry.count);
            const RECT to{TruncD(rx.from), TruncD(ry.from), TruncD(rx.to), TruncD(ry.to)};
            DrawMemImgStretched(screen, &part, &to, 1, blend);
            ReleaseMemImg(&part);
        }
    }
}

// The software path of every draw form (memory-image cache).
int DrawThroughMemImg(FontHandleData* f, const DrawRequest& q, const char16_t* text, int length,
                      std::uint32_t colour, std::uint32_t edgeColour, int vertical, int width,
                      int height, int lineOffset, TextLayout* layout) {
    GraphicsSystemStateData& g = G();
    DrawSettingsData& d = Settings();
    MEMIMG* screen = g.SoftwareDrawDestination;
    if (screen == nullptr || !IsMemImgValid(screen)) return 0;
    const bool antialiased = IsAntialiasedFont(f);
    const bool blending =
        !(d.BlendMode == DX_BLEND_NONE || (d.BlendMode == DX_BLEND_ALPHA && d.BlendParam == 255));
    if (q.form == DrawForm::kPlain && !blending && !antialiased) {
        return LayOutTextImpl(1, q.x, q.y, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, text, colour, screen,
                              &d.DrawArea, f, edgeColour, length, vertical, nullptr, nullptr,
                              nullptr, nullptr, nullptr, layout) < 0
                   ? -1
                   : 0;
    }
    MEMIMG* scratch = antialiased ? &g.FontWorkAlphaImage : &g.FontWorkImage;
    if (!IsMemImgValid(scratch)) return 0;
    // The scratch image is screen-sized; a text longer or taller than that (one drawn smaller, or
    // reaching off the screen) is laid in a larger image of the same kind made for this draw, so
    // that it keeps its end.
    MEMIMG wide{};
    struct Release {
        MEMIMG* image;
        ~Release() {
            if (IsMemImgValid(image)) ReleaseMemImg(image);
        }
    } releaseWide{&wide};
    {
        const int cell = f->metrics.cellSize;
        const int needW = width + (f->metrics.italic ? cell / 2 : 0) +
                          (vertical ? f->metrics.leadingAdjustment : 0) + 2 * cell,
                  needH = height + 2 * cell;
        if (needW > scratch->Width || needH > scratch->Height) {
            const MemImgShared* kind = scratch->Shared;
            if (SetupMemImg(&wide, std::max(needW, scratch->Width),
                            std::max(needH, scratch->Height), -1, 0,
                            static_cast<int>(kind->ColorType), static_cast<int>(kind->UsePalette),
                            static_cast<int>(kind->UseAlpha), 0, nullptr) != 0)
                return -1;
            scratch = &wide;
        }
    }
    MemImgShared* shared = scratch->Shared;
    std::uint32_t clear = 0;
    if (!antialiased) {
        std::uint32_t textRaw, edgeRaw;
        RawColours(f, shared->Format, colour, edgeColour, &textRaw, &edgeRaw);
        clear = shared->TransColor;
        while (clear == textRaw || clear == edgeRaw) ++clear;
    }
    shared->TransColor = clear;
    shared->UseTransColor = 1;
    // Vertical lines after the first go to the left: the scratch text starts right of them.
    const int startX = vertical ? lineOffset : 0;
    const ScratchFrame frame =
        FrameInScratch(f, q, vertical, width, height, startX, d.DrawArea, scratch);
    const int mx = frame.mx, my = frame.my, cell = f->metrics.cellSize;
    RECT rect = frame.rect;
    const RECT whole{0, 0, scratch->Width, scratch->Height};
    ClipRectangle(&rect, &whole);
    if (rect.right <= rect.left || rect.bottom <= rect.top) return 0;
    const MEMIMG* blend = drawframe::SoftwareBlendImage();
    // One character of an antialiased font, drawn plainly and unblended (what a game's message
    // text draws, character by character): its cells go straight onto the screen, mixed as the
    // scratch image would have been drawn over it, without filling and drawing the scratch image.
    // With one glyph no cell of the scratch image is written twice, so the pixels are the same.
    if (q.form == DrawForm::kPlain && !blending && antialiased && !vertical && blend == nullptr &&
        length == 1 && f->memImageBitsPerPixel == 8 && shared->ColorType == 1 &&
        shared->UseAlpha != 0 && screen->Shared->ColorType == 1 &&
        screen->Shared->UsePalette == 0 && screen->Shared->UseAlpha == 0) {
        const RECT& saved = d.DrawArea;
        RECT box{q.x - mx, q.y - f->metrics.leadingAdjustment / 2 - my, saved.right,
                 q.y + height + f->metrics.leadingAdjustment + 3 + cell};
        ClipRectangle(&box, &saved);
        RECT clip{q.x - mx, q.y - my, q.x - mx + rect.right, q.y - my + rect.bottom};
        ClipRectangle(&clip, &box);
        if (clip.right <= clip.left || clip.bottom <= clip.top) return 0;
        const int laid = LayOutTextImpl(1, q.x, q.y, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, text, colour,
                                        screen, &clip, f, edgeColour, length, 0, nullptr, nullptr,
                                        nullptr, nullptr, shared->Format, layout);
        if (laid != kGlyphIsImage) {
            SetMemImgDrawBright(PackedBrightness());
            return laid < 0 ? -1 : 0;
        }
    }
    FillMemImgRect(scratch, &rect, clear);
    if (LayOutTextImpl(1, startX + mx, my, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, text, colour, scratch,
                       &rect, f, edgeColour, length, vertical, nullptr, nullptr, nullptr, nullptr,
                       nullptr, layout) < 0) {
        return -1;
    }
    const int x = q.x - startX - mx, y = q.y - my;
    const RECT saved = d.DrawArea;
    SetMemImgDrawBright(0xFFFFFF);
    MEMIMG view{};
    MakeMemImgView(&view, scratch, 0, 0, rect.right, rect.bottom);
    switch (q.form) {
        case DrawForm::kPlain: {
            const int top = vertical ? y : y - f->metrics.leadingAdjustment / 2;
            RECT box{x, top, saved.right, y + rect.bottom + f->metrics.leadingAdjustment + 3};
            if (vertical)
                box =
                    RECT{x - f->metrics.leadingAdjustment / 2, y, x + rect.right + 3, saved.bottom};
            ClipRectangle(&box, &saved);
            SetSoftwareArea(box);
            DrawMemImg(screen, &view, x, y, 1, blend);
            break;
        }
        case DrawForm::kScaled:
        case DrawForm::kScaledAtInt: {
            // The margins are whole screen pixels at the scale: the text's own pixels land where
            // they would without them.
            const int left = q.x - TruncD(std::round((startX + mx) * q.sx)),
                      top = q.y - TruncD(std::round(my * q.sy));
            // Only the text's own rectangle of the scratch image was cleared for it: the rest
            // still holds earlier texts, which must not show beside this one.
            RECT box{left, top, TruncD(std::ceil(left + rect.right * q.sx)),
                     TruncD(std::ceil(top + rect.bottom * q.sy))};
            ClipRectangle(&box, &saved);
            SetSoftwareArea(box);
            // The scratch image scaled by exactly the text's scale: a few pixels more would
            // stretch it unevenly and move the text off the place the devices draw it at.
            StretchTextImage(screen, scratch, left, top, q.sx, q.sy, blend, box);
            break;
        }
        case DrawForm::kRotated: {
            const double cx = q.cx + startX + mx, cy = q.cy + my;
            if (q.angle != 0.0) {
                const double ox = (view.Width / 2.0 - cx) * q.sx,
                             oy = (view.Height / 2.0 - cy) * q.sy;
                const double c = std::cos(q.angle), s = std::sin(q.angle);
                // The view's centre on its exact place, as the devices put it: truncated to a
                // whole pixel, the text stood up to a pixel off.
                DrawMemImgRotatedAbout(screen, &view, q.x + ox * c - oy * s, q.y + ox * s + oy * c,
                                       static_cast<float>(q.angle), static_cast<float>(q.sx),
                                       static_cast<float>(q.sy), 1, blend);
            } else if (q.sx != 1.0 || q.sy != 1.0) {
                const int left = memimg::FirstPixelFromEdge(q.x - q.sx * cx),
                          top = memimg::FirstPixelFromEdge(q.y - q.sy * cy);
                StretchTextImage(screen, &view, left, top, q.sx, q.sy, blend, saved);
            } else {
                DrawMemImg(screen, &view, memimg::FirstPixelFromEdge(q.x - cx),
                           memimg::FirstPixelFromEdge(q.y - cy), 1, blend);
            }
            break;
        }
    }
    // The view counts as a user of the scratch image: let go of it, or the scratch image would
    // never be given back.
    ReleaseMemImg(&view);
    SetSoftwareArea(saved);
    SetMemImgDrawBright(PackedBrightness());
    return 0;
}

// A font whose cache is a memory strip while a device draws (its cache graph could not be made):
// the software screen images do not exist then, so the text is written into an image of its own,
// 32-bit with alpha as the software path's scratch image, which goes onto the device as a
// temporary graph in the draw's form. The image holds the text with the software path's margins,
// so that ink reaching out of the measured text (an edge, an overhang, a descender or an accent)
// shows here as it does there.
int DrawMemStripOnDevice(FontHandleData* f, const DrawRequest& q, const char16_t* text, int length,
                         std::uint32_t colour, std::uint32_t edgeColour, int vertical, int width,
                         int height, int lineOffset, TextLayout* layout) {
    const int startX = vertical ? lineOffset : 0;
    const int across = width + (f->metrics.italic ? f->metrics.cellSize / 2 : 0) +
                       (vertical ? f->metrics.leadingAdjustment : 0);
    if (across <= 0 || height <= 0) return 0;
    const ScratchFrame frame =
        FrameInScratch(f, q, vertical, width, height, startX, Settings().DrawArea, nullptr);
    const int mx = frame.mx, my = frame.my;
    RECT rect = frame.rect;
    MEMIMG image{};
    if (SetupMemImg(&image, rect.right, rect.bottom, -1, 0, 1, 0, 1, 0, nullptr) != 0) return -1;
    FillMemImgRect(&image, &rect, 0);
    int result = LayOutTextImpl(1, startX + mx, my, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, text, colour,
                                &image, &rect, f, edgeColour, length, vertical, nullptr, nullptr,
                                nullptr, nullptr, nullptr, layout) < 0
                     ? -1
                     : 0;
    BASEIMAGE pixels{};
    InitColorFormatArgb8(&pixels.Format);
    pixels.Width = image.Width;
    pixels.Height = image.Height;
    pixels.Pitch = image.Shared->Pitch;
    pixels.Pixels = image.Pixels;
    // Made at once (never on a load thread: the pixels go with this call), with the image's own
    // alpha and no colour keyed out (black text is text).
    HandleValue graph = result == 0 ? AllocateHandle(DX_HANDLETYPE_GRAPH, 0, -1) : -1;
    if (graph >= 0) {
        GraphCreateParams params;
        InitGraphCreateParams(&params, 32, 1, 0);
        if (SetUpGraphFromBaseImage(&params, 0, graph, &pixels, nullptr, 1, 1, nullptr) != 0) {
            DeleteHandle(graph);
            graph = -1;
        }
    }
    ReleaseMemImg(&image);
    if (graph < 0) return -1;
    // The colours were applied as the text was written.
    const DrawSettingsData& d = Settings();
    const int red = d.BrightRed, green = d.BrightGreen, blue = d.BrightBlue;
    SetBrightnessColor(255, 255, 255);
    switch (q.form) {
        case DrawForm::kPlain:
            PutGraph(q.x - startX - mx, q.y - my, graph, 1);
            break;
        case DrawForm::kScaled:
        case DrawForm::kScaledAtInt: {
            // As in software: the other lines of a vertical text take their room scaled left of
            // the first, and with the margins it spans whole screen pixels at the scale, so the
            // text lands where it would without them.
            const int left = q.x - TruncD(std::round((startX + mx) * q.sx)),
                      top = q.y - TruncD(std::round(my * q.sy));
            PutGraphStretched(left, top, TruncD(left + rect.right * q.sx),
                              TruncD(top + rect.bottom * q.sy), graph, 1);
            break;
        }
        case DrawForm::kRotated:
            PutGraphRotated3F(static_cast<float>(q.x), static_cast<float>(q.y),
                              static_cast<float>(q.cx + startX + mx), static_cast<float>(q.cy + my),
                              q.sx, q.sy, q.angle, graph, 1, 0, 0, 0);
            break;
    }
    SetBrightnessColor(red, green, blue);
    DestroyGraph(graph);
    return result;
}

// The front of every draw: the checks, the measure, the brackets, then the texture or the
// software path.
int DrawTextBody(const DrawRequest& q, const char16_t* text, int length, std::uint32_t colour,
                 HandleValue handle, std::uint32_t edgeColour, int vertical,
                 FontHandleData* record) {
    if (text == nullptr || length == 0 || text[0] == 0) return 0;
    if (Settings().DrawingSuppressed) return 0;
    WaitWhileWindowInactive();
    FontHandleData* f = record != nullptr ? record : ResolveOrLog(handle);
    if (f == nullptr) return -1;
    if (DeviceInUse() && Settings().TwoDimModeInEffect == 0) Enter2DDrawMode();
    // A cache graph that went is made again first: should the device refuse it, the font moves to
    // its memory strip, and this draw already takes the path for that.
    EnsureGlyphCacheGraph(f);

    const bool texture = f->cache.onTexture != 0;
    const bool scaled = q.form != DrawForm::kPlain;
    const bool rotated = q.form == DrawForm::kRotated;
    const bool intPosition = q.form != DrawForm::kScaled;
    int width = 0, height = 0;
    // The software path lays out unscaled; the texture path measures as it will draw.
    const bool measureScaled = texture && scaled;
    TextLayout layout;
    if (LayOutTextImpl(0, q.x, q.y, q.fx, q.fy, intPosition, measureScaled, q.sx, q.sy, 0, 0, 0, 0,
                       text, 0, nullptr, nullptr, f, 0, length, vertical, &width, &height, nullptr,
                       nullptr, nullptr, &layout) < 0) {
        return -1;
    }
    const int leading = f->metrics.leadingAdjustment;
    const int lineOffset = vertical ? std::max(0, width - TruncD((f->metrics.height - leading) *
                                                                 (measureScaled ? q.sx : 1.0)))
                                    : 0;

    // The text's rectangle.
    const RECT& area = Settings().DrawArea;
    RECT box = area;
    if (!rotated) {
        const double sx = scaled ? q.sx : 1.0, sy = scaled ? q.sy : 1.0;
        if (vertical) {
            // Lines after the first go to the left of x (the texture path measured them scaled).
            const int across = texture ? width : TruncD(width * sx);
            const int before = texture ? lineOffset : TruncD(lineOffset * sx);
            box = RECT{q.x - TruncD((leading / 2) * sy) - before, q.y,
                       TruncD(q.x + across + leading * sx + 3), area.bottom};
        } else {
            const int down = texture ? height : TruncD(height * sy);
            box = RECT{q.x, q.form == DrawForm::kPlain ? q.y - leading / 2 : q.y, area.right,
                       TruncD(q.y + down + leading * sy + 3)};
        }
        if (box.left >= area.right) return 0;
    }

    const bool emulate = texture && drawframe::NeedsEmulatedSubtract(true);
    const bool masked = MaskLayerInUse();
    const RECT bracket = drawframe::ClampToDrawArea(box);
    if (masked) BeginMaskedDraw(bracket);
    if (emulate) BeginEmulatedSubtract(bracket);
    int result;
    if (texture) {
        result = LayOutTextImpl(1, q.x, q.y, q.fx, q.fy, intPosition, scaled, q.sx, q.sy, rotated,
                                static_cast<float>(q.cx), static_cast<float>(q.cy), q.angle, text,
                                colour, nullptr, nullptr, f, edgeColour, length, vertical, nullptr,
                                nullptr, nullptr, nullptr, nullptr, &layout) < 0
                     ? -1
                     : 0;
    } else if (DeviceInUse()) {
        result = DrawMemStripOnDevice(f, q, text, length, colour, edgeColour, vertical, width,
                                      height, lineOffset, &layout);
    } else {
        result = DrawThroughMemImg(f, q, text, length, colour, edgeColour, vertical, width, height,
                                   lineOffset, &layout);
    }
    if (emulate) EndEmulatedSubtract(bracket);
    if (masked) EndMaskedDraw(bracket);
    return result;
}

// Narrow text of a font's string encoding as UTF-16: on the stack below 505 code units, else in
// an allocated buffer of 2 x length + 32 bytes.
class FontWideText {
  public:
    FontWideText(const char* text, std::int32_t encoding, int units = -1) {
        if (text == nullptr) return;
        if (encoding == WideEncoding) {
            text_ = reinterpret_cast<const char16_t*>(text);
            return;
        }
        const int length = units >= 0 ? units : CountCodeStringUnits(encoding, text);
        const int bytesPerUnit = UnitBytesOfCharCode(encoding);
        char16_t* target = local_;
        int capacity = static_cast<int>(sizeof(local_));
        if (length >= kStackTextUnits) {
            capacity = 2 * length * bytesPerUnit + 32;
            heap_ = static_cast<char16_t*>(
                AllocateTrackedMemory(static_cast<std::size_t>(capacity), kSourceFile, __LINE__));
            if (heap_ == nullptr) {
                failed_ = true;
                return;
            }
            target = heap_;
        }
        target[0] = 0;
        TranscodeString(text, length, encoding, target, capacity, WideEncoding);
        text_ = target;
    }
    ~FontWideText() { FreeTrackedMemory(heap_); }
    FontWideText(const FontWideText&) = delete;
    FontWideText& operator=(const FontWideText&) = delete;
    const char16_t* Get() const { return text_; }
    bool Failed() const { return failed_; }

  private:
    char16_t local_[2 * kStackTextUnits + 32];
    char16_t* heap_ = nullptr;
    const char16_t* text_ = nullptr;
    bool failed_ = false;
};

// The encoding of a font's narrow texts, or -1 (logged) for a bad handle.
int NarrowEncodingOf(HandleValue handle) {
    if (ResolveOrLog(handle) == nullptr) return -1;
    return GetFontStringEncoding(handle);
}

// Whether a narrow text of the font is null or empty: its first code unit, of the font's string
// encoding, is zero (a UTF-16 or UTF-32 text often starts with a zero byte).
bool IsEmptyNarrow(const char* text, HandleValue font) {
    if (text == nullptr) return true;
    const int encoding = GetFontStringEncoding(font);
    const int unit = encoding >= 0 ? UnitBytesOfCharCode(encoding) : 1;
    for (int i = 0; i < std::max(unit, 1); ++i)
        if (text[i] != 0) return false;
    return true;
}

}  // namespace

int DrawTextWithFontWide(int x, int y, const char16_t* text, int length, std::uint32_t colour,
                         HandleValue font, std::uint32_t edgeColour, int vertical,
                         FontHandleData* record) {
    DrawRequest q{DrawForm::kPlain, x, y, static_cast<float>(x), static_cast<float>(y)};
    return DrawTextBody(q, text, length, colour, font, edgeColour, vertical, record);
}

int DrawTextWithFont(int x, int y, const char* text, std::uint32_t colour, HandleValue font,
                     std::uint32_t edgeColour, int vertical) {
    if (IsEmptyNarrow(text, font)) return 0;
    const int encoding = NarrowEncodingOf(font);
    if (encoding < 0) return -1;
    FontWideText wide(text, encoding);
    if (wide.Failed()) return -1;
    return DrawTextWithFontWide(x, y, wide.Get(), -1, colour, font, edgeColour, vertical);
}

int DrawTextDefaultFont(int x, int y, const char* text, std::uint32_t colour,
                        std::uint32_t edgeColour) {
    return DrawTextWithFont(x, y, text, colour, -2, edgeColour, 0);
}

int DrawFormattedText(int x, int y, std::uint32_t colour, const char* format, ...) {
    if (IsEmptyNarrow(format, -2)) return 0;
    const int encoding = NarrowEncodingOf(-2);
    if (encoding < 0) return -1;
    alignas(char16_t) char buffer[2048];
    const int units = static_cast<int>(sizeof(buffer)) / UnitBytesOfCharCode(encoding);
    va_list args;
    va_start(args, format);
    FormatCodeStringV(encoding, 0, NarrowEncoding, WideEncoding, buffer, units, format, args);
    va_end(args);
    return DrawTextWithFont(x, y, buffer, colour, -2, 0, 0);
}

int DrawTextScaledWithFontWide(float x, float y, double scaleX, double scaleY, const char16_t* text,
                               int length, std::uint32_t colour, HandleValue font,
                               std::uint32_t edgeColour, int vertical, FontHandleData* record) {
    // The whole position the software and memory-strip paths start from; the texture path
    // draws at x, y themselves.
    DrawRequest q{DrawForm::kScaled,
                  memimg::FirstPixelFromEdge(x),
                  memimg::FirstPixelFromEdge(y),
                  x,
                  y,
                  scaleX,
                  scaleY};
    return DrawTextBody(q, text, length, colour, font, edgeColour, vertical, record);
}

int DrawTextScaledWithFont(float x, float y, double scaleX, double scaleY, const char* text,
                           std::uint32_t colour, HandleValue font, std::uint32_t edgeColour,
                           int vertical) {
    if (IsEmptyNarrow(text, font)) return 0;
    const int encoding = NarrowEncodingOf(font);
    if (encoding < 0) return -1;
    FontWideText wide(text, encoding);
    if (wide.Failed()) return -1;
    return DrawTextScaledWithFontWide(x, y, scaleX, scaleY, wide.Get(), -1, colour, font,
                                      edgeColour, vertical);
}

int DrawTextScaledAtIntWide(int x, int y, double scaleX, double scaleY, const char16_t* text,
                            int length, std::uint32_t colour, HandleValue font,
                            std::uint32_t edgeColour, int vertical) {
    DrawRequest q{DrawForm::kScaledAtInt, x,      y,     static_cast<float>(x),
                  static_cast<float>(y),  scaleX, scaleY};
    return DrawTextBody(q, text, length, colour, font, edgeColour, vertical, nullptr);
}

int DrawTextRotatedWithFontWide(int x, int y, double scaleX, double scaleY, double centreX,
                                double centreY, double angle, std::uint32_t colour,
                                HandleValue font, std::uint32_t edgeColour, int vertical,
                                const char16_t* text, int length, FontHandleData* record) {
    DrawRequest q{DrawForm::kRotated,
                  x,
                  y,
                  static_cast<float>(x),
                  static_cast<float>(y),
                  scaleX,
                  scaleY,
                  centreX,
                  centreY,
                  angle};
    return DrawTextBody(q, text, length, colour, font, edgeColour, vertical, record);
}

int DrawTextRotatedWithFont(int x, int y, double scaleX, double scaleY, double centreX,
                            double centreY, double angle, std::uint32_t colour, HandleValue font,
                            std::uint32_t edgeColour, int vertical, const char* text) {
    if (IsEmptyNarrow(text, font)) return 0;
    const int encoding = NarrowEncodingOf(font);
    if (encoding < 0) return -1;
    FontWideText wide(text, encoding);
    if (wide.Failed()) return -1;
    return DrawTextRotatedWithFontWide(x, y, scaleX, scaleY, centreX, centreY, angle, colour, font,
                                       edgeColour, vertical, wide.Get(), -1);
}

int MeasureTextWidthWide(const char16_t* text, int length, int cap, HandleValue font,
                         int vertical) {
    return MeasureTextWidthScaledWide(1.0, text, length, cap, font, vertical);
}

int MeasureTextWidthScaledWide(double scaleX, const char16_t* text, int length, int cap,
                               HandleValue font, int vertical) {
    FontHandleData* f = ResolveOrLog(font);
    if (f == nullptr) return -1;
    if (text == nullptr) return 0;
    if (length <= 0) {
        length = 0;
        while (text[length] != 0) ++length;
    }
    if (cap >= 0) length = std::min(length, cap);
    if (length == 0) return 0;
    const bool scaled = scaleX != 1.0;
    return LayOutText(0, 0, 0, 0, 0, 1, scaled, scaleX, scaleX, 0, 0, 0, 0, text, 0, nullptr,
                      nullptr, f, 0, length, vertical, nullptr, nullptr, nullptr, nullptr);
}

int MeasureTextWidthWithFont(const char* text, int count, HandleValue font, int vertical) {
    const int encoding = NarrowEncodingOf(font);
    if (encoding < 0) return -1;
    if (IsEmptyNarrow(text, font) || count == 0) return 0;
    if (count < 0) {
        FontWideText wide(text, encoding);
        if (wide.Failed()) return -1;
        return MeasureTextWidthWide(wide.Get(), 0, -1, font, vertical);
    }
    // The first count code units, terminated.
    const int unitBytes = UnitBytesOfCharCode(encoding);
    const std::size_t bytes = static_cast<std::size_t>(count + 1) * unitBytes;
    alignas(char16_t) char local[512];
    char* copy = local;
    void* heap = nullptr;
    if (bytes > sizeof(local)) {
        heap = AllocateTrackedMemory(bytes, kSourceFile, __LINE__);
        if (heap == nullptr) return -1;
        copy = static_cast<char*>(heap);
    }
    // Never read past the text's own terminator.
    const int available = CountCodeStringUnits(encoding, text);
    const int units = std::min(count, available);
    std::memcpy(copy, text, static_cast<std::size_t>(units) * unitBytes);
    std::memset(copy + static_cast<std::size_t>(units) * unitBytes, 0,
                static_cast<std::size_t>(unitBytes));
    int result;
    {
        FontWideText wide(copy, encoding, units);
        result = wide.Failed() ? -1 : MeasureTextWidthWide(wide.Get(), 0, -1, font, vertical);
    }
    FreeTrackedMemory(heap);
    return result;
}

int MeasureTextWidthDefaultFont(const char* text, int count, int vertical) {
    return MeasureTextWidthWithFont(text, count, -2, vertical);
}

int MeasureDefaultFontText(const char* text, int count) {
    return MeasureTextWidthDefaultFont(text, count, 0);
}

}  // namespace ZiDaz
