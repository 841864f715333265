// This test program runs as the runtime does (UTF-8 paths for the library) and without the
// library's log file. Every test starts in the interface language the program started in (English,
// as before the start-up decides), whatever the test before it chose.
#include "LogOffEnvironment.h"

#include "runtime/dictionary/MessageDictionary.h"

VELK_TESTS_RUN_AS_THE_RUNTIME();

namespace {

class LanguageRestorer : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override { language_ = UiLanguage; }
    void OnTestEnd(const ::testing::TestInfo&) override { UiLanguage = language_; }

  private:
    std::int32_t language_ = 1;
};

[[maybe_unused]] const bool kLanguageRestorer = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LanguageRestorer);
    return true;
}();

}  // namespace
