// This test program runs as the runtime does (UTF-8 paths for the library) and without the
// library's log file. Every test starts in the interface language the program started in (English,
// as before the start-up decides) and with the screen settings it started with, whatever the test
// before it (or the same test's last repeat) chose.
#include "LogOffEnvironment.h"

#include <string>

#include "runtime/base/ShellGlobals.h"
#include "runtime/dictionary/MessageDictionary.h"

VELK_TESTS_RUN_AS_THE_RUNTIME();

namespace {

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
