// Every numbered picture of the game, sorted by id: the entry point of what the event commands and
// the frame loop do to pictures. The picture command's range operations show, move, erase and
// reset the delays of pictures; the frame update advances them and drops the finished ones; the
// scene draws them layer by layer; saves write and read them; a device reset reloads their images.
//
// One live list exists (ThePictureList); every save snapshot holds one more. Lookups by id go
// through a small sampled index of 31 ids and a short linear scan, so that a script showing
// thousands of pictures does not pay a scan of the whole list per command.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/presentation/Game_Picture.h"

// The drawing layer of a picture id: -2 for ids up to -100000, -1 for -99999..-1, 0 for 0..99999,
// 1 from 100000.
std::int32_t PictureLayer(std::int32_t id);

// The numeric parameters of a show, as the picture command hands them over. `kind` is 0 for
// image sources, 4 for figures and windows; a show on corners always passes 5.
struct PictureShowParameters {
    std::int32_t divisionsX = 1, divisionsY = 1;
    std::int32_t x = 0, y = 0;
    // Corners 2, 3 and 4 (x, y each) of a show on corners; corner 1 is (x, y).
    std::array<std::int32_t, 6> corners{};
    std::int32_t pattern = 0, opacity = 0, blendWord = 0, frames = 0;
    std::int32_t zoomX = 100, zoomY = 100, angle = 0, anchor = 0;
    std::int32_t colourWord = kNeutralColourWord, delay = 0;
    bool relative = false;
    std::int32_t kind = 0;
    bool operator==(const PictureShowParameters&) const = default;
};

// The numeric parameters of a move (blendKind without the map-link and tiled-frame bits).
struct PictureMoveParameters {
    std::int32_t x = 0, y = 0;
    std::array<std::int32_t, 6> corners{};
    std::int32_t pattern = 0, opacity = 0, blendKind = 0, frames = 0;
    std::int32_t zoomX = 100, zoomY = 100, angle = 0;
    std::int32_t colourWord = kNeutralColourWord, delay = 0;
    bool relative = false;
    bool operator==(const PictureMoveParameters&) const = default;
};

class Game_PictureList {
  public:
    static constexpr std::size_t kIndexKeyCount = 31;
    // The most pictures a save can hold (its count is an int16).
    static constexpr std::size_t kMaxSavedPictures = 32767;
    // A range this wide or wider is reported (and then shown, up to kMaxRangePictures).
    static constexpr std::int64_t kLargeRangeWidth = 10000;
    // The most pictures one range show makes: a script's range of a billion ids would otherwise
    // take the memory of the whole machine. The ids past it are left out.
    static constexpr std::int64_t kMaxRangePictures = 100000;
    // The steps a picture shown by a range show counts toward the frame's budget (one a range
    // moves, erases or changes otherwise counts kPictureTouchSteps).
    static constexpr std::size_t kPictureShowSteps = 20;
    // The pictures a range show from..to shows.
    static std::int64_t RangePictureCount(std::int32_t from, std::int32_t to);
    // What a string show over that many pictures counts toward the frame's budget besides the
    // pictures themselves: the text measured once, or copied and measured for each picture when
    // the show is delayed. A show that would count more than the whole budget is refused.
    static std::uint64_t StringShowSteps(std::int64_t pictures, std::size_t textBytes,
                                         bool delayed);

    // Ascending by id. Two pictures share an id only between a copy over an existing picture and
    // the next update, which drops the erased one. Each picture is held alone so that inserting
    // in front of thousands of pictures moves pointers, not records.
    std::vector<std::unique_ptr<Game_Picture>> pictures;
    // The number of pictures when the index was built; key i is the id at position
    // sampledCount * (i + 1) / 32.
    std::int32_t sampledCount = 0;
    std::array<std::int32_t, kIndexKeyCount> indexKeys{};
    // The result of the last lookup a range operation made.
    std::int32_t lastFoundIndex = 0;

    Game_PictureList();
    Game_PictureList(const Game_PictureList& other);
    Game_PictureList& operator=(const Game_PictureList& other);
    Game_PictureList(Game_PictureList&&) noexcept = default;
    Game_PictureList& operator=(Game_PictureList&&) noexcept = default;
    ~Game_PictureList();

    std::int32_t Count() const { return static_cast<std::int32_t>(pictures.size()); }
    Game_Picture& At(std::int32_t index) { return *pictures[static_cast<std::size_t>(index)]; }
    const Game_Picture& At(std::int32_t index) const {
        return *pictures[static_cast<std::size_t>(index)];
    }
    // The picture of the id (the first one when two share it), or null.
    Game_Picture* Find(std::int32_t id);

    // Every picture destroyed and the index emptied; with emptyImageCache also every image of the
    // picture image cache deleted.
    void Clear(bool emptyImageCache);
    // The position of the first picture whose id is at least `id`, or Count() when none is. A
    // stale index (pictures added since it was built) still gives a start at or before it.
    std::int32_t FindPictureIndex(std::int32_t id) const;
    void RebuildIndex();

    // The int16 count and each picture's save form, at TheSaveStream's position. At most
    // kMaxSavedPictures are written (the lowest ids); a list holding more is reported once per
    // written save. True.
    bool Save() const;
    // Reads a list written by Save into this (cleared) list. False on a short buffer (overrun
    // flag set) or a negative count. With loadImages each picture loads its image as it is read.
    // Pictures the reading flagged removed are dropped.
    bool Load(bool loadImages);

    // The shows over from..to (inclusive): a missing id gets a new picture; every picture shown
    // records the script location as shownAt. A range of to below from shows nothing. A show that
    // fails (its image cannot be loaded, it has too many cells) ends the range: the later
    // pictures of the range that exist are left removed, as their own shows would leave them,
    // without trying again.
    void ShowPictureRange(std::int32_t from, std::int32_t to, const PictureShowParameters& p,
                          const std::string& source);
    void ShowImagePictureRange(std::int32_t from, std::int32_t to, const PictureShowParameters& p,
                               const std::string& source);
    // A string show that would count more than the frame's whole budget (StringShowSteps) is
    // refused with a report; the text is kept once for all the pictures.
    void ShowStringPictureRange(std::int32_t from, std::int32_t to, const PictureShowParameters& p,
                                const std::string& text);
    // The operations on the pictures that exist in from..to; ids without a picture are skipped.
    void MovePictureRange(std::int32_t from, std::int32_t to, const PictureMoveParameters& p);
    void MovePictureRangeExtended(std::int32_t from, std::int32_t to,
                                  const PictureMoveParameters& p);
    void ErasePictureRange(std::int32_t from, std::int32_t to, std::int32_t frames,
                           std::int32_t delay, std::int32_t colourWord);
    void ResetPictureDelays(std::int32_t from, std::int32_t to);
    // Copies picture `sourceId` onto from..to (an existing picture of a target id is erased and
    // the copy goes in front of it), at most kMaxRangePictures ids; with eraseSource the source is
    // erased first.
    void CopyPictureRange(std::int32_t from, std::int32_t to, std::int32_t sourceId,
                          bool eraseSource);
    // Property n of picture id; without such a picture 0 for property 9, else -1.
    std::int32_t GetPictureProperty(std::int32_t id, std::int32_t n);

    // Once per frame: every picture's update, then the removed pictures without pending delayed
    // operations dropped, the index rebuilt and the unused images purged.
    void UpdatePictures();
    // Draws the pictures of one layer (-2, -1, 0 or 1) in id order; mask use is off afterwards.
    void DrawPictureLayer(std::int32_t layer);
    // After the graphics device was restored (mode 0: the graphs survived, those read from files
    // are read again and the filter copies made and filtered again) or reset (mode 1: every graph
    // made anew).
    void ReloadPictureImages(std::int32_t mode);

  private:
    // Gives every id of the `count` ids from `from` that has no picture a new record, or, with a
    // model, a copy of the model in front of every picture of the range (which is erased) and
    // where there is none; in one pass over the list.
    void AddMissingRecords(std::int32_t from, std::int64_t count, const Game_Picture* model);
    // `show(picture)` shows one picture; false when it failed the way every later one would.
    template <typename Show>
    void ShowRange(std::int32_t from, std::int32_t to, Show show);
    template <typename Operation>
    void ForEachInRange(std::int32_t from, std::int32_t to, Operation operation);
};

// The live pictures.
extern Game_PictureList ThePictureList;

// Points the readers of the live list (the picture image cache, the picture effects) at
// ThePictureList. Runs at start-up on its own; running it again changes nothing.
void InstallPictureList();

// The location of the running script (map id, map event id, common event id, line), as pictures
// store it when they are shown or moved.
std::array<std::int32_t, 4> CurrentPictureScriptLocation();
