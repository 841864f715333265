// The picture record, its save form, the image loader and the three show operations.
#include "runtime/presentation/Game_Picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "Main/DxFile.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsMovie.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/LibraryFile.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/SaveStream.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/ImageLoadWork.h"
#include "runtime/presentation/MapView.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/presentation/PictureLibrary.h"
#include "runtime/presentation/ReportText.h"
#include "runtime/presentation/TextCodes.h"

// Turns show commands into picture state that glides from start fields to target fields, and
// carries that state through saves. A show with a delay only queues its words. Otherwise it clears
// the marks of the last show, loads its source through the shared PictureImageCache, works out the
// point the running move has reached as the new starts, and only then overwrites the targets and
// restarts framesLeft and framesTotal. That order matters, because the reached point is computed
// from the old targets and counters. WriteSave and ReadSave walk the same fields in the same
// order, gated by the stream's format number.
std::int32_t MovieVolumeSetting = 100;

namespace {

// The text a failed string read gives; a show of it is quietly dropped.
constexpr std::string_view kErrorText = "<<ERROR>>";
// The prefix ends with the X so that its length is also the position of the first number, which
// ParseCutOut relies on.
constexpr std::string_view kCutOutPrefix = "<CUT/X";
// The shortest cut-out source the parser accepts ("<CUT/X0-1/Y0-1>" less its name).
constexpr std::size_t kCutOutMinLength = 14;
// Divisions of one image at or above which a picture is refused.
constexpr std::int64_t kMaxCells = 10000;
// Graph handles the library can hold before pictures stop drawing properly.
constexpr std::int64_t kMaxGraphHandles = 32000;
// The longest string one picture can save (its length field is an int16 counting the zero).
constexpr std::size_t kMaxSavedStringBytes = 32766;

using report_text::Format;
using report_text::Message;

void Report(std::string first, std::string second, std::string third) {
    ReportRuntimeError(true, std::move(first), std::move(second), std::move(third));
}

const char16_t kLoadErrorTitle[] = u"【ピクチャ表示】ファイル読み込みエラー";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Only the bytes a to z change. The bytes of multi-byte UTF-8 characters lie outside that range,
// so Japanese file names pass through whole.
std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Compares the last four bytes without regard to case, so "op.Mp4" counts as a movie.
// LoadPictureFileGraph uses the answer to decide whether test play reads the file into memory or
// opens it by its path.
bool IsMovieExtension(std::string_view name) {
    const std::string upper = ToUpperAscii(name);
    for (const char* ext : {".MP4", ".OGV", ".MPG", ".AVI"}) {
        if (upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ext) == 0) return true;
    }
    return false;
}

// Whether a file's first bytes are those of a movie container: ASF (WMV), RIFF AVI, the ISO base
// media file (MP4, MOV, M4V), Matroska and WebM, Ogg, an MPEG program or transport stream, FLV.
bool LooksLikeMovie(const std::vector<std::uint8_t>& bytes) {
    // The length test comes first, so a file shorter than the mark simply does not match and
    // nothing is read past its end.
    auto at = [&](std::size_t offset, std::initializer_list<std::uint8_t> expected) {
        if (bytes.size() < offset + expected.size()) return false;
        return std::equal(expected.begin(), expected.end(), bytes.begin() + offset);
    };
    // RIFF alone also heads other kinds of file, such as WAV, so the form name at offset 8 is
    // tested as well. The single byte 0x47 would match too many files by itself and must appear
    // again 188 bytes on, one transport stream packet later.
    return at(0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}) ||
           (at(0, {'R', 'I', 'F', 'F'}) && at(8, {'A', 'V', 'I', ' '})) ||
           at(4, {'f', 't', 'y', 'p'}) || at(0, {0x1A, 0x45, 0xDF, 0xA3}) ||
           at(0, {'O', 'g', 'g', 'S'}) || at(0, {0x00, 0x00, 0x01, 0xBA}) ||
           (at(0, {0x47}) && at(188, {0x47})) || at(0, {'F', 'L', 'V', 0x01});
}

// A double saved in an int32 word: truncated toward zero, held to the word's range.
std::int32_t SavedInt(double value) {
    // NaN has to be caught first: it fails both range tests below, and casting it to an integer is
    // undefined. The range tests do the same service for values too large for the word, so the
    // cast at the end only sees numbers that fit.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// The same conversion under the name the move arithmetic uses. It cuts toward zero on both sides,
// so 2.9 gives 2 and -2.9 gives -2.
std::int32_t TruncToInt(double value) {
    return SavedInt(value);
}

// Current value of an integer pair in integer arithmetic: (start - target) * n / N + target.
std::int32_t IntCurrent(std::int32_t start, std::int32_t target, std::int32_t n, std::int32_t N) {
    // Here n is the frames left and N the frames in total, so n = N gives the start and n = 0 the
    // target. From 0 to 100 with 3 of 10 frames left: (0 - 100) * 3 / 10 + 100 = 70. The product
    // is taken in 64 bits because the difference of two int32 values times n does not fit in 32. N
    // must be at least 1, which the callers ensure with std::max.
    const std::int64_t value =
        static_cast<std::int64_t>(start - static_cast<std::int64_t>(target)) * n / N + target;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The opacity a picture is seen with in the middle of its move: the pair's current value, or the
// share of its opacity still left while an erase fades it out.
std::int32_t OpacityReached(bool erasing, std::int32_t start, std::int32_t target, std::int32_t n,
                            std::int32_t N) {
    // While erasing, the target field still holds the full opacity and the frames left scale it
    // down: 200 with 5 of 20 frames left is seen as 50. The start value plays no part here.
    if (erasing) return TruncToInt(static_cast<double>(target) * n / N);
    return IntCurrent(start, target, n, N);
}

// Colour offset of a 0..200 channel value.
std::int32_t ColourOffset(std::int32_t channel) {
    // A channel of 100 is neutral and gives 0; 150 gives 127 and 50 gives -127, since the half is
    // cut toward zero.
    return TruncToInt((channel - 100) * 2.55);
}

// Offset of the anchor point in a w x h cell (halves in integer division).
void AnchorOffset(std::int32_t anchor, std::int32_t w, std::int32_t h, std::int32_t& ox,
                  std::int32_t& oy) {
    // The result is the anchor's distance from the cell's top-left corner: 1 is the centre, 2
    // bottom left, 3 top right, 4 bottom right, 5 the middle of the top edge and 6 the middle of
    // the bottom edge. For a 101 x 50 cell, anchor 1 gives 50 and 25. Any other number, 0
    // included, means the top-left corner, so both outputs are set whatever a command or a save
    // holds.
    switch (anchor) {
        case 1:
            ox = w / 2;
            oy = h / 2;
            break;
        case 2:
            ox = 0;
            oy = h;
            break;
        case 3:
            ox = w;
            oy = 0;
            break;
        case 4:
            ox = w;
            oy = h;
            break;
        case 5:
            ox = w / 2;
            oy = 0;
            break;
        case 6:
            ox = w / 2;
            oy = h;
            break;
        default:
            ox = 0;
            oy = 0;
            break;
    }
}

// The parts of a "<CUT/Xa-b/Yc-d>rest" source. A missing separator reads as an empty number and,
// without the closing '>', as an empty rest (which no file has).
struct CutOut {
    // The numbers are edges, not sizes: a and b are the left and right edge, c and d the top and
    // bottom. LoadShowSource subtracts them to get the width and height.
    std::int32_t a = 0, b = 0, c = 0, d = 0;
    std::string rest;
};

// Walks the source from left to right, each search starting after the last separator found.
// "<CUT/X10-50/Y20-80>a.png" gives a = 10, b = 50, c = 20, d = 80 and the rest "a.png". Each early
// return keeps the numbers read so far and leaves rest empty, which makes the later load fail
// instead of guessing a file.
CutOut ParseCutOut(std::string_view source) {
    CutOut cut;
    std::size_t pos = kCutOutPrefix.size();
    auto numberAt = [&](std::size_t at) {
        return at < source.size() ? ReadLeadingInt32(source.substr(at)) : 0;
    };
    cut.a = numberAt(pos);
    std::size_t dash = source.find('-', pos);
    if (dash == std::string_view::npos) return cut;
    cut.b = numberAt(dash + 1);
    std::size_t y = source.find("/Y", dash + 1);
    if (y == std::string_view::npos) return cut;
    cut.c = numberAt(y + 2);
    dash = source.find('-', y + 2);
    if (dash == std::string_view::npos) return cut;
    cut.d = numberAt(dash + 1);
    const std::size_t close = source.find('>', dash + 1);
    if (close == std::string_view::npos) return cut;
    cut.rest = std::string(source.substr(close + 1));
    return cut;
}

// Only the prefix and the length are tested, not the form of the numbers, so a source that passes
// can still parse to an empty rest.
bool IsCutOut(std::string_view source) {
    return StartsWith(source, kCutOutPrefix) && source.size() >= kCutOutMinLength;
}

// The map's display position in pixels (it is kept in quarter pixels).
std::int32_t MapLinkOffsetX() {
    // The division drops the quarter fraction: a display position of 130 is 32 whole pixels.
    return CurrentMapView().displayX / 4;
}
std::int32_t MapLinkOffsetY() {
    return CurrentMapView().displayY / 4;
}

// A graph that plays a movie (still images have no frame time).
bool GraphIsMovie(std::int32_t graph) {
    return ZiDaz::GetGraphMovieFrameTime(graph) > 0;
}

// A cubic curve on a scale that ends at 10000: 100 percent gives 10000, 50 percent gives 10000 -
// 125000 / 100 = 8750, and 0 percent gives 0. The volume therefore falls slowly at first and
// steeply near the bottom.
std::int32_t MovieVolumeFor(std::int32_t percent) {
    const double rest = 100.0 - percent;
    return 10000 - static_cast<std::int32_t>(rest * rest * rest) / 100;
}

// The cells of a whole graph, row by row.
std::vector<std::int32_t> DeriveCells(std::int32_t whole, std::int32_t across, std::int32_t down,
                                      std::int32_t cellWidth, std::int32_t cellHeight) {
    // The index of a cell is row * across + column, so with 3 cells across, row 1 and column 2 is
    // index 5. Patterns count from 1 in that same order. Callers limit the divisions first, which
    // keeps the number of handles made here below kMaxCells.
    std::vector<std::int32_t> cells;
    cells.reserve(static_cast<std::size_t>(across) * static_cast<std::size_t>(down));
    for (std::int32_t row = 0; row < down; ++row) {
        for (std::int32_t column = 0; column < across; ++column) {
            cells.push_back(ZiDaz::DeriveGraphFromRect(column * cellWidth, row * cellHeight,
                                                       cellWidth, cellHeight, whole));
        }
    }
    return cells;
}

void ReportPictureFileMissing(const std::string& path) {
    Report(Message(kLoadErrorTitle), Format(Message(u"%s が見つかりません"), path.c_str()),
           GetScriptLocationText());
}

void ReportPictureFileUndecodable(const std::string& path) {
    Report(Message(kLoadErrorTitle),
           Format(Message(u"%s を読み込みましたが画像データにできませんでした。メモリ不足の"
                          u"疑いがあります。"),
                  path.c_str()),
           GetScriptLocationText());
}

}  // namespace

// Opens, decodes and closes an image file of the data folder: its graph, or -1 after the report.
std::int32_t LoadPictureFileGraph(const std::string& name) {
    const std::string path = DataPath + name;
    // An empty name fails without a report, because a picture with no file is not an error of the
    // game's data.
    if (name.empty()) return -1;
    if (StartsWith(name, "<")) {
        // A name in angle brackets names no file; it fails like one that cannot be opened.
        if (name != kErrorText) ReportPictureFileMissing(path);
        return -1;
    }
    const auto reportUndecodable = [&] { ReportPictureFileUndecodable(path); };
    // An image that did not decode is not read and decoded again (see ImageLoadWork.h).
    if (ImageFailedBefore(name)) {
        reportUndecodable();
        return -1;
    }
    // Names come from the game's data, its scripts and its saves: none leads out of the folder.
    if (gamefolder::RefuseOutsideDataName(DataPath, name)) return -1;
    // The handle serves only to find out whether the file exists, so that a missing file and one
    // that does not decode get different reports. The bytes are read below by path, not through
    // this handle, and it is closed once the decoding is over.
    const int file = ZiDaz::OpenReadFileHandle(path.c_str(), 0);
    if (file <= 0) {
        if (name != kErrorText) ReportPictureFileMissing(path);
        return -1;
    }
    std::int32_t graph = -1;
    bool movieAsImage = false;
    {
        // The file is read whole and decoded: its bytes and pixels count toward the budget.
        ImageLoadCharge charge;
        if (TestPlay && !IsMovieExtension(name)) {
            // Test play reads the file afresh each time, so an image edited meanwhile shows at
            // once.
            std::vector<std::uint8_t> bytes;
            // A failed read or an empty file leaves graph at -1 and ends in the report for files
            // that do not decode, since the file itself was there.
            if (ReadLibraryFile(path, bytes) && !bytes.empty()) {
                charge.Read(bytes.size());
                graph = ZiDaz::CreateGraphFromImageInMemory(
                    bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1, 0);
                // The first bytes are looked at only after the decoder has refused the file, so an
                // image that decodes is never taken for a movie.
                movieAsImage = graph == -1 && LooksLikeMovie(bytes);
            }
        } else {
            // The size call may give a negative number when it fails. Cast to unsigned that would
            // be an enormous charge on the budget, so it is held at 0 first.
            charge.Read(static_cast<std::uint64_t>(
                std::max<std::int64_t>(0, ZiDaz::GetFileSizeByPath(path.c_str()))));
            graph = ZiDaz::LoadGraphFromImageFile(path.c_str(), 0);
        }
    }
    ZiDaz::CloseFileHandle(file);
    if (movieAsImage) {
        // Test play opens only these four names as movies; the maker is told so, not that memory
        // ran short.
        Report(Message(kLoadErrorTitle),
               Format(Message(u"%s は動画ファイルです。テストプレイで動画として読み込めるのは"
                              u"拡張子が .mp4 .ogv .mpg .avi のファイルだけです。"),
                      path.c_str()),
               GetScriptLocationText());
    } else if (graph == -1) {
        // Only this case is remembered as failed, and later loads of the name then stop early with
        // the same report. A movie under another extension is not noted, so it is opened and
        // tested again at the next load.
        NoteImageFailed(name);
        reportUndecodable();
    }
    return graph;
}

namespace {

// The division used for the cells: the asked one, or 1 x 1 (reported) when it exceeds the image.
bool DivisionFits(std::int32_t across, std::int32_t down, std::int32_t width, std::int32_t height) {
    // Passing means every cell is at least one pixel wide and high, because width / across cannot
    // come to 0. A width of 100 divided by 3 passes with cells of 33 pixels, and the last column
    // of pixels belongs to no cell.
    if (across <= width && down <= height) return true;
    Report(Format(Message(u"分割数が画像サイズより大きすぎます！ 横%d分割 縦%d分割  サイズX=%d "
                          u"Y=%d"),
                  across, down, width, height),
           GetScriptLocationText(), "");
    return false;
}

// Divisions a load can take: below 1 counts as 1; 10000 cells or more are refused (reported).
bool ClampDivisions(std::int32_t id, std::int32_t& across, std::int32_t& down) {
    // Works on the caller's own variables, so what the caller uses afterwards, such as the cache
    // key, is the corrected division. The product is taken in 64 bits, since 70000 x 70000 would
    // wrap in 32 and could slip under the limit. 99 x 101 = 9999 cells pass, 100 x 100 are
    // refused.
    across = std::max(1, across);
    down = std::max(1, down);
    if (static_cast<std::int64_t>(across) * down < kMaxCells) return true;
    Report(Format(Message(u"【エラー】ﾋﾟｸﾁｬ %d の分割数が10000個以上です！ > 横%d 縦%d"), id,
                  across, down),
           Message(u"このピクチャは表示されません。分割数は1万個以内にしてください！"),
           GetScriptLocationText());
    return false;
}

// A string cut to what its int16 length field can count, after a whole UTF-8 character and, in
// a string picture's text, after a whole code run: loaded back, the text is its own beginning, with
// no piece of a run whose length byte would stand as a character or whose colour lacks digits.
std::string_view SavableString(std::string_view text, bool coded) {
    // The result is a view into the given text, not a copy, so the text must outlive it. Strings
    // that fit are returned as they are, without walking them.
    if (text.size() <= kMaxSavedStringBytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t unit = 1;
        if (coded && text[end] == kTextCodeRunByte) {
            unit = TextCodeRunLength(text, end);
        } else if (static_cast<unsigned char>(text[end]) >= 0xC0) {
            // Counts the continuation bytes that are really there instead of trusting the lead
            // byte, so a broken character cannot carry the walk past the end. A stray continuation
            // byte is stepped over as a unit of one.
            while (end + unit < text.size() &&
                   (static_cast<unsigned char>(text[end + unit]) & 0xC0) == 0x80) {
                ++unit;
            }
        }
        // A unit is taken whole or not at all. With end at 32765, a three-byte character would
        // reach 32768, above 32766, so the text is cut before it.
        if (end + unit > kMaxSavedStringBytes) break;
        end += unit;
    }
    return text.substr(0, end);
}

}  // namespace

// Loads nothing. It opens the file only to choose between the report for a missing file and the
// one for a file that would not decode, then closes it again.
void ReportPictureFileNotReadAgain(const std::string& name) {
    const std::string path = DataPath + name;
    const int file = ZiDaz::OpenReadFileHandle(path.c_str(), 0);
    if (file <= 0) {
        ReportPictureFileMissing(path);
        return;
    }
    ZiDaz::CloseFileHandle(file);
    ReportPictureFileUndecodable(path);
}

std::string PictureImageName(const std::string& source) {
    // One cut-out can hold another, so the prefixes are peeled off until a plain name is left.
    // Each pass yields a shorter string, so the loop ends; a malformed cut-out yields the empty
    // name.
    std::string name = source;
    while (IsCutOut(name)) name = ParseCutOut(name).rest;
    return name;
}

// ---------------------------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------------------------

bool Game_Picture::TakeColourWord(std::int32_t colourWord) {
    // With the keep bit set, the three offsets stay as they are and false is returned. The shows
    // hand that answer to StartFadeIn, so it learns whether the command brought a colour of its
    // own.
    if ((colourWord & kKeepColourBit) != 0) return false;
    // The word packs three channels as red * 65536 + green * 256 + blue. 6592050 splits into 100,
    // 150 and 50, which become the offsets 0, 127 and -127.
    colourR = ColourOffset(colourWord / 65536);
    colourG = ColourOffset((colourWord % 65536) / 256);
    colourB = ColourOffset(colourWord % 256);
    return true;
}

void Game_Picture::ReportPatternTooLarge() const {
    Report(Format(Message(u"ｴﾗｰ【ピクチャ】パターン番号が大きすぎます！ >ID%d パターン%d(Max%d)"),
                  id, pattern, static_cast<int>(cellHandles.size())),
           Message(u"※ディレイが設定されていた場合は、↓の位置とは異なります"),
           GetScriptLocationText());
}

Game_Picture::Game_Picture() {
    Reset();
    id = -1;
}

Game_Picture::Game_Picture(const Game_Picture& other) = default;
Game_Picture& Game_Picture::operator=(const Game_Picture& other) = default;
Game_Picture::~Game_Picture() = default;

// Puts starts and targets to the same neutral values, so no move is running afterwards. Graph
// handles are only forgotten here, not released. The file names, the cell handles, the text and
// the filter list are not touched, so code that reuses a record must deal with those itself.
void Game_Picture::Reset() {
    // A handle of 0 means that nothing was shown before. Show and ShowOnCorners test
    // previousGraphHandle for it to choose between fading in a new picture and moving the old one.
    graphHandle = previousGraphHandle = 0;
    id = -1;
    isString = isFigure = erasing = removed = 0;
    x = xStart = y = yStart = 0.0;
    pattern = patternStart = 1;
    opacity = opacityStart = blendKind = blendKindStart = 0;
    zoomX = zoomXStart = zoomY = zoomYStart = 100.0;
    angle = angleStart = width = widthStart = height = heightStart = 0;
    divisionsX = divisionsY = 1;
    framesLeft = framesTotal = 0;
    hidden = 1;
    anchor = anchorStart = 0;
    colourR = colourG = colourB = colourRStart = colourGStart = colourBStart = 0;
    mapWrapX = mapWrapY = 0;
    cornerX.fill(0.0);
    cornerY.fill(0.0);
    freeTransform = mapLinked = tileFrame = 0;
    delayedOperations.clear();
    delayedStrings.clear();
    drawnLeft = drawnRight = drawnTop = drawnBottom = -100.0;

    flashColour = flashTotal = flashLeft = 0;
    blinkColour = blinkPeriod = blinkCounter = 0;
    tintColour = tintColourStart = kNeutralColourWord;
    tintTotal = tintLeft = 0;
    shiftX = shiftXStart = shiftY = shiftYStart = shiftTotal = shiftCounter = 0;
    shakeAmplitudeX = shakeAmplitudeY = shakeCount = shakePeriod = shakeCounter = 0;
    effectZoomCentreX = effectZoomCentreXStart = effectZoomCentreY = effectZoomCentreYStart = 0;
    effectZoomScale = effectZoomScaleStart = 100;
    effectZoomTotal = effectZoomCounter = 0;
    pulseColour = pulsePeriod = pulseCounter = pulseMode = 0;
    zoomPulseAmplitudeX = zoomPulseAmplitudeY = zoomPulseCounter = 0;
    zoomPulseHalfPeriod = zoomPulseRest = 0;
    animFirst = animLast = animCountdown = animInterval = animMode = animPattern = 0;
    revolveX = revolveXStart = revolveY = revolveYStart = revolveTotal = revolveCounter = 0;
    zoomEffectX = zoomEffectXStart = zoomEffectY = zoomEffectYStart = 100;
    zoomEffectTotal = zoomEffectCounter = 0;
    angleEffect = angleEffectStart = angleEffectTotal = angleEffectCounter = 0;
    opacityEffect = opacityEffectStart = opacityEffectTotal = opacityEffectCounter = 0;

    shownAt.fill(-1);
    movedAt.fill(-1);
    figureKind = figureParam = -1;
    figureFill = 1;
    pointFilter = 0;
    moviePosition = moviePlaying = -1;
    movieLoop = movieRestorePending = 0;
    zoomEffectOn = angleOpacityEffectOn = revolveEffectOn = 0;
    maskUse = 0;
    filterCopyGraph = ownGraphHandle = -1;
    captureSource = 0;
    cutOut = cutX = cutWidth = cutY = cutHeight = 0;
    imageWidth = imageHeight = 0;
    isMovie = 0;
    drawnOpacity = -1;
}

// The order of the writes is the file format. A field added, dropped or moved here needs the same
// change at the same place in ReadSave, under a format gate, or every word after it is read into
// the wrong field.
void Game_Picture::WriteSave() const {
    SaveStream& s = TheSaveStream;
    s.WriteInt32(id);
    s.WriteByte(erasing);
    s.WriteByte(removed);
    s.WriteInt16(anchor);
    s.WriteByte(isString);
    s.WriteByte(isFigure);
    const std::string_view saved =
        SavableString(isString ? text.sourceText.str() : fileName, isString != 0);
    if (isString) {
        // Only the text of a string picture may hold code runs, so only it takes the coded form.
        // ReadSave makes the same choice from isString, which is why that flag is written before
        // the string.
        s.WriteCodedShortString(std::string(saved));
    } else {
        s.WriteShortString(std::string(saved));
    }
    auto words = [&s](std::initializer_list<std::int32_t> values) {
        for (std::int32_t v : values) s.WriteInt32(v);
    };
    // Positions and zooms are doubles but are saved as whole numbers, so 12.75 comes back as 12.
    // The width and height are not saved: a load that rebuilds the graphics takes them from the
    // image or from the measured text.
    words({SavedInt(x), SavedInt(y), divisionsX, divisionsY, pattern, opacity, blendKind,
           framesLeft, framesTotal, SavedInt(zoomX), SavedInt(zoomY), angle});
    words({colourR, colourG, colourB, colourRStart, colourGStart, colourBStart});
    // The parts of older forms, in the order and from the formats ReadSave reads them.
    const std::int32_t format = s.formatNumber;
    if (format >= 105) {
        words({tintColour, tintColourStart, tintLeft, tintTotal, shiftX, shiftY, shiftXStart,
               shiftYStart, shiftCounter, shiftTotal, effectZoomCentreX, effectZoomCentreXStart,
               effectZoomCentreY, effectZoomCentreYStart, effectZoomCounter, effectZoomTotal,
               effectZoomScale, effectZoomScaleStart});
    }
    if (format >= 107) s.WriteByte(mapLinked);
    if (format >= 114) {
        s.WriteByte(tileFrame);
        s.WriteByte(freeTransform);
        // Only the corners the picture is heading for are saved. The corners its move started from
        // are not, and ReadSave sets them equal to these.
        for (double v : cornerX) s.WriteInt32(SavedInt(v));
        for (double v : cornerY) s.WriteInt32(SavedInt(v));
    }
    if (format >= 115) words({pulseColour, pulsePeriod, pulseCounter, pulseMode});
    if (format >= 116) {
        words({zoomPulseAmplitudeX, zoomPulseAmplitudeY, zoomPulseCounter, zoomPulseHalfPeriod,
               zoomPulseRest});
    }
    if (format >= 117)
        words({animFirst, animLast, animCountdown, animInterval, animMode, animPattern});
    // This part came in with format 115 but stands after the parts of 116 and 117. Joining it to
    // the other 115 part above would shift the words of every save from format 116 on. Index 0 of
    // both arrays is left out.
    if (format >= 115) {
        words({shownAt[1], shownAt[2], shownAt[3], movedAt[1], movedAt[2], movedAt[3]});
    }
    if (format >= 118) words({figureKind, figureParam, figureFill});
    if (format >= 129) {
        words({revolveX,           revolveXStart,      revolveY,
               revolveYStart,      revolveTotal,       revolveCounter,
               zoomEffectX,        zoomEffectXStart,   zoomEffectY,
               zoomEffectYStart,   zoomEffectTotal,    zoomEffectCounter,
               angleEffect,        angleEffectStart,   angleEffectTotal,
               angleEffectCounter, pointFilter,        opacityEffect,
               opacityEffectStart, opacityEffectTotal, opacityEffectCounter});
    }
    if (format >= 135) words({moviePosition, moviePlaying, movieLoop, movieVolume, movieRate});
    if (format >= 137) {
        // Each filter is written as its length followed by its words, after the number of filters.
        // ReadSave checks both counts against the bytes that remain before it allocates anything.
        s.WriteInt32(static_cast<std::int32_t>(filters.size()));
        for (const std::vector<std::int32_t>& filter : filters) {
            s.WriteInt32(static_cast<std::int32_t>(filter.size()));
            for (std::int32_t v : filter) s.WriteInt32(v);
        }
        words({maskUse, captureSource, cutOut, cutX, cutWidth, cutY, cutHeight});
    }
}

namespace {

// Reads int32 words into the given fields in order; false at the first missing word.
bool ReadWords(SaveStream& s, std::initializer_list<std::int32_t*> fields) {
    // The fields fill in list order, so after a failure the earlier ones hold new values and the
    // later ones their old values. A record whose read failed is therefore half filled and should
    // not be shown.
    for (std::int32_t* field : fields) {
        if (!s.ReadInt32(*field)) return false;
    }
    return true;
}

bool ReadDouble(SaveStream& s, double& field) {
    std::int32_t v = 0;
    if (!s.ReadInt32(v)) return false;
    field = v;
    return true;
}

bool ReadFlag(SaveStream& s, std::uint8_t& field) {
    return s.ReadByte(field);
}

}  // namespace

// Reads the fields in the order WriteSave put them and returns false as soon as the data runs out.
// With reloadGraphics false the same words are still consumed, so the next record starts at the
// right place, but no image is loaded and no text is measured. The image is loaded in the middle,
// as soon as the name and divisions are known. That order is needed: LoadImage sets the figure and
// movie fields itself, and the saved values read further down must have the last word.
bool Game_Picture::ReadSave(bool reloadGraphics) {
    SaveStream& s = TheSaveStream;
    const std::int32_t format = s.formatNumber;
    std::int16_t savedAnchor = 0;
    if (!s.ReadInt32(id) || !ReadFlag(s, erasing) || !ReadFlag(s, removed) ||
        !s.ReadInt16(savedAnchor) || !ReadFlag(s, isString) || !ReadFlag(s, isFigure)) {
        return false;
    }
    anchor = savedAnchor;
    std::string saved;
    // A negative length fails like a short save (the stream sets its overrun flag). A string
    // picture's text may hold code runs, which saves below format 125 keep in their old form.
    if (!(isString ? s.ReadCodedShortString(saved) : s.ReadShortString(saved))) return false;
    if (isString) {
        text.sourceText = std::move(saved);
    } else {
        fileName = std::move(saved);
        // The image the picture loads below is in use under this name, as after a show: the next
        // show of another source lets it go. Without the name the image (a movie with its sound)
        // stayed in the cache until the next load.
        previousFileName = fileName;
    }
    if (!ReadDouble(s, x) || !ReadDouble(s, y) || !s.ReadInt32(divisionsX) ||
        !s.ReadInt32(divisionsY)) {
        return false;
    }

    if (reloadGraphics) {
        if (isString) {
            hidden = 0;
            text.revealSpeed = TheSystemState.pictureTextSpeed;
            int w = 0, h = 0;
            text.Measure(&w, &h);
            width = widthStart = w;
            height = heightStart = h;
        } else if (!fileName.empty()) {
            // A drawn figure needs no graph, so it only has to become visible. Its shape follows
            // later in the data, in figureKind, figureParam and figureFill.
            if (isFigure && StartsWith(fileName, "<")) {
                hidden = 0;
            } else if (isFigure) {
                // For a figure, divisionsX and divisionsY carry the across and down of its
                // command, while its image is cut into 3 x 3. LoadImage overwrites both fields
                // with 3, so they are kept and put back, whether or not the load succeeded.
                const std::int32_t keptX = divisionsX, keptY = divisionsY;
                if (LoadImage(fileName, 3, 3)) hidden = 0;
                divisionsX = keptX;
                divisionsY = keptY;
            } else {
                const std::int32_t keptX = divisionsX, keptY = divisionsY;
                if (LoadImage(fileName, divisionsX, divisionsY)) {
                    hidden = 0;
                    int w = 0, h = 0;
                    ZiDaz::GetGraphSize(graphHandle, &w, &h);
                    // LoadImage set the starts to the record's width and height from before the
                    // load, so they are replaced by the size of one cell: an image 320 wide saved
                    // with 4 divisions across starts at 80. The lower limit of 1 prevents a
                    // division by zero when the save holds a division of 0.
                    widthStart = w / std::max(1, keptX);
                    heightStart = h / std::max(1, keptY);
                }
            }
        }
    }

    if (!ReadWords(s, {&pattern, &opacity, &blendKind, &framesLeft, &framesTotal})) return false;
    if (!ReadDouble(s, zoomX) || !ReadDouble(s, zoomY) || !s.ReadInt32(angle)) return false;
    if (!ReadWords(s,
                   {&colourR, &colourG, &colourB, &colourRStart, &colourGStart, &colourBStart})) {
        return false;
    }
    if (format >= 105 &&
        !ReadWords(
            s, {&tintColour, &tintColourStart, &tintLeft, &tintTotal, &shiftX, &shiftY,
                &shiftXStart, &shiftYStart, &shiftCounter, &shiftTotal, &effectZoomCentreX,
                &effectZoomCentreXStart, &effectZoomCentreY, &effectZoomCentreYStart,
                &effectZoomCounter, &effectZoomTotal, &effectZoomScale, &effectZoomScaleStart})) {
        return false;
    }
    if (format >= 107 && !ReadFlag(s, mapLinked)) return false;
    if (format >= 114) {
        if (!ReadFlag(s, tileFrame) || !ReadFlag(s, freeTransform)) return false;
        for (double& v : cornerX) {
            if (!ReadDouble(s, v)) return false;
        }
        for (double& v : cornerY) {
            if (!ReadDouble(s, v)) return false;
        }
    }
    if (format >= 115 && !ReadWords(s, {&pulseColour, &pulsePeriod, &pulseCounter, &pulseMode})) {
        return false;
    }
    if (format >= 116 && !ReadWords(s, {&zoomPulseAmplitudeX, &zoomPulseAmplitudeY,
                                        &zoomPulseCounter, &zoomPulseHalfPeriod, &zoomPulseRest})) {
        return false;
    }
    if (format >= 117 && !ReadWords(s, {&animFirst, &animLast, &animCountdown, &animInterval,
                                        &animMode, &animPattern})) {
        return false;
    }
    if (format >= 115 && !ReadWords(s, {&shownAt[1], &shownAt[2], &shownAt[3], &movedAt[1],
                                        &movedAt[2], &movedAt[3]})) {
        return false;
    }
    if (format >= 118 && !ReadWords(s, {&figureKind, &figureParam, &figureFill})) return false;
    if (format >= 129 &&
        !ReadWords(s, {&revolveX,           &revolveXStart,      &revolveY,
                       &revolveYStart,      &revolveTotal,       &revolveCounter,
                       &zoomEffectX,        &zoomEffectXStart,   &zoomEffectY,
                       &zoomEffectYStart,   &zoomEffectTotal,    &zoomEffectCounter,
                       &angleEffect,        &angleEffectStart,   &angleEffectTotal,
                       &angleEffectCounter, &pointFilter,        &opacityEffect,
                       &opacityEffectStart, &opacityEffectTotal, &opacityEffectCounter})) {
        return false;
    }
    if (format >= 135) {
        if (!ReadWords(s, {&moviePosition, &moviePlaying, &movieLoop, &movieVolume, &movieRate})) {
            return false;
        }
        // The saved position has only been read at this point, not applied to the movie. The flag
        // marks it as still to be restored.
        movieRestorePending = 1;
    }
    if (format >= 137) {
        std::int32_t count = 0;
        if (!s.ReadInt32(count)) return false;
        // Each filter takes at least its length word: a count the data cannot hold is damage.
        if (count < 0 || count > s.Remaining() / 4) {
            s.overrun = true;
            return false;
        }
        // The list is emptied first, so loading into a used record does not add the saved filters
        // to those already there.
        filters.clear();
        for (std::int32_t i = 0; i < count; ++i) {
            std::int32_t words = 0;
            if (!s.ReadInt32(words)) return false;
            // The test stands before the vector is made. A word takes 4 bytes, so with 100 bytes
            // remaining at most 25 words are possible, and a damaged length cannot ask for
            // gigabytes.
            if (words < 0 || words > s.Remaining() / 4) {
                s.overrun = true;
                return false;
            }
            std::vector<std::int32_t> filter(static_cast<std::size_t>(words));
            for (std::int32_t& v : filter) {
                if (!s.ReadInt32(v)) return false;
            }
            filters.push_back(filter);
        }
        if (!ReadWords(s,
                       {&maskUse, &captureSource, &cutOut, &cutX, &cutWidth, &cutY, &cutHeight})) {
            return false;
        }
        // LoadImage gave the size of the whole cell. It can be narrowed only now, because the
        // rectangle is stored near the end of the record.
        if (cutOut) {
            width = widthStart = std::min(cutWidth, width);
            height = heightStart = std::min(cutHeight, height);
        }
        anchorStart = anchor;
    }
    // The save keeps a running move's targets and its frame counter but not where the move
    // began, and a fresh record's starts (0 for the position, angle and opacity, 100 for the zoom,
    // 0 for the corners) made a picture saved mid-move jump to the screen's top-left corner and
    // glide back, or fade in from nothing. It stays where its move was heading for the frames
    // left instead, as a move that has run out leaves every start at its target, and a move begun
    // after the load starts from there. The colour offset starts are in the save and keep their
    // glide; the width and height starts come from the image made again above.
    xStart = x;
    yStart = y;
    patternStart = pattern;
    opacityStart = opacity;
    blendKindStart = blendKind;
    angleStart = angle;
    zoomXStart = zoomX;
    zoomYStart = zoomY;
    cornerXStart = cornerX;
    cornerYStart = cornerY;
    anchorStart = anchor;
    // A picture without a file name has nothing to load, and a captured screen is not stored in
    // the save, so both are ended as erased. The result is still true, since the data itself was
    // read in full.
    if ((!isString && fileName.empty()) || captureSource >= 1) {
        FinishErase();
        return true;
    }
    // The filters run once the picture is whole: a cut-out's rectangle and a capture source
    // decide how its filter copy is made.
    if (graphHandle != 0 && graphHandle != -1) {
        // The loop runs over a copy because ApplyFilter works on this same record and may change
        // the list while it is being walked.
        const std::vector<std::vector<std::int32_t>> saved = filters;
        for (const std::vector<std::int32_t>& filter : saved) ApplyFilter(filter);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Loading images
// ---------------------------------------------------------------------------------------------

bool Game_Picture::LoadImage(const std::string& name, std::int32_t across, std::int32_t down) {
    // A cut-out source (as a save or a dropped file gives it back) loads the image it cuts.
    if (IsCutOut(name)) return LoadImage(ParseCutOut(name).rest, across, down);
    // The division is corrected before the cache is searched, so asking for 0 x 3 finds the entry
    // made for 1 x 3.
    if (!ClampDivisions(id, across, down)) return false;

    bool divisionReported = false;
    // The division is part of the key, so one file divided in two ways makes two entries. When an
    // entry is found, the file is not opened and the movie is not started here.
    std::int32_t index = PictureImageCache.Find(name, across, down);
    if (index < 0) {
        std::int32_t graph = -1;
        if (name == kScreenshotName || name == kMapScreenshotName) {
            graph = TheSystemState.captureGraphs[name == kScreenshotName ? 1 : 0];
            // No capture taken yet: nothing to show, nothing to report.
            if (graph == -1 || graph == 0) return false;
        } else {
            graph = LoadPictureFileGraph(name);
            if (graph == -1) return false;
        }
        const std::int32_t movieFile = IsMovieFileName(name) ? 1 : 0;
        isMovie = movieFile;
        movieLoop = -1;
        if (GraphIsMovie(graph) && ZiDaz::PlayGraphMovie(graph, 1, 0) != -1) {
            ZiDaz::SeekGraphMovie(graph, 0);
            ZiDaz::PlayGraphMovie(graph, 1, 0);
            ZiDaz::SetGraphMovieVolume(MovieVolumeFor(MovieVolumeSetting), graph);
            // Looping is chosen by the file name, and only these two spellings count:
            // "sea_loop.mp4" loops, "sea_Loop.mp4" does not.
            movieLoop = (Contains(name, "_loop.") || Contains(name, "_LOOP.")) ? 1 : 0;
            moviePosition = 0;
            moviePlaying = 1;
            movieVolume = 100;
            movieRate = 100;
        }
        PictureImageCacheEntry entry;
        entry.fileName = name;
        entry.wholeGraph = graph;
        entry.divisionX = across;
        entry.divisionY = down;
        // Kept in the entry because a later hit skips this whole block. The flags are then the
        // only source for isMovie and movieLoop, which are set from them below on both paths.
        entry.flags =
            (movieLoop == 1 ? kPictureImageLoop : 0) | (movieFile ? kPictureImageMovie : 0);
        int w = 0, h = 0;
        ZiDaz::GetGraphSize(graph, &w, &h);
        entry.imageWidth = w;
        entry.imageHeight = h;
        std::int32_t usedX = across, usedY = down;
        // When the division exceeds the image, the whole image becomes the one cell. The entry
        // still carries the division that was asked for, as that is what it is searched by.
        if (!DivisionFits(across, down, w, h)) {
            usedX = usedY = 1;
            divisionReported = true;
        }
        entry.cellWidth = w / std::max(1, usedX);
        entry.cellHeight = h / std::max(1, usedY);
        entry.cells = DeriveCells(graph, usedX, usedY, entry.cellWidth, entry.cellHeight);
        PictureImageCache.entries.push_back(std::move(entry));
        index = static_cast<std::int32_t>(PictureImageCache.entries.size()) - 1;
    }

    // The reference is taken only after the push_back above, which may move the stored entries. Do
    // not hold it across another load.
    const PictureImageCacheEntry& entry =
        PictureImageCache.entries[static_cast<std::size_t>(index)];
    graphHandle = entry.wholeGraph;
    cellHandles = entry.cells;
    // The old size becomes the start before the new one is set, so the order of these lines
    // counts. The show operations set the starts to the new size again once they have finished
    // with the source.
    widthStart = width;
    heightStart = height;
    imageWidth = entry.imageWidth;
    imageHeight = entry.imageHeight;
    width = entry.cellWidth;
    height = entry.cellHeight;
    isMovie = (entry.flags & kPictureImageMovie) ? 1 : 0;
    movieLoop = (entry.flags & kPictureImageLoop) ? 1 : 0;
    figureKind = static_cast<std::int32_t>(PictureFigureKind::None);
    figureFill = 1;
    divisionsX = divisionReported ? 1 : across;
    divisionsY = divisionReported ? 1 : down;
    return true;
}

// Does the work of LoadImage without the cache: the graph gets no entry, so another picture asking
// for the same file does not share it. It also does not start movies. Capture names are not known
// here; they reach LoadPictureFileGraph and fail like any other name in angle brackets.
bool Game_Picture::LoadImageUncached(std::int32_t across, std::int32_t down,
                                     const std::string& name) {
    if (IsCutOut(name)) return LoadImageUncached(across, down, ParseCutOut(name).rest);
    if (!ClampDivisions(id, across, down)) return false;
    const std::int32_t graph = LoadPictureFileGraph(name);
    if (graph == -1) return false;
    int w = 0, h = 0;
    ZiDaz::GetGraphSize(graph, &w, &h);
    std::int32_t usedX = across, usedY = down;
    if (!DivisionFits(across, down, w, h)) usedX = usedY = 1;
    // Neither divisor can be 0, because ClampDivisions has raised both to at least 1 and the
    // fallback is 1.
    const std::int32_t cellW = w / usedX, cellH = h / usedY;
    graphHandle = graph;
    cellHandles = DeriveCells(graph, usedX, usedY, cellW, cellH);
    widthStart = width;
    heightStart = height;
    imageWidth = w;
    imageHeight = h;
    width = cellW;
    height = cellH;
    isMovie = IsMovieFileName(DataPath + name) ? 1 : 0;
    figureKind = static_cast<std::int32_t>(PictureFigureKind::None);
    figureFill = 1;
    divisionsX = usedX;
    divisionsY = usedY;
    return true;
}

// Narrows the size after a load has set it to the whole cell again. It can only shrink the
// picture, so calling it twice does no harm, and without a cut-out it does nothing.
void Game_Picture::HoldCutOutSize() {
    if (cutOut == 0) return;
    width = std::min(width, cutWidth);
    height = std::min(height, cutHeight);
}

// ---------------------------------------------------------------------------------------------
// Delayed operations
// ---------------------------------------------------------------------------------------------

void Game_Picture::QueueDelayed(std::int32_t delay, PictureDelayedKind kind,
                                const std::vector<std::int32_t>& words, bool relative,
                                const std::string& source, std::int32_t watchKind) {
    // The layout is the delay, the kind, the command's words and the relative flag last. A Show
    // has 13 words and so makes 16 entries, with the flag at index 15. Whoever runs the operation
    // must unpack the words in the order the show packed them, so a new parameter has to be added
    // on both sides.
    PictureDelayedOperation operation;
    operation.reserve(words.size() + 3);
    operation.push_back(delay);
    operation.push_back(static_cast<std::int32_t>(kind));
    operation.insert(operation.end(), words.begin(), words.end());
    operation.push_back(relative ? 1 : 0);
    std::vector<std::string> strings{source};
    // The log text is there only when the debug window was open in test play at the time of
    // queuing, so a reader must check the size before using the second string.
    if (TestPlay && DebugWindowOpen) strings.push_back(WatchLogText(watchKind));
    // The two lists run in parallel: entry i of one belongs to entry i of the other. Entries must
    // be added and removed in both together.
    delayedOperations.push_back(std::move(operation));
    delayedStrings.push_back(std::move(strings));
}

// ---------------------------------------------------------------------------------------------
// Showing
// ---------------------------------------------------------------------------------------------

bool Game_Picture::LoadShowSource(const std::string& source, std::int32_t across,
                                  std::int32_t down) {
    // Handles the two special sources, a cut-out and a captured screen, which may also be
    // combined, with the capture named as the rest of the cut-out. On failure the picture is
    // marked removed and false is returned, and the calling show must then stop at once.
    if (StartsWith(source, "<")) {
        std::string name = source;
        std::int32_t loadedWidth = 0, loadedHeight = 0;
        if (IsCutOut(source)) {
            const CutOut cut = ParseCutOut(source);
            cutX = cut.a;
            // The parsed numbers are edges, so X10-50 becomes cutX = 10 and cutWidth = 40.
            cutWidth = cut.b - cut.a;
            cutY = cut.c;
            cutHeight = cut.d - cut.c;
            cutOut = 1;
            name = cut.rest;
            if (!StartsWith(name, "<")) {
                if (!LoadImage(name, across, down)) {
                    removed = 1;
                    return false;
                }
                // The full cell size is remembered before the cut narrows it, because the clamping
                // below has to compare the rectangle with the whole cell.
                loadedWidth = width;
                loadedHeight = height;
                width = std::min(width, cutWidth);
                height = std::min(height, cutHeight);
            }
        }
        if (StartsWith(name, "<")) {
            if (name == kScreenshotName) {
                captureSource = 2;
                TheSystemState.captureRequests[1] = 1;
                // When a new capture was taken, the cached entry under this name still shows the
                // old one. It is dropped so that the LoadImage below picks up the new graph.
                if (TheSystemState.CaptureScreen(2) == 1) DropCachedPictureImage(name);
                // The result is not checked on purpose of this path alone: with no capture
                // available yet, LoadImage returns false without a report, and the show goes on
                // with its capture request already set.
                LoadImage(name, across, down);
            } else if (!LoadImage(name, across, down)) {
                removed = 1;
                return false;
            }
            loadedWidth = width;
            loadedHeight = height;
        }
        if (cutOut) {
            // The rectangle is held inside the cell it cuts.
            cutX = std::max(0, std::min(cutX, loadedWidth - 1));
            cutY = std::max(0, std::min(cutY, loadedHeight - 1));
            cutWidth = std::min(cutWidth, std::max(1, loadedWidth - cutX));
            cutHeight = std::min(cutHeight, std::max(1, loadedHeight - cutY));
            width = std::min(width, cutWidth);
            height = std::min(height, cutHeight);
        }
    } else if (!LoadImage(source, across, down)) {
        removed = 1;
        return false;
    }

    // Every show starts a movie from its beginning.
    if (graphHandle != 0 && GraphIsMovie(graphHandle) &&
        ZiDaz::PlayGraphMovie(graphHandle, 1, 0) != -1) {
        ZiDaz::SeekGraphMovie(graphHandle, 0);
        ZiDaz::PlayGraphMovie(graphHandle, 1, 0);
    }
    return true;
}

// A linked picture keeps its position on the map, an unlinked one on the screen, and this converts
// the given points when a show changes that. With the map scrolled by 64, an absolute x of 10
// becomes 74. A relative show adds the scroll only when the link is new, since the old position
// already holds it, and takes it off when the link ends. It changes mapLinked, so call it once per
// show and before the targets are set.
void Game_Picture::FollowMapLink(std::int32_t blendWord, bool relative, double* xs, double* ys,
                                 std::size_t count) {
    int direction = 0;
    if (blendWord & kBlendWordMapLink) {
        if (!relative || !mapLinked) direction = 1;
        mapLinked = 1;
    } else if (mapLinked) {
        mapLinked = 0;
        if (relative) direction = -1;
    }
    if (direction == 0) return;
    for (std::size_t i = 0; i < count; ++i) xs[i] += direction * MapLinkOffsetX();
    for (std::size_t i = 0; i < count; ++i) ys[i] += direction * MapLinkOffsetY();
}

void Game_Picture::Show(std::int32_t across, std::int32_t down, std::int32_t givenX,
                        std::int32_t givenY, std::int32_t givenPattern, std::int32_t givenOpacity,
                        std::int32_t blendWord, std::int32_t frames, std::int32_t givenZoomX,
                        std::int32_t givenZoomY, std::int32_t givenAngle, std::int32_t givenAnchor,
                        std::int32_t colourWord, std::int32_t delay, bool relative,
                        std::int32_t kind, const std::string& source) {
    // The delayed form returns before any field is touched, so the picture shown now goes on
    // unchanged until the operation is due.
    if (delay >= 1) {
        QueueDelayed(delay, kind == 4 ? PictureDelayedKind::ShowFigure : PictureDelayedKind::Show,
                     {across, down, givenX, givenY, givenPattern, givenOpacity, blendWord, frames,
                      givenZoomX, givenZoomY, givenAngle, givenAnchor, colourWord},
                     relative, source, 0);
        return;
    }
    const bool figure = kind == 4;
    // Remembered here because the next line clears the flag, while the opacity reached during an
    // erase is computed from it much further down.
    const bool wasErasing = erasing != 0;
    removed = hidden = erasing = isString = 0;
    isFigure = figure ? 1 : 0;
    figureFill = 1;
    captureSource = -1;
    cutOut = 0;
    DropFilterCopy();
    pointFilter = TheSystemState.nextPictureUnsmoothed;

    if (!figure) {
        if (across < 1 || down < 1) {
            if (TestPlay) {
                Report(Format(Message(u"[ﾃｽﾄ時専用ｴﾗｰ] ﾋﾟｸﾁｬ %d が分割数(ｻｲｽﾞ)0以下です！ > 横%d "
                                      u"縦%d"),
                              id, across, down),
                       Message(u"ディレイを使用していた場合は↓と位置が変わることがあります"),
                       GetScriptLocationText());
            }
            across = std::max(1, across);
            down = std::max(1, down);
        }
        const std::int64_t cells = static_cast<std::int64_t>(across) * down;
        if (cells >= kMaxCells) {
            Report(Format(Message(u"【エラー】ﾋﾟｸﾁｬ %d の分割数が10000個以上です！ > 横%d 縦%d"),
                          id, across, down),
                   Message(u"このピクチャは表示されません。分割数は1万個以内にしてください！"),
                   GetScriptLocationText());
            removed = 1;
            return;
        }
        // The handles in use and the cells asked for must stay below the limit together: with
        // 31000 in use, a division into 1000 cells is refused. The test runs before the load, so a
        // refused picture has created no handles.
        if (ZiDaz::GetGraphHandleCount() + cells >= kMaxGraphHandles) {
            Report(Message(u"総スプライト数が32000を超えました！　これ以上は正常に表示されません。"
                           u"表示中のピクチャや、ピクチャの分割数を減らしてください"),
                   GetScriptLocationText(), "");
            removed = 1;
            return;
        }
    }

    // The map link.
    double px = givenX, py = givenY;
    FollowMapLink(blendWord, relative, &px, &py, 1);
    tileFrame = (blendWord & kBlendWordTiledFrame) ? 1 : 0;
    // The low four bits of the word are the blend kind and the bits above them are flags, such as
    // the map link and the tiled frame, which were read just before.
    const std::int32_t givenBlend = blendWord & 15;

    // Must be taken before the load, which replaces graphHandle. A value of 0 later tells that
    // this picture is new.
    previousGraphHandle = graphHandle;

    // The source.
    if (figure) {
        freeTransform = 0;
        if (StartsWith(source, "<")) {
            // The word may stand anywhere in the source: "<SQUARE>FRAME" gives figureFill = 0, a
            // plain "<SQUARE>" gives 1.
            const auto frame = [&] { figureFill = Contains(source, "FRAME") ? 0 : 1; };
            if (StartsWith(source, "<SQUARE>")) {
                figureKind = static_cast<std::int32_t>(PictureFigureKind::Box);
                frame();
            } else if (StartsWith(source, "<LINE>")) {
                figureKind = static_cast<std::int32_t>(PictureFigureKind::Line);
            } else if (StartsWith(source, "<CIRCLE>")) {
                figureKind = static_cast<std::int32_t>(PictureFigureKind::Ellipse);
                frame();
            } else if (StartsWith(source, "<TRI-")) {
                figureKind = static_cast<std::int32_t>(PictureFigureKind::Triangle);
                const std::string_view direction = std::string_view(source).substr(5);
                if (StartsWith(direction, "DOWN>")) {
                    figureParam = 1;
                } else if (StartsWith(direction, "LEFT>")) {
                    figureParam = 2;
                } else if (StartsWith(direction, "RIGHT>")) {
                    figureParam = 3;
                } else if (StartsWith(direction, "UP>")) {
                    figureParam = 4;
                } else {
                    Report(
                        Message(u"[ピクチャ表示] <TRI-?\?\?>で入力可能な?\?\?は DOWN,LEFT,RIGHT,UP "
                                u"のみです"),
                        source, GetScriptLocationText());
                }
                frame();
            } else if ((StartsWith(source, "<GRADX-") || StartsWith(source, "<GRADY-")) &&
                       source.size() == 15) {
                figureKind = static_cast<std::int32_t>(
                    source[5] == 'X' ? PictureFigureKind::GradientX : PictureFigureKind::GradientY);
                // The fixed length of 15 characters puts the two groups of three digits at
                // positions 7 and 11. "<GRADX-911-119>" gives "911" + "119", kept as the single
                // number 911119.
                const std::string digits = source.substr(7, 3) + source.substr(11, 3);
                figureParam = ReadLeadingInt32(digits);
            } else {
                Report(Message(u"[ピクチャ表示]対応する図形モードがありません　＞　") + "FileName",
                       Message(u"選択例一覧=>[<SQUARE><LINE><TRI-?\?>(?\?=UP/DOWN/LEFT/RIGHT) "
                               u"<CIRCLE><GRADX-999-000><GRADY-911-119>]"),
                       GetScriptLocationText());
                removed = 1;
                return;
            }
            divisionsX = across;
            divisionsY = down;
        } else {
            // A figure made from an image is always cut into nine cells. The command's across and
            // down replace the 3 x 3 that LoadImage left in the division fields.
            if (!LoadImage(source, 3, 3)) {
                removed = 1;
                return;
            }
            divisionsX = across;
            divisionsY = down;
        }
    } else if (!LoadShowSource(source, across, down)) {
        return;
    }

    const std::int32_t n0 = std::max(0, framesLeft);
    const std::int32_t N0 = std::max(1, framesTotal);
    // When another source takes over a picture that stood on four corners, the corners are folded
    // into one position: the mean of the points the move has reached. Corners at x 0, 100, 0 and
    // 100 give x = 50. The picture is placed by its position from then on. With the same source it
    // stays on its corners and takes the corner branch further down.
    if (source != fileName) {
        NotePictureImageRelease(previousFileName, 0, id);
        if (freeTransform) {
            double sumX = 0.0, sumY = 0.0;
            for (int i = 0; i < 4; ++i) {
                if (framesLeft >= 1) {
                    cornerXStart[i] =
                        TruncToInt((cornerXStart[i] - cornerX[i]) * n0 / N0 + cornerX[i]);
                    cornerYStart[i] =
                        TruncToInt((cornerYStart[i] - cornerY[i]) * n0 / N0 + cornerY[i]);
                } else {
                    cornerXStart[i] = cornerX[i];
                    cornerYStart[i] = cornerY[i];
                }
                sumX += cornerXStart[i];
                sumY += cornerYStart[i];
            }
            x = xStart = sumX * 0.25;
            y = yStart = sumY * 0.25;
            freeTransform = 0;
        }
    }
    fileName = source;
    previousFileName = fileName;
    NotePictureImageRelease(fileName, -1, id);

    AdvanceMove();

    // Both counters are read again instead of reusing n0 and N0, because AdvanceMove can change
    // them. The limits keep a counter below 0 from running past the target and a total of 0 from
    // being a divisor.
    const std::int32_t n = std::max(0, framesLeft);
    const std::int32_t N = std::max(1, framesTotal);
    if (!freeTransform) {
        if (framesLeft >= 1) {
            // The point reached becomes the new start while x still holds the old target. Going
            // from 0 to 100 with 4 of 10 frames left: (0 - 100) * 4 / 10 + 100 = 60.
            xStart = TruncToInt((xStart - x) * n / N + x);
            yStart = TruncToInt((yStart - y) * n / N + y);
            zoomXStart = (zoomXStart - zoomX) * n / N + zoomX;
            zoomYStart = (zoomYStart - zoomY) * n / N + zoomY;
            angleStart = TruncToInt(static_cast<double>(angleStart - angle) * n / N) + angle;
            // A show during a fade (an erase too) goes on from the opacity reached.
            opacityStart = OpacityReached(wasErasing, opacityStart, opacity, n, N);
            colourRStart = IntCurrent(colourRStart, colourR, n, N);
            colourGStart = IntCurrent(colourGStart, colourG, n, N);
            colourBStart = IntCurrent(colourBStart, colourB, n, N);
        } else {
            SnapStartsToTargets();
        }
        anchorStart = anchor;
        // A relative show counts from the point reached, not from the old target: at 60 on the way
        // to 100, a relative 10 leads to 70.
        x = px + (relative ? xStart : 0.0);
        y = py + (relative ? yStart : 0.0);
    } else {
        double sumX = 0.0, sumY = 0.0;
        for (int i = 0; i < 4; ++i) {
            if (framesLeft >= 1) {
                cornerXStart[i] = TruncToInt((cornerXStart[i] - cornerX[i]) * n / N + cornerX[i]);
                cornerYStart[i] = TruncToInt((cornerYStart[i] - cornerY[i]) * n / N + cornerY[i]);
            } else {
                cornerXStart[i] = cornerX[i];
                cornerYStart[i] = cornerY[i];
            }
            sumX += cornerXStart[i];
            sumY += cornerYStart[i];
        }
        if (framesLeft >= 1) {
            zoomXStart = (zoomXStart - zoomX) * n / N + zoomX;
            zoomYStart = (zoomYStart - zoomY) * n / N + zoomY;
            angleStart = TruncToInt(static_cast<double>(angleStart - angle) * n / N) + angle;
            opacityStart = OpacityReached(wasErasing, opacityStart, opacity, n, N);
            colourRStart = IntCurrent(colourRStart, colourR, n, N);
            colourGStart = IntCurrent(colourGStart, colourG, n, N);
            colourBStart = IntCurrent(colourBStart, colourB, n, N);
        } else {
            zoomXStart = zoomX;
            zoomYStart = zoomY;
            angleStart = angle;
            colourRStart = colourR;
            colourGStart = colourG;
            colourBStart = colourB;
            patternStart = pattern;
            opacityStart = opacity;
            blendKindStart = blendKind;
        }
        anchorStart = anchor;
        // All four corners get the same shift, so the shape is kept. An absolute position is meant
        // for the centre: corners at x 0, 100, 0 and 100 have their centre at 50, so a given 200
        // shifts each by 150. A relative position is the shift itself.
        const double shiftToX = relative ? px : px - TruncToInt(sumX * 0.25);
        const double shiftToY = relative ? py : py - TruncToInt(sumY * 0.25);
        for (int i = 0; i < 4; ++i) {
            cornerX[i] = cornerXStart[i] + shiftToX;
            cornerY[i] = cornerYStart[i] + shiftToY;
        }
    }

    // The anchor moves without a jump: the start shifts by the offset between the two anchors.
    if (!freeTransform && previousGraphHandle != 0) {
        std::int32_t oldX = 0, oldY = 0, newX = 0, newY = 0;
        // Both offsets use the new size. Going from anchor 0 to the centre of a 100 x 100 cell at
        // 50 percent zoom gives 0 - 50 = -50, so xStart grows by 25 and the same pixels stay in
        // place.
        AnchorOffset(anchor, width, height, oldX, oldY);
        AnchorOffset(givenAnchor, width, height, newX, newY);
        const std::int32_t ox = oldX - newX, oy = oldY - newY;
        xStart -= TruncToInt(static_cast<float>((zoomXStart / 100.0) * ox));
        yStart -= TruncToInt(static_cast<float>((zoomYStart / 100.0) * oy));
    }

    // The targets.
    if (givenPattern != KeepValue) pattern = givenPattern;
    if (givenOpacity != KeepValue) opacity = givenOpacity;
    if (givenZoomX != KeepValue) zoomX = givenZoomX;
    if (givenZoomY != KeepValue) zoomY = givenZoomY;
    if (givenAngle != KeepValue) angle = givenAngle;
    if (givenBlend != kKeepBlendKind) blendKind = givenBlend;
    anchor = static_cast<std::int16_t>(givenAnchor);
    const bool colourGiven = TakeColourWord(colourWord);

    // With nothing shown before, there is no earlier angle or size to come from. Their starts are
    // set to the targets and only the fade is left to run.
    if (previousGraphHandle == 0) {
        // A new picture fades in where it stands.
        angleStart = angle;
        widthStart = width;
        heightStart = height;
        StartFadeIn(colourGiven);
    } else {
        anchorStart = anchor;
        widthStart = width;
        heightStart = height;
    }

    // Patterns count from 1, so with 12 cells pattern 12 passes and 13 is reported. Figures are
    // left out, as their nine cells are not chosen by the pattern.
    if (!isString && !isFigure && !cellHandles.empty() &&
        static_cast<std::int64_t>(cellHandles.size()) < pattern) {
        ReportPatternTooLarge();
        return;
    }
    mapWrapX = mapWrapY = 0;
    // Starts the move. It comes last because everything above still needed the counters of the old
    // move.
    framesLeft = framesTotal = frames;
}

// Places the picture by four corners in the order top left, top right, bottom left, bottom right.
// It follows the same path as Show, but the corners take the part of the position. A picture that
// was placed by its position until now first gets the box it is seen in as its corners, so that
// the move has a shape to start from.
void Game_Picture::ShowOnCorners(std::int32_t across, std::int32_t down, std::int32_t x1,
                                 std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                                 std::int32_t y3, std::int32_t x4, std::int32_t y4,
                                 std::int32_t givenPattern, std::int32_t givenOpacity,
                                 std::int32_t blendWord, std::int32_t frames,
                                 std::int32_t givenZoomX, std::int32_t givenZoomY,
                                 std::int32_t givenAngle, std::int32_t givenAnchor,
                                 std::int32_t colourWord, std::int32_t delay, bool relative,
                                 std::int32_t kind, const std::string& source) {
    (void)kind;
    if (delay >= 1) {
        QueueDelayed(
            delay, PictureDelayedKind::ShowOnCorners,
            {across, down, x1, y1, x2, y2, x3, y3, x4, y4, givenPattern, givenOpacity, blendWord,
             frames, givenZoomX, givenZoomY, givenAngle, givenAnchor, colourWord},
            relative, source, 0);
        return;
    }
    // Kept because freeTransform is set only at the very end, while the steps between need to know
    // whether the old corners mean anything.
    const bool hadFreeTransform = freeTransform != 0;
    const bool wasErasing = erasing != 0;
    // Where the picture is seen now, before this show changes its kind.
    const PictureSeenBox seen = SeenPictureBox(*this);
    removed = hidden = erasing = isString = isFigure = 0;
    figureKind = static_cast<std::int32_t>(PictureFigureKind::None);
    figureFill = 1;
    captureSource = -1;
    cutOut = 0;
    DropFilterCopy();
    pointFilter = TheSystemState.nextPictureUnsmoothed;
    if (!hadFreeTransform) {
        cornerX = {drawnLeft, drawnRight, drawnLeft, drawnRight};
        cornerY = {drawnTop, drawnTop, drawnBottom, drawnBottom};
    }

    if (across < 1 || down < 1) {
        if (TestPlay) {
            Report(Format(Message(u"[ﾃｽﾄ時専用ｴﾗｰ] ﾋﾟｸﾁｬ %d が分割数(ｻｲｽﾞ)0以下です！ > 横%d 縦%d"),
                          id, across, down),
                   Message(u"ディレイを使用していた場合は↓と位置が変わることがあります"),
                   GetScriptLocationText());
        }
        across = std::max(1, across);
        down = std::max(1, down);
    }
    const std::int64_t cells = static_cast<std::int64_t>(across) * down;
    if (cells >= kMaxCells) {
        Report(Format(Message(u"【エラー】ﾋﾟｸﾁｬ %d の分割数が10000個以上です！ > 横%d 縦%d"), id,
                      across, down),
               Message(u"このピクチャは表示されません。分割数は1万個以内にしてください！"),
               GetScriptLocationText());
        removed = 1;
        return;
    }
    if (ZiDaz::GetGraphHandleCount() + cells >= kMaxGraphHandles) {
        Report(Message(u"総スプライト数が32000を超えました！　これ以上は正常に表示されません。"
                       u"表示中のピクチャや、ピクチャの分割数を減らしてください"),
               GetScriptLocationText(), "");
        removed = 1;
        return;
    }

    std::array<double, 4> gx{static_cast<double>(x1), static_cast<double>(x2),
                             static_cast<double>(x3), static_cast<double>(x4)};
    std::array<double, 4> gy{static_cast<double>(y1), static_cast<double>(y2),
                             static_cast<double>(y3), static_cast<double>(y4)};
    FollowMapLink(blendWord, relative, gx.data(), gy.data(), gx.size());
    if (!hadFreeTransform) {
        // The move starts where the picture is seen: on the map, as the given points are, when
        // it is linked to the map now, and without the effects the draw adds again, so that it
        // neither jumps a scroll away nor by the effects on its first frame.
        const double linkX = mapLinked ? MapLinkOffsetX() : 0;
        const double linkY = mapLinked ? MapLinkOffsetY() : 0;
        cornerX = {seen.left + linkX, seen.right + linkX, seen.left + linkX, seen.right + linkX};
        cornerY = {seen.top + linkY, seen.top + linkY, seen.bottom + linkY, seen.bottom + linkY};
        TakePictureEffectsOffCorners(*this, cornerX, cornerY);
    }
    const std::int32_t givenBlend = blendWord & 15;

    previousGraphHandle = graphHandle;

    if (!LoadShowSource(source, across, down)) return;

    if (source != fileName) NotePictureImageRelease(previousFileName, 0, id);
    fileName = source;
    previousFileName = fileName;
    NotePictureImageRelease(fileName, -1, id);

    AdvanceMove();

    const std::int32_t n = std::max(0, framesLeft);
    const std::int32_t N = std::max(1, framesTotal);
    if (framesLeft < 1) {
        cornerXStart = cornerX;
        cornerYStart = cornerY;
        zoomXStart = zoomX;
        zoomYStart = zoomY;
        angleStart = angle;
        colourRStart = colourR;
        colourGStart = colourG;
        colourBStart = colourB;
        patternStart = pattern;
        opacityStart = opacity;
        blendKindStart = blendKind;
    } else {
        for (int i = 0; i < 4; ++i) {
            // Without earlier corners, cornerX and cornerY were just set to the box the picture is
            // seen in, so they already are the point reached. Mixing them with the unused start
            // corners would distort the shape.
            if (!hadFreeTransform) {
                cornerXStart[i] = cornerX[i];
                cornerYStart[i] = cornerY[i];
            } else {
                cornerXStart[i] = TruncToInt((cornerXStart[i] - cornerX[i]) * n / N + cornerX[i]);
                cornerYStart[i] = TruncToInt((cornerYStart[i] - cornerY[i]) * n / N + cornerY[i]);
            }
        }
        zoomXStart = (zoomXStart - zoomX) * n / N + zoomX;
        zoomYStart = (zoomYStart - zoomY) * n / N + zoomY;
        angleStart = TruncToInt(static_cast<double>(angleStart - angle) * n / N) + angle;
        opacityStart = OpacityReached(wasErasing, opacityStart, opacity, n, N);
        colourRStart = IntCurrent(colourRStart, colourR, n, N);
        colourGStart = IntCurrent(colourGStart, colourG, n, N);
        colourBStart = IntCurrent(colourBStart, colourB, n, N);
    }
    anchorStart = anchor;
    for (int i = 0; i < 4; ++i) {
        // In a relative show each corner moves by its own given amount from the point it has
        // reached, so the shape may change; an absolute show takes the four points as they are.
        cornerX[i] = gx[i] + (relative ? cornerXStart[i] : 0.0);
        cornerY[i] = gy[i] + (relative ? cornerYStart[i] : 0.0);
    }

    if (previousGraphHandle != 0) {
        std::int32_t oldX = 0, oldY = 0, newX = 0, newY = 0;
        AnchorOffset(anchor, width, height, oldX, oldY);
        AnchorOffset(givenAnchor, width, height, newX, newY);
        xStart -= TruncToInt(static_cast<float>((zoomXStart / 100.0) * (oldX - newX)));
        yStart -= TruncToInt(static_cast<float>((zoomYStart / 100.0) * (oldY - newY)));
    }

    if (givenPattern != KeepValue) pattern = givenPattern;
    if (givenOpacity != KeepValue) opacity = givenOpacity;
    // For game data from version 312 on, the corners alone decide the shape, so the given zoom and
    // angle are ignored and both return to neutral. Older data still has them applied.
    if (TheBasicData.GameDataVersion() >= 312) {
        angle = 0;
        zoomX = zoomY = 100.0;
    } else {
        if (givenZoomX != KeepValue) zoomX = givenZoomX;
        if (givenZoomY != KeepValue) zoomY = givenZoomY;
        if (givenAngle != KeepValue) angle = givenAngle;
    }
    if (givenBlend != kKeepBlendKind) blendKind = givenBlend;
    anchor = static_cast<std::int16_t>(givenAnchor);
    const bool colourGiven = TakeColourWord(colourWord);

    if (previousGraphHandle == 0) {
        // A new picture starts on the given corners, so it fades in there without gliding. The
        // points already include the map scroll when the picture is linked.
        cornerX = cornerXStart = gx;
        cornerY = cornerYStart = gy;
        angleStart = givenAngle == KeepValue ? 0 : givenAngle;
        widthStart = width;
        heightStart = height;
        StartFadeIn(colourGiven);
    } else {
        anchorStart = anchor;
        widthStart = width;
        heightStart = height;
    }

    if (!cellHandles.empty() && static_cast<std::int64_t>(cellHandles.size()) < pattern) {
        ReportPatternTooLarge();
        return;
    }
    mapWrapX = mapWrapY = 0;
    // Reached only when the pattern exists. The counters and freeTransform are set last, since the
    // steps above depend on their old values.
    framesLeft = framesTotal = frames;
    freeTransform = 1;
}

// Shows a text as a picture. It has no graph and loads nothing, so the size comes from measuring
// the text. A caller that shows one text on several pictures can pass a picture already laid out
// as measured, and its layout is then copied.
void Game_Picture::ShowString(std::int32_t givenX, std::int32_t givenY, std::int32_t givenPattern,
                              std::int32_t givenOpacity, std::int32_t blendWord,
                              std::int32_t frames, std::int32_t givenZoomX, std::int32_t givenZoomY,
                              std::int32_t givenAngle, std::int32_t givenAnchor,
                              std::int32_t colourWord, std::int32_t delay, bool relative,
                              const SharedText& shownText, const Game_Picture* measured) {
    if (delay >= 1) {
        QueueDelayed(delay, PictureDelayedKind::ShowString,
                     {givenX, givenY, givenPattern, givenOpacity, blendWord, frames, givenZoomX,
                      givenZoomY, givenAngle, givenAnchor, colourWord},
                     relative, shownText, 0);
        return;
    }
    removed = hidden = erasing = 0;
    isString = 1;
    isFigure = 0;
    // A string is placed by its position, as a figure is: corners it stood on before would hold
    // its position read back and every later move.
    freeTransform = 0;
    figureKind = static_cast<std::int32_t>(PictureFigureKind::None);
    figureFill = 1;
    DropFilterCopy();
    captureSource = -1;
    cutOut = 0;
    pointFilter = TheSystemState.nextPictureUnsmoothed;
    double px = givenX, py = givenY;
    FollowMapLink(blendWord, relative, &px, &py, 1);
    const std::int32_t givenBlend = blendWord & 15;

    text.instantFlag = 0;
    text.sourceText = shownText;
    text.startedText.clear();
    text.filterMode = pointFilter;
    // The old image is let go while its name is still known, and then both names are cleared. The
    // handles set to 0 make a later image show on this record count as a new picture that fades
    // in.
    if (!previousFileName.empty()) NotePictureImageRelease(previousFileName, 1, -1);
    previousFileName.clear();
    fileName.clear();
    graphHandle = previousGraphHandle = 0;

    AdvanceMove();
    const std::int32_t n = std::max(0, framesLeft);
    const std::int32_t N = std::max(1, framesTotal);
    if (framesLeft >= 1) {
        xStart = TruncToInt((xStart - x) * n / N + x);
        yStart = TruncToInt((yStart - y) * n / N + y);
        zoomXStart = (zoomXStart - zoomX) * n / N + zoomX;
        zoomYStart = (zoomYStart - zoomY) * n / N + zoomY;
        angleStart = IntCurrent(angleStart, angle, n, N);
        colourRStart = IntCurrent(colourRStart, colourR, n, N);
        colourGStart = IntCurrent(colourGStart, colourG, n, N);
        colourBStart = IntCurrent(colourBStart, colourB, n, N);
    } else {
        SnapStartsToTargets();
        // With no move running, the text comes in from zero opacity, unlike an image show, which
        // goes on from the opacity it had.
        opacityStart = 0;
    }
    anchorStart = anchor;
    x = px + (relative ? xStart : 0.0);
    y = py + (relative ? yStart : 0.0);

    if (givenPattern != KeepValue) pattern = givenPattern;
    if (givenOpacity != KeepValue) opacity = givenOpacity;
    if (givenZoomX != KeepValue) zoomX = givenZoomX;
    if (givenZoomY != KeepValue) zoomY = givenZoomY;
    if (givenAngle != KeepValue) angle = givenAngle;
    if (givenBlend != kKeepBlendKind) blendKind = givenBlend;
    anchor = static_cast<std::int16_t>(givenAnchor);
    const bool colourGiven = TakeColourWord(colourWord);
    // A string picture fades in where it stands.
    angleStart = angle;
    StartFadeIn(colourGiven);

    framesLeft = framesTotal = frames;
    text.revealSpeed = TheSystemState.pictureTextSpeed;
    text.originX = static_cast<float>(xStart);
    text.originY = static_cast<float>(yStart);
    // The layout is shared only when both pictures hold the same block of text. An empty text, or
    // a measured picture that is no string, takes the ordinary path below.
    if (measured && measured->isString && measured->text.sourceText.SameBlock(shownText) &&
        !shownText.empty()) {
        // The layout depends on the text and the game's settings alone, which the pictures of one
        // command share: measuring a long text once for a range of pictures, not once each.
        text.CopyFrom(measured->text);
        // Set again because CopyFrom may bring along the origin of the other picture, which stands
        // elsewhere.
        text.originX = static_cast<float>(xStart);
        text.originY = static_cast<float>(yStart);
        width = widthStart = measured->width;
        height = heightStart = measured->height;
    } else {
        int w = 0, h = 0;
        text.Measure(&w, &h);
        // Start and target get the same size, so the text does not grow or shrink from the size of
        // what was shown before.
        width = widthStart = w;
        height = heightStart = h;
    }
    mapWrapX = mapWrapY = 0;
}
