// This test program runs as the runtime does (UTF-8 paths for the library) and without the
// library's log file. Every test starts in the interface language the program started in (English,
// as before the start-up decides), with the screen settings it started with and with the library's
// file layer as the program started (plain files only), whatever the test before it (or the same
// test's last repeat) chose.
#include "LogOffEnvironment.h"

#include <string>

#include "Main/DxArchive_.h"
#include "Main/DxFile.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/dictionary/MessageDictionary.h"

VELK_TESTS_RUN_AS_THE_RUNTIME();

namespace {

// A test that sets the file layer up as the game does (archives looked for at every folder of a
// path) leaves the archive layer registered as the library's default table even once it ends it;
// every later read would then probe each folder of its path for an archive, and count the folder
// entries those probes read toward the frame's budget.
void ResetFileLayer() {
    ZiDaz::EndArchivePathLayer();  // -1 when it was not started
    ZiDaz::SetArchiveFileExtension("");
    ZiDaz::SetArchiveKeyText(nullptr);
    ZiDaz::SetArchiveLookupOrder(0);
    ZiDaz::SetArchiveLookupSwitch(1);
    ZiDaz::RegisterArchiveStreamFunctions(nullptr);
    ZiDaz::InstallStreamFunctions(nullptr);
}

class SettingsRestorer : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override {
        language_ = UiLanguage;
        screenWidth_ = ScreenWidth;
        screenHeight_ = ScreenHeight;
        windowScale_ = WindowScale;
        tileSize_ = TileSize;
        frameMultiplier_ = FrameMultiplier;
        testPlay_ = TestPlay;
        dataPath_ = DataPath;
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        UiLanguage = language_;
        ScreenWidth = screenWidth_;
        ScreenHeight = screenHeight_;
        WindowScale = windowScale_;
        TileSize = tileSize_;
        FrameMultiplier = frameMultiplier_;
        TestPlay = testPlay_;
        DataPath = dataPath_;
        ResetFileLayer();
    }

  private:
    std::int32_t language_ = 1;
    std::int32_t screenWidth_ = 0;
    std::int32_t screenHeight_ = 0;
    std::int32_t windowScale_ = 1;
    std::int32_t tileSize_ = 0;
    std::int32_t frameMultiplier_ = 1;
    bool testPlay_ = false;
    std::string dataPath_;
};

[[maybe_unused]] const bool kSettingsRestorer = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SettingsRestorer);
    return true;
}();

}  // namespace
