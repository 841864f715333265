// Saves in every form the player reads: each format number whose layout differs (from 96, which
// stands for all older ones, to 140), texts in UTF-8 or in the game's code page (Japanese and
// Western), bodies scrambled or plain, the key-input replay part empty or kept. The same game,
// with non-ASCII text in every text field, is written in each form and must read back as the same
// game as far as the form holds it; a code-page save of a game with a Japanese title loads as that
// game's save.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SaveTestSupport.h"
#include "runtime/base/TextConversion.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/TextCodes.h"

using save_test::SaveTest;

namespace {

constexpr std::int32_t kSavedFlag = 9000024;

// The texts of a form: what the code page holds (its game's character set), or both Japanese and
// accented Latin in UTF-8.
struct TextForm {
    const char* name;
    bool utf8;
    int charSet;
    const char* word;
};

constexpr TextForm kTextForms[] = {
    {"UTF-8", true, 1, "キャラé"},
    {"code page 932", false, 1, "キャラ"},
    {"code page 1252", false, 5, "Héroe_Ñandú"},
};

// A colour run as messages hold it (0x01, length 6, kind 2, three digits, pad): saves below
// format 125 store it as an old two-byte run.
const std::string kColourRun = std::string("\x01\x06\x02", 3) + "\x0E\x0F\x10\x01";

std::string Named(const std::string& word, const std::string& what, int n = 0) {
    return word + "_" + what + std::to_string(n);
}

// The body a snapshot encodes to in `form` with its texts in UTF-8 (without the header, whose
// filler is random): everything the form holds, in the form's own layout.
std::vector<std::uint8_t> Utf8Body(Game_SaveData& data, SaveForm form) {
    form.utf8 = true;
    auto bytes = EncodeSaveFile(data, {0, 0, 0}, form);
    return {bytes.begin() + 20, bytes.end()};
}

// Where two bodies first differ, and how long each is; empty when they are the same.
std::string Difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a == b) return {};
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "first difference at byte " + std::to_string(at.first - a.begin()) + " of " +
           std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// The game as a save of `format` gives it back: before format 115 a save's tile flags are not the
// map's own but those of its tileset, which the reader takes instead.
std::unique_ptr<Game_SaveData> AsTheFormHoldsIt(const Game_SaveData& game, std::int16_t format) {
    auto held = std::make_unique<Game_SaveData>(game);
    Game_MapState& map = held->mapState;
    if (format < 115) {
        if (const Game_TileSet* set = map.tileSetList.Find(map.mapData.header.tileSetNumber))
            map.tileFlags = set->chipFlags;
    }
    return held;
}

class SaveFormsTest : public SaveTest {
  protected:
    void TearDown() override {
        GameCharSetIndex = 1;
        MapLayersMissing = 0;
        SaveTest::TearDown();
    }

    // The live game of FillLiveGame, every text of it made of `word`, and values in the parts
    // each older format leaves out, copied into a snapshot.
    std::unique_ptr<Game_SaveData> Content(const std::string& word) {
        FillLiveGame();
        TheBasicData.settingTexts[0] = Named(word, "title");
        auto d = std::make_unique<Game_SaveData>();
        for (const SavePart& part : SavePartTable())
            if (part.copyFromLive) part.copyFromLive(*d);
        d->Relink();

        Game_MapState& map = d->mapState;
        for (int slot = 0; slot < 32; ++slot) map.imageNames[slot] = Named(word, "tile", slot);
        map.tileFlags.assign(48, 0);
        for (std::size_t i = 0; i < map.tileFlags.size(); ++i)
            map.tileFlags[i] = static_cast<std::int32_t>(i % 16 < 8 ? i + 1 : 0x10000 + i);
        map.zoom.targetPercent = 150;
        Game_Character& event = map.events[1];
        event.graphicName = Named(word, "event") + ".png";
        event.overlays = {Named(word, "overlay") + ".png"};
        Game_MoveCommand move;
        move.code = 44;
        move.arguments = {1, 2};
        // Move texts are kept as stored, never converted.
        move.text = RecordText(Named(word, "move"));
        event.currentRoute.commands.push_back(move);
        event.animateWhileStopped = 0;
        event.blinkPeriod = 9;
        event.stepLength = 2;
        event.opacityDuration = 4;
        event.steppingMode = 1;
        event.standingPattern = 2;

        Game_Player& player = d->playerPart.player;
        player.graphicName = Named(word, "player") + ".png";
        player.followers[0].graphicName = Named(word, "follower") + ".png";
        player.pixelTrailX = {3, 4};
        player.pixelTrailY = {-3, -4};

        Game_SystemState& s = d->systemState;
        s.partyGraphics = {Named(word, "party", 1) + ".png", Named(word, "party", 2) + ".png"};
        s.messagePrefix = Named(word, "prefix");
        s.messageSuffix = Named(word, "suffix");
        s.bgmFileName = Named(word, "bgm") + ".ogg";
        s.bgsFileName = Named(word, "bgs") + ".ogg";
        s.panoramaSettings = Named(word, "panorama") + kColourRun;
        s.fogSettings = kColourRun + Named(word, "fog");
        for (int i = 0; i < 3; ++i) s.furtherStrings[i] = Named(word, "further", i) + kColourRun;
        s.windowTitleOverride = Named(word, "window");
        for (std::size_t i = 0; i < s.fontNames.size(); ++i)
            s.fontNames[i] = Named(word, "font", static_cast<int>(i));
        s.textShadow = 3;
        s.transitionTime = 21;
        s.keyCodes[1] = 77;
        s.partyDistance = 2;
        s.frameCount = 1234;
        s.seVolumeCorrection = 80;
        s.cursorVisible = 0;
        s.partyFollowing = 1;
        s.rubyFontSize = 11;
        s.mapTilesOmitted = 0;
        s.padStickDirections = 1;
        s.rememberedUiLanguage = 1;

        Game_Variables& v = d->variables;
        v.strings.resize(3);
        v.strings[0] = Named(word, "string") + kColourRun + word;
        v.strings[2] = word;
        v.commonSelfStrings.assign(2, std::vector<std::string>(5));
        v.commonSelfStrings[1][4] = Named(word, "common") + kColourRun;

        d->pictures.At(1).text.sourceText = kColourRun + Named(word, "picture");
        auto image = std::make_unique<Game_Picture>();
        image->id = 7;
        image->fileName = Named(word, "image") + ".png";
        image->pulsePeriod = 5;
        image->animInterval = 6;
        d->pictures.pictures.insert(d->pictures.pictures.begin() + 1, std::move(image));
        d->pictures.RebuildIndex();

        int n = 0;
        for (Game_DatabaseType& type : d->variableDatabase.types)
            for (Game_DatabaseEntry& entry : type.entries)
                for (std::string& text : entry.strings) text = Named(word, "cell", ++n);
        d->variableDatabase.types[0].entries[0].strings[0] = Named(word, "database") + kColourRun;

        d->inputReplay.RecordFrame(1, 0, 0, 1, 0, 0, 0, 0);
        d->inputReplay.Flush();
        return d;
    }
};

TEST_F(SaveFormsTest, EveryFormReadsBackAsTheSameGame) {
    for (const TextForm& text : kTextForms) {
        GameCharSetIndex = text.charSet;
        const std::unique_ptr<Game_SaveData> content = Content(text.word);
        const std::string title = TheBasicData.Title();
        for (std::int16_t format = SaveForm::kOldest; format <= SaveForm::kNewest; ++format) {
            SaveForm form;
            form.format = format;
            form.utf8 = text.utf8;
            form.withReplay = format % 3 == 0;
            // The system state's flag that leaves the map's layers to the map file, which the
            // map part writes as a single -1 in every format that holds layers.
            const bool layersLeft = format % 4 == 1;
            TheSystemState.mapTilesOmitted = layersLeft ? 1 : 0;
            MapLayersMissing = 0;
            const std::array<std::uint8_t, 3> seeds = format % 2 == 0
                                                          ? std::array<std::uint8_t, 3>{0, 0, 0}
                                                          : std::array<std::uint8_t, 3>{3, 5, 7};
            SCOPED_TRACE(std::string(text.name) + ", format " + std::to_string(format) +
                         (form.withReplay ? ", replay kept" : "") +
                         (layersLeft ? ", layers left out" : "") +
                         (seeds[0] == 0 ? ", plain" : ", scrambled"));
            const std::vector<std::uint8_t> bytes = EncodeSaveFile(*content, seeds, form);
            EXPECT_EQ(bytes[6] == 'U', text.utf8);

            auto read = std::make_unique<Game_SaveData>();
            SaveFileInfo info;
            ASSERT_TRUE(DecodeSaveFile(bytes, *read, info));
            EXPECT_EQ(info.format, format);
            EXPECT_EQ(info.utf8, text.utf8);
            EXPECT_EQ(info.bytesLeft, 1);
            // The title each text form reads back is the game's: the save is this game's.
            EXPECT_EQ(info.title, title);
            // Everything the form holds came back: the same game written in the same form again
            // gives the same bytes.
            EXPECT_EQ(Difference(Utf8Body(*read, form),
                                 Utf8Body(*AsTheFormHoldsIt(*content, format), form)),
                      "");

            // What every form holds, as the player reads it.
            const Game_Player& player = read->playerPart.player;
            EXPECT_EQ(player.graphicName, Named(text.word, "player") + ".png");
            EXPECT_EQ(player.followers[0].graphicName, Named(text.word, "follower") + ".png");
            EXPECT_EQ(read->mapState.events[1].graphicName, Named(text.word, "event") + ".png");
            EXPECT_EQ(read->mapState.events[1].currentRoute.commands[0].text.view(),
                      Named(text.word, "move"));
            EXPECT_EQ(read->mapState.imageNames[7], Named(text.word, "tile", 7));
            if (format >= 105) {
                EXPECT_EQ(MapLayersMissing, layersLeft ? 1 : 0);
                EXPECT_EQ(read->mapState.mapData.layers[2],
                          layersLeft ? std::vector<std::int32_t>(4, kNoTile)
                                     : content->mapState.mapData.layers[2]);
            }
            EXPECT_EQ(read->variables.strings[0], content->variables.strings[0]);
            EXPECT_EQ(read->variables.commonSelfStrings[1][4],
                      content->variables.commonSelfStrings[1][4]);
            ASSERT_EQ(read->pictures.Count(), 3);
            EXPECT_EQ(read->pictures.At(1).fileName, Named(text.word, "image") + ".png");
            EXPECT_EQ(read->pictures.At(2).text.sourceText,
                      kColourRun + Named(text.word, "picture"));
            EXPECT_EQ(read->variableDatabase.types[0].entries[0].strings[0],
                      Named(text.word, "database") + kColourRun);
            // An empty replay part leaves the reader's recorder as it was.
            const Game_InputReplay fresh = Game_SaveData().inputReplay;
            const Game_InputReplay& replay = form.withReplay ? content->inputReplay : fresh;
            EXPECT_EQ(read->inputReplay.counts, replay.counts);
            EXPECT_EQ(read->inputReplay.values, replay.values);

            // And what only the later forms hold, from the format each comes in.
            const Game_SystemState& s = read->systemState;
            EXPECT_EQ(s.messagePrefix, format >= 103 ? Named(text.word, "prefix") : "");
            EXPECT_EQ(s.bgmFileName, format >= 108 ? Named(text.word, "bgm") + ".ogg" : "");
            EXPECT_EQ(s.panoramaSettings,
                      format >= 109 ? Named(text.word, "panorama") + kColourRun : "");
            EXPECT_EQ(s.furtherStrings[2],
                      format >= 119 ? Named(text.word, "further", 2) + kColourRun : "");
            EXPECT_EQ(s.windowTitleOverride, format >= 138 ? Named(text.word, "window") : "");
            EXPECT_EQ(read->mapState.imageNames[15],
                      format >= 115 ? Named(text.word, "tile", 15) : "");
            EXPECT_EQ(read->mapState.imageNames[31],
                      format >= 138 ? Named(text.word, "tile", 31) : "");
            EXPECT_EQ(read->mapState.events[1].overlays.size(), format >= 138 ? 1u : 0u);
            EXPECT_EQ(player.pixelTrailX.size(), format >= 138 ? 2u : 0u);
        }
    }
}

// The fault this guards against: a code-page save's texts converted twice, so that the title no
// longer matched the game's (the save was renamed ".anotherGame" and Continue found nothing) and
// the graphic names were garbled (the sprites vanished).
TEST_F(SaveFormsTest, ACodePageSaveOfAJapaneseGameLoadsAndContinues) {
    struct Case {
        int charSet;
        const char* title;
        const char* graphic;
        const char* tiles;
    };
    const Case cases[] = {
        {1, "テストゲーム", "キャラ.png", "タイル.png"},
        {5, "Café Ñandú", "Héroe.png", "Tuiles_été.png"},
    };
    // The load makes the game's fonts again; without a started library none could be made and
    // the load would say so, so every font is made here.
    struct MadeFonts {
        FontCacheLibrary& fonts = GetFontCacheLibrary();
        const FontCacheLibrary kept = fonts;
        MadeFonts() {
            fonts.createFont = [](const char*, int, int, int, int, int) { return 1; };
        }
        ~MadeFonts() { fonts = kept; }
    } madeFonts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        GameCharSetIndex = c.charSet;
        FillLiveGame();
        TheBasicData.settingTexts[0] = c.title;
        player_->graphicName = c.graphic;
        TheMapState.imageNames[0] = c.tiles;
        TheMapState.events[1].graphicName = c.graphic;
        Game_SaveData data;
        for (const SavePart& part : SavePartTable())
            if (part.copyFromLive) part.copyFromLive(data);
        data.Relink();
        SaveForm codePage;
        codePage.utf8 = false;
        const auto bytes = EncodeSaveFile(data, {4, 2, 9}, codePage);
        ASSERT_NE(bytes[6], 'U');
        const std::string path = TheSaveManager.SlotPath(1, kDefaultSavePrefix);
        save_test::WriteBytes(path, bytes);
        TheSaveManager = Game_SaveManager();

        // Continue asks whether slot 1 holds a save of this game, then loads it.
        EXPECT_EQ(TheSaveManager.ReadSavedNumber(1, kSavedFlag, kDefaultSavePrefix), 1);
        player_->graphicName.clear();
        TheMapState.imageNames[0].clear();
        ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
        for (const shell_test::CapturedReport& r : shell_test::ReportCapture::reports())
            ADD_FAILURE() << "reported: " << r.first << " / " << r.second << " / " << r.third;
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(path + ".anotherGame"));
        EXPECT_EQ(player_->graphicName, c.graphic);
        EXPECT_EQ(TheMapState.imageNames[0], c.tiles);
        EXPECT_EQ(TheMapState.events[1].graphicName, c.graphic);
        std::filesystem::remove(path);
    }
}

// The texts of an old save in the game's code page keep every run the old form has a code for,
// byte for byte, through writing and reading: the runs are kept whole by the code page
// conversion (a letter-spacing byte above 0x7F is no lead byte of a character), the old two-byte
// codes written below format 125 come back with their length bytes, and the current form keeps
// them as they are. A ruby, an inline image name and parameter pad bytes stay in place.
TEST_F(SaveFormsTest, OldCodePageSavesKeepEveryRunTheirFormHas) {
    auto run = [](int kind, const std::string& params) {
        return std::string("\x01") + static_cast<char>(params.size() + 2) +
               static_cast<char>(kind) + params;
    };
    const std::string texts[] = {
        "キ" + run(0x07, std::string(1, static_cast<char>(130))) + "ャ" + run(0x07, "\x14") + "ラ",
        "a" + run(0x02, "\x0E\x0E\x11\x01") + "b" + run(0x03, "\x0E\x20\x01") + "c",
        run(0x01, "") + run(0x05, "") + run(0x09, "") + "字,じ]" + run(0x16, "\x0E\x0E\x0F") +
            run(0x17, "") + "<CUT/X1-2/Y3-4>p.png]" + run(0x11, "\x0F\x01") +
            run(0x12, "\x1D\x2E") + run(0x0C, "\x0E\x0E\x0E\x01"),
    };
    for (const std::string& text : texts) {
        for (const std::int16_t format : {124, 125}) {
            SCOPED_TRACE(format);
            SaveStream out;
            SaveForm form;
            form.format = format;
            form.utf8 = false;
            out.BeginWrite(false, 0, form);
            out.WriteCodedShortString(text);
            out.WriteCodedLongString(text);
            SaveStream in;
            in.BeginRead({out.buffer.begin(), out.buffer.begin() + out.position}, false, format);
            std::string shortText, longText;
            ASSERT_TRUE(in.ReadCodedShortString(shortText));
            ASSERT_TRUE(in.ReadCodedLongString(longText));
            EXPECT_EQ(shortText, text);
            EXPECT_EQ(longText, text);
        }
    }
}

// Texts the old forms cannot hold as they are: a run whose kind the old texts did not have is
// left out of a save below format 125, and a character the game's code page lacks becomes the
// code page's stand-in.
TEST_F(SaveFormsTest, WhatAnOldFormCannotHoldIsLeftOut) {
    const std::string shadowRun("\x01\x02\x28", 3);
    EXPECT_EQ(DowngradeTextCodes("a" + shadowRun + "b" + kColourRun),
              "ab" + std::string("\x01\x02\x0E\x0F\x10\x01", 6));
    EXPECT_EQ(UpgradeOldTextCodes(DowngradeTextCodes("a" + kColourRun + "b")),
              "a" + kColourRun + "b");

    const std::string mixed = "キャラé";
    const std::string stored = ConvertTextToOldSave(mixed, "jpn_jpn.932");
    EXPECT_NE(ConvertOldSaveText(stored, "jpn_jpn.932"), mixed);
    EXPECT_EQ(ConvertOldSaveText(ConvertTextToOldSave("キャラ" + kColourRun, "jpn_jpn.932"),
                                 "jpn_jpn.932"),
              "キャラ" + kColourRun);
}

}  // namespace
