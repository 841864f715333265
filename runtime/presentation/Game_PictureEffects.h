// Picture effects over a range of picture ids, and what they need of the picture list.
//
// The Effect command hands a range and an effect to ApplyPictureEffect, which walks the live
// picture list and gives every picture of the range the effect (Game_Picture::ApplyEffect),
// switches the mask screen's use on or off, or copies one picture into the range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Game_Picture;

// Effect kinds of ApplyPictureEffect beyond the per-picture ones.
enum class PictureEffectKind : std::int32_t {
    Flash = 0,
    Tint = 1,
    Shift = 2,
    Shake = 3,
    EffectZoom = 4,
    PulseMode0 = 5,
    PulseMode1 = 6,
    ZoomPulse = 7,
    // Pattern animations: the kind less 8 is the mode the per-frame update runs (0 once, 1 in a
    // loop, 2 forth and back).
    PatternOnce = 8,
    PatternLoop = 9,
    PatternBackAndForth = 10,
    Revolve = 11,
    ZoomEffect = 12,
    AngleEffect = 13,
    OpacityEffect = 14,
    CopyPicture = 15,
    MovePicture = 16,
    Blink = 17,
    MoviePlay = 18,
    MovieSeek = 19,
    MovieVolume = 20,
    FilterHsbRelative = 21,
    FilterHsbAbsolute = 22,
    FilterGauss = 23,
    FilterInvert = 24,
    ClearEffects = 25,
    FilterLevel = 26,
    RemoveFilters = 27,
    MaskOn = 1001,
    MaskOff = 1002
};

// The live picture list as the range walk sees it: pictures in ascending id order. The picture
// list fills these; while an entry is null the list reads as empty and copies do nothing.
struct PictureListAccess {
    std::size_t (*count)();
    Game_Picture* (*at)(std::size_t index);
    // The position of the first picture whose id is at least id (the count when none).
    std::size_t (*findIndex)(std::int32_t id);
    // Copies picture `source` into every id of from..to (erasing the source when asked).
    void (*copyRange)(std::int32_t from, std::int32_t to, std::int32_t source, bool eraseSource);
};
PictureListAccess& GetPictureListAccess();
void ResetPictureListAccess();

void ApplyPictureEffect(std::int32_t& from, std::int32_t& to, std::int32_t& kind, std::int32_t& p1,
                        std::int32_t& p2, std::int32_t& p3, std::int32_t& frames);

// An effect colour channel of -200..200 as stored (0..200, 100 neutral), and the three packed.
std::int32_t EffectColourChannel(std::int32_t p);
std::int32_t EffectColourWord(std::int32_t r, std::int32_t g, std::int32_t b);
// A frame count as effects keep it: 2 and more divided by the frame step, 0 and 1 unchanged.
std::int32_t EffectFrames(std::int32_t frames);
// current = target - (target - start) x counter / max(1, total), in 64 bits.
std::int32_t EffectCurrent(std::int32_t target, std::int32_t start, std::int32_t counter,
                           std::int32_t total);

// The hue of a relative hue filter: ((a % 360) + 180) % 360 - 180 with truncating remainders, so
// 270 becomes -90 while -270 stays.
std::int32_t RelativeFilterHue(std::int32_t a);

// The debug window's watch line of picture `id` (UTF-8, without the line end): the id, the
// operation name as given, and where the running script stands.
std::string PictureWatchLine(std::int32_t id, const std::string& operationName);
