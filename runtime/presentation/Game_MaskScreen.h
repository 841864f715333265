// The mask screen: the runtime's manager of the library's one mask layer. Event commands fill the
// layer or combine mask images from files into it, and whatever is drawn with a mask setting
// (pictures, characters, the map layers) goes through it. The manager creates the layer on first
// use, keeps the mask images it loaded by file name, and records the operations since the last
// fill, so that after a graphics reload (which loses the layer and every mask image) the same mask
// can be built again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One recorded operation: an image draw (x, y, combine mode) in screen pixels as drawn, or a fill
// (kFillMarker, -1, fill value).
struct MaskOperation {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t value = 0;

    bool operator==(const MaskOperation&) const = default;
};

class Game_MaskScreen {
  public:
    static constexpr std::int32_t kFillMarker = -9999;
    // Record kinds of RecordOperation.
    static constexpr std::int32_t kRecordFill = -1;
    static constexpr std::int32_t kRecordDraw = 1;
    // A draw further left than this lands here (the layer's bookkeeping cannot go beyond it).
    static constexpr std::int32_t kLeftmostDraw = -9998;

    // 1 once the library's mask layer was made.
    std::int32_t created = 0;
    // File name (relative to the data folder) to Mask handle; -1 for a file that did not load.
    std::map<std::string, std::int32_t> maskImages;
    // Operations since the last fill, with the image's file name beside each (empty for a fill).
    std::vector<MaskOperation> operations;
    std::vector<std::string> operationNames;
    // Off only while the record is replayed.
    std::int32_t recording = 1;

    // Nothing exists yet when the global is built, so the construction makes no library calls.
    Game_MaskScreen() = default;

    // Makes the library's layer and records a fill with 0.
    void Create();
    // Deletes every mask image; a made layer is cleared to 0 and the record holds that fill only.
    void Reset();
    // Fills the whole layer: 0 clears it, anything else sets it; makes the layer first if needed.
    void Fill(std::int32_t value);
    // Draws a mask image at game position (x, y): mode 0 ANDs its bytes into the layer, 1 ORs them,
    // other modes draw and record nothing; `centred` 1 puts the image's centre at (x, y).
    void DrawImage(std::int32_t x, std::int32_t y, std::int32_t mode, std::int32_t centred,
                   const std::string& name);
    void RecordOperation(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t value,
                         const std::string& name);
    // Builds the layer again from the record after the graphics were reloaded.
    void Replay();

  private:
    std::int32_t MaskImageHandle(const std::string& name);
};

// The live mask screen (main thread only).
extern Game_MaskScreen TheMaskScreen;

// Switches masking for what is drawn next: 0 or -1 off, 1 on; other settings, and a mask screen
// without its layer, change nothing.
void UseMaskScreen(std::int32_t setting);
