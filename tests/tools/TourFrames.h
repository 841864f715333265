// The frames of the demo's screen-effects tour (the title's fourth choice, played by
// demo/TourReplay.json) that the end-to-end tests capture and compare with the reviewed ones in
// tests/tools/tour-frames/, with what each shows. Shared by the Linux scenario test and the
// Windows player's test, so that both look at the same moments.
#pragma once

#include <string>
#include <vector>

namespace tour_frames {

struct TourFrame {
    int frame;
    const char* shows;
};

inline const std::vector<TourFrame> kFrames = {
    {330, "the panorama from the map's settings behind the map, the fog drifting over it"},
    {390,
     "the mask screen: filled, a circle ANDed and stripes ORed in; the map layers, the hero and a "
     "picture drawn through it"},
    {450,
     "the five picture blend modes over the title picture: alpha, add, subtract, multiply, invert"},
    {510, "the image filters on five plain boards: hue, HSB, Gauss blur, invert, levels"},
    {580, "picture effects: shake, effect zoom, angle, flash, tint, and a colour given at show"},
    {640,
     "string (with ruby and icons), shape (box, ellipse outline, triangle, two gradients, line), "
     "divided and screenshot pictures"},
    {672, "a movie picture (Ogg Theora), zoomed, paused on its frame one second in"},
    {740, "the screen tone turned blue"},
    {790, "a screen flash fading"},
    {895, "the screen shaking sideways"},
    {916, "the default transition fading to the title"},
    {993, "a transition without an image: a cross-fade back to the map"},
    {1089, "a transition through the image, wiping to the title"},
    {1215, "a transition with the image in fade mode, back to the map"},
    {1330, "the screen frozen: the moving sign held"},
    {1366, "unfrozen: the held screen fading to the sign's new place"},
    {1432, "after a plain transfer to the map's other half"},
    {1486, "a transfer with the image transition, mid-wipe"},
    {1588, "a transfer with the map held, mid-transition"},
    {1716, "the map switched to the night tileset, the hero under the tree top"},
    {1756, "a chip flag changed: the tree top drawn below the hero"},
    {1796, "the whole screen's colour filter (hue turned)"},
    {1828, "the whole screen blurred"},
    {1868, "the map zoomed in smoothly, the hero flashing red and shaking"},
    {1940,
     "a message revealed slowly: colours, sizes, another font slot, ruby, icons, an inline image"},
    {2000, "the message shown whole after the faster and instant parts"},
    {2180,
     "a picture scaled with the game's texture filter (bilinear: smoothed on the devices, the "
     "software renderer takes the nearest texel) and one with the point filter"},
    {2290, "back on the title, its four choices"},
};

// The frames the whole replay runs.
inline constexpr int kFramesRun = 2300;

// "frame-00330.png" and so on, as the replay runner names its captures.
inline std::vector<std::string> FrameNames() {
    std::vector<std::string> names;
    for (const TourFrame& f : kFrames) {
        std::string digits = std::to_string(f.frame);
        names.push_back("frame-" + std::string(5 - digits.size(), '0') + digits + ".png");
    }
    return names;
}

// The runner's capture list: "330,..." .
inline std::string CaptureList() {
    std::string list;
    for (const TourFrame& f : kFrames) list += (list.empty() ? "" : ",") + std::to_string(f.frame);
    return list;
}

}  // namespace tour_frames
