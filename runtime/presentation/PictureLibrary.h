// The library calls a picture makes when it moves, answers a property or draws, and the small
// geometry every one of those shares. The defaults call the game library; tests replace entries to
// record what a picture asks for.
#pragma once

#include <array>
#include <cstdint>

class Game_Picture;

// A filled box: corners as paintRectangle takes them, and its colour.
struct PictureBox {
    int x1, y1, x2, y2;
    std::uint32_t colour;
};

struct PictureLibraryCalls {
    // Draw settings.
    int (*selectBlendMode)(int mode, int param);
    int (*setBrightnessColor)(int red, int green, int blue);
    int (*selectTextureFilter)(int filter);
    // Switches the mask screen on (1) or off (0, -1) for what follows.
    void (*useMaskScreen)(std::int32_t setting);
    // Graphs.
    int (*putGraphStretched)(int x1, int y1, int x2, int y2, int graph, int transparent);
    int (*putGraphStretchedF)(float x1, float y1, float x2, float y2, int graph, int transparent);
    int (*putGraphRotatedF)(float x, float y, double scale, double angle, int graph,
                            int transparent, int reverseX, int reverseY);
    // Puts the graph's point (centreX, centreY) on (x, y), scaled and turned about it.
    int (*putGraphRotatedScaledF)(float x, float y, int centreX, int centreY, float scaleX,
                                  float scaleY, float angle, int graph, int transparent,
                                  int reverseX, int reverseY);
    // Corners top-left, top-right, bottom-right, bottom-left of the image.
    int (*putGraphOnQuadF)(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, int graph, int transparent);
    int (*putGraphTiled)(int x1, int y1, int x2, int y2, int originX, int originY, double scale,
                         double angle, int graph, int transparent);
    int (*deriveGraphFromRect)(int x, int y, int width, int height, int graph);
    int (*destroyGraph)(int graph);
    int (*getGraphSize)(int graph, int* width, int* height);
    // Shapes.
    std::uint32_t (*composeScreenColor)(int red, int green, int blue);
    int (*paintRectangle)(int x1, int y1, int x2, int y2, std::uint32_t colour, int fill);
    // paintRectangle filled, for each of count boxes in order.
    int (*paintFilledBoxes)(const PictureBox* boxes, int count);
    int (*paintLine)(int x1, int y1, int x2, int y2, std::uint32_t colour, int thickness);
    int (*paintEllipse)(int x, int y, int radiusX, int radiusY, std::uint32_t colour, int fill,
                        int thickness);
    int (*paintTriangle)(int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t colour,
                         int fill);
    // Movies.
    int (*playGraphMovie)(int graph, int playType, int resumeOnly);
    int (*pauseGraphMovie)(int graph, int keepResume);
    int (*seekGraphMovie)(int graph, int milliseconds);
    int (*setGraphMovieVolume)(int volume, int graph);
    int (*setGraphMoviePlaybackRate)(int graph, double rate);
    int (*getGraphMoviePosition)(int graph);
    int (*isGraphMoviePlaying)(int graph);
    int (*getGraphMovieFrameCount)(int graph);
    std::int64_t (*getGraphMovieFrameTime)(int graph);
};
PictureLibraryCalls& GetPictureLibrary();
void ResetPictureLibrary();

// The library's blend modes a picture draws with.
inline constexpr int kPictureBlendNone = 0;
inline constexpr int kPictureBlendAlpha = 1;
inline constexpr int kPictureBlendAdd = 2;
inline constexpr int kPictureBlendSubtract = 3;
inline constexpr int kPictureBlendInvertSource = 10;
inline constexpr int kPictureBlendMultiplyAlpha = 11;
inline constexpr int kPictureTextureFilterPoint = 0;

// The blend mode of a picture's blend kind: 0 alpha, 1 add, 2 subtract, 3 multiply, 4 invert.
// The operation word can carry kinds up to 14; those, and anything else outside 0..4, draw as
// alpha.
int PictureBlendMode(std::int32_t blendKind);

// The anchor point's place on the picture as fractions of its drawn size from the unrotated
// top-left corner; an unknown anchor counts as top-left.
struct AnchorFractions {
    double fx, fy;
};
AnchorFractions PictureAnchorFractions(std::int32_t anchor);

// Where the picture is seen this frame, in game pixels: its drawn rectangle, or for a turned image
// or a string (whose drawn rectangle is kept unturned, without the map's scroll and without the
// effect zoom) that rectangle scrolled and zoomed as the picture is drawn. Before any turn.
struct PictureSeenBox {
    double left, right, top, bottom;
};
PictureSeenBox SeenPictureBox(const Game_Picture& p);

// Takes the shift, the shake and the effect zoom of this frame off four corner points, so that a
// picture drawn on them is seen on the points given.
void TakePictureEffectsOffCorners(const Game_Picture& p, std::array<double, 4>& xs,
                                  std::array<double, 4>& ys);

// pi as the pictures' angle arithmetic writes it: tenths of a degree times this / 1800.
inline constexpr double kPicturePi = 3.1415926535;
