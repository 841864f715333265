// One numbered picture: an image (whole, divided into cells, cut to a rectangle, or a movie), a
// screen capture, a window frame built from an image divided 3 x 3, a figure drawn by code, a
// string, or an image placed on four free corners. The picture list keeps one record per shown id
// and calls the operations below; the record only holds copies of graph handles (the images
// belong to the picture image cache or to the system state's captures).
//
// Every animated quantity is a pair: a target (where the current move ends) and a start (where it
// began), sharing one move counter (framesLeft of framesTotal). Positions are in the game's
// logical pixels, angles in tenths of a degree, zooms in percent, opacity 0..255.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/presentation/Game_Text.h"

// A numeric argument with this value leaves its property unchanged (blend kind 15 does the same).
inline constexpr std::int32_t KeepValue = -1000000;
// The blend kind that keeps the current one.
inline constexpr std::int32_t kKeepBlendKind = 15;
// Colour word bit: keep the current colour (every erase passes it).
inline constexpr std::int32_t kKeepColourBit = 0x1000000;
// The neutral colour word: 100, 100, 100 of 0..200 per channel.
inline constexpr std::int32_t kNeutralColourWord = 0x646464;
// The steps a picture that a range operation moves, erases or gives an effect counts toward the
// frame's budget.
inline constexpr std::size_t kPictureTouchSteps = 5;
// Bits of the blend word that Show and ShowString take besides the blend kind (bits 0-3).
inline constexpr std::int32_t kBlendWordMapLink = 0x100;
inline constexpr std::int32_t kBlendWordTiledFrame = 0x200;

// What a show names as its source (bits 4-7 of the picture command's operation word).
enum class PictureSourceKind : std::int32_t {
    ImageFile = 0,
    ImageFileByVariable = 1,
    String = 2,
    Figure = 3,
    FigureByVariable = 4
};

// The picture command's operation word (argument 1).
struct PictureOperationWord {
    std::int32_t word = 0;

    // 0 New (show), 1 Move, 2 Delete (erase), 3 Delay Reset.
    std::int32_t Operation() const { return word & 15; }
    PictureSourceKind SourceKind() const {
        return static_cast<PictureSourceKind>((word >> 4) & 15);
    }
    // 0..4; 15 keeps the current one.
    std::int32_t BlendKind() const { return (word >> 8) & 15; }
    std::int32_t Anchor() const { return (word >> 12) & 15; }
    bool Relative() const { return ((word >> 16) & 15) == 1; }
    std::int32_t ZoomMode() const { return (word >> 20) & 15; }
    bool IdRange() const { return (word & (1 << 24)) != 0; }
    bool MapLink() const { return (word & (1 << 25)) != 0; }
    bool Extended() const { return (word & (1 << 26)) != 0; }
    bool TiledFrame() const { return (word & (1 << 27)) != 0; }
};

// Where the position (x, y) lies on the picture: fractions (fx, fy) of its drawn size from the
// unrotated top-left corner.
enum class PictureAnchor : std::int16_t {
    TopLeft = 0,      // 0, 0
    Centre = 1,       // 1/2, 1/2
    BottomLeft = 2,   // 0, 1
    TopRight = 3,     // 1, 0
    BottomRight = 4,  // 1, 1
    TopCentre = 5,    // 1/2, 0
    BottomCentre = 6  // 1/2, 1
};

// What a figure picture draws; -1 (None) for an image or window picture.
enum class PictureFigureKind : std::int32_t {
    None = -1,
    Box = 0,
    Line = 1,
    Ellipse = 2,
    Triangle = 3,
    GradientX = 4,
    GradientY = 5
};

// The volume percentage that scales the sound of movie pictures (100 = as recorded).
extern std::int32_t MovieVolumeSetting;

// The name under which the picture image cache holds the image of a picture source: the file a
// "<CUT/X..>" cut-out cuts from, any other source as it is.
std::string PictureImageName(const std::string& source);

// Reads an image or movie file of the data folder as a picture's show reads it: a graph the caller
// owns, or -1 after a report that names the file (missing, or no image).
std::int32_t LoadPictureFileGraph(const std::string& name);
// Reports, in the words of a show, that a picture's file could not be read again: missing, or no
// image any more.
void ReportPictureFileNotReadAgain(const std::string& name);

// The kind word of a delayed operation: which operation runs when its wait is over.
enum class PictureDelayedKind : std::int32_t {
    Show = 0,
    ShowString = 1,
    Move = 2,
    Erase = 3,
    ShowFigure = 4,
    ShowOnCorners = 5,
    MoveCorners = 6
};

// One delayed operation is one entry of delayedOperations, [frames to wait, kind, arguments ...,
// relative flag], and the entry of the same index of delayedStrings, [source or text, watch line
// (only in test play while the debug window is open)].
using PictureDelayedOperation = std::vector<std::int32_t>;

class Game_Picture {
  public:
    // ---- The record, in its order ----
    std::int32_t graphHandle = 0;
    std::int32_t previousGraphHandle = 0;
    Game_Text text;
    std::vector<std::int32_t> cellHandles;
    // The name last registered as in use with the picture image cache.
    std::string previousFileName;
    std::string fileName;
    double x = 0.0, xStart = 0.0;
    double y = 0.0, yStart = 0.0;
    std::int32_t pattern = 1, patternStart = 1;
    std::int32_t opacity = 0, opacityStart = 0;
    // 0 alpha, 1 add, 2 subtract, 3 multiply, 4 invert.
    std::int32_t blendKind = 0, blendKindStart = 0;
    // -1 once a move has run out.
    std::int32_t framesLeft = 0;
    std::int32_t framesTotal = 0;
    std::int32_t angle = 0, angleStart = 0;
    // One cell's size (a string picture: its measured text).
    std::int32_t width = 0, widthStart = 0;
    std::int32_t height = 0, heightStart = 0;
    double zoomX = 100.0, zoomXStart = 100.0;
    double zoomY = 100.0, zoomYStart = 100.0;
    // Colour offsets per channel, trunc((c - 100) * 2.55) of a channel value c of 0..200.
    std::int32_t colourR = 0, colourG = 0, colourB = 0;
    std::int32_t colourRStart = 0, colourGStart = 0, colourBStart = 0;
    // Pixels added by the wrap of a looping map (written by Draw).
    std::int32_t mapWrapX = 0, mapWrapY = 0;
    // Free-transform corners 1..4 (targets and starts).
    std::array<double, 4> cornerX{};
    std::array<double, 4> cornerXStart{};
    std::array<double, 4> cornerY{};
    std::array<double, 4> cornerYStart{};
    std::uint8_t freeTransform = 0;
    std::vector<std::vector<std::string>> delayedStrings;
    std::vector<PictureDelayedOperation> delayedOperations;
    std::uint8_t isString = 0;
    // A figure or window picture.
    std::uint8_t isFigure = 0;
    std::uint8_t mapLinked = 0;
    std::uint8_t tileFrame = 0;
    // PictureAnchor values.
    std::int16_t anchor = 0, anchorStart = 0;
    std::int32_t id = -1;
    // Cells across and down; a figure or window picture's width and height.
    std::int32_t divisionsX = 1, divisionsY = 1;
    std::uint8_t erasing = 0;
    std::uint8_t removed = 0;
    std::uint8_t hidden = 1;
    double drawnLeft = -100.0, drawnRight = -100.0, drawnTop = -100.0, drawnBottom = -100.0;
    // The four corners (x, y each) of the last free-transform draw.
    std::array<double, 8> drawnCorners{};

    // The effect state, 64 words (counters count down by one per frame).
    std::int32_t flashColour = 0, flashTotal = 0, flashLeft = 0;
    std::int32_t blinkColour = 0, blinkPeriod = 0, blinkCounter = 0;
    std::int32_t tintColour = kNeutralColourWord, tintColourStart = kNeutralColourWord;
    std::int32_t tintTotal = 0, tintLeft = 0;
    std::int32_t shiftX = 0, shiftXStart = 0, shiftY = 0, shiftYStart = 0;
    std::int32_t shiftTotal = 0, shiftCounter = 0;
    std::int32_t shakeAmplitudeX = 0, shakeAmplitudeY = 0, shakeCount = 0, shakePeriod = 0;
    std::int32_t shakeCounter = 0;
    std::int32_t effectZoomCentreX = 0, effectZoomCentreXStart = 0;
    std::int32_t effectZoomCentreY = 0, effectZoomCentreYStart = 0;
    std::int32_t effectZoomScale = 100, effectZoomScaleStart = 100;
    std::int32_t effectZoomTotal = 0, effectZoomCounter = 0;
    std::int32_t pulseColour = 0, pulsePeriod = 0, pulseCounter = 0, pulseMode = 0;
    std::int32_t zoomPulseAmplitudeX = 0, zoomPulseAmplitudeY = 0, zoomPulseCounter = 0;
    std::int32_t zoomPulseHalfPeriod = 0, zoomPulseRest = 0;
    std::int32_t animFirst = 0, animLast = 0, animCountdown = 0, animInterval = 0, animMode = 0;
    std::int32_t animPattern = 0;
    std::int32_t revolveX = 0, revolveXStart = 0, revolveY = 0, revolveYStart = 0;
    std::int32_t revolveTotal = 0, revolveCounter = 0;
    std::int32_t zoomEffectX = 100, zoomEffectXStart = 100, zoomEffectY = 100;
    std::int32_t zoomEffectYStart = 100, zoomEffectTotal = 0, zoomEffectCounter = 0;
    std::int32_t angleEffect = 0, angleEffectStart = 0, angleEffectTotal = 0;
    std::int32_t angleEffectCounter = 0;
    std::int32_t opacityEffect = 0, opacityEffectStart = 0, opacityEffectTotal = 0;
    std::int32_t opacityEffectCounter = 0;

    // Map id, map event id, common event id, line of the last show and of the last move.
    std::array<std::int32_t, 4> shownAt{-1, -1, -1, -1};
    std::array<std::int32_t, 4> movedAt{-1, -1, -1, -1};
    // PictureFigureKind values.
    std::int32_t figureKind = -1;
    // Triangle direction 1 down, 2 left, 3 right, 4 up; or the six-digit gradient code.
    std::int32_t figureParam = -1;
    // 1 filled (a line's thickness); 0 outline.
    std::int32_t figureFill = 1;
    std::int32_t pointFilter = 0;
    std::int32_t moviePosition = -1;
    std::int32_t moviePlaying = -1;
    std::int32_t movieLoop = 0;
    std::int32_t movieVolume = 100;
    std::int32_t movieRate = 100;
    // Set by reading a save: the next update restores the movie's position, rate, volume, state.
    std::int32_t movieRestorePending = 0;
    std::uint8_t zoomEffectOn = 0, angleOpacityEffectOn = 0, revolveEffectOn = 0;
    // Filter entries of five words each (filter kind and four values), in the order applied.
    std::vector<std::vector<std::int32_t>> filters;
    // The picture's own copy that filters draw into, and its graphHandle from before the copy.
    std::int32_t filterCopyGraph = -1, ownGraphHandle = -1;
    std::vector<std::int32_t> ownCellHandles;
    std::int32_t maskUse = 0;
    // 2 for a "<SCREENSHOT>" picture, -1 after every other show, 0 in a new record.
    std::int32_t captureSource = 0;
    std::int32_t cutOut = 0;
    std::int32_t cutX = 0, cutWidth = 0, cutY = 0, cutHeight = 0;
    std::int32_t imageWidth = 0, imageHeight = 0;
    std::int32_t isMovie = 0;
    std::int32_t drawnOpacity = -1;

    // ---- Record and save form ----
    Game_Picture();
    // Member-wise: strings, lists and the text are copied; graph handles are copied as numbers, so
    // the copy shares the image, cells and filter copy until it makes its own.
    Game_Picture(const Game_Picture& other);
    Game_Picture& operator=(const Game_Picture& other);
    ~Game_Picture();
    // The values of a new record (the corner starts are left as they are).
    void Reset();
    // Appends the picture at TheSaveStream's position (a measuring pass only advances it).
    void WriteSave() const;
    // Reads one picture from TheSaveStream; false (with the overrun flag) when the data ends early
    // or the string length is negative. With reloadGraphics the image is made again.
    bool ReadSave(bool reloadGraphics);

    // ---- Showing ----
    // The image from the picture image cache, loaded and added when missing; false when it cannot
    // be loaded (reported unless the name is empty or "<<ERROR>>").
    bool LoadImage(const std::string& name, std::int32_t divisionsX, std::int32_t divisionsY);
    // A graph of the picture's own, without the cache; false leaves the picture's image as it was.
    bool LoadImageUncached(std::int32_t divisionsX, std::int32_t divisionsY,
                           const std::string& name);
    // A cut-out shows no more than its rectangle of the cell it loaded: after a load of its
    // image anew its size is held to the rectangle again.
    void HoldCutOutSize();
    // Source kinds 0, 1 (kind 0) and 3, 4 (kind 4). For figures and windows the divisions are
    // the width and height. blendWord: the blend kind | kBlendWordMapLink | kBlendWordTiledFrame.
    void Show(std::int32_t divisionsX, std::int32_t divisionsY, std::int32_t x, std::int32_t y,
              std::int32_t pattern, std::int32_t opacity, std::int32_t blendWord,
              std::int32_t frames, std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle,
              std::int32_t anchor, std::int32_t colourWord, std::int32_t delay, bool relative,
              std::int32_t kind, const std::string& source);
    // The image placed on four free corners (kind is always 5).
    void ShowOnCorners(std::int32_t divisionsX, std::int32_t divisionsY, std::int32_t x1,
                       std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                       std::int32_t y3, std::int32_t x4, std::int32_t y4, std::int32_t pattern,
                       std::int32_t opacity, std::int32_t blendWord, std::int32_t frames,
                       std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle,
                       std::int32_t anchor, std::int32_t colourWord, std::int32_t delay,
                       bool relative, std::int32_t kind, const std::string& source);
    // The image of a show's source loaded into this picture (a file, a cut-out or a capture), and
    // a movie started from its beginning. False, with the picture removed, when it cannot be.
    bool LoadShowSource(const std::string& source, std::int32_t across, std::int32_t down);
    // The colour targets of a colour word (red, green and blue 0..200 as offsets), unless its keep
    // bit is set. Whether the word gave them.
    bool TakeColourWord(std::int32_t colourWord);
    // Reports that the pattern lies beyond the image's cells.
    void ReportPatternTooLarge() const;
    // Every interpolated value's start (position, zoom, angle, colour, pattern, opacity, blend)
    // set to its target: nothing is left to interpolate.
    void SnapStartsToTargets();
    // A picture newly shown fades in where it stands: every start but the angle's and the size's
    // is its target (the colour's only when the command gave one), the opacity starts at 0.
    void StartFadeIn(bool colourGiven);
    // An expanded text shown as a picture. `measured`, when given, is a picture the same command
    // has just shown the same text on: its layout is taken instead of measuring the text again.
    void ShowString(std::int32_t x, std::int32_t y, std::int32_t pattern, std::int32_t opacity,
                    std::int32_t blendWord, std::int32_t frames, std::int32_t zoomX,
                    std::int32_t zoomY, std::int32_t angle, std::int32_t anchor,
                    std::int32_t colourWord, std::int32_t delay, bool relative,
                    const SharedText& text, const Game_Picture* measured = nullptr);

    // ---- Moving, erasing and the per-frame update ----
    void Move(std::int32_t x, std::int32_t y, std::int32_t pattern, std::int32_t opacity,
              std::int32_t blendKind, std::int32_t frames, std::int32_t zoomX, std::int32_t zoomY,
              std::int32_t angle, std::int32_t colourWord, std::int32_t delay, bool relative);
    void MoveCorners(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                     std::int32_t x3, std::int32_t y3, std::int32_t x4, std::int32_t y4,
                     std::int32_t pattern, std::int32_t opacity, std::int32_t blendKind,
                     std::int32_t frames, std::int32_t zoomX, std::int32_t zoomY,
                     std::int32_t angle, std::int32_t colourWord, std::int32_t delay,
                     bool relative);
    void Erase(std::int32_t frames, std::int32_t delay, std::int32_t colourWord);
    // The end of an erase (also of a picture that a save cannot bring back).
    void FinishErase();
    // framesLeft -= the frame step; below 0 becomes -1.
    void AdvanceMove();
    void Update();

    // ---- Properties ----
    std::int32_t GetProperty(std::int32_t n);

    // ---- Drawing ----
    void Draw(bool draw);
    // The opacity the picture shows this frame (its fade when it is being erased); 0 when it is
    // removed, hidden or faded out. drawnOpacity keeps the last value a draw used.
    std::int32_t CurrentOpacity();

    // ---- Effects and filters ----
    void ApplyEffect(std::int32_t kind, std::int32_t p1, std::int32_t p2, std::int32_t p3,
                     std::int32_t frames);
    // One filters entry of five words.
    void ApplyFilter(const std::vector<std::int32_t>& entry);
    void MakeFilterCopy();
    void DropFilterCopy();
    // After a restored graphics device, which kept the filtered copy's graph but not what was
    // drawn into it: draws the picture's own image into it and runs its filters again.
    void RefillFilterCopy();
    // The debug window's watch line of an operation (0 New, 1 Move, 2 Delete); empty unless the
    // picture is watched.
    std::string WatchLogText(std::int32_t operationKind);

    // Appends a delayed operation, [delay, kind, words..., relative], with its source (an empty
    // string for moves and erases) and, in test play while the debug window is open, the watch
    // line of watchKind (0 shows, 1 moves, 2 erase).
    void QueueDelayed(std::int32_t delay, PictureDelayedKind kind,
                      const std::vector<std::int32_t>& words, bool relative,
                      const std::string& source, std::int32_t watchKind);

    // Links the picture to the map or unlinks it as a show's blend word says, and moves the
    // show's `count` positions by the map's display position: onto the map when it links (unless
    // a relative position is linked already), back off it when a relative position unlinks.
    void FollowMapLink(std::int32_t blendWord, bool relative, double* xs, double* ys,
                       std::size_t count);
};
