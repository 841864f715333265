/*
 * Builds made-up maps, events, tilesets and databases from a seeded generator, and can then
 * overwrite their texts with samples that suit one text encoding. Each builder starts its own
 * ScrambleGenerator, so equal arguments give equal records; a map passes drawn seeds to its
 * events, and an event passes one to each page's command list. The order and number of draws is
 * therefore part of the result: an extra draw changes what the same builder draws after it.
 * SampleTextFiller walks a finished record and replaces texts in place, numbering them with one
 * running counter.
 */
#include "tools/gamedata/GameDataSamples.h"

#include <algorithm>
#include <string>

#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileBuffer.h"

namespace gamedata {

// Fills a list of fixed length in place. `count` must not be negative, since it is cast to an
// unsigned size; 0 gives an empty list without a closing command.
Game_CommandList MakeSampleCommands(int count, std::uint32_t seed) {
    ScrambleGenerator g(seed);
    Game_CommandList list(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Game_EventCommand& c = list[static_cast<std::size_t>(i)];
        c.arguments = {101 + static_cast<std::int32_t>(g.Next() % 400)};
        // The draw in the loop header runs once and sets the number of further arguments, 0 to 5;
        // the body then draws one value for each.
        for (std::uint32_t a = g.Next() % 6; a > 0; --a) {
            c.arguments.push_back(static_cast<std::int32_t>(g.Next()) - 16000);
        }
        c.indent = static_cast<std::uint8_t>(g.Next() % 5);
        for (std::uint32_t s = g.Next() % 3; s > 0; --s) {
            c.strings.push_back("text " + std::to_string(g.Next()) + " テキスト");
        }
        // Commands 2, 5, 8 and so on carry a move route. Its length is drawn too, 0 to 3, so a
        // route without commands occurs.
        if (i % 3 == 2) {
            Game_MoveRoute route;
            route.setting0 = 1, route.setting1 = 2, route.setting2 = 4, route.setting3 = 5;
            route.options = static_cast<std::uint8_t>(g.Next());
            route.routeOptions = 5;
            for (std::uint32_t m = g.Next() % 4; m > 0; --m) {
                Game_MoveCommand move;
                move.code = static_cast<std::uint8_t>(g.Next());
                move.arguments = {static_cast<std::int32_t>(g.Next()), -1};
                // `m` counts down, so a route of three commands has text on its first and third (m
                // = 3 and 1) and none on its second.
                if (m % 2) move.text = "route text";
                route.commands.push_back(move);
            }
            c.moveRoute = route;
        }
    }
    // Replaces just the code in the first argument: the last command keeps its drawn arguments,
    // strings and any route. The check is needed because back() on an empty list is undefined.
    if (!list.empty()) list.back().arguments[0] = kEndOfListCode;
    return list;
}

Game_EventData MakeSampleEvent(std::int32_t id, int pageCount, std::uint32_t seed) {
    ScrambleGenerator g(seed);
    Game_EventData e;
    e.id = id;
    e.name = "Event " + std::to_string(id) + " イベント";
    e.x = static_cast<std::int32_t>(g.Next() % 100);
    e.y = static_cast<std::int32_t>(g.Next() % 100);
    // Keeps the low byte of the id, so id 300 stores 44.
    e.extraBytes = {1, 2, static_cast<std::uint8_t>(id)};
    e.pages.clear();
    for (int p = 0; p < pageCount; ++p) {
        Game_EventPage page;
        // The first page takes no draw here, because the conditional evaluates one branch; later
        // pages take one, giving a tile from 0 to 199.
        page.graphicTile = p == 0 ? -1 : static_cast<std::int32_t>(g.Next() % 200);
        page.graphicFile = "CharaChip/person" + std::to_string(g.Next() % 50) + ".png";
        page.direction = 8, page.pattern = 2, page.opacity = 200, page.blendMode = 1;
        page.condition.trigger = static_cast<std::uint8_t>(g.Next() % 5);
        for (int i = 0; i < 4; ++i) {
            page.condition.conditions[i] = static_cast<std::uint8_t>(g.Next());
            page.condition.variableIds[i] = 2000000 + static_cast<std::int32_t>(g.Next());
            page.condition.values[i] = static_cast<std::int32_t>(g.Next());
        }
        page.movement.setting2 = 5;
        page.movement.commands.push_back(Game_MoveCommand{7, {1, 2, 3}, ""});
        // Drawn one after the other: as two arguments of one call their order would be the
        // compiler's, and another compiler's build would make other samples.
        const std::uint32_t commandSeed = g.Next();
        const int commandCount = 2 + static_cast<int>(g.Next() % 8);
        // The list runs on its own generator, so however many draws it makes, the next page of
        // this event is unaffected. With 2 to 9 commands there is at least one before the closing
        // one.
        page.commands = MakeSampleCommands(commandCount, commandSeed);
        // Has to follow the assignment above, so that the stored count equals the list's real
        // length.
        page.commandCount = static_cast<std::int32_t>(page.commands.size());
        page.contactBytes = {255, 1, 2, 3};
        e.pages.push_back(std::move(page));
    }
    e.pageCount = pageCount;
    return e;
}

Game_MapData MakeSampleMap(std::int32_t width, std::int32_t height, int eventCount,
                           std::uint32_t seed) {
    ScrambleGenerator g(seed);
    Game_MapData map;
    map.header.name = "Map " + std::to_string(seed) + " マップ";
    map.header.tileSetNumber = static_cast<std::int32_t>(seed % 4);
    map.header.width = width;
    map.header.height = height;
    map.header.eventCount = eventCount;
    // Comes after the header has its width and height; the loops below overwrite the cells this
    // call leaves in the layers and add none.
    map.ResetLayers();
    for (int l = 0; l < 3; ++l) {
        for (auto& tile : map.layers[l]) {
            const std::uint32_t r = g.Next();
            // The bottom layer has a tile from 0 to 1999 in each cell. Above it a cell is filled
            // when the draw is a multiple of 4: 9 gives no tile, 8 gives 200008.
            tile = l == 0 ? static_cast<std::int32_t>(r % 2000)
                          : (r % 4 ? kNoTile : 200000 + static_cast<std::int32_t>(r % 5000));
        }
    }
    for (int i = 0; i < eventCount; ++i) {
        // Ids out of order, some twice.
        const std::int32_t id = static_cast<std::int32_t>((i * 7919) % (eventCount + 3));
        // Page counts cycle through 1, 2, 3. With five events the id modulus is 8 and the ids come
        // out as 0, 7, 6, 5, 4.
        map.events.push_back(MakeSampleEvent(id, 1 + (i % 3), g.Next()));
    }
    // Runs after the last event is made, so an event's content depends on its creation index and
    // not on its sorted place. Being stable, it would keep events of equal id in creation order.
    std::stable_sort(map.events.begin(), map.events.end(),
                     [](const Game_EventData& a, const Game_EventData& b) { return a.id < b.id; });
    return map;
}

Game_TileSet MakeSampleTileSet(int baseChips, std::uint32_t seed) {
    ScrambleGenerator g(seed);
    Game_TileSet t;
    t.name = "TileSet " + std::to_string(seed);
    for (int i = 0; i < kTileSetImageSlots; ++i) {
        t.imageFiles[i] = "MapChip/tile" + std::to_string(seed) + "_" + std::to_string(i) + ".png";
    }
    // Tags and flags are parallel arrays over the autotile entries followed by the base chips, and
    // must keep the same length.
    const std::size_t count = static_cast<std::size_t>(kAutotileChipEntries + baseChips);
    t.chipTags.resize(count);
    t.chipFlags.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        t.chipTags[i] = static_cast<std::uint8_t>(g.Next());
        // Flags with 0x10 or 0x100 carry 0x200, as every file read from an old generation does.
        std::int32_t flag = static_cast<std::int32_t>(g.Next() * 31u);
        // For example 0x110 becomes 0x310, while 0x020 stays as it is.
        if (flag & 0x110) flag |= 0x200;
        t.chipFlags[i] = flag;
    }
    return t;
}

// Builds `types` and `typeInfos` side by side: index t in both describes the same type. A type has
// 1 to 8 fields and 0 to 11 entries, so types without entries occur.
Game_Database MakeSampleDatabase(std::int32_t kind, int typeCount, std::uint32_t seed) {
    ScrambleGenerator g(seed);
    Game_Database db;
    db.kind = kind;
    static const char* const kTypeWords[] = {"主人公", "敵キャラ", "アイテム", "魔法", "状態"};
    for (int t = 0; t < typeCount; ++t) {
        Game_DatabaseType type;
        Game_DatabaseTypeInfo info;
        const int fields = 1 + static_cast<int>(g.Next() % 8);
        const int entries = static_cast<int>(g.Next() % 12);
        // Fields in mixed order: the kinds count up per class.
        type.fieldKinds.clear();
        int numbers = 0, strings = 0;
        for (int f = 0; f < fields; ++f) {
            const bool number = g.Next() % 3 != 0;
            // Each class has its own counter, which doubles as the slot index. Number, string,
            // number gives number base + 0, string base + 0, number base + 1.
            type.fieldKinds.push_back(number ? kNumberFieldBase + numbers++
                                             : kStringFieldBase + strings++);
        }
        // Swap two kinds of the same class now and then, so that field order and slot order
        // differ.
        if (numbers >= 2 && t % 3 == 1) {
            // The literals must be the first two number kinds, so this depends on kNumberFieldBase
            // being 1000. Otherwise std::find could return end(), which iter_swap must not be
            // given.
            auto first = std::find(type.fieldKinds.begin(), type.fieldKinds.end(), 1000);
            auto second = std::find(type.fieldKinds.begin(), type.fieldKinds.end(), 1001);
            std::iter_swap(first, second);
        }
        // The pair of settings follows the type's index, so a database needs at least four types
        // to contain each case.
        switch (t % 4) {
            case 0:
                type.leadValue = -2, type.nameMode = 0;
                break;
            case 1:
                type.leadValue = -3, type.nameMode = 1;
                break;
            case 2:
                type.leadValue = -1, type.nameMode = 0;
                break;
            default:
                type.leadValue = -2, type.nameMode = t > 0 ? 2 : 0;
                break;
        }
        info.typeName = std::string(kTypeWords[t % 5]) + std::to_string(t);
        info.typeNote = "メモ " + std::to_string(g.Next());
        // Emptied first so that the appends below leave exactly one element per field, whatever a
        // new record starts with.
        info.fieldNames.clear();
        info.fieldTexts.clear();
        info.fieldStringLists.clear();
        info.fieldNumberLists.clear();
        info.initialValues.clear();
        for (int f = 0; f < fields; ++f) {
            info.fieldNames.push_back("項目" + std::to_string(f) + (f % 2 ? "HP" : "名前"));
            // Written by index, not appended, so fieldFlags must already have room for eight
            // fields.
            info.fieldFlags[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(g.Next());
            info.fieldTexts.push_back(f % 3 ? "説明" + std::to_string(f) : std::string());
            std::vector<std::string> choices;
            // Choices and values draw their lengths separately, 0 to 2 each, so a field's two
            // lists can differ in length. Counting down puts choice 2 before choice 1.
            for (std::uint32_t k = g.Next() % 3; k > 0; --k)
                choices.push_back("選択" + std::to_string(k));
            info.fieldStringLists.push_back(choices);
            std::vector<std::int32_t> values;
            for (std::uint32_t k = g.Next() % 3; k > 0; --k) {
                values.push_back(static_cast<std::int32_t>(g.Next()) - 9000);
            }
            info.fieldNumberLists.push_back(values);
            info.initialValues.push_back(static_cast<std::int32_t>(g.Next() % 50) - 10);
        }
        type.entries.assign(static_cast<std::size_t>(entries), Game_DatabaseEntry{});
        info.dataNames.clear();
        for (int e = 0; e < entries; ++e) {
            auto& entry = type.entries[static_cast<std::size_t>(e)];
            entry.numbers.clear();
            entry.strings.clear();
            for (int n = 0; n < numbers; ++n) {
                // The factor 65537 copies a 16-bit draw into both halves of the number, spreading
                // values over a wide range: a draw of 1 gives 65537 - 1000000000 = -999934463.
                entry.numbers.push_back(static_cast<std::int32_t>(g.Next() * 65537u) - 1000000000);
            }
            for (int s = 0; s < strings; ++s) {
                // Even slots hold a line break, odd slots a comma and quotation marks. Only odd
                // slots take a draw.
                entry.strings.push_back(s % 2 ? "文字列 " + std::to_string(g.Next()) + ", \"引用\""
                                              : "値\r\n二行目");
            }
            // Entries 3, 7 and 11 have an empty name but still take a place, keeping dataNames as
            // long as the entry list.
            info.dataNames.push_back(e % 4 == 3 ? std::string() : "データ" + std::to_string(e));
        }
        db.types.push_back(std::move(type));
        db.typeInfos.push_back(std::move(info));
    }
    return db;
}

// `charSet` indexes the locale table unchecked, so it must stay within it; the forms below use 1
// to 6.
std::string SampleTextForm::Locale() const {
    return GameCodePageLocales[charSet];
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. A text added to a code-page form needs characters that code page can represent. In
// code page 932 the characters 表 and 能 end in byte 0x5C, the ASCII backslash, a case that would be
// lost if that text were replaced.
const std::vector<SampleTextForm>& SampleTextForms() {
    static const std::vector<SampleTextForm> forms = {
        {"UTF-8",
         true,
         1,
         {"日本語のテキスト", "Café crème, naïve façade", "Grüße aus Köln", "한국어 텍스트",
          "繁體中文", "简体中文", "ｶﾀｶﾅ～①"}},
        {"Japanese code page", false, 1, {"日本語のテキスト", "ｶﾀｶﾅと全角～①", "表示・能力"}},
        {"Korean code page", false, 2, {"한국어 텍스트", "게임 데이터"}},
        {"Traditional Chinese code page", false, 3, {"繁體中文文字", "遊戲資料"}},
        {"Simplified Chinese code page", false, 4, {"简体中文文字", "游戏数据"}},
        {"Western code page", false, 5, {"Café crème, naïve façade €", "Ærø, Œuvre, ñandú"}},
        {"German code page", false, 6, {"Grüße aus Köln", "Öl, Übung, Maß"}},
    };
    return forms;
}

// Cycles through the texts and appends the running count: with three texts, count 4 gives the
// second text followed by " 4". The count carries on across Fill calls, so texts from one filler
// differ from each other. `texts_` must not be empty, as its size is the divisor.
std::string SampleTextFiller::Next() {
    const std::string& text = texts_[count_ % texts_.size()];
    return text + " " + std::to_string(count_++);
}

void SampleTextFiller::Fill(Game_BasicData& data) {
    for (auto& text : data.settingTexts) text = Next();
}

void SampleTextFiller::Fill(Game_TileSetList& list) {
    for (Game_TileSet& t : list.tileSets) {
        t.name = Next();
        for (auto& file : t.imageFiles) file = Next();
    }
}

// Gives a text to each move command, including those that had none.
void SampleTextFiller::Fill(Game_MoveRoute& route) {
    for (std::size_t i = 0; i < route.commands.size(); ++i) route.commands[i].text = Next();
}

// Replaces strings a command already has and adds none, so the string counts stay as built. The
// route is optional and is tested before it is dereferenced.
void SampleTextFiller::Fill(Game_CommandList& commands) {
    for (Game_EventCommand& c : commands) {
        for (auto& text : c.strings) text = Next();
        if (c.moveRoute) Fill(*c.moveRoute);
    }
}

void SampleTextFiller::Fill(Game_EventData& event) {
    event.name = Next();
    for (Game_EventPage& page : event.pages) {
        page.graphicFile = Next();
        Fill(page.movement);
        Fill(page.commands);
    }
}

void SampleTextFiller::Fill(Game_MapData& map) {
    map.header.name = Next();
    for (Game_EventData& event : map.events) Fill(event);
}

// Entry strings of all types are numbered before the first type name. Empty data names and field
// texts are filled as well, so the filled database no longer has the empty ones it was built with.
void SampleTextFiller::Fill(Game_Database& database) {
    for (Game_DatabaseType& type : database.types) {
        for (Game_DatabaseEntry& entry : type.entries) {
            for (auto& text : entry.strings) text = Next();
        }
    }
    for (Game_DatabaseTypeInfo& info : database.typeInfos) {
        info.typeName = Next();
        info.typeNote = Next();
        for (auto& text : info.dataNames) text = Next();
        for (auto& text : info.fieldNames) text = Next();
        for (auto& text : info.fieldTexts) text = Next();
        for (auto& list : info.fieldStringLists) {
            for (auto& text : list) text = Next();
        }
    }
}

void SampleTextFiller::Fill(Game_CommonEventList& list) {
    for (Game_CommonEvent& e : list.events) {
        e.name = Next();
        // The commands are changed in a local copy and handed back through Replace; without that
        // call the new texts would be dropped.
        Game_CommandList commands = e.commands.List();
        Fill(commands);
        e.commands.Replace(std::move(commands));
        // An event without a byte list keeps its byteListText and uses up no number.
        if (!e.byteList.empty()) e.byteListText = Next();
        for (auto& text : e.argumentTexts) text = Next();
        for (auto& texts : e.argumentTextLists) {
            for (auto& text : texts) text = Next();
        }
        for (auto& text : e.extraTexts) text = Next();
        e.noteText = Next();
        e.noteText2 = Next();
    }
}

}  // namespace gamedata
