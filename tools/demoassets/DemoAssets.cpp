#include "tools/demoassets/DemoAssets.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "Main/DxBaseImage.h"
#include "tools/common/ToolFiles.h"
#include "tools/movie/MovieWriter.h"

namespace demoassets {

namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr std::uint32_t Argb(int a, int r, int g, int b) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) |
           std::uint32_t(b);
}
constexpr std::uint32_t Rgb(int r, int g, int b) {
    return Argb(255, r, g, b);
}

// Our own generator, so that the drawing never depends on the C library's rand().
struct Noise {
    std::uint32_t state;
    explicit Noise(std::uint32_t seed) : state(seed * 2654435761u + 1) {}
    std::uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % std::uint32_t(n)); }
};

std::uint32_t Shade(std::uint32_t argb, int delta) {
    const auto c = [&](int shift) {
        return std::clamp(int((argb >> shift) & 0xFF) + delta, 0, 255);
    };
    return Argb(int(argb >> 24), c(16), c(8), c(0));
}

void Speckle(Canvas& c, int x, int y, int w, int h, std::uint32_t base, int spread, int count,
             std::uint32_t seed) {
    Noise n(seed);
    for (int i = 0; i < count; ++i) {
        // One draw after another, in this order: as arguments of one call their order would be
        // the compiler's choice, and the speckles would land elsewhere in another compiler's
        // build.
        const std::uint32_t shade = Shade(base, n.Below(2 * spread + 1) - spread);
        const int py = y + n.Below(h);
        const int px = x + n.Below(w);
        c.Put(px, py, shade);
    }
}

// A 5 x 7 pixel font for the few capitals the title and the notice show.
const std::uint8_t* Glyph(char letter) {
    static const std::uint8_t kGlyphs[][7] = {
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
        {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
        {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
        {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
        {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},  // D
        {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
        {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
        {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11},  // W
        {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
        {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
        {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
        {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    };
    static const char kLetters[] = "VELKDMOWCIAG";
    const char* at = std::strchr(kLetters, letter);
    return at ? kGlyphs[at - kLetters] : nullptr;
}

void Letters(Canvas& c, int x, int y, int scale, const char* text, std::uint32_t argb) {
    for (; *text; ++text, x += 6 * scale) {
        const std::uint8_t* g = Glyph(*text);
        if (!g) continue;
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                if (g[row] & (0x10 >> col))
                    c.Rect(x + col * scale, y + row * scale, scale, scale, argb);
            }
        }
    }
}

// ---- Tiles ----

constexpr int T = kTileSize;

void Grass(Canvas& c, int x, int y, std::uint32_t seed) {
    c.Rect(x, y, T, T, Rgb(86, 160, 72));
    Speckle(c, x, y, T, T, Rgb(86, 160, 72), 30, 60, seed);
}

Canvas BaseChips() {
    Canvas c(8 * T, 2 * T);
    const auto at = [](int chip) { return std::pair{chip % 8 * T, chip / 8 * T}; };
    // 0 grass, 1 path, 2 stone wall, 3 wooden floor, 4 tree trunk, 5 tree top (drawn above the
    // characters), 6 counter, 7 door, 8 flowers, 9 roof, 10 carpet, 11 dark floor, 12-15 grass.
    for (int chip : {0, 8, 12, 13, 14, 15}) {
        auto [x, y] = at(chip);
        Grass(c, x, y, 100 + chip);
    }
    {
        auto [x, y] = at(1);
        c.Rect(x, y, T, T, Rgb(196, 170, 120));
        Speckle(c, x, y, T, T, Rgb(170, 140, 100), 20, 40, 1);
    }
    {
        auto [x, y] = at(2);
        c.Rect(x, y, T, T, Rgb(120, 120, 128));
        for (int row = 0; row < 4; ++row) {
            c.Rect(x, y + row * 8 + 7, T, 1, Rgb(70, 70, 76));
            const int offset = row % 2 ? 8 : 0;
            for (int b = 0; b < 3; ++b)
                c.Rect(x + offset + b * 16, y + row * 8, 1, 7, Rgb(70, 70, 76));
        }
    }
    {
        auto [x, y] = at(3);
        c.Rect(x, y, T, T, Rgb(168, 112, 64));
        for (int p = 0; p < 4; ++p) c.Rect(x, y + p * 8 + 7, T, 1, Rgb(120, 76, 40));
    }
    {
        auto [x, y] = at(4);
        Grass(c, x, y, 4);
        c.Rect(x + 12, y, 8, T - 4, Rgb(110, 72, 40));
        c.Ellipse(x + 16, y + T - 4, 9, 3, Rgb(60, 110, 50));
    }
    {
        auto [x, y] = at(5);
        c.Ellipse(x + 16, y + 16, 15, 15, Rgb(40, 120, 50));
        c.Ellipse(x + 12, y + 11, 6, 5, Rgb(70, 160, 70));
    }
    {
        auto [x, y] = at(6);
        c.Rect(x, y, T, T, Rgb(168, 112, 64));
        c.Rect(x, y + 4, T, 14, Rgb(140, 90, 50));
        c.Rect(x, y + 4, T, 3, Rgb(200, 150, 90));
        c.Rect(x, y + 18, T, 2, Rgb(90, 56, 30));
    }
    {
        auto [x, y] = at(7);
        c.Rect(x, y, T, T, Rgb(120, 120, 128));
        c.Rect(x + 5, y + 3, 22, 29, Rgb(110, 66, 30));
        c.Frame(x + 5, y + 3, 22, 29, Rgb(70, 40, 16));
        c.Rect(x + 21, y + 18, 3, 3, Rgb(230, 200, 80));
    }
    {
        auto [x, y] = at(8);
        Noise n(8);
        for (int i = 0; i < 6; ++i) {
            const int fx = x + 4 + n.Below(24), fy = y + 4 + n.Below(24);
            const std::uint32_t petal = i % 2 ? Rgb(240, 90, 110) : Rgb(250, 230, 90);
            c.Ellipse(fx, fy, 2, 2, petal);
            c.Put(fx, fy, Rgb(255, 255, 255));
        }
    }
    {
        auto [x, y] = at(9);
        c.Rect(x, y, T, T, Rgb(170, 60, 50));
        for (int r = 0; r < 4; ++r) c.Rect(x, y + r * 8 + 6, T, 2, Rgb(120, 36, 30));
    }
    {
        auto [x, y] = at(10);
        c.Rect(x, y, T, T, Rgb(150, 30, 40));
        c.Frame(x + 2, y + 2, T - 4, T - 4, Rgb(220, 180, 60));
    }
    {
        auto [x, y] = at(11);
        c.Rect(x, y, T, T, Rgb(40, 36, 48));
    }
    return c;
}

// The water autotile: four frames across, five rows of tile parts down (row 0 the lone tile,
// 1 and 2 the edges, 3 the inner corners, 4 the open water).
Canvas Water() {
    constexpr int kFrames = 4;
    Canvas c(kFrames * T, 5 * T);
    const std::uint32_t deep = Rgb(50, 110, 200);
    const std::uint32_t shore = Rgb(210, 200, 150);
    for (int f = 0; f < kFrames; ++f) {
        for (int row = 0; row < 5; ++row) {
            const int x0 = f * T, y0 = row * T;
            c.Rect(x0, y0, T, T, deep);
            for (int y = 0; y < T; ++y) {
                for (int x = 0; x < T; ++x) {
                    const double wave = std::sin((x + 2 * y + f * 8) * 2 * kPi / 16);
                    if (wave > 0.85) c.Put(x0 + x, y0 + y, Rgb(140, 190, 240));
                }
            }
            const bool vertical = row == 0 || row == 1;
            const bool horizontal = row == 0 || row == 2;
            if (vertical) {
                c.Rect(x0, y0, 3, T, shore);
                c.Rect(x0 + T - 3, y0, 3, T, shore);
            }
            if (horizontal) {
                c.Rect(x0, y0, T, 3, shore);
                c.Rect(x0, y0 + T - 3, T, 3, shore);
            }
            if (row == 3) {
                for (int k : {0, T - 3}) {
                    c.Rect(x0 + k, y0, 3, 3, shore);
                    c.Rect(x0 + k, y0 + T - 3, 3, 3, shore);
                }
            }
        }
    }
    return c;
}

// ---- Characters: three patterns across, the four directions (down, left, right, up) down ----

constexpr int kChipW = 32;
constexpr int kChipH = 48;

struct Look {
    std::uint32_t body;
    std::uint32_t hair;
    std::uint32_t skin;
};

void Person(Canvas& c, int x0, int y0, int direction, int pattern, const Look& look) {
    const int step = pattern == 0 ? -2 : pattern == 2 ? 2 : 0;
    const std::uint32_t outline = Rgb(30, 24, 30);
    // Legs, body, arms, head.
    c.Rect(x0 + 11, y0 + 36 + (step < 0 ? -1 : 0), 4, 10, Rgb(60, 50, 80));
    c.Rect(x0 + 17, y0 + 36 + (step > 0 ? -1 : 0), 4, 10, Rgb(60, 50, 80));
    c.Rect(x0 + 9, y0 + 22, 14, 16, look.body);
    c.Frame(x0 + 9, y0 + 22, 14, 16, outline);
    c.Rect(x0 + 6, y0 + 23 + step, 3, 11, look.skin);
    c.Rect(x0 + 23, y0 + 23 - step, 3, 11, look.skin);
    c.Ellipse(x0 + 16, y0 + 14, 9, 9, look.skin);
    c.Ellipse(x0 + 16, y0 + 9, 9, 5, look.hair);
    if (direction == 8) {
        c.Ellipse(x0 + 16, y0 + 13, 9, 8, look.hair);
    } else if (direction == 2) {
        c.Rect(x0 + 12, y0 + 14, 2, 3, outline);
        c.Rect(x0 + 18, y0 + 14, 2, 3, outline);
    } else {
        c.Rect(x0 + (direction == 4 ? 10 : 20), y0 + 14, 2, 3, outline);
    }
}

Canvas PersonSheet(const Look& look) {
    Canvas c(3 * kChipW, 4 * kChipH);
    const int directions[4] = {2, 4, 6, 8};
    for (int row = 0; row < 4; ++row) {
        for (int p = 0; p < 3; ++p) Person(c, p * kChipW, row * kChipH, directions[row], p, look);
    }
    return c;
}

Canvas ChestSheet() {
    Canvas c(3 * kChipW, 4 * kChipH);
    for (int row = 0; row < 4; ++row) {
        for (int p = 0; p < 3; ++p) {
            const int x = p * kChipW, y = row * kChipH;
            c.Rect(x + 4, y + 30, 24, 16, Rgb(150, 90, 40));
            c.Frame(x + 4, y + 30, 24, 16, Rgb(80, 44, 16));
            // Pattern 0 closed, 1 ajar, 2 open with the gold showing.
            const int lid = p * 5;
            c.Rect(x + 4, y + 22 - lid, 24, 9, Rgb(170, 104, 48));
            c.Frame(x + 4, y + 22 - lid, 24, 9, Rgb(80, 44, 16));
            if (p == 2) c.Rect(x + 7, y + 31, 18, 4, Rgb(250, 210, 60));
            c.Rect(x + 14, y + 28 - lid / 2, 4, 5, Rgb(230, 200, 80));
        }
    }
    return c;
}

Canvas SavePointSheet() {
    Canvas c(3 * kChipW, 4 * kChipH);
    for (int row = 0; row < 4; ++row) {
        for (int p = 0; p < 3; ++p) {
            const int x = p * kChipW, y = row * kChipH;
            c.Ellipse(x + 16, y + 42, 12, 4, Rgb(90, 80, 140));
            const int glow = 120 + 50 * p;
            c.Ellipse(x + 16, y + 26 - p, 7, 13, Argb(220, 120, glow, 255));
            c.Ellipse(x + 14, y + 22 - p, 2, 5, Rgb(235, 245, 255));
        }
    }
    return c;
}

// The shadow under every chip: a soft dark ellipse at the foot, on a sheet of the same grid. The
// player stretches each cell over the whole chip, so the ellipse stays inside its own cell: what
// reaches into the cell below would float over the head of the character drawn from that cell.
Canvas ShadowSheet() {
    Canvas c(3 * kChipW, 4 * kChipH);
    for (int row = 0; row < 4; ++row) {
        for (int p = 0; p < 3; ++p) {
            c.Ellipse(p * kChipW + 16, row * kChipH + 43, 11, 4, Argb(90, 0, 0, 0));
            c.Ellipse(p * kChipW + 16, row * kChipH + 43, 7, 2, Argb(140, 0, 0, 0));
        }
    }
    return c;
}

// ---- Windows ----

// A nine-part skin of 3 x 3 cells of `cell` pixels with rounded corners: a dark outline, a
// `border` line `thick` pixels wide, a thin `inner` line and the fill. The corners keep their
// size and the edges and the centre stretch, so every edge cell is the same along its length.
Canvas NineCellSkin(int cell, int thick, std::uint32_t fill, std::uint32_t border,
                    std::uint32_t inner) {
    const int size = 3 * cell;
    Canvas c(size, size);
    const std::uint32_t outline = Argb(230, 10, 12, 30);
    // Ring k (0 the outermost) of the rounded rectangle: its corner pixels are cut away in
    // proportion to how far out the ring lies.
    const auto ring = [&](int k, std::uint32_t argb) {
        const int cut = std::max(0, 2 - k);
        c.Rect(k + cut, k, size - 2 * (k + cut), 1, argb);
        c.Rect(k + cut, size - 1 - k, size - 2 * (k + cut), 1, argb);
        c.Rect(k, k + cut, 1, size - 2 * (k + cut), argb);
        c.Rect(size - 1 - k, k + cut, 1, size - 2 * (k + cut), argb);
        if (cut == 2) {
            c.Put(k + 1, k + 1, argb);
            c.Put(size - 2 - k, k + 1, argb);
            c.Put(k + 1, size - 2 - k, argb);
            c.Put(size - 2 - k, size - 2 - k, argb);
        }
    };
    const int rings = thick + 2;
    c.Rect(rings, rings, size - 2 * rings, size - 2 * rings, fill);
    ring(0, outline);
    for (int k = 1; k <= thick; ++k) ring(k, border);
    ring(thick + 1, inner);
    return c;
}

// The window skin shared by the choice window and the message window's picture: 16-pixel cells,
// a deep blue fill that white text reads well on over grass, sand and stone alike.
Canvas WindowSkin() {
    return NineCellSkin(16, 2, Argb(220, 24, 36, 92), Rgb(236, 240, 255), Argb(200, 90, 110, 200));
}

// The choice cursor: small cells, so that the corners of the top and the bottom row meet no
// nearer than the height of one line of choice text (a line of the 24-pixel font with its three
// pixels above and below): where translucent cells overlap, their fill is drawn twice and shows
// as a bright bar through the text.
Canvas ChoiceCursor() {
    return NineCellSkin(6, 1, Argb(80, 255, 240, 180), Rgb(255, 220, 110),
                        Argb(120, 255, 250, 220));
}

// The key-wait cursor: four frames of a small arrow bobbing, stacked downwards.
Canvas KeyWaitCursor() {
    Canvas c(16, 64);
    for (int f = 0; f < 4; ++f) {
        const int dy = f == 1 ? 1 : f == 2 ? 2 : f == 3 ? 1 : 0;
        for (int row = 0; row < 6; ++row) {
            c.Rect(2 + row, f * 16 + 4 + dy + row, 12 - 2 * row, 1, Rgb(255, 240, 160));
        }
    }
    return c;
}

// ---- Pictures ----

// Letters with a dark outline one unit wide, readable over a sky of any shade.
void OutlinedLetters(Canvas& c, int x, int y, int scale, const char* text, std::uint32_t argb,
                     std::uint32_t outline) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0)
                Letters(c, x + dx * scale / 2, y + dy * scale / 2, scale, text, outline);
        }
    }
    Letters(c, x, y, scale, text, argb);
}

// A house seen from afar: a wall with a lit window under a pointed roof.
void DistantHouse(Canvas& c, int x, int ground, int w, int h) {
    c.Rect(x, ground - h, w, h, Rgb(44, 52, 70));
    for (int row = 0; row < w / 2 + 1; ++row) {
        c.Rect(x - 2 + row, ground - h - row, w + 4 - 2 * row, 1, Rgb(70, 40, 50));
    }
    c.Rect(x + w / 2 - 2, ground - h + h / 3, 4, 4, Rgb(255, 214, 120));
}

Canvas TitlePicture() {
    Canvas c(640, 480);
    for (int y = 0; y < 480; ++y) {
        const int t = y * 255 / 479;
        c.Rect(0, y, 640, 1, Rgb(16 + t / 3, 24 + t / 3, 70 + t / 2));
    }
    // Stars, thinning out towards the horizon.
    Noise n(42);
    for (int i = 0; i < 140; ++i) {
        const int x = n.Below(640), y = n.Below(260);
        const int light = 150 + n.Below(106) - y / 3;
        c.Put(x, y, Rgb(light, light, std::min(255, light + 30)));
        if (i % 9 == 0) {
            c.Put(x - 1, y, Argb(120, 255, 255, 255));
            c.Put(x + 1, y, Argb(120, 255, 255, 255));
            c.Put(x, y - 1, Argb(120, 255, 255, 255));
            c.Put(x, y + 1, Argb(120, 255, 255, 255));
        }
    }
    // The moon with its halo.
    c.Ellipse(586, 48, 40, 40, Argb(40, 255, 240, 200));
    c.Ellipse(586, 48, 28, 28, Rgb(255, 240, 190));
    c.Ellipse(576, 40, 6, 5, Rgb(238, 222, 170));
    c.Ellipse(596, 58, 4, 3, Rgb(238, 222, 170));
    for (int x = 0; x < 640; ++x) {
        const int ridge =
            300 + int(40 * std::sin(x * 2 * kPi / 320) + 20 * std::sin(x * 2 * kPi / 97));
        c.Rect(x, ridge, 1, 480 - ridge, Rgb(40, 60, 78));
        c.Put(x, ridge, Rgb(70, 92, 110));
        const int hill = 380 + int(15 * std::sin(x * 2 * kPi / 211 + 1));
        c.Rect(x, hill, 1, 480 - hill, Rgb(46, 96, 60));
        c.Put(x, hill, Rgb(80, 140, 80));
    }
    // The village on the hill, waiting for the player.
    const int houses[][3] = {{70, 18, 14},  {100, 24, 18}, {134, 16, 12},
                             {470, 20, 16}, {500, 26, 20}, {540, 18, 14}};
    for (const auto& h : houses) {
        const int ground = 382 + int(15 * std::sin(h[0] * 2 * kPi / 211 + 1));
        DistantHouse(c, h[0], ground, h[1], h[2]);
    }
    for (int i = 0; i < 9; ++i) {
        const int x = 200 + i * 28 + (i % 3) * 5;
        const int ground = 385 + int(15 * std::sin(x * 2 * kPi / 211 + 1));
        c.Rect(x - 1, ground - 10, 3, 10, Rgb(60, 40, 30));
        c.Ellipse(x, ground - 16, 8, 9, Rgb(30, 80, 45));
    }
    // The logo high in the sky, the menu goes under it.
    OutlinedLetters(c, 132, 84, 8, "VELK", Rgb(255, 255, 255), Rgb(20, 24, 60));
    OutlinedLetters(c, 372, 84, 8, "DEMO", Rgb(255, 220, 120), Rgb(60, 36, 10));
    c.Rect(132, 152, 376, 2, Rgb(255, 220, 120));
    c.Rect(132, 154, 376, 1, Rgb(120, 90, 40));
    return c;
}

// The notice on the house's wall: a wooden board on two posts that welcomes the visitor.
Canvas SignPicture() {
    Canvas c(208, 128);
    const std::uint32_t post = Rgb(100, 62, 30), wood = Rgb(196, 146, 84);
    c.Rect(30, 80, 12, 48, post);
    c.Rect(166, 80, 12, 48, post);
    c.Rect(0, 0, 208, 88, wood);
    for (int plank = 1; plank < 4; ++plank) c.Rect(2, plank * 22, 204, 1, Rgb(160, 112, 60));
    Speckle(c, 2, 2, 204, 84, wood, 18, 500, 11);
    c.Frame(0, 0, 208, 88, Rgb(90, 52, 20));
    c.Frame(1, 1, 206, 86, Rgb(120, 76, 36));
    c.Frame(4, 4, 200, 80, Rgb(150, 100, 50));
    for (const auto& [x, y] : {std::pair{8, 8}, {198, 8}, {8, 78}, {198, 78}}) {
        c.Rect(x, y, 3, 3, Rgb(70, 70, 80));
        c.Put(x, y, Rgb(200, 200, 210));
    }
    // Carved letters: the cut dark, its lower edge catching the light.
    const auto carve = [&](int x, int y, int scale, const char* text) {
        Letters(c, x, y + 1, scale, text, Rgb(236, 196, 130));
        Letters(c, x, y, scale, text, Rgb(80, 44, 16));
    };
    carve(42, 16, 3, "WELCOME");
    carve(34, 52, 2, "VELK VILLAGE");
    c.Ellipse(20, 58, 4, 4, Rgb(230, 50, 70));
    c.Ellipse(188, 58, 4, 4, Rgb(250, 210, 50));
    return c;
}

Canvas HeartIcon() {
    Canvas c(24, 24);
    c.Ellipse(8, 9, 5, 5, Rgb(230, 50, 70));
    c.Ellipse(16, 9, 5, 5, Rgb(230, 50, 70));
    for (int row = 0; row < 9; ++row) c.Rect(3 + row, 11 + row, 18 - 2 * row, 1, Rgb(230, 50, 70));
    return c;
}

Canvas StarIcon() {
    Canvas c(24, 24);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            const double dx = x - 11.5, dy = y - 12.5;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double a = std::atan2(dy, dx);
            const double edge = 6 + 5 * std::cos(5 * (a + kPi / 2));
            if (r <= edge) c.Put(x, y, Rgb(250, 210, 50));
        }
    }
    return c;
}

// ---- The screen-effects tour ----

// The far view behind the tour's map: a sky over two ranges of hills, a screen in size (as the
// player asks of a panorama) so that it repeats across the screen seamlessly (every curve has a
// whole number of periods across it).
Canvas PanoramaPicture() {
    Canvas c(640, 480);
    for (int y = 0; y < 480; ++y) {
        const int t = y * 255 / 479;
        c.Rect(0, y, 640, 1, Rgb(120 + t / 4, 170 + t / 8, 230));
    }
    Noise n(7);
    for (int i = 0; i < 8; ++i) {
        const int cx = 30 + i * 80 + n.Below(20), cy = 30 + n.Below(90);
        c.Ellipse(cx, cy, 26, 9, Argb(200, 255, 255, 255));
        c.Ellipse(cx + 14, cy - 6, 14, 8, Argb(220, 255, 255, 255));
    }
    for (int x = 0; x < 640; ++x) {
        const int far = 130 + int(24 * std::sin(x * 2 * kPi / 160));
        c.Rect(x, far, 1, 480 - far, Rgb(110, 130, 170));
        const int near = 170 + int(14 * std::sin(x * 2 * kPi / 80 + 1));
        c.Rect(x, near, 1, 480 - near, Rgb(70, 120, 90));
    }
    return c;
}

// The fog drawn over the map: soft white banks on a clear ground, a screen in size and repeating.
Canvas FogPicture() {
    Canvas c(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const double v = std::sin(x * 2 * kPi / 160) + std::sin((x + 2 * y) * 2 * kPi / 320) +
                             std::cos(y * 2 * kPi / 96);
            const int a = std::clamp(int(v * 60), 0, 150);
            if (a > 0) c.Put(x, y, Argb(a, 240, 244, 255));
        }
    }
    return c;
}

// Mask images, the same in every channel: black where the mask lets the drawing through, white
// where it hides it. The circle is a window onto the masked drawing; the stripes hide.
Canvas MaskCircle() {
    Canvas c(240, 240, Rgb(255, 255, 255));
    c.Ellipse(120, 120, 110, 110, Rgb(0, 0, 0));
    return c;
}

Canvas MaskStripes() {
    Canvas c(320, 120, Rgb(0, 0, 0));
    for (int x = 0; x < 320; x += 32) c.Rect(x, 0, 16, 120, Rgb(255, 255, 255));
    return c;
}

// Eight numbered coloured cells, four across and two down, for the divided picture.
Canvas BlockCells() {
    Canvas c(256, 128);
    const std::uint32_t colours[] = {Rgb(220, 60, 60),  Rgb(240, 160, 40), Rgb(230, 220, 60),
                                     Rgb(80, 190, 80),  Rgb(60, 170, 210), Rgb(70, 90, 220),
                                     Rgb(160, 80, 210), Rgb(230, 110, 170)};
    for (int i = 0; i < 8; ++i) {
        const int x = i % 4 * 64, y = i / 4 * 64;
        c.Rect(x, y, 64, 64, colours[i]);
        c.Frame(x, y, 64, 64, Rgb(30, 30, 30));
        // The cell's number as a row of dots: cell i shows i + 1.
        for (int d = 0; d <= i; ++d) c.Ellipse(x + 8 + d * 7, y + 32, 2, 2, Rgb(255, 255, 255));
    }
    return c;
}

// A 16 x 16 pixel-art gem, shown enlarged with and without smoothing.
Canvas PixelGem() {
    Canvas c(16, 16);
    for (int y = 0; y < 16; ++y) {
        const int half = y < 6 ? y + 2 : 15 - y;
        for (int x = 8 - half; x < 8 + half; ++x) {
            const bool light = (x + y) % 5 == 0 || y < 3;
            c.Put(x, y, light ? Rgb(180, 250, 255) : x < 8 ? Rgb(40, 150, 210) : Rgb(20, 90, 170));
        }
    }
    return c;
}

// The transition image: its brightness orders the wipe, here a diagonal sweep with ripples.
Canvas TransitionPicture() {
    Canvas c(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const double d = (x + y) * 200.0 / 1119 +
                             40 * std::sin(x * 2 * kPi / 80) * std::sin(y * 2 * kPi / 60) / 4;
            const int v = std::clamp(int(d + 20), 0, 255);
            c.Put(x, y, Rgb(v, v, v));
        }
    }
    return c;
}

// The village tiles at night, the tileset the tour switches to.
Canvas NightChips() {
    Canvas c = BaseChips();
    for (std::uint32_t& p : c.pixels) {
        if ((p >> 24) == 0) continue;
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        p = Argb(int(p >> 24), r * 2 / 5, g * 2 / 5 + 10, std::min(255, b / 2 + 60));
    }
    return c;
}

// ---- Sounds ----

double Envelope(double t, double length) {
    const double attack = std::min(1.0, t / 0.01);
    return attack * std::exp(-4.0 * t / length);
}

void Tone(std::vector<float>& out, double start, double length, double frequency, double volume,
          int rate) {
    const auto first = static_cast<std::size_t>(start * rate);
    const auto count = static_cast<std::size_t>(length * rate);
    if (out.size() < first + count) out.resize(first + count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / rate;
        const double v =
            std::sin(2 * kPi * frequency * t) + 0.3 * std::sin(4 * kPi * frequency * t);
        out[first + i] += static_cast<float>(volume * Envelope(t, length) * v);
    }
}

double Note(int semitonesFromA4) {
    return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0);
}

std::vector<float> Arpeggio(std::initializer_list<int> notes, double each, double volume) {
    std::vector<float> out;
    double t = 0;
    for (int n : notes) {
        Tone(out, t, each * 3, Note(n), volume, kSampleRate);
        t += each;
    }
    return out;
}

std::vector<float> Thump() {
    std::vector<float> out(static_cast<std::size_t>(0.25 * kSampleRate));
    Noise n(7);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kSampleRate;
        const double noise = (n.Below(2001) - 1000) / 1000.0;
        out[i] = static_cast<float>(0.5 * std::exp(-18 * t) *
                                    (0.6 * std::sin(2 * kPi * 90 * t) + 0.4 * noise));
    }
    return out;
}

// A melody over a bass line, `bars` bars of four beats; the first bar is the intro the loop skips.
std::vector<float> Music(const std::vector<int>& melody, const std::vector<int>& bass,
                         double beat) {
    std::vector<float> out;
    for (std::size_t i = 0; i < melody.size(); ++i) {
        if (melody[i] != 99)
            Tone(out, i * beat / 2, beat * 0.9, Note(melody[i]), 0.22, kSampleRate);
    }
    for (std::size_t i = 0; i < bass.size(); ++i) {
        Tone(out, i * beat * 2, beat * 2, Note(bass[i] - 24), 0.18, kSampleRate);
    }
    out.resize(static_cast<std::size_t>(melody.size() * beat / 2 * kSampleRate), 0.0f);
    return out;
}

void Append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void Append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void AppendPages(std::vector<std::uint8_t>& out, ogg_stream_state& stream, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) != 0
                 : ogg_stream_pageout(&stream, &page) != 0) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
}

Asset Image(std::string path, Canvas canvas) {
    Asset a;
    a.path = std::move(path);
    a.image.push_back(std::move(canvas));
    return a;
}

Asset Bytes(std::string path, std::vector<std::uint8_t> bytes) {
    Asset a;
    a.path = std::move(path);
    a.bytes = std::move(bytes);
    return a;
}

}  // namespace

Canvas::Canvas(int w, int h, std::uint32_t fill)
    : width(w), height(h), pixels(std::size_t(w) * h, fill) {}

void Canvas::Put(int x, int y, std::uint32_t argb) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint32_t& p = pixels[std::size_t(y) * width + x];
    const std::uint32_t a = argb >> 24;
    if (a == 255 || (p >> 24) == 0) {
        p = argb;
        return;
    }
    // Over an opaque or translucent pixel: blend the colours, keep the stronger cover.
    const auto mix = [&](int shift) {
        const std::uint32_t s = (argb >> shift) & 0xFF, d = (p >> shift) & 0xFF;
        return (s * a + d * (255 - a)) / 255;
    };
    const std::uint32_t cover = std::max(a, p >> 24);
    p = (cover << 24) | (mix(16) << 16) | (mix(8) << 8) | mix(0);
}

void Canvas::Rect(int x, int y, int w, int h, std::uint32_t argb) {
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) Put(i, j, argb);
    }
}

void Canvas::Frame(int x, int y, int w, int h, std::uint32_t argb) {
    Rect(x, y, w, 1, argb);
    Rect(x, y + h - 1, w, 1, argb);
    Rect(x, y + 1, 1, h - 2, argb);
    Rect(x + w - 1, y + 1, 1, h - 2, argb);
}

void Canvas::Ellipse(int cx, int cy, int rx, int ry, std::uint32_t argb) {
    // Pixel centres inside the ellipse of radii rx + 1/2 and ry + 1/2, tested in integers (in
    // half pixels) so that the shape is the same on every machine. The half pixel keeps the
    // top, bottom and sides from ending in single-pixel tips.
    const std::int64_t w = 2 * std::int64_t(rx) + 1, h = 2 * std::int64_t(ry) + 1;
    for (int y = -ry; y <= ry; ++y) {
        for (int x = -rx; x <= rx; ++x) {
            if (4 * std::int64_t(x) * x * h * h + 4 * std::int64_t(y) * y * w * w <=
                w * w * h * h) {
                Put(cx + x, cy + y, argb);
            }
        }
    }
}

std::vector<std::uint8_t> WaveFile(const std::vector<float>& samples, int rate) {
    std::vector<std::uint8_t> out;
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    Append32(out, 36 + data);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Append32(out, 16);
    Append16(out, 1);  // PCM
    Append16(out, 1);  // mono
    Append32(out, static_cast<std::uint32_t>(rate));
    Append32(out, static_cast<std::uint32_t>(rate * 2));
    Append16(out, 2);
    Append16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Append32(out, data);
    for (float s : samples) {
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
        Append16(out, static_cast<std::uint16_t>(v));
    }
    return out;
}

std::vector<std::uint8_t> OggVorbisFile(const std::vector<float>& samples, int rate,
                                        std::int64_t loopStart, std::int64_t loopLength) {
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, rate, 0.3f) != 0) {
        vorbis_info_clear(&info);
        throw std::runtime_error("the Vorbis encoder refused the music");
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "LOOPSTART", std::to_string(loopStart).c_str());
    vorbis_comment_add_tag(&comment, "LOOPLENGTH", std::to_string(loopLength).c_str());
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // A fixed serial number, so that the file is the same on every build.
    ogg_stream_init(&stream, 0x56454C4B);
    std::vector<std::uint8_t> out;
    ogg_packet header, commentPacket, codebook;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebook);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebook);
    AppendPages(out, stream, true);
    const auto pump = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                AppendPages(out, stream, false);
            }
        }
    };
    constexpr std::size_t kChunk = 4096;
    for (std::size_t at = 0; at < samples.size(); at += kChunk) {
        const std::size_t count = std::min(kChunk, samples.size() - at);
        float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
        std::copy(samples.begin() + at, samples.begin() + at + count, buffer[0]);
        vorbis_analysis_wrote(&dsp, static_cast<int>(count));
        pump();
    }
    vorbis_analysis_wrote(&dsp, 0);
    pump();
    AppendPages(out, stream, true);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::vector<Asset> MakeDemoAssets() {
    std::vector<Asset> assets;
    assets.push_back(Image("MapChip/BaseChips.png", BaseChips()));
    assets.push_back(Image("MapChip/Water.png", Water()));
    assets.push_back(Image("CharaChip/Hero.png",
                           PersonSheet({Rgb(60, 100, 200), Rgb(90, 50, 30), Rgb(250, 210, 170)})));
    assets.push_back(
        Image("CharaChip/村人.png",
              PersonSheet({Rgb(80, 160, 80), Rgb(200, 200, 200), Rgb(240, 200, 160)})));
    assets.push_back(
        Image("CharaChip/Follower.png",
              PersonSheet({Rgb(200, 80, 140), Rgb(240, 190, 60), Rgb(250, 215, 180)})));
    assets.push_back(Image("CharaChip/Chest.png", ChestSheet()));
    assets.push_back(Image("CharaChip/SavePoint.png", SavePointSheet()));
    assets.push_back(Image("CharaChip/Shadow.png", ShadowSheet()));
    assets.push_back(Image("SystemFile/WindowSkin.png", WindowSkin()));
    assets.push_back(Image("SystemFile/ChoiceCursor.png", ChoiceCursor()));
    assets.push_back(Image("SystemFile/KeyWait.png", KeyWaitCursor()));
    assets.push_back(Image("Picture/Title.png", TitlePicture()));
    assets.push_back(Image("Picture/看板.png", SignPicture()));
    assets.push_back(Image("BasicData/icon001.png", HeartIcon()));
    assets.push_back(Image("BasicData/icon002.png", StarIcon()));
    assets.push_back(Image("Picture/Panorama.png", PanoramaPicture()));
    assets.push_back(Image("Picture/Fog.png", FogPicture()));
    assets.push_back(Image("Picture/MaskCircle.png", MaskCircle()));
    assets.push_back(Image("Picture/MaskStripes.png", MaskStripes()));
    assets.push_back(Image("Picture/Blocks.png", BlockCells()));
    assets.push_back(Image("Picture/Gem.png", PixelGem()));
    assets.push_back(Image("SystemFile/Transition.png", TransitionPicture()));
    assets.push_back(Image("MapChip/NightChips.png", NightChips()));
    const auto wave = [](const std::vector<float>& s) { return WaveFile(s, kSampleRate); };
    assets.push_back(Bytes("SE/Cursor.wav", wave(Arpeggio({12}, 0.03, 0.3))));
    assets.push_back(Bytes("SE/Decide.wav", wave(Arpeggio({7, 12}, 0.05, 0.3))));
    assets.push_back(Bytes("SE/Cancel.wav", wave(Arpeggio({5, 0}, 0.05, 0.3))));
    assets.push_back(Bytes("SE/Chest.wav", wave(Arpeggio({0, 4, 7, 12, 16}, 0.06, 0.3))));
    assets.push_back(Bytes("SE/Save.wav", wave(Arpeggio({12, 19, 24}, 0.12, 0.25))));
    assets.push_back(Bytes("SE/Door.wav", wave(Thump())));
    // Music at 120 beats a minute: one bar of intro, then the loop; 99 is a rest.
    constexpr double kBeat = 0.5;
    const std::vector<int> title = {0, 4, 7, 99, 12, 11, 7,  4, 5, 9, 12, 9, 7, 4,  2, 99,
                                    0, 4, 7, 12, 14, 12, 11, 7, 9, 5, 4,  2, 0, 99, 0, 99};
    const std::vector<int> titleBass = {0, 0, 5, 7, 0, 7, 5, 0};
    const std::vector<int> village = {7, 99, 7, 9, 11, 99, 9, 7, 4, 7, 9, 7, 4, 2,  0, 99,
                                      2, 4,  7, 4, 9,  7,  4, 2, 0, 2, 4, 2, 0, 99, 0, 99};
    const std::vector<int> villageBass = {0, 5, 7, 0, 5, 7, 5, 0};
    const auto music = [&](const std::vector<int>& melody, const std::vector<int>& bass) {
        const std::vector<float> samples = Music(melody, bass, kBeat);
        const auto bar = static_cast<std::int64_t>(4 * kBeat * kSampleRate);
        return OggVorbisFile(samples, kSampleRate, bar,
                             static_cast<std::int64_t>(samples.size()) - bar);
    };
    assets.push_back(Bytes("BGM/Title.ogg", music(title, titleBass)));
    assets.push_back(Bytes("BGM/Village.ogg", music(village, villageBass)));
    // The tour's movie picture: Ogg Theora, its frames carrying their numbers.
    velk::movie::MovieSpec movie;
    movie.width = 160;
    movie.height = 128;
    movie.frames = 60;
    movie.textured = true;
    assets.push_back(Bytes("Movie/Tour.ogv", velk::movie::WriteTheoraMovie(movie)));
    return assets;
}

bool WriteDemoAssets(const std::string& folder, std::string* error) {
    namespace tools = velk::tools;
    std::string why;
    const tools::Folder out = tools::Folder::Open(folder, true, &why);
    // The library writes its PNG files by path: into a folder of our own, from which each is
    // read back and written into place like every other asset.
    std::random_device entropy;
    std::string scratchName;
    tools::Folder scratch(-1, "");
    for (int attempt = 0; attempt < 100 && out.fd() >= 0 && scratch.fd() < 0; ++attempt) {
        scratchName = ".velk-demoassets-" + std::to_string(entropy() % 100000000);
        scratch = out.NewSubfolder(scratchName, &why);
    }
    if (scratch.fd() < 0) {
        if (error) *error = "cannot write into " + folder + ": " + why;
        return false;
    }
    bool written = true;
    for (const Asset& asset : MakeDemoAssets()) {
        std::vector<std::uint8_t> bytes = asset.bytes;
        if (!asset.image.empty()) {
            const Canvas& c = asset.image[0];
            ZiDaz::BASEIMAGE image{};
            const std::string drawn = scratch.path() + "/image.png";
            written = ZiDaz::NewBaseImageArgb8(c.width, c.height, &image) == 0;
            if (written) {
                for (int y = 0; y < c.height; ++y) {
                    auto* row = reinterpret_cast<std::uint8_t*>(image.Pixels) +
                                std::size_t(y) * image.Pitch;
                    for (int x = 0; x < c.width; ++x) {
                        const std::uint32_t p = c.At(x, y);
                        std::memcpy(row + 4 * x, &p, 4);
                    }
                }
                written = ZiDaz::EncodePngFile(nullptr, drawn.c_str(), &image, 9) == 0 &&
                          tools::ReadFileInFolder(scratch, "image.png", bytes, &why);
                ZiDaz::DisposeBaseImage(&image);
            }
            std::remove(drawn.c_str());
        }
        written = written && tools::WriteOutputFileBelow(folder, asset.path, bytes, &why);
        if (!written) {
            if (error) *error = "cannot write " + folder + "/" + asset.path + ": " + why;
            break;
        }
    }
    tools::RemoveFolderTree(out, scratchName);
    return written;
}

}  // namespace demoassets
