// A recording stand-in for the library calls of pictures, and a fixture that puts back the map,
// input and picture-cache state the pictures read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PresentationTestSupport.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/presentation/PictureLibrary.h"
#include "runtime/world/Game_MapState.h"

namespace picture_calls_test {

// Pictures under test call the library through a table of functions, and here each drawing, state
// or movie command is logged as a kind and its arguments instead of being carried out.
// InstallPictureRecorder fills the table with lambdas that capture nothing and find the active log
// through PictureRecorder::Current. PictureTest points Current at its own recorder before
// installing them, and resets the table before clearing the pointer. Tests build a picture with
// the fixture's helpers, run it, then read the log with Of or Draws, setting the recorder's movie
// fields to steer what the library appears to answer.
struct PictureCall {
    std::string kind;
    std::vector<double> args;
};

struct PictureRecorder {
    // Returns a reference to the pointer so that the fixture can assign it. It is null outside a
    // running PictureTest.
    static PictureRecorder*& Current() {
        static PictureRecorder* current = nullptr;
        return current;
    }
    std::vector<PictureCall> calls;
    // Movie answers.
    int moviePosition = 0;
    // Playing a movie sets this to 1, but pausing does not clear it; a test that wants the movie
    // to have stopped sets it to 0 itself.
    int moviePlaying = 0;
    int movieFrames = 0;
    std::int64_t movieFrameTime = -1;
    // Derived graphs are numbered from here, well above the 500 and 501 onwards that ImagePicture
    // hands out, so a handle in the log shows where it came from.
    int nextGraph = 7000;

    // Current is dereferenced unchecked, so a recorder must be set before any recorded call.
    // Integers of 32 bits stay exact as doubles, but a float keeps its own rounding: 0.1f is
    // logged as the widened float, not as 0.1.
    static void Add(const std::string& kind, std::vector<double> args) {
        Current()->calls.push_back({kind, std::move(args)});
    }
    std::vector<PictureCall> Of(const std::string& kind) const {
        std::vector<PictureCall> out;
        for (const auto& c : calls) {
            if (c.kind == kind) out.push_back(c);
        }
        return out;
    }
    // The kinds of the drawing calls (graphs and shapes) in order.
    std::vector<std::string> Draws() const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            // rfind from position 0 is a prefix test. The kind names therefore matter: a new
            // drawing call appears in Draws only if its kind begins with "put" or "paint".
            if (c.kind.rfind("put", 0) == 0 || c.kind.rfind("paint", 0) == 0) {
                out.push_back(c.kind);
            }
        }
        return out;
    }
};

// Replaces entries in the shared table, which stay in force until ResetPictureLibrary runs.
inline void InstallPictureRecorder() {
    PictureLibraryCalls& c = GetPictureLibrary();
    c.selectBlendMode = [](int m, int p) {
        PictureRecorder::Add("blend", {double(m), double(p)});
        return 0;
    };
    c.setBrightnessColor = [](int r, int g, int b) {
        PictureRecorder::Add("bright", {double(r), double(g), double(b)});
        return 0;
    };
    c.selectTextureFilter = [](int f) {
        PictureRecorder::Add("filter", {double(f)});
        return 0;
    };
    c.useMaskScreen = [](std::int32_t s) { PictureRecorder::Add("mask", {double(s)}); };
    // The unnamed last parameter is not logged. The float variant below has its own kind, so a
    // test can tell which of the two a picture chose.
    c.putGraphStretched = [](int x1, int y1, int x2, int y2, int g, int) {
        PictureRecorder::Add("putStretched",
                             {double(x1), double(y1), double(x2), double(y2), double(g)});
        return 0;
    };
    c.putGraphStretchedF = [](float x1, float y1, float x2, float y2, int g, int) {
        PictureRecorder::Add("putStretchedF", {x1, y1, x2, y2, double(g)});
        return 0;
    };
    c.putGraphRotatedF = [](float x, float y, double s, double a, int g, int, int, int) {
        PictureRecorder::Add("putRotated", {x, y, s, a, double(g)});
        return 0;
    };
    // The graph is argument 7 here but argument 4 in putRotated, since the centre and the two
    // scales come before it.
    c.putGraphRotatedScaledF = [](float x, float y, int cx, int cy, float sx, float sy, float a,
                                  int g, int, int, int) {
        PictureRecorder::Add("putRotatedScaled",
                             {x, y, double(cx), double(cy), sx, sy, a, double(g)});
        return 0;
    };
    c.putGraphOnQuadF = [](float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, int g, int) {
        PictureRecorder::Add("putQuad", {x1, y1, x2, y2, x3, y3, x4, y4, double(g)});
        return 0;
    };
    // The angle is left out of the log, so argument 6 is the scale and argument 7 the graph.
    c.putGraphTiled = [](int x1, int y1, int x2, int y2, int ox, int oy, double s, double, int g,
                         int) {
        PictureRecorder::Add("putTiled", {double(x1), double(y1), double(x2), double(y2),
                                          double(ox), double(oy), s, double(g)});
        return 0;
    };
    // The new handle is both returned and logged as argument 5, so a test can match a derived cell
    // with a later draw or destroy of it.
    c.deriveGraphFromRect = [](int x, int y, int w, int h, int g) {
        const int made = PictureRecorder::Current()->nextGraph++;
        PictureRecorder::Add("derive",
                             {double(x), double(y), double(w), double(h), double(g), double(made)});
        return made;
    };
    c.destroyGraph = [](int g) {
        PictureRecorder::Add("destroy", {double(g)});
        return 0;
    };
    // Every graph measures 64 x 32, whatever its handle, and the query is not logged.
    c.getGraphSize = [](int, int* w, int* h) {
        *w = 64;
        *h = 32;
        return 0;
    };
    // Packs the channels as 0xRRGGBB, so (255, 128, 0) becomes 0xFF8000. Channels are not clamped;
    // a value above 255 would spill into its neighbour.
    c.composeScreenColor = [](int r, int g, int b) {
        return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
    };
    c.paintRectangle = [](int x1, int y1, int x2, int y2, std::uint32_t colour, int fill) {
        PictureRecorder::Add("paintRectangle", {double(x1), double(y1), double(x2), double(y2),
                                                double(colour), double(fill)});
        return 0;
    };
    // The same record as a filled paintRectangle per box.
    c.paintFilledBoxes = [](const PictureBox* boxes, int count) {
        // A batch of three boxes logs three calls, and a count of zero logs none. The final 1.0 is
        // the fill flag, so a test sees the same log whether boxes were painted singly or
        // together.
        for (int i = 0; i < count; ++i) {
            const PictureBox& b = boxes[i];
            PictureRecorder::Add("paintRectangle", {double(b.x1), double(b.y1), double(b.x2),
                                                    double(b.y2), double(b.colour), 1.0});
        }
        return 0;
    };
    c.paintLine = [](int x1, int y1, int x2, int y2, std::uint32_t colour, int t) {
        PictureRecorder::Add("paintLine", {double(x1), double(y1), double(x2), double(y2),
                                           double(colour), double(t)});
        return 0;
    };
    c.paintEllipse = [](int x, int y, int rx, int ry, std::uint32_t colour, int fill, int) {
        PictureRecorder::Add("paintEllipse", {double(x), double(y), double(rx), double(ry),
                                              double(colour), double(fill)});
        return 0;
    };
    c.paintTriangle = [](int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t colour,
                         int fill) {
        PictureRecorder::Add("paintTriangle",
                             {double(x1), double(y1), double(x2), double(y2), double(x3),
                              double(y3), double(colour), double(fill)});
        return 0;
    };
    c.playGraphMovie = [](int g, int, int) {
        PictureRecorder::Add("moviePlay", {double(g)});
        PictureRecorder::Current()->moviePlaying = 1;
        return 0;
    };
    // Only logs the call; moviePlaying keeps its value, so isGraphMoviePlaying still answers 1
    // after a play and a pause.
    c.pauseGraphMovie = [](int g, int) {
        PictureRecorder::Add("moviePause", {double(g)});
        return 0;
    };
    // The position is stored so that the next position query returns it. One position serves all
    // graphs.
    c.seekGraphMovie = [](int g, int ms) {
        PictureRecorder::Add("movieSeek", {double(g), double(ms)});
        PictureRecorder::Current()->moviePosition = ms;
        return 0;
    };
    // The volume comes before the graph here, while the other movie entries log the graph first.
    c.setGraphMovieVolume = [](int v, int g) {
        PictureRecorder::Add("movieVolume", {double(v), double(g)});
        return 0;
    };
    c.setGraphMoviePlaybackRate = [](int g, double r) {
        PictureRecorder::Add("movieRate", {double(g), r});
        return 0;
    };
    // These queries are not logged and read the recorder at the time of the call, so a test can
    // change an answer between two updates.
    c.getGraphMoviePosition = [](int) { return PictureRecorder::Current()->moviePosition; };
    c.isGraphMoviePlaying = [](int) { return PictureRecorder::Current()->moviePlaying; };
    c.getGraphMovieFrameCount = [](int) { return PictureRecorder::Current()->movieFrames; };
    c.getGraphMovieFrameTime = [](int) { return PictureRecorder::Current()->movieFrameTime; };
}

class PictureTest : public presentation_test::PresentationTest {
  protected:
    // GoogleTest builds a new fixture for each test, so every log starts empty with the default
    // movie answers.
    PictureRecorder recorder;

    void SetUp() override {
        PresentationTest::SetUp();
        PictureRecorder::Current() = &recorder;
        InstallPictureRecorder();
        savedDisplayX_ = TheMapState.displayX;
        savedDisplayY_ = TheMapState.displayY;
        savedLoopX_ = TheMapState.loopX;
        savedLoopY_ = TheMapState.loopY;
        savedMouseX_ = TheInput.mouseX;
        savedMouseY_ = TheInput.mouseY;
        // Zeroed only after the old values are saved, so that a picture's position does not depend
        // on the map state an earlier test left.
        TheMapState.displayX = TheMapState.displayY = 0;
        TheMapState.loopX = TheMapState.loopY = 0;
        PictureImageCache.releaseCandidates.clear();
        PictureImageCache.releasingPicture.clear();
    }
    void TearDown() override {
        // This comes before Current is cleared, because the recording lambdas dereference that
        // pointer.
        ResetPictureLibrary();
        PictureRecorder::Current() = nullptr;
        TheMapState.displayX = savedDisplayX_;
        TheMapState.displayY = savedDisplayY_;
        TheMapState.loopX = savedLoopX_;
        TheMapState.loopY = savedLoopY_;
        TheInput.mouseX = savedMouseX_;
        TheInput.mouseY = savedMouseY_;
        PictureImageCache.releaseCandidates.clear();
        PictureImageCache.releasingPicture.clear();
        PresentationTest::TearDown();
    }

    // A shown image picture of w x h at (x, y), opaque, with `cells` cells of that size.
    static Game_Picture ImagePicture(double x, double y, int w, int h, int cells = 1) {
        Game_Picture p;
        p.id = 1;
        p.hidden = 0;
        p.fileName = "pic.png";
        p.graphHandle = 500;
        // With three cells the handles are 501, 502 and 503; with none the list stays empty, as
        // FigurePicture needs.
        for (int i = 0; i < cells; ++i) p.cellHandles.push_back(501 + i);
        // Current and starting values are set alike, here and for size and opacity, so the picture
        // begins at rest.
        p.x = p.xStart = x;
        p.y = p.yStart = y;
        p.width = p.widthStart = w;
        p.height = p.heightStart = h;
        p.imageWidth = w;
        p.imageHeight = h;
        p.opacity = p.opacityStart = 255;
        p.framesLeft = -1;
        p.framesTotal = 1;
        return p;
    }
    // A figure of w x h at (x, y).
    static Game_Picture FigurePicture(double x, double y, int w, int h, int kind, int param = -1) {
        Game_Picture p = ImagePicture(x, y, w, h, 0);
        p.graphHandle = 0;
        // The name stays the same for every figure; the kind and parameter passed in are what set
        // figures apart.
        p.fileName = "<SQUARE>";
        p.isFigure = 1;
        // For a figure the division fields carry its size in pixels, not a count of cells.
        p.divisionsX = w;
        p.divisionsY = h;
        p.figureKind = kind;
        p.figureParam = param;
        return p;
    }
    // A plain move of x and y only, kept everything else.
    static void MoveTo(Game_Picture& p, int x, int y, int frames, bool relative = false) {
        // Changes the picture in place, with the keep constants standing for every property the
        // move should leave alone.
        p.Move(x, y, KeepValue, KeepValue, kKeepBlendKind, frames, KeepValue, KeepValue, KeepValue,
               kKeepColourBit, 0, relative);
    }

  private:
    std::int32_t savedDisplayX_ = 0, savedDisplayY_ = 0;
    std::uint8_t savedLoopX_ = 0, savedLoopY_ = 0;
    std::int32_t savedMouseX_ = 0, savedMouseY_ = 0;
};

}  // namespace picture_calls_test
