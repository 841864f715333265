#include "runtime/testplay/ShownTextCopy.h"

#include "runtime/base/GameIni.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/Game_System.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/testplay/ViewerServices.h"

namespace {

constexpr std::int32_t kMouseOverProperty = 8;

bool PropertyMouseOver(Game_Picture& picture) {
    return picture.GetProperty(kMouseOverProperty) >= 1;
}

PictureMouseOverTest gMouseOver = PropertyMouseOver;

}  // namespace

void SetPictureMouseOverTest(PictureMouseOverTest test) {
    gMouseOver = test ? test : PropertyMouseOver;
}

PictureMouseOverTest GetPictureMouseOverTest() {
    return gMouseOver;
}

bool FindShownText(std::string* text) {
    const std::int32_t choice = TheGameSystem.selectedChoice;
    if (choice >= 0 && choice <= 9) {
        *text = TheGameSystem.choiceSlotTexts[static_cast<std::size_t>(choice)];
        return true;
    }
    // From the top of the drawing order down.
    for (std::int32_t i = ThePictureList.Count() - 1; i >= 0; --i) {
        Game_Picture& picture = ThePictureList.At(i);
        // A picture that has faded out keeps the last opacity it was drawn with, but shows
        // nothing now.
        if (!gMouseOver(picture) || !picture.isString || picture.drawnOpacity < 1 ||
            picture.CurrentOpacity() < 1) {
            continue;
        }
        *text = picture.text.sourceText;
        return true;
    }
    return false;
}

void CopyShownTextToClipboard() {
    if (GameIniSettings.SelectedTextToClipboardF2 < 1 || GameIniSettings.ClipboardEnabled < 1)
        return;
    // The text is the one the player points at. While a key-input replay plays, the game's
    // frames read no mouse, so the player's cursor is read from the devices first (and the
    // record put back afterwards, the replay untouched).
    const PlayersOwnWait playersWait;
    if (ReplayPlaying)
        if (const auto update = GetViewerServices().updateInput) update();
    std::string text;
    if (!FindShownText(&text)) return;
    // Twice: a code's argument may itself spell a code once the first pass has written it out.
    CopyTextToClipboard(StripTextCodes(StripTextCodes(text)));
}
