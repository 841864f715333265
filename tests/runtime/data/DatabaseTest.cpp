/*
 * Writes database files with the gamedata writer into a folder per test, reads them back through
 * LoadDatabases or LoadDatabaseFiles, and compares the result with the in-memory source. Damaged
 * input is made by cutting or changing the written bytes. The later tests skip the files and
 * exercise the model: cell access, resizing, name lookup and the name index. Loading and access
 * errors do not stop a test; their message boxes, exit codes and reports are collected in
 * DataRecorder and checked afterwards. The databases, the baseline, the file version and the
 * language are globals, so a case has to set or reset what it depends on before it acts.
 */
#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/SaveStream.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

using gamedata::DataFileForm;
using gamedata::DataFileOptions;

namespace {

// Fixture for all tests here: it supplies the BasicData folder the files go into and puts the
// global databases back to their default state, so that no test sees what an earlier one loaded.
class DatabaseTest : public DataFileTest {
  protected:
    void SetUp() override {
        DataFileTest::SetUp();
        // The base class has to set up first, because dir is its member. The folder must exist
        // before the first Write, as the database files lie in it.
        std::filesystem::create_directories(dir / "BasicData");
        DatabaseAccessFailed = 0;
    }
    void TearDown() override {
        // The three globals are replaced by default-constructed databases, which drops their
        // contents, links and seed together. The baseline and the project source go with them,
        // since they describe the variable database that was loaded last.
        for (Game_Database* db : {&TheUserDatabase, &TheVariableDatabase, &TheSystemDatabase}) {
            *db = Game_Database();
        }
        DatabaseBaseline.clear();
        VariableDatabaseProjectSource = {};
        DataFileTest::TearDown();
    }

    // The slash at the end is needed because the loader joins folder and base name directly: the
    // path in the missing-file message is exactly this string followed by
    // "BasicData/DataBase.dat".
    std::string Folder() const { return dir.string() + "/"; }

    // Takes the base name without extension; one call yields both the ".dat" and the ".project"
    // file. A failed ASSERT leaves only this helper, so the calling test still runs on to its own
    // checks.
    void Write(const std::string& base, const Game_Database& db, const DataFileOptions& options) {
        ASSERT_TRUE(gamedata::SaveDatabaseFiles(PathOf("BasicData/" + base), db, options));
    }

    // The sample trio: system, user and variable databases.
    void WriteSamples(const DataFileOptions& options) {
        system_ = gamedata::MakeSampleDatabase(kSystemDatabase, 12, 3);
        user_ = gamedata::MakeSampleDatabase(kUserDatabase, 9, 4);
        variable_ = gamedata::MakeSampleDatabase(kVariableDatabase, 7, 5);
        Write("SysDataBase", system_, options);
        Write("DataBase", user_, options);
        Write("CDataBase", variable_, options);
    }

    // The databases as they were written, kept as the expected side of the comparison after
    // loading.
    Game_Database system_, user_, variable_;
};

// The sound lists gain their spare entries on loading.
Game_Database WithSpareSounds(Game_Database db) {
    // ResizeType takes the new total, not the increase, so the current count is added: 12 entries
    // become 22. The parameter is a copy, which leaves the caller's source as it was written. Type
    // 0 and those from 4 on keep their size.
    for (std::int32_t t = 1; t <= 3; ++t) {
        db.ResizeType(t, db.DataCount(t) + kSpareSoundEntries);
    }
    return db;
}

// Compares without the links and the protection seed.
void ExpectSameContents(const Game_Database& read, const Game_Database& written) {
    EXPECT_EQ(read.kind, written.kind);
    // The sizes are asserted before the loop because one index runs through both lists; on a
    // mismatch the helper returns instead of reading past an end.
    ASSERT_EQ(read.types.size(), written.types.size());
    ASSERT_EQ(read.typeInfos.size(), written.typeInfos.size());
    for (std::size_t t = 0; t < read.types.size(); ++t) {
        EXPECT_EQ(read.types[t], written.types[t]) << "type " << t;
        EXPECT_EQ(read.typeInfos[t], written.typeInfos[t]) << "definition " << t;
    }
}

}  // namespace

// What a database reads back as from files of `version`: one of 0xC0 has no per-field settings in
// its ".project" file, so each field gets an empty text, empty lists and the initial value 0.
Game_Database AsReadFromVersion(Game_Database db, std::uint8_t version) {
    // For 0xC1 and 0xC2 the database is expected back unchanged.
    if (version != 0xC0) return db;
    for (Game_DatabaseTypeInfo& info : db.typeInfos) {
        // The field count comes from the names, which a 0xC0 file does contain. Each list gets one
        // element per field rather than becoming empty, so a field number stays a valid index into
        // it.
        const std::size_t fields = info.fieldNames.size();
        info.fieldFlags = {};
        info.fieldTexts.assign(fields, std::string());
        info.fieldStringLists.assign(fields, {});
        info.fieldNumberLists.assign(fields, {});
        info.initialValues.assign(fields, 0);
    }
    return db;
}

// Runs 18 cases per text form: three header forms, three versions, and type records with or
// without bare field counts. Each case writes the three databases, loads them into the globals,
// compares contents, seed, version and baseline, and finally sends the variable database through a
// save and back.
TEST_F(DatabaseTest, ThreeDatabasesLoadBackEqualInEveryForm) {
    // Every header form, version, type record form (types of lead value -2 and name mode 0 also
    // with the bare field count) and text form: every name, text and string of the three
    // databases in UTF-8 or in the code page of each character set.
    DataFileOptions plain, protectedForm, scrambled;
    plain.seeds = {0, 9, 0};
    protectedForm.form = DataFileForm::Protected;
    protectedForm.seeds = {21, 0, 200};
    protectedForm.protectionBlock = {0x5A, 1, 2, 3};
    scrambled.form = DataFileForm::Scrambled;
    scrambled.seeds = {1, 2, 3};
    for (const gamedata::SampleTextForm& text : gamedata::SampleTextForms()) {
        // This global stays in force for the load and for the save read further down, so it has to
        // belong to the same text form as the locale given to the writer.
        GameCharSetIndex = text.charSet;
        for (DataFileOptions options : {plain, protectedForm, scrambled}) {
            for (const std::uint8_t version : {0xC0, 0xC1, 0xC2}) {
                for (const bool bare : {false, true}) {
                    SCOPED_TRACE(std::string(text.name) + ", form " +
                                 std::to_string(static_cast<int>(options.form)) + ", version " +
                                 std::to_string(version) + (bare ? ", bare field counts" : ""));
                    StartCase();
                    std::filesystem::create_directories(dir / "BasicData");
                    options.utf8 = text.utf8;
                    options.locale = text.Locale();
                    options.versionByte = version;
                    // The same options object serves all six version and field-count combinations
                    // of a form, so the indices left by the previous round have to go first.
                    options.stored.bareFieldCounts.clear();
                    // With bare false the loop ends at once and the list stays empty. Otherwise it
                    // names types 0 to 11, enough for the system database, the largest of the
                    // three with 12 types.
                    for (std::size_t t = 0; bare && t < 12; ++t) {
                        options.stored.bareFieldCounts.push_back(t);
                    }
                    // The samples are built anew for each case because the filler below changes
                    // them in place, and they must be filled before they are written and compared.
                    system_ = gamedata::MakeSampleDatabase(kSystemDatabase, 12, 3);
                    user_ = gamedata::MakeSampleDatabase(kUserDatabase, 9, 4);
                    variable_ = gamedata::MakeSampleDatabase(kVariableDatabase, 7, 5);
                    for (Game_Database* db : {&system_, &user_, &variable_}) {
                        gamedata::SampleTextFiller(text.texts).Fill(*db);
                    }
                    Write("SysDataBase", system_, options);
                    Write("DataBase", user_, options);
                    Write("CDataBase", variable_, options);
                    LoadDatabases(Folder(), false);
                    // The order of the two helpers matters. ResizeType fills new entries from the
                    // initial values, so for version 0xC0 these must be set to 0 first; otherwise
                    // the expected spare entries would carry the sample's values.
                    ExpectSameContents(TheSystemDatabase,
                                       WithSpareSounds(AsReadFromVersion(system_, version)));
                    ExpectSameContents(TheUserDatabase, AsReadFromVersion(user_, version));
                    const Game_Database variable = AsReadFromVersion(variable_, version);
                    ExpectSameContents(TheVariableDatabase, variable);
                    // Only the protected form hands on a seed, the first byte of its block, here
                    // 0x5A; the plain and the scrambled form must leave 0.
                    const std::uint8_t seed =
                        options.form == DataFileForm::Protected ? options.protectionBlock[0] : 0;
                    EXPECT_EQ(TheUserDatabase.protectionSeed, seed);
                    // This check has to stay above the construction of fromSave, which changes the
                    // same global.
                    EXPECT_EQ(DatabaseFileVersion, version);
                    // The baseline describes the variable database as loaded.
                    ASSERT_EQ(DatabaseBaseline.size(), variable.types.size());
                    // The baseline runs parallel to the types: entry t holds the entry count, one
                    // class per field and the initial values of type t.
                    for (std::size_t t = 0; t < variable.types.size(); ++t) {
                        EXPECT_EQ(DatabaseBaseline[t].dataCount,
                                  variable.DataCount(static_cast<int>(t)));
                        EXPECT_EQ(DatabaseBaseline[t].fieldClasses.size(),
                                  variable.types[t].fieldKinds.size());
                        EXPECT_EQ(DatabaseBaseline[t].initialValues,
                                  variable.typeInfos[t].initialValues);
                    }
                    // A save's variable database takes its definitions from the game's
                    // ".project" file again, read as the game's own files are whatever file was
                    // read last.
                    TheSaveStream.BeginWrite(true);
                    TheVariableDatabase.WriteSave();
                    TheSaveStream.BeginWrite(false,
                                             static_cast<std::size_t>(TheSaveStream.position));
                    TheVariableDatabase.WriteSave();
                    const std::vector<std::uint8_t> saved = TheSaveStream.buffer;
                    // The flag is set to the opposite of this case's text form, so that a read
                    // which simply took over the state of the last file would decode the
                    // definitions wrongly and fail the comparison.
                    TheDataFileBuffer.utf8 = !text.utf8;
                    TheSaveStream.BeginRead(saved, true, SaveStream::kCurrentFormat);
                    Game_Database fromSave;  // sets the database-file version to 0xC1
                    // True alone is not enough: the checks after it also require that the reader
                    // stayed within the buffer and that the definitions equal those of the loaded
                    // game files, with no message or report.
                    ASSERT_TRUE(fromSave.ReadSave());
                    EXPECT_FALSE(TheSaveStream.overrun);
                    EXPECT_EQ(fromSave.typeInfos, variable.typeInfos);
                    EXPECT_TRUE(DataRecorder::messageBoxes.empty());
                    EXPECT_TRUE(DataRecorder::reports.empty());
                }
            }
        }
    }
}

// Checks which lead values and name modes survive a round trip. Negative lead values come back as
// written, while a record stored as a bare field count comes back with substitutes.
TEST_F(DatabaseTest, TypeRecordLeadValues) {
    Game_Database db = gamedata::MakeSampleDatabase(kUserDatabase, 3, 8);
    db.types[0].leadValue = -1;
    db.types[0].nameMode = 0;
    db.types[1].leadValue = -5;
    db.types[1].nameMode = 20001;
    db.types[2].leadValue = 0;  // written as the bare field count
    db.types[2].nameMode = 0;
    Write("DataBase", db, {});
    Game_Database read;
    // The kind is set by the caller before loading; here it matches the sample that was written.
    read.kind = kUserDatabase;
    ASSERT_TRUE(LoadDatabaseFiles(read, Folder(), "BasicData/DataBase"));
    EXPECT_EQ(read.types[0].leadValue, -1);
    EXPECT_EQ(read.types[1].leadValue, -5);
    EXPECT_EQ(read.types[1].nameMode, 20001);
    // A bare field count leaves no room for a lead value or a name mode, so the loader supplies -2
    // and 0. The 0 set above therefore does not come back, but the entries must.
    EXPECT_EQ(read.types[2].leadValue, -2);
    EXPECT_EQ(read.types[2].nameMode, 0);
    EXPECT_EQ(read.types[2].entries, db.types[2].entries);
}

// Covers which version and closing bytes are accepted. 0xBF and 0xC3 lie directly below and above
// the accepted versions 0xC0 to 0xC2. The pair 0xC1 with closing byte 0xC0 shows that the two
// bytes need not be equal.
TEST_F(DatabaseTest, VersionAndClosingBytes) {
    const Game_Database db = gamedata::MakeSampleDatabase(kUserDatabase, 4, 9);
    struct Case {
        std::uint8_t version, closing;
        bool ok;
        bool messageBox;
    };
    // A file of another version is refused as a damaged closing byte is, with its message: the
    // game would otherwise run on an empty database without a word.
    for (const Case& c : {Case{0xC1, 0xC0, true, false}, Case{0xC2, 0xC2, true, false},
                          Case{0xBF, 0xC2, false, true}, Case{0xC3, 0xC2, false, true},
                          Case{0xC2, 0x00, false, true}}) {
        // Starts the case with empty records, so the message box count below belongs to this case
        // alone. The data folder is then created again before anything is written.
        StartCase();
        std::filesystem::create_directories(dir / "BasicData");
        DataFileOptions options;
        options.versionByte = c.version;
        options.closingByte = c.closing;
        Write("DataBase", db, options);
        Game_Database read;
        read.kind = kUserDatabase;
        // The unary plus turns the byte into an int, so a failure prints the version as a number
        // and not as a character.
        EXPECT_EQ(LoadDatabaseFiles(read, Folder(), "BasicData/DataBase"), c.ok) << +c.version;
        if (c.messageBox) {
            ASSERT_EQ(DataRecorder::messageBoxes.size(), 1u);
            EXPECT_EQ(DataRecorder::messageBoxes[0],
                      "MsgBox|データベースファイル\nBasicData/DataBaseが\n破損しているか、"
                      "バージョンが古い可能性があります。");
        } else {
            EXPECT_TRUE(DataRecorder::messageBoxes.empty());
        }
        // A refused file gives no contents to compare, so only accepted ones are checked against
        // the source.
        if (c.ok) ExpectSameContents(read, db);
    }
}

// Spells out field by field what a 0xC0 file gives back, without the helper used in the round
// trip: names and note come from the file, the per-field settings are defaults sized by the number
// of field names.
TEST_F(DatabaseTest, OldVersionProjectEndsAfterTheNote) {
    Game_Database db = gamedata::MakeSampleDatabase(kUserDatabase, 3, 10);
    DataFileOptions options;
    options.versionByte = 0xC0;
    Write("DataBase", db, options);
    Game_Database read;
    read.kind = kUserDatabase;
    ASSERT_TRUE(LoadDatabaseFiles(read, Folder(), "BasicData/DataBase"));
    for (std::size_t t = 0; t < 3; ++t) {
        const auto& info = read.typeInfos[t];
        const std::size_t fields = db.typeInfos[t].fieldNames.size();
        EXPECT_EQ(info.fieldNames, db.typeInfos[t].fieldNames);
        EXPECT_EQ(info.dataNames, db.typeInfos[t].dataNames);
        EXPECT_EQ(info.typeNote, db.typeInfos[t].typeNote);
        EXPECT_EQ(info.initialValues, std::vector<std::int32_t>(fields, 0));
        EXPECT_EQ(info.fieldTexts, std::vector<std::string>(fields));
        // The outer parentheses are needed because the preprocessor would otherwise split the
        // macro's arguments at the comma between the template arguments.
        EXPECT_EQ(info.fieldFlags, (std::array<std::uint8_t, 100>{}));
    }
}

// Goes from absent files to cut ones to a single changed bit. Each must make the load return
// false, and the bytes are built in memory first so that both files can be varied separately.
TEST_F(DatabaseTest, MissingAndDamagedFiles) {
    // A missing ".dat", then a missing ".project": the message box names the file, then the
    // program ends.
    Game_Database db;
    EXPECT_FALSE(LoadDatabaseFiles(db, Folder(), "BasicData/DataBase"));
    const std::string datPath = Folder() + "BasicData/DataBase.dat";
    ASSERT_EQ(DataRecorder::messageBoxes.size(), 1u);
    EXPECT_EQ(DataRecorder::messageBoxes[0],
              "読み込みエラー|データベースファイル読み込みに失敗、強制終了します。\n\r\n\r" +
                  datPath + "\r\nのファイルがあるか確認してください");
    // The exit is recorded instead of carried out, so the load returns false to the test and the
    // test can go on.
    EXPECT_EQ(DataRecorder::exitCodes, std::vector<int>{1});

    const Game_Database sample = gamedata::MakeSampleDatabase(kUserDatabase, 2, 11);
    DataFileOptions options;
    options.seeds = {3, 4, 5};
    const auto dat = gamedata::WriteDatabaseDataFile(sample, options);
    StartCase();
    std::filesystem::create_directories(dir / "BasicData");
    // Only the ".dat" file is written here, so the load gets past it and fails on the ".project"
    // file, which the message then has to name.
    ASSERT_TRUE(gamedata::SaveBytes(datPath, dat));
    EXPECT_FALSE(LoadDatabaseFiles(db, Folder(), "BasicData/DataBase"));
    ASSERT_EQ(DataRecorder::messageBoxes.size(), 1u);
    EXPECT_NE(DataRecorder::messageBoxes[0].find("DataBase.project"), std::string::npos);

    // Every cut of the ".dat" file and a flipped body byte are refused without a crash; a cut
    // or damaged file is moved aside.
    const auto project = gamedata::WriteDatabaseProjectFile(sample, options);
    // Every byte of the front, then a spread over the rest.
    auto next = [](std::size_t cut) { return cut < 24 ? cut + 1 : cut + 13; };
    // Starts at 0, an empty file, and stops below the full size, so the complete file, which would
    // load, is not among the cuts. The ".project" file is intact in each round, leaving the cut as
    // the only cause of a failure.
    for (std::size_t cut = 0; cut < dat.size(); cut = next(cut)) {
        StartCase();
        std::filesystem::create_directories(dir / "BasicData");
        ASSERT_TRUE(gamedata::SaveBytes(datPath,
                                        std::vector<std::uint8_t>(dat.begin(), dat.begin() + cut)));
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/DataBase.project"), project));
        Game_Database cutDb;
        EXPECT_FALSE(LoadDatabaseFiles(cutDb, Folder(), "BasicData/DataBase")) << cut;
    }
    // Now the ".dat" file is whole and the definitions are cut. The folder is set up again each
    // round, so the ".broken" file found below comes from this cut.
    for (std::size_t cut = 0; cut < project.size(); cut = next(cut)) {
        StartCase();
        std::filesystem::create_directories(dir / "BasicData");
        ASSERT_TRUE(gamedata::SaveBytes(datPath, dat));
        ASSERT_TRUE(
            gamedata::SaveBytes(PathOf("BasicData/DataBase.project"),
                                std::vector<std::uint8_t>(project.begin(), project.begin() + cut)));
        Game_Database cutDb;
        EXPECT_FALSE(LoadDatabaseFiles(cutDb, Folder(), "BasicData/DataBase")) << cut;
        EXPECT_TRUE(std::filesystem::exists(PathOf("BasicData/DataBase.project.broken"))) << cut;
    }
    StartCase();
    std::filesystem::create_directories(dir / "BasicData");
    auto flipped = dat;
    // Exclusive or with 0x40 inverts exactly one bit, so the byte is sure to differ from the
    // original while the file keeps its length.
    flipped[20] ^= 0x40;
    ASSERT_TRUE(gamedata::SaveBytes(datPath, flipped));
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/DataBase.project"), project));
    EXPECT_FALSE(LoadDatabaseFiles(db, Folder(), "BasicData/DataBase"));
    EXPECT_EQ(DataRecorder::exitCodes, std::vector<int>{1});
    EXPECT_TRUE(std::filesystem::exists(datPath + ".broken"));
}

// Two files of a few bytes that announce very large contents. As types without fields store
// nothing per entry, the entry count cannot be judged by the bytes that remain, so the loader
// needs limits of its own.
TEST_F(DatabaseTest, HugeCountsAreRefusedBeforeAllocating) {
    gamedata::ByteWriter out;
    // These ten bytes are the plain header; the second file reuses them. The version byte, the
    // type count and the type records follow.
    out.bytes = {0, 'V', 0, 0, 'E', 'L', 'U', 'K', 'M', 0};
    out.U8(0xC2);
    // One type, then its record: lead value -2, name mode 0, the field count and the entry count.
    out.I32(1);
    out.I32(-2);
    out.I32(0);
    out.I32(0);           // no fields: entries take no bytes
    out.I32(0x7FFFFFFF);  // entries
    out.U8(0xC2);
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/DataBase.dat"), out.bytes));
    Game_Database db;
    EXPECT_FALSE(LoadDatabaseFiles(db, Folder(), "BasicData/DataBase"));
    EXPECT_EQ(DataRecorder::exitCodes, std::vector<int>{1});

    // Many small types of many entries without values: the file's allowance runs out.
    StartCase();
    std::filesystem::create_directories(dir / "BasicData");
    // Cuts the buffer back to the ten header bytes so that a second body can be appended.
    out.bytes.resize(10);
    out.U8(0xC2);
    out.I32(200);
    // Each record takes 8 bytes, so 1600 bytes ask for 200 times 10000, that is 2000000 entries.
    // No single count is extreme; only the sum over the file gives it away.
    for (int t = 0; t < 200; ++t) {
        out.I32(0);      // no fields
        out.I32(10000);  // entries
    }
    out.U8(0xC2);
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/DataBase.dat"), out.bytes));
    EXPECT_FALSE(LoadDatabaseFiles(db, Folder(), "BasicData/DataBase"));
    EXPECT_EQ(DataRecorder::exitCodes, std::vector<int>{1});
}

// Feeds randomly changed file pairs to the loader. The test passes if all 120 rounds return;
// whether a load succeeds is left open, since some changes still give a readable file.
TEST_F(DatabaseTest, MutatedFilesNeverCrash) {
    const Game_Database sample = gamedata::MakeSampleDatabase(kUserDatabase, 4, 61);
    DataFileOptions options;
    options.form = DataFileForm::Protected;
    options.protectionBlock = {0x44};
    const auto dat = gamedata::WriteDatabaseDataFile(sample, options);
    const auto project = gamedata::WriteDatabaseProjectFile(sample, options);
    // The fixed start value gives the same series of changes in every run, so a failing round can
    // be repeated.
    ScrambleGenerator random(99);
    for (int round = 0; round < 120; ++round) {
        auto d = dat;
        auto p = project;
        // Odd rounds change the ".dat" file and even ones the ".project" file; the other stays
        // intact. One to three bytes are overwritten, and a new value may happen to equal the old
        // one.
        auto& target = round % 2 ? d : p;
        for (int flips = 1 + static_cast<int>(random.Next() % 3); flips > 0; --flips) {
            target[random.Next() % target.size()] = static_cast<std::uint8_t>(random.Next());
        }
        // Both files are written again each round, because a refused file may have been moved
        // aside by the previous load.
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/DataBase.dat"), d));
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/DataBase.project"), p));
        Game_Database db;
        LoadDatabaseFiles(db, Folder(), "BasicData/DataBase");
    }
}

// Loads sound lists of 12, 0 and 1 entries and checks the counts with the spare entries and the
// base counts without them, then repeats it with two of the lists missing.
TEST_F(DatabaseTest, SoundListsGainSpareEntries) {
    Game_Database system = gamedata::MakeSampleDatabase(kSystemDatabase, 5, 12);
    system.ResizeType(1, 12);
    system.types[2].entries.clear();  // an empty sound list
    system.typeInfos[2].dataNames.clear();
    system.ResizeType(3, 1);
    Write("SysDataBase", system, {});
    Write("DataBase", gamedata::MakeSampleDatabase(kUserDatabase, 2, 13), {});
    const Game_Database variableBefore = gamedata::MakeSampleDatabase(kVariableDatabase, 2, 14);
    // Known contents are placed in the variable database and its baseline before the load, so that
    // any change made by the system-only load would show.
    TheVariableDatabase = variableBefore;
    DatabaseBaseline = {DatabaseBaselineType{4, {1}, {9}}};
    LoadDatabases(Folder(), true);
    // Ten spare entries are added to the count: 12 gives 22 and 1 gives 11. The empty list counts
    // as -1, so it ends at 9.
    EXPECT_EQ(TheSystemDatabase.DataCount(1), 22);
    EXPECT_EQ(TheSystemDatabase.DataCount(2), 9);  // no entries count -1
    EXPECT_TRUE(DataRecorder::reports.empty());
    EXPECT_EQ(TheSystemDatabase.DataCount(3), 11);
    // The argument counts the sound lists from 0, so 0 to 2 stand for types 1 to 3. The empty list
    // gives a base count of 0, although DataCount would say -1 for it.
    EXPECT_EQ(SoundListBaseCount(0), 12);
    EXPECT_EQ(SoundListBaseCount(1), 0);
    EXPECT_EQ(SoundListBaseCount(2), 1);
    // The system-only load leaves the variable database and its baseline alone.
    EXPECT_EQ(TheVariableDatabase, variableBefore);
    ASSERT_EQ(DatabaseBaseline.size(), 1u);
    EXPECT_EQ(DatabaseBaseline[0].dataCount, 4);

    // A system database without sound types 2 and 3 reports each of them.
    system.SetTypeCount(2);
    Write("SysDataBase", system, {});
    DataRecorder::reports.clear();
    LoadDatabases(Folder(), true);
    EXPECT_EQ(TheSystemDatabase.DataCount(1), 22);
    EXPECT_EQ(
        DataRecorder::reports,
        (std::vector<std::string>{
            "このDBにタイプ2は存在しません、対象DBを間違えていないかご確認下さい|LOCATION|",
            "このDBにタイプ3は存在しません、対象DBを間違えていないかご確認下さい|LOCATION|"}));
    EXPECT_EQ(SoundListBaseCount(2), 0);
}

// ---- the model ----

namespace {

// One type with fields: number (kind 1000), string (2000), number (1001); three entries.
Game_Database SmallDatabase(std::int32_t kind) {
    // Numbers and strings lie in separate lists, so a field's place depends on the fields of its
    // class before it: field 0 is numbers[0], field 1 is strings[0], field 2 is numbers[1]. Entry
    // 2 thus holds 20 and 21. The initial values are per field, including an unused 0 for the
    // string field.
    Game_Database db;
    db.kind = kind;
    Game_DatabaseType type;
    type.fieldKinds = {1000, 2000, 1001};
    type.entries.assign(3, Game_DatabaseEntry{});
    for (int e = 0; e < 3; ++e) {
        type.entries[e].numbers = {10 * e, 10 * e + 1};
        type.entries[e].strings = {"名前" + std::to_string(e)};
    }
    Game_DatabaseTypeInfo info;
    info.typeName = "タイプ";
    info.fieldNames = {"攻撃", "名前", "防御"};
    info.dataNames = {"A", "B", "C"};
    info.initialValues = {7, 0, 8};
    db.types.push_back(type);
    db.typeInfos.push_back(info);
    return db;
}

}  // namespace

// Drives bad type, data and field numbers through reads and writes. Each row is read once as a
// number and once as a string, and both must give the same report.
TEST_F(DatabaseTest, EveryFailedAccessReportsItsText) {
    struct Case {
        std::int32_t kind, type, data, field;
        std::string report;   // empty: no report
        std::int32_t number;  // ReadNumber's result
    };
    const std::string loc = "LOCATION";
    const std::vector<Case> cases = {
        {kUserDatabase, 0, 1, 2, "", 11},
        {kUserDatabase, 1, 0, 0,
         "【ユーザDB】エラー：存在しないタイプ番号 1 を読みに行っています|" + loc + "|", 0},
        {kSystemDatabase, -1, 0, 0,
         "【システムDB】エラー：存在しないタイプ番号 -1 を読みに行っています|" + loc + "|", 0},
        {kVariableDatabase, 0, 3, 2,
         "【可変DB】エラー：タイプ 0 に存在しないデータ番号 3 を読みに行っています|" + loc + "|",
         8},
        {kVariableDatabase, 0, -1, 0,
         "【可変DB】エラー：タイプ 0 に存在しないデータ番号 -1 を読みに行っています|" + loc + "|",
         7},
        {7, 0, 0, 3,
         "エラー：存在しない内容番号を読みに行っています|【Error DB】タイプ 0 データ番号0 "
         "項目3(Max3種)|" +
             loc,
         0},
        {kUserDatabase, 0, 2, -1,
         "エラー：存在しない内容番号を読みに行っています|【ユーザDB】タイプ 0 データ番号2 "
         "項目-1(Max3種)|" +
             loc,
         0},
        {kUserDatabase, 0, 2, 1, "", 0},  // a string field read as a number
    };
    for (const Case& c : cases) {
        StartCase();
        DatabaseAccessFailed = 0;
        const Game_Database db = SmallDatabase(c.kind);
        EXPECT_EQ(db.ReadNumber(c.type, c.data, c.field), c.number);
        const std::vector<std::string> expected =
            c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report};
        EXPECT_EQ(DataRecorder::reports, expected);
        // The flag follows the report: a read that reports sets it to 1, and a class mismatch
        // leaves it at 0.
        EXPECT_EQ(DatabaseAccessFailed, c.report.empty() ? 0 : 1);
        DataRecorder::reports.clear();
        // The optional target must receive the same text as the return value, on failure too;
        // starting from "x" shows that it is overwritten.
        std::string copy = "x";
        const std::string text = db.ReadString(c.type, c.data, c.field, &copy);
        EXPECT_EQ(copy, text);
        if (c.report.empty()) {
            // Number fields read as strings are a class mismatch: no report.
            EXPECT_EQ(text, c.field == 1 ? "名前2" : "<<ERROR>>");
        } else {
            EXPECT_EQ(text, "<<ERROR>>");
        }
        EXPECT_EQ(DataRecorder::reports, expected);
    }

    // A variable database without types: reads and writes report it; writes count as done.
    StartCase();
    Game_Database empty;
    empty.types.clear();
    const std::string missing =
        "【DBアクセスエラー】 対象のセーブデータ内に可変DBが存在しません！|"
        "※Tips:"
        "「セーブデータへの書き込み」機能で無から作成したセーブデータには可変DBが保存されません|" +
        loc;
    // Each of the four calls must add the same report, which is why the list is compared with four
    // copies.
    EXPECT_EQ(empty.ReadNumber(0, 0, 0), 0);
    EXPECT_EQ(empty.ReadString(0, 0, 0), "<<ERROR>>");
    EXPECT_TRUE(empty.WriteNumber(0, 0, 0, 5));
    EXPECT_TRUE(empty.WriteString(0, 0, 0, "x"));
    EXPECT_EQ(DataRecorder::reports, std::vector<std::string>(4, missing));

    // Writes: a class mismatch or a missing cell is false without a report.
    StartCase();
    Game_Database db = SmallDatabase(kUserDatabase);
    EXPECT_TRUE(db.WriteNumber(0, 1, 2, 99));
    EXPECT_EQ(db.ReadNumber(0, 1, 2), 99);
    EXPECT_FALSE(db.WriteNumber(0, 1, 1, 99));
    EXPECT_FALSE(db.WriteString(0, 1, 0, "x"));
    EXPECT_FALSE(db.WriteNumber(0, 5, 0, 1));
    EXPECT_TRUE(db.WriteString(0, 1, 1, "新"));
    EXPECT_EQ(db.ReadString(0, 1, 1), "新");
    // Entry 2, field 2 is the second number of that entry, 10 * 2 + 1. A string field or a missing
    // entry gives a null pointer, so callers have to test it before use.
    EXPECT_EQ(*db.FindNumberCell(0, 2, 2), 21);
    EXPECT_EQ(db.FindNumberCell(0, 2, 1), nullptr);
    EXPECT_EQ(db.FindNumberCell(0, 3, 0), nullptr);
    // The result is the thousands digit of the stored kind, 2 for 2000; a missing field or type
    // gives -1.
    EXPECT_EQ(db.FieldKind(0, 1), 2);
    EXPECT_EQ(db.FieldKind(0, 3), -1);
    EXPECT_EQ(db.FieldKind(1, 0), -1);
    EXPECT_TRUE(DataRecorder::reports.empty());

    // Names out of range, and the English texts.
    EXPECT_EQ(db.TypeName(1), "×NoData");
    EXPECT_EQ(db.FieldName(0, 3), "×NoData");
    EXPECT_EQ(db.DataName(0, 3), "×NoData");
    // Selects the English texts through a global, so it has to go back to 0 before the Japanese
    // text of the resize is expected.
    UiLanguage = 1;
    EXPECT_EQ(db.ReadNumber(0, 0, 9), 0);
    EXPECT_EQ(DataRecorder::reports.back(),
              "Error: reading a content number that does not exist.|[User DB] Type 0 Data 0 Item 9 "
              "(Max 3)|" +
                  loc);

    // Resizing a missing type.
    UiLanguage = 0;
    StartCase();
    db.ResizeType(4, 2);
    EXPECT_EQ(
        DataRecorder::reports,
        std::vector<std::string>{
            "このDBにタイプ4は存在しません、対象DBを間違えていないかご確認下さい|" + loc + "|"});
}

// Checks that entries and data names grow and shrink together, and so do types and their
// definitions.
TEST_F(DatabaseTest, ResizeTypeAndSetTypeCount) {
    Game_Database db = SmallDatabase(kVariableDatabase);
    db.ResizeType(0, 5);
    ASSERT_EQ(db.DataCount(0), 5);
    for (int e = 3; e < 5; ++e) {
        // New entries take the initial values of the number fields only: from {7, 0, 8} the 0 of
        // the string field is skipped. Strings start empty.
        EXPECT_EQ(db.types[0].entries[e].numbers, (std::vector<std::int32_t>{7, 8}));
        EXPECT_EQ(db.types[0].entries[e].strings, std::vector<std::string>{""});
    }
    EXPECT_EQ(db.typeInfos[0].dataNames, (std::vector<std::string>{"A", "B", "C", "", ""}));
    db.ResizeType(0, 3);
    EXPECT_EQ(db.types[0], SmallDatabase(kVariableDatabase).types[0]);
    EXPECT_EQ(db.typeInfos[0].dataNames.size(), 3u);
    // An emptied type and a missing one both count as -1, so DataCount cannot tell them apart.
    db.ResizeType(0, 0);
    EXPECT_EQ(db.DataCount(0), -1);
    EXPECT_EQ(db.DataCount(3), -1);

    db.SetTypeCount(3);
    ASSERT_EQ(db.TypeCount(), 3);
    EXPECT_EQ(db.typeInfos.size(), 3u);
    // An added type is not empty: it has one entry, whose first field can be read as a string.
    EXPECT_EQ(db.DataCount(2), 1);
    EXPECT_EQ(db.ReadString(2, 0, 0), "");
    db.SetTypeCount(1);
    EXPECT_EQ(db.TypeCount(), 1);
    EXPECT_EQ(db.typeInfos.size(), 1u);
}

// Follows the name mode from type to type: 0 uses the stored data names, 1 the entry's first
// string, 2 an earlier type, 10000 + n system type n and 20000 + n user type n.
TEST_F(DatabaseTest, DataNamesByMode) {
    Game_Database a = SmallDatabase(kSystemDatabase), b = SmallDatabase(kUserDatabase);
    // Modes from 10000 on reach other types through these links, so both databases need them; they
    // point to the local objects, which must stay in place during the lookups.
    a.systemDatabase = b.systemDatabase = &a;
    a.userDatabase = b.userDatabase = &b;
    // a: type 0 mode 0, type 1 mode 1, type 2 mode 2 (names of type 1), type 3 mode 20000 (user
    // type 0), type 4 mode 20001 (user type 1, which names system type 4: a loop).
    for (int t = 1; t < 5; ++t) {
        a.types.push_back(a.types[0]);
        a.typeInfos.push_back(a.typeInfos[0]);
    }
    a.types[1].nameMode = 1;
    a.types[1].entries[1].strings.clear();
    a.types[2].nameMode = 2;
    a.types[3].nameMode = 20000;
    a.types[4].nameMode = 20001;
    b.types.push_back(b.types[0]);
    b.typeInfos.push_back(b.typeInfos[0]);
    b.types[0].nameMode = 0;
    b.typeInfos[0].dataNames = {"ゆ0", "ゆ1", "ゆ2"};
    b.types[1].nameMode = 10004;
    EXPECT_EQ(a.DataName(0, 1), "B");
    EXPECT_EQ(a.DataName(1, 0), "名前0");  // mode 1: string 0
    EXPECT_EQ(a.DataName(1, 1), "");       // mode 1 without strings
    EXPECT_EQ(a.DataName(2, 2), "名前2");  // mode 2: type 1's names
    EXPECT_EQ(a.DataName(3, 1), "ゆ1");    // through the user database
    // System type 4 leads to user type 1, whose mode 10004 leads back to system type 4. The lookup
    // must notice the circle and end with its own text.
    EXPECT_EQ(a.DataName(4, 1), "×LoopError");
    EXPECT_EQ(a.DataName(1, 5), "×NoData");
    // A linked type with the same mode gives ×NoData at once.
    b.types[1].nameMode = 20001;
    EXPECT_EQ(a.DataName(4, 1), "×NoData");
    // Mode 2 with only mode-2 types before it.
    a.types[0].nameMode = 2;
    a.types[1].nameMode = 2;
    EXPECT_EQ(a.DataName(2, 0), "×NoData");
    // Other modes and unlinked modes give the empty text.
    a.types[0].nameMode = 5;
    EXPECT_EQ(a.DataName(0, 0), "");
    a.types[0].nameMode = 30000;
    EXPECT_EQ(a.DataName(0, 0), "");
    // The values list may be shorter than the definitions.
    a.types.resize(2);
    EXPECT_EQ(a.DataName(3, 0), "×NoData");
}

// Builds the name index from the global databases, then shifts entry numbers in it and uses the
// resulting numbers for reads.
TEST_F(DatabaseTest, NameIndexAndItsShifts) {
    TheVariableDatabase = SmallDatabase(kVariableDatabase);
    TheSystemDatabase = SmallDatabase(kSystemDatabase);
    TheUserDatabase = SmallDatabase(kUserDatabase);
    TheUserDatabase.typeInfos[0].dataNames = {"同じ", "別", "同じ"};
    TheUserDatabase.typeInfos[0].fieldNames = {"x", "x", "y"};
    // The globals must be filled before this call, as it reads names from them; it also sets the
    // links between the databases.
    BuildDatabaseNameIndex();
    EXPECT_EQ(TheUserDatabase.variableDatabase, &TheVariableDatabase);
    EXPECT_EQ(TheVariableDatabase.systemDatabase, &TheSystemDatabase);
    const auto& user = DatabaseNameIndex[kNameIndexUser];
    EXPECT_EQ(user.typeNames.at("タイプ"), 0);
    // When a name occurs twice the first position wins: the repeated data name stands at 0 and 2
    // and resolves to 0, and so does the field name "x".
    EXPECT_EQ(user.dataNames[0].at("同じ"), 0);
    EXPECT_EQ(user.dataNames[0].at("別"), 1);
    EXPECT_EQ(user.fieldNames[0].at("x"), 0);
    EXPECT_EQ(user.fieldNames[0].at("y"), 2);

    // A reference into the index, so the shifts below show up in it without another lookup.
    auto& names = DatabaseNameIndex[kNameIndexVariable].dataNames[0];
    EXPECT_EQ(names, (std::unordered_map<std::string, std::int32_t>{{"A", 0}, {"B", 1}, {"C", 2}}));
    // Numbers from 1 on move by 2: B goes from 1 to 3 and C from 2 to 4, while A stays at 0. The
    // next call starts at 0 and moves all three by -1.
    ShiftDatabaseNameIndex(kNameIndexVariable, 0, 1, 2);
    EXPECT_EQ(names, (std::unordered_map<std::string, std::int32_t>{{"A", 0}, {"B", 3}, {"C", 4}}));
    ShiftDatabaseNameIndex(kNameIndexVariable, 0, 0, -1);
    EXPECT_EQ(names,
              (std::unordered_map<std::string, std::int32_t>{{"A", -1}, {"B", 2}, {"C", 3}}));
    // A name of a removed entry resolves to -1, and reading through it reports the data number.
    EXPECT_EQ(TheVariableDatabase.ReadNumber(0, names.at("A"), 0), 7);
    EXPECT_EQ(
        DataRecorder::reports,
        std::vector<std::string>{
            "【可変DB】エラー：タイプ 0 に存在しないデータ番号 -1 を読みに行っています|LOCATION|"});
    // Names resolved in one database and used in another with fewer fields report the field.
    const auto& fields = DatabaseNameIndex[kNameIndexUser].fieldNames[0];
    // "y" was resolved to field 2 in the user database. With only two fields left here, 2 is out
    // of range, and the read reports it.
    TheSystemDatabase.types[0].fieldKinds.resize(2);
    EXPECT_EQ(TheSystemDatabase.ReadString(0, 0, fields.at("y")), "<<ERROR>>");
    EXPECT_EQ(DataRecorder::reports.back(),
              "エラー：存在しない内容番号を読みに行っています|【システムDB】タイプ 0 データ番号0 "
              "項目2(Max2種)|LOCATION");
    ShiftDatabaseNameIndex(kNameIndexVariable, 7, 0, -1);  // no such type: nothing
    ShiftDatabaseNameIndex(3, 0, 0, -1);
}
