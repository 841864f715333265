// A recording stand-in for the library's Sound handles and the MIDI player, and a fixture that
// gives the sound manager a system database with five entries per sound list (and the ten spare
// ones), a data folder with files, and the settings it reads; everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/GameIni.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/sound/Game_SoundManager.h"
#include "tests/runtime/base/ReportCapture.h"
#include "tests/runtime/shell/ShellTestSupport.h"

namespace sound_test {

// Replaces the sound library and the MIDI player with in-memory records, so that a test can run
// the sound manager and then look at what it did. FakeLibrary::Install points the library's call
// table at functions that work on one static map from handle to FakeSound, and MidiRecord::Install
// does the same for the MIDI table. The fixture saves the globals, fills the database, installs
// the library and only then makes the manager; it resets the MIDI table without recording, so a
// test that wants the MIDI log calls MidiRecord::Install itself. The records are static and
// outlive a test, which is why Install empties them.
struct FakeSound {
    bool playing = false;
    bool deleted = false;
    int level = -1;
    int frequency = -1;
    // getFrequency returns this value and setFrequency writes the other one, so a frequency
    // derived from the base stays the same however often it is set.
    int baseFrequency = 22050;
    std::int64_t position = 0;
    // The three loop fields start at -2, so a stored -1 or 0 can be told from a field that no call
    // has set.
    std::int64_t loopPoint = -2;
    std::int64_t loopPositionMs = -2;
    std::int64_t loopStart = -2;
    int loadMode = -1;
    int ignoreLoopInfo = -1;
    std::size_t imageSize = 0;
    // Handle of the direct source of a clone; 0 means the sound was loaded, since handles start at
    // 1.
    std::int32_t clonedFrom = 0;
    // Loaded in the background: still loading, and whether the load will fail.
    bool loading = false;
    bool failsToLoad = false;
};

// Sounds are made from any image except one that starts with "BAD" (an undecodable file).
// With slowLoads, a background load stays loading until FinishLoads (as the library's load
// threads would end it), an undecodable one then being deleted; every other call on a loading
// sound counts in touchedWhileLoading (the library would wait for the load there).
struct FakeLibrary {
    // Deleted sounds stay here with their flag set, so a test can still read them and a handle is
    // not used twice within a test.
    static inline std::map<std::int32_t, FakeSound> sounds;
    static inline std::int32_t next = 1;
    // The mode set last. Each load copies it into its sound, which then shows the mode in force
    // when it was loaded, whatever is set later.
    static inline int loadMode = 0;
    static inline int ignoreLoopInfo = 0;
    // Log of starts and deletions only, in call order; the other calls show in the fields of the
    // sound.
    static inline std::vector<std::string> calls;
    static inline bool slowLoads = false;
    static inline int touchedWhileLoading = 0;

    // A failed load is marked deleted rather than erased, so isLoading answers 1 before this call
    // and -1 after it.
    static void FinishLoads() {
        for (auto& [h, s] : sounds) {
            if (!s.loading) continue;
            s.loading = false;
            if (s.failsToLoad) s.deleted = true;
        }
    }

    static void Install() {
        sounds.clear();
        calls.clear();
        next = 1;
        slowLoads = false;
        touchedWhileLoading = 0;
        SoundLibraryCalls& c = GetSoundLibraryCalls();
        // The comma operator stores the mode and then returns 0 for success; the setters below use
        // the same form.
        c.setLoadMode = [](int mode) { return loadMode = mode, 0; };
        c.setLoadIgnoreLoopInfo = [](int flag) { return ignoreLoopInfo = flag, 0; };
        c.loadFromMemoryImage = [](const void* image, std::size_t size, int, std::int32_t) {
            const auto* b = static_cast<const char*>(image);
            // The size is tested first so that three bytes are there to read; a shorter image is
            // accepted. A refused image uses up no handle.
            if (size >= 3 && std::string(b, 3) == "BAD") return -1;
            FakeSound s;
            s.imageSize = size;
            s.loadMode = loadMode;
            s.ignoreLoopInfo = ignoreLoopInfo;
            sounds[next] = s;
            return next++;
        };
        c.loadFileInBackground = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            // The iterators read the file buffer and leave the stream's flags alone, so a failed
            // stream here means that the file could not be opened.
            if (!in && !in.eof()) return -1;
            const bool bad = bytes.rfind("BAD", 0) == 0;
            // Without slowLoads an undecodable file is refused at once. With it the file gets a
            // handle like any other, and the failure shows only after FinishLoads.
            if (bad && !slowLoads) return -1;
            FakeSound s;
            s.imageSize = bytes.size();
            s.loadMode = loadMode;
            s.ignoreLoopInfo = ignoreLoopInfo;
            s.loading = slowLoads;
            s.failsToLoad = bad;
            sounds[next] = s;
            return next++;
        };
        // Looks in the map directly instead of through Use, so polling a loading sound does not
        // count as touching it.
        c.isLoading = [](std::int32_t h) {
            const auto it = sounds.find(h);
            if (it == sounds.end() || it->second.deleted) return -1;
            return it->second.loading ? 1 : 0;
        };
        c.cloneSound = [](std::int32_t h, int) {
            if (!Use(h)) return -1;
            // The copy takes over level, frequency, position and loop settings, and the loading
            // flag too; only the playing state and the source are changed.
            FakeSound s = sounds[h];
            s.playing = false;
            s.clonedFrom = h;
            sounds[next] = s;
            return next++;
        };
        c.deleteSound = [](std::int32_t h) {
            if (!Use(h)) return -1;
            sounds[h].deleted = true;
            sounds[h].playing = false;
            calls.push_back("delete " + std::to_string(h));
            return 0;
        };
        // Unlike deleteSound, this adds nothing to the log and does not count sounds that are
        // still loading.
        c.deleteAllSounds = [] {
            for (auto& [h, s] : sounds) s.deleted = true, s.playing = false;
            return 0;
        };
        c.getFrequency = [](std::int32_t h) { return Use(h) ? sounds[h].baseFrequency : -1; };
        c.setFrequency = [](int hz, std::int32_t h) {
            return Use(h) ? sounds[h].frequency = hz, 0 : -1;
        };
        c.startPlayback = [](std::int32_t h, int type, int restart) {
            if (!Use(h)) return -1;
            // Handle, type and restart flag in that order: starting sound 3 with type 1 and
            // restart 0 logs "start 3 1 0". Starts relies on this form.
            calls.push_back("start " + std::to_string(h) + " " + std::to_string(type) + " " +
                            std::to_string(restart));
            sounds[h].playing = true;
            // With a restart flag of 0 the position stays, so a position set before the start is
            // kept.
            if (restart) sounds[h].position = 0;
            return 0;
        };
        c.stopPlayback = [](std::int32_t h, int) {
            if (!Use(h)) return -1;
            sounds[h].playing = false;
            return 0;
        };
        // Three answers: 1 playing, 0 stopped, -1 for a handle that is unknown or deleted.
        c.isPlaying = [](std::int32_t h) { return Use(h) ? (sounds[h].playing ? 1 : 0) : -1; };
        c.setPositionMs = [](std::int64_t ms, std::int32_t h) {
            return Use(h) ? sounds[h].position = ms, 0 : -1;
        };
        c.setVolumeLevel = [](int level, std::int32_t h) {
            return Use(h) ? sounds[h].level = level, 0 : -1;
        };
        c.setLoopPoint = [](std::int64_t v, std::int32_t h) {
            return Use(h) ? sounds[h].loopPoint = v, 0 : -1;
        };
        c.setLoopPositionMs = [](std::int64_t v, std::int32_t h) {
            return Use(h) ? sounds[h].loopPositionMs = v, 0 : -1;
        };
        c.setLoopStart = [](std::int64_t v, std::int32_t h) {
            return Use(h) ? sounds[h].loopStart = v, 0 : -1;
        };
        // Returns at once and ends no load; the loading flag is cleared only by FinishLoads.
        c.waitPumpingMessages = [](int) {};
        c.isOutputUp = [] { return 1; };
    }
    static bool Alive(std::int32_t h) {
        const auto it = sounds.find(h);
        return it != sounds.end() && !it->second.deleted;
    }
    // A call of the manager on the sound.
    static bool Use(std::int32_t h) {
        // Counts a call on a loading sound but still lets it succeed, so a test has to check
        // touchedWhileLoading to notice it. The callers ask here before they index the map, which
        // would otherwise add an entry for an unknown handle.
        const auto it = sounds.find(h);
        if (it != sounds.end() && it->second.loading) ++touchedWhileLoading;
        return Alive(h);
    }
    // Indexing an unknown handle adds a default sound that then counts as alive, so pass only
    // handles that were given out.
    static FakeSound& Of(std::int32_t h) { return sounds[h]; }
    static int Starts(std::int32_t h) {
        int n = 0;
        // The space after the number keeps handle 1 from matching "start 12 ..."; rfind from
        // position 0 tests the beginning only, and each match adds 1.
        for (const std::string& c : calls) n += c.rfind("start " + std::to_string(h) + " ", 0) == 0;
        return n;
    }
};

struct MidiRecord {
    static inline std::vector<std::string> calls;
    static void Install() {
        calls.clear();
        MidiPlayerCalls& m = GetMidiPlayerCalls();
        m.addListFromMemory = [](std::int32_t id, const void*, std::size_t) {
            calls.push_back("add " + std::to_string(id));
        };
        m.play = [](std::int32_t id, std::int32_t seek, std::int32_t key) {
            // Logged as id, seek, key: "play 4 0 100" is list 4 with seek 0 and key 100.
            calls.push_back("play " + std::to_string(id) + " " + std::to_string(seek) + " " +
                            std::to_string(key));
        };
        m.stop = [] { calls.push_back("stop"); };
        m.pause = [] { calls.push_back("pause"); };
        m.restart = [] { calls.push_back("restart"); };
        m.setMasterVolume = [](std::int32_t v) { calls.push_back("volume " + std::to_string(v)); };
        m.setMasterTempo = [](float) {};
    }
};

// Entries 0 to 4 of each type are the list itself; the spare entries begin at 5.
inline constexpr std::int32_t kListCount = 5;

class SoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedDatabase_ = TheSystemDatabase;
        savedState_ = TheSystemState;
        savedSystem_ = TheGameSystem;
        savedIni_ = GameIniSettings;
        savedBasic_ = TheBasicData;
        savedFrame_ = FrameMultiplier;
        savedDataPath_ = DataPath;
        savedDataFolder_ = DataFolder;
        savedMidi_ = MidiAvailable;
        // DataFolder is relative, so it leads to the scratch files only while this is the current
        // folder; DataPath is absolute.
        std::filesystem::current_path(scratch_.path());
        std::filesystem::create_directories(scratch_.path() / "Data");
        DataPath = (scratch_.path() / "Data").string() + "/";
        DataFolder = "Data/";
        MidiAvailable = 1;
        FrameMultiplier = 1;
        GameIniSettings.SEandBGM = 3;
        SetGameDataVersion(250);
        TheSystemState.currentBgm = TheSystemState.currentBgs = -1;
        TheSystemState.bgmVolumeCorrection = TheSystemState.bgsVolumeCorrection =
            TheSystemState.seVolumeCorrection = 100;
        TheSystemDatabase = Game_Database();
        TheSystemDatabase.kind = kSystemDatabase;
        TheSystemDatabase.SetTypeCount(4);
        for (std::int32_t t = 1; t <= 3; ++t) {
            Game_DatabaseType& type = TheSystemDatabase.types[static_cast<std::size_t>(t)];
            // One string field followed by three number fields. The entry below must match: field
            // 0 is strings[0], and fields 1 to 3 are numbers[0] to numbers[2].
            type.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                               kNumberFieldBase + 2};
            Game_DatabaseEntry entry;
            entry.numbers = {0, 0, 0};
            entry.strings = {""};
            type.entries.assign(kListCount + kSpareSoundEntries, entry);
        }
        TheGameSystem.soundListCounts = {kListCount, kListCount, kListCount};
        TheGameSystem.addedSoundEntries = {0, 0, 0};
        // Must come before the manager is made, so that any library call it makes from then on
        // reaches the records.
        FakeLibrary::Install();
        ResetMidiPlayerCalls();
        manager_ = std::make_unique<Game_SoundManager>();
        manager_->PrepareLists();
    }
    void TearDown() override {
        // Destroyed while the recording calls are still installed, before the tables and globals
        // go back.
        manager_.reset();
        ResetSoundLibraryCalls();
        ResetMidiPlayerCalls();
        // These maps are static and outlive the manager; handles left in them would name other
        // sounds in the next test, where numbering starts at 1 again.
        Game_SoundManager::musicFileSounds.clear();
        Game_SoundManager::seFileSounds.clear();
        TheSystemDatabase = savedDatabase_;
        TheSystemState = savedState_;
        TheGameSystem = savedSystem_;
        GameIniSettings = savedIni_;
        TheBasicData = savedBasic_;
        FrameMultiplier = savedFrame_;
        DataPath = savedDataPath_;
        DataFolder = savedDataFolder_;
        MidiAvailable = savedMidi_;
    }

    Game_SoundManager& m() { return *manager_; }
    static void SetGameDataVersion(std::int16_t version) {
        // Makes index 15 exist without shortening a longer list. SetUp uses 250; a test can call
        // this again for another version.
        if (TheBasicData.settingNumbers.size() < 16) TheBasicData.settingNumbers.resize(16);
        TheBasicData.settingNumbers[15] = version;
    }

    // A file in the data folder (any bytes: the stand-in library does not decode).
    void WriteSound(const std::string& name, const std::string& bytes = "RIFF sound") {
        const std::filesystem::path path = scratch_.path() / "Data" / name;
        // The name may contain a subfolder, such as "BGM/a.ogg".
        std::filesystem::create_directories(path.parent_path());
        shell_test::WriteBytes(path.string(), bytes);
    }
    // Entry `id` of the kind's list, with its file written unless told otherwise.
    void SetEntry(SoundKind kind, std::int32_t id, const std::string& name, std::int32_t volume = 0,
                  std::int32_t tempo = 0, std::int32_t field3 = 0, bool write = true) {
        // List k is held in database type k + 1, so the kind with value 2 is type 3; type 0 holds
        // no sound list.
        const std::int32_t type = static_cast<std::int32_t>(kind) + 1;
        TheSystemDatabase.WriteString(type, id, 0, name);
        TheSystemDatabase.WriteNumber(type, id, 1, volume);
        TheSystemDatabase.WriteNumber(type, id, 2, tempo);
        TheSystemDatabase.WriteNumber(type, id, 3, field3);
        // Pass write as false to get an entry whose file is missing.
        if (write && !name.empty()) WriteSound(name);
    }
    std::int32_t Handle(SoundKind kind, std::int32_t id) {
        const auto& list = m().soundsById[static_cast<std::size_t>(kind)];
        const auto it = list.find(id);
        // Returns 0 for an entry without a sound, which no real handle equals; find avoids adding
        // an entry by asking.
        return it == list.end() ? 0 : it->second;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) m().Update();
    }
    const std::vector<shell_test::CapturedReport>& Reports() {
        return shell_test::ReportCapture::reports();
    }

    shell_test::ScratchFolder scratch_;
    shell_test::ReportCapture capture_;
    std::unique_ptr<Game_SoundManager> manager_;

  private:
    Game_Database savedDatabase_;
    Game_SystemState savedState_;
    Game_System savedSystem_{Game_System::QuietConstruction{}};
    GameIniValues savedIni_;
    Game_BasicData savedBasic_;
    std::int32_t savedFrame_ = 1;
    std::string savedDataPath_, savedDataFolder_;
    std::int32_t savedMidi_ = 1;
};

}  // namespace sound_test
