// The glyph cache's pixel rules written out again, straight and slow: the levels a source kind
// gives, the edge stamps, and the cell a glyph must leave in the texture or in the memory strip.
// The oracle of the glyph cache's tests and of the text drawing tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Main/DxFont.h"

namespace glyph_ref {

using namespace ZiDaz;

// Each row of bits takes pitch bytes. Kinds 0 to 3 hold one bit per pixel, kind 4 four bits, and
// kinds 5 to 8 a byte. For kinds 1 to 3 the sizes and positions count fine pixels, which
// ReferenceLevels divides down.
struct Written {
    FontGlyphEntry* entry;
    std::uint32_t code;
    int blank, kind;
    std::vector<std::uint8_t> bits;
    int width, height, pitch, originX, top, advance;
};

// Rounds towards minus infinity, where plain integer division rounds towards zero: -3 / 4 gives
// -1. This keeps the remainder taken from top within 0 to w - 1 for glyphs on either side of zero.
inline int FloorDivide(int a, int b) {
    return static_cast<int>(std::floor(static_cast<double>(a) / b));
}

// The leftmost pixel is the highest bit of its byte. Positions outside the bitmap read as 0, so a
// sampling block may overhang it; the horizontal limit is the pitch, not the width.
inline int Bit(const Written& g, int x, int y) {
    if (y < 0 || y >= g.height || x < 0 || x >= g.pitch * 8) return 0;
    return (g.bits[static_cast<std::size_t>(y) * g.pitch + x / 8] >> (7 - x % 8)) & 1;
}

inline int Byte(const Written& g, int x, int y) {
    if (y < 0 || y >= g.height || x < 0 || x >= g.pitch) return 0;
    return g.bits[static_cast<std::size_t>(y) * g.pitch + x];
}

// Levels run from 0 for empty up to scale for full coverage, so a level means nothing without its
// scale.
struct Expected {
    int scale;  // 1, 16, 64, 255
    int ox, oy, ow, oh, advance;
    std::vector<int> levels;  // ow x oh
};

inline Expected ReferenceLevels(const FontHandleData* f, const Written& g) {
    const bool texture = f->cache.onTexture;
    const bool tex32 = texture && f->cache.textureColorDepth == 32;
    // Side of the square of source pixels that makes one output pixel; kinds outside 1 to 3 map
    // one to one.
    const int w = g.kind == 1 ? 4 : g.kind == 2 ? 8 : g.kind == 3 ? 16 : 1;
    Expected e{};
    // The added quarter moves the result up only from three quarters of a pixel: with w = 4, an
    // origin of 3 gives 1 and an origin of 2 gives 0.
    e.ox = FloorDivide(g.originX + w / 4, w);
    e.advance = FloorDivide(g.advance + w / 4, w);
    e.oy = FloorDivide(g.top, w);
    // Rows by which the glyph starts below its output pixel's upper boundary. With w = 4 and top =
    // -3, oy is -1 and r is 1, so a height of 8 needs three output rows, not two.
    const int r = g.top - e.oy * w;
    e.ow = (g.width + w - 1) / w;
    e.oh = (g.height + r + w - 1) / w;
    e.levels.assign(static_cast<std::size_t>(e.ow) * e.oh, 0);
    for (int y = 0; y < e.oh; ++y) {
        for (int x = 0; x < e.ow; ++x) {
            int v = 0;
            switch (g.kind) {
                case 0:
                    v = x < g.width ? Bit(g, x, y) : 0;
                    e.scale = 1;
                    break;
                case 5:
                    v = x < g.width && Byte(g, x, y) != 0;
                    e.scale = 1;
                    break;
                case 1:
                case 2:
                case 3: {
                    int count = 0;
                    // In the first output row the y coordinate starts at -r, and Bit counts those
                    // rows as empty.
                    for (int dy = 0; dy < w; ++dy)
                        for (int dx = 0; dx < w; ++dx) count += Bit(g, x * w + dx, y * w - r + dy);
                    if (tex32) {
                        // Four by four blocks count to 16 and are stretched to 64; eight by eight
                        // blocks already count to 64. A full sixteen by sixteen block counts 256
                        // and is capped at 255 to fit a byte.
                        v = w == 4 ? count * 4 : w == 8 ? count : std::min(count, 255);
                        e.scale = w == 16 ? 255 : 64;
                    } else {
                        // Other targets reduce every block size to 0 to 16, rounding down: 128 of
                        // 256 pixels give 16 * 128 / 255 = 8.
                        v = w == 4 ? count : w == 8 ? count / 4 : 16 * std::min(count, 255) / 255;
                        e.scale = 16;
                    }
                    break;
                }
                case 4: {
                    // Two pixels share a byte, the even one in the high four bits.
                    int n = x < g.width ? (Byte(g, x / 2, y) >> (x % 2 ? 0 : 4)) & 15 : 0;
                    // In memory nonzero values move up by one, so 15 becomes the full level 16 and
                    // level 1 does not occur. ReferenceCell takes the one off again when it stores
                    // the pixel.
                    v = texture ? 64 * n / 15 : (n == 0 ? 0 : n + 1);
                    e.scale = texture ? 64 : 16;
                    break;
                }
                case 6:
                    v = x < g.width ? Byte(g, x, y) : 0;
                    e.scale = 16;
                    break;
                case 7:
                    v = x < g.width ? Byte(g, x, y) : 0;
                    if (!texture) v /= 4;
                    e.scale = texture ? 64 : 16;
                    break;
                case 8:
                    v = x < g.width ? Byte(g, x, y) : 0;
                    if (!texture) v = 16 * v / 255;
                    e.scale = texture ? 255 : 16;
                    break;
            }
            e.levels[static_cast<std::size_t>(y) * e.ow + x] = v;
        }
    }
    // An empty glyph never enters the loop that sets the scale, so it is set here.
    if (e.ow == 0 || e.oh == 0) {
        e.scale = g.kind == 0 || g.kind == 5 ? 1 : 16;
    }
    return e;
}

// Lists the offsets, relative to a body pixel, that its edge covers. Sizes 1 to 4 use fixed
// patterns; other sizes use a disc, so size 5 includes (3, 4) but not (4, 4).
inline std::vector<std::pair<int, int>> ReferenceStamp(int edge, bool memory) {
    std::vector<std::pair<int, int>> out;
    std::vector<std::string> rows;
    if (edge == 1) {
        // The memory pattern leaves out the centre, so a lone body pixel gets no edge level
        // beneath itself.
        rows = memory ? std::vector<std::string>{".X.", "X.X", ".X."}
                      : std::vector<std::string>{"XXX", "XXX", "XXX"};
    } else if (edge == 2) {
        rows = {".XXX.", "XXXXX", "XXXXX", "XXXXX", ".XXX."};
    } else if (edge == 3) {
        rows = {"...X...", ".XXXXX.", ".XXXXX.", "XXXXXXX", ".XXXXX.", ".XXXXX.", "...X..."};
    } else if (edge == 4) {
        rows = {"..XXXXX..", ".XXXXXXX.", "XXXXXXXXX", "XXXXXXXXX", "XXXXXXXXX",
                "XXXXXXXXX", "XXXXXXXXX", ".XXXXXXX.", "..XXXXX.."};
    } else {
        for (int y = -edge; y <= edge; ++y) {
            std::string row;
            for (int x = -edge; x <= edge; ++x) row += x * x + y * y <= edge * edge ? 'X' : '.';
            rows.push_back(row);
        }
    }
    for (int y = 0; y < static_cast<int>(rows.size()); ++y)
        for (int x = 0; x < static_cast<int>(rows[y].size()); ++x)
            if (rows[y][x] == 'X') out.push_back({x - edge, y - edge});
    return out;
}

// The pixels the cell must hold: texture (body and edge half, pixel values) or memory strip rows.
struct Cell {
    // Texture halves are cell x cell pixels, and rows is memImagePitch bytes x cell; the storage
    // not in use stays empty.
    std::vector<std::uint32_t> body, edge;
    std::vector<std::uint8_t> rows;
};

inline Cell ReferenceCell(const FontHandleData* f, const Written& g) {
    const bool texture = f->cache.onTexture;
    const int cell = f->metrics.cellSize;
    const bool edged = (f->fontType & 1) && f->edgeSize > 0;
    const int e = edged ? f->edgeSize : 0;
    const COLORFORMAT& fmt = f->cache.image.Format;
    const int ab = fmt.AlphaWidth;
    const std::uint32_t white = fmt.RedMask | fmt.GreenMask | fmt.BlueMask;
    auto pixel = [&](int alpha) {
        return white | (static_cast<std::uint32_t>(alpha) << fmt.AlphaPosition);
    };
    Cell out;
    const int pitch = f->memImagePitch;
    if (texture) {
        // Without an edge the background is white at zero alpha; with one, both halves start as
        // zero in all bits.
        out.body.assign(static_cast<std::size_t>(cell) * cell, edged ? 0 : pixel(0));
        out.edge.assign(static_cast<std::size_t>(cell) * cell, 0);
    } else {
        out.rows.assign(static_cast<std::size_t>(pitch) * cell, 0);
    }
    if (g.blank || g.bits.empty() || g.width <= 0 || g.height <= 0) return out;
    Expected x = ReferenceLevels(f, g);
    // Texture glyphs start at (1, 1), leaving the cell's first row and column as background.
    const int inset = texture ? 1 : 0;
    // The margin of e on every side keeps all stamp offsets inside the work arrays.
    const int cw = x.ow + 2 * e, ch = x.oh + 2 * e;
    std::vector<int> body(static_cast<std::size_t>(cw) * ch, 0), edgeLevel(body.size(), 0);
    for (int y = 0; y < x.oh; ++y)
        for (int xx = 0; xx < x.ow; ++xx)
            body[static_cast<std::size_t>(y + e) * cw + xx + e] =
                x.levels[static_cast<std::size_t>(y) * x.ow + xx];
    if (edged) {
        auto stamp = ReferenceStamp(e, !texture);
        // Dividing by 256 on the 255 scale means a full level laid on an empty edge gives 255 *
        // 255 / 256 = 254, not 255.
        const int L = x.scale == 255 ? 255 : x.scale, D = x.scale == 255 ? 256 : x.scale;
        for (int y = 0; y < x.oh; ++y) {
            for (int xx = 0; xx < x.ow; ++xx) {
                int a = x.levels[static_cast<std::size_t>(y) * x.ow + xx];
                if (a <= 0) continue;
                for (auto [dx, dy] : stamp) {
                    int& t = edgeLevel[static_cast<std::size_t>(y + e + dy) * cw + xx + e + dx];
                    // Memory keeps the strongest level, whatever the order. Texture levels build
                    // up with rounding down, so the scan order is part of the result: on scale 16,
                    // levels 3, 5, 9 reach 12, but 9, 3, 5 reach 11.
                    if (x.scale == 1)
                        t = 1;
                    else if (!texture)
                        t = std::max(t, a);
                    else
                        t = t + (L - t) * a / D;
                }
            }
        }
    }
    const int full = (1 << ab) - 1;
    for (int y = 0; y < ch; ++y) {
        for (int xx = 0; xx < cw; ++xx) {
            const int cx = inset + xx, cy = inset + y;
            // Clips what overhangs the cell; without this, a wide row would run on into the next
            // one.
            if (cx >= cell || cy >= cell) continue;
            const int b = body[static_cast<std::size_t>(y) * cw + xx];
            const int t = edgeLevel[static_cast<std::size_t>(y) * cw + xx];
            const std::size_t at = static_cast<std::size_t>(cy) * cell + cx;
            if (texture) {
                if (!edged) {
                    if (xx >= x.ow || y >= x.oh) continue;
                    // Stretches the level to the alpha width, with full coverage landing on full:
                    // for 8 bits on scale 16, level 16 gives 255 and level 1 gives 15. The test
                    // for zero keeps the subtraction from going negative.
                    int a = x.scale == 1    ? (b ? full : 0)
                            : x.scale == 16 ? (b ? b * (1 << (ab - 4)) - 1 : 0)
                            : x.scale == 64 ? (b ? b * (1 << (ab - 6)) - 1 : 0)
                                            : b >> (8 - ab);
                    out.body[at] = pixel(a);
                } else {
                    int ba, ea;
                    if (x.scale == 1) {
                        // The edge stays clear under the body.
                        ba = b ? full : 0;
                        ea = t && !b ? full : 0;
                    } else if (x.scale == 255) {
                        ba = b;
                        ea = t;
                    } else if (b == x.scale) {
                        // A fully covered body pixel hides its edge, while partly covered ones
                        // keep both alphas.
                        ba = full;
                        ea = 0;
                    } else if (x.scale == 16) {
                        // Partial levels are spread over 0 to 255: 8 of 16 gives 127, as does 32
                        // of 64 below.
                        ba = b ? b * 16 - 1 : 0;
                        ea = t ? t * 16 - 1 : 0;
                    } else {
                        ba = b ? 4 * b - 1 : 0;
                        ea = t ? 4 * t - 1 : 0;
                    }
                    out.body[at] = pixel(ba);
                    // Inside the glyph's box even a clear edge pixel becomes white at zero alpha;
                    // outside it the edge half stays zero.
                    out.edge[at] = pixel(ea);
                }
            } else {
                std::uint8_t* row = &out.rows[static_cast<std::size_t>(cy) * pitch];
                if (f->memImageBitsPerPixel == 1) {
                    // One-bit strips hold the body alone, with any nonzero level setting the bit.
                    if (b) row[cx / 8] |= static_cast<std::uint8_t>(0x80 >> (cx % 8));
                } else if (!edged) {
                    // Levels 1 to 16 are stored as 0 to 15, so level 1 looks the same as empty.
                    row[cx] = static_cast<std::uint8_t>(b ? b - 1 : 0);
                } else if (x.scale == 1) {
                    // The body wins over the edge where both cover a pixel.
                    row[cx] = static_cast<std::uint8_t>(b ? 1 : t ? 2 : 0);
                } else {
                    // Edge in the high four bits, body in the low four: edge 16 with body 8 is
                    // stored as 0xF7.
                    row[cx] = static_cast<std::uint8_t>((t ? t - 1 : 0) << 4 | (b ? b - 1 : 0));
                }
            }
        }
    }
    return out;
}

}  // namespace glyph_ref
