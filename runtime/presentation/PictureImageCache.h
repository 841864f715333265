// The picture image cache: every image a picture has loaded, kept once per file name and
// division, so that many pictures showing one file share one graph and its cells and a file is
// read once however often it is shown. A picture that stops showing an image notes the name as
// released; once per frame the cache deletes the images no picture shows any more.
//
// Names are UTF-8 byte strings as the pictures asked for them (relative to the data folder, or
// one of the capture names "<SCREENSHOT>" and "<MAP_SCREENSHOT>"). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Game_Picture;

inline constexpr char kScreenshotName[] = "<SCREENSHOT>";
inline constexpr char kMapScreenshotName[] = "<MAP_SCREENSHOT>";

inline bool IsCaptureName(const std::string& name) {
    return name == kScreenshotName || name == kMapScreenshotName;
}

// Flags of an entry.
inline constexpr std::int32_t kPictureImageMovie = 1;
inline constexpr std::int32_t kPictureImageLoop = 2;

// One image loaded with one division (one file at two divisions makes two entries).
struct PictureImageCacheEntry {
    std::string fileName;
    std::int32_t wholeGraph = -1;
    // The division asked for: part of the key.
    std::int32_t divisionX = 1;
    std::int32_t divisionY = 1;
    // Views of the whole graph, row by row (cell (x, y) at y * divisionX + x); a single cell when
    // the division asked for exceeded the image. The whole graph is not among them.
    std::vector<std::int32_t> cells;
    std::int32_t flags = 0;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    std::int32_t cellWidth = 0;
    std::int32_t cellHeight = 0;
};

struct PictureImageCacheData {
    // In the order of adding; removing an entry closes the gap.
    std::vector<PictureImageCacheEntry> entries;
    // Names released since the last purge (value 1).
    std::map<std::string, std::int32_t> releaseCandidates;
    // For a name released by a picture that gave its id: the id of the last such picture.
    std::map<std::string, std::int32_t> releasingPicture;

    // The first entry of the name (byte for byte) and division, or -1.
    std::int32_t Find(const std::string& name, std::int32_t divisionX,
                      std::int32_t divisionY) const;
    // Deletes the graphs of entry `index` (never a capture graph, which the system state owns)
    // and removes the entry.
    void RemoveEntry(std::size_t index);
};

extern PictureImageCacheData PictureImageCache;

// The pictures of the live picture list in list order. The picture list installs its reader;
// while it is null there are no pictures.
using LivePictureReader = std::vector<Game_Picture*> (*)();
extern LivePictureReader LivePicturesHook;

// Mode -1: the name is in use again; 0: released by picture `pictureId`; any other mode (1):
// released without an id. An empty name does nothing.
void NotePictureImageRelease(std::string name, std::int32_t mode, std::int32_t pictureId);
// Once per frame after the picture list dropped its removed pictures: deletes the entries of
// every released name that no picture carries any more (a cut-out carries the file it cuts
// from), then forgets the release notes.
void PurgeUnusedPictureImages();
// Deletes every entry of the name (letter case and the kind of slash aside) and loads the image of
// every picture showing it again; true.
bool DropCachedPictureImage(const std::string& name);
// The source text of a string picture or the file name of any other picture, by id;
// "<<NotFound>>" when no picture has the id.
std::string GetPictureSourceText(std::int32_t pictureId);
// Deletes every graph of every entry (entry order, whole graph first) and empties the cache and
// its release maps.
void ClearPictureImageCache();
