// F2's copy of the shown text to the clipboard: the "Game.ini" switches, the choice under the
// cursor before any picture, and the topmost visible string picture under the mouse. Also that
// the system keys and the scene reach the viewers and the overlay by default.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/base/GameIni.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/Game_System.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/shell/SystemKeys.h"
#include "runtime/testplay/DebugDataOverlay.h"
#include "runtime/testplay/PictureDetailList.h"
#include "runtime/testplay/ShownTextCopy.h"
#include "runtime/testplay/VariableViewer.h"

namespace {

// Pictures whose id is at least 10 lie under the mouse.
bool UnderMouse(Game_Picture& p) {
    return p.id >= 10;
}

class ShownTextCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ini_ = GameIniSettings;
        GameIniSettings = GameIniValues{};
        GameIniSettings.SelectedTextToClipboardF2 = 1;
        GameIniSettings.ClipboardEnabled = 1;
        TheGameSystem.selectedChoice = -1;
        ThePictureList.Clear(false);
        SetPictureMouseOverTest(UnderMouse);
        CopyTextToClipboard("before");
    }
    void TearDown() override {
        GameIniSettings = ini_;
        TheGameSystem.selectedChoice = -1;
        TheGameSystem.choiceSlotTexts = {};
        ThePictureList.Clear(false);
        SetPictureMouseOverTest(nullptr);
        ResetSystemKeyServices();
        TheInput = Game_Input();
    }

    static Game_Picture& AddString(std::int32_t id, const std::string& text, int opacity) {
        ThePictureList.pictures.push_back(std::make_unique<Game_Picture>());
        Game_Picture& p = *ThePictureList.pictures.back();
        p.id = id;
        p.isString = 1;
        p.text.sourceText = text;
        p.hidden = 0;
        p.opacity = p.opacityStart = 255;
        p.drawnOpacity = opacity;
        return p;
    }

  private:
    GameIniValues ini_;
};

TEST_F(ShownTextCopyTest, F2CopiesOnlyWhenGameIniAllowsBoth) {
    const SystemKeyServices defaults = GetSystemKeyServices();
    EXPECT_EQ(defaults.copyShownText, &CopyShownTextToClipboard);
    EXPECT_EQ(defaults.showPictureList, &ShowPictureList);
    EXPECT_EQ(defaults.showVariableViewer, &ShowVariableViewer);
    ResetSceneServices();
    EXPECT_EQ(GetSceneServices().drawDebugOverlay, &DrawDebugDataOverlay);

    // Only the copy is left to the keys.
    SystemKeyServices& s = GetSystemKeyServices();
    s = SystemKeyServices{};
    s.copyShownText = defaults.copyShownText;
    TheGameSystem.choiceSlotTexts[0] = "Yes";
    TheGameSystem.selectedChoice = 0;
    struct Case {
        int f2, clipboard;
        bool copies;
    };
    // The key wants exactly 1; the copy itself any value from 1.
    for (const Case& c :
         {Case{1, 1, true}, Case{0, 1, false}, Case{1, 0, false}, Case{2, 1, false}}) {
        CopyTextToClipboard("before");
        GameIniSettings.SelectedTextToClipboardF2 = c.f2;
        GameIniSettings.ClipboardEnabled = c.clipboard;
        TheInput = Game_Input();
        TheInput.functionKeyPressed[kF2] = 1;
        HandleSystemKeys();
        EXPECT_EQ(ReadClipboardText(), c.copies ? u"Yes" : u"before") << c.f2 << c.clipboard;
    }
}

TEST_F(ShownTextCopyTest, TheChoiceUnderTheCursorComesBeforeAnyPictureAndLosesItsCodes) {
    AddString(10, "picture", 255);
    TheGameSystem.choiceSlotTexts[3] = std::string("Go\x01\x02\x05 on", 8);
    TheGameSystem.selectedChoice = 3;
    CopyShownTextToClipboard();
    EXPECT_EQ(ReadClipboardText(), u"Go on");
}

TEST_F(ShownTextCopyTest, TheTopmostVisibleStringPictureUnderTheMouseIsCopied) {
    AddString(1, "not under the mouse", 255);
    AddString(10, "lower", 255);
    AddString(11, "upper", 255);
    CopyShownTextToClipboard();
    EXPECT_EQ(ReadClipboardText(), u"upper");

    // Drawn fully transparent, or not a string: passed over.
    AddString(12, "transparent", 0);
    AddString(13, "image", 255).isString = 0;
    CopyTextToClipboard("before");
    CopyShownTextToClipboard();
    EXPECT_EQ(ReadClipboardText(), u"upper");

    // Faded out by a move: the last draw showed it, but it shows nothing now. Half way through
    // the fade it still shows.
    Game_Picture& faded = AddString(14, "faded", 255);
    faded.opacity = 0;
    faded.framesTotal = 20;
    faded.framesLeft = 10;
    CopyTextToClipboard("before");
    CopyShownTextToClipboard();
    EXPECT_EQ(ReadClipboardText(), u"faded");
    faded.framesLeft = 0;
    CopyTextToClipboard("before");
    CopyShownTextToClipboard();
    EXPECT_EQ(ReadClipboardText(), u"upper");

    // Nothing under the mouse: the clipboard is left alone.
    ThePictureList.Clear(false);
    AddString(1, "not under the mouse", 255);
    CopyTextToClipboard("before");
    CopyShownTextToClipboard();
    EXPECT_EQ(ReadClipboardText(), u"before");
}

}  // namespace
