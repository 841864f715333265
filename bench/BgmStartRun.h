// The frames while music starts, measured the same way on both builds (bench_bgm_start on Linux,
// bgm_start.exe on Windows): a 3-minute BGM of each listed format started looping over other
// music, two ways in one run:
// - direct: the library used directly, as the player started every BGM before: the file image
//   loaded (streamed from memory: load mode 2, loop information read, three buffers) and started
//   in the same frame, which waits for both calls;
// - runtime: the game's sound manager as a script's BGM command runs it: `Play` in one frame, then
//   its once-a-frame `Update`, the frames a sixtieth of a second apart, the library's load threads
//   running as in the player; timed from the request until the music has played for ten frames
//   (the old music fading out meanwhile).
// The caller starts the sound module and the load threads; the music files lie in one folder
// (MusicFolder), made by ffmpeg where it can run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Main/DxHandle.h"
#include "Main/DxSound.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/sound/Game_SoundManager.h"

namespace bgm_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Format {
    const char* name;
    const char* extension;
    const char* codec;  // ffmpeg's arguments for it
};

inline const Format kFormats[] = {
    {"ogg", "ogg", "-c:a libvorbis -q:a 4"},
    {"mp3", "mp3", "-c:a libmp3lame -b:a 192k"},
    {"m4a", "m4a", "-c:a aac -b:a 192k"},
    {"wma", "wma", "-c:a wmav2 -b:a 192k"},
};
inline constexpr int kFormatCount = 4;

// The files: "bgm180.EXT" (3 minutes, each format) and "bgm20.ogg" (the music playing before),
// a 440 Hz stereo tone at 44,100 Hz.
inline std::string MusicName(const Format& format, int seconds) {
    return "bgm" + std::to_string(seconds) + "." + format.extension;
}

// Makes the file with ffmpeg unless it is there; false when it is not there afterwards.
inline bool MakeMusic(const fs::path& folder, const Format& format, int seconds) {
    const fs::path file = folder / MusicName(format, seconds);
    if (fs::exists(file)) return true;
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "\"sine=frequency=440:sample_rate=44100:duration=" +
        std::to_string(seconds) + "\" -ac 2 " + format.codec + " \"" + file.string() + "\"";
    return std::system(command.c_str()) == 0 && fs::exists(file);
}

inline double Ms(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// A system database whose BGM list holds the two pieces of music, the data folder `folder`.
inline void PrepareGame(const fs::path& folder) {
    DataPath = folder.string() + "/";
    DataFolder = DataPath;
    GameIniSettings.SEandBGM = 3;
    TheSystemState.currentBgm = TheSystemState.currentBgs = -1;
    TheSystemState.bgmVolumeCorrection = 100;
    TheSystemDatabase = Game_Database();
    TheSystemDatabase.kind = kSystemDatabase;
    TheSystemDatabase.SetTypeCount(4);
    for (std::int32_t t = 1; t <= 3; ++t) {
        Game_DatabaseType& type = TheSystemDatabase.types[static_cast<std::size_t>(t)];
        type.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                           kNumberFieldBase + 2};
        Game_DatabaseEntry entry;
        entry.numbers = {0, 0, 0};
        entry.strings = {""};
        type.entries.assign(2 + kSpareSoundEntries, entry);
    }
    TheGameSystem.soundListCounts = {2, 2, 2};
    TheSoundManager.PrepareLists();
}

struct Figures {
    double direct = 0;   // ms, the direct start's frame, longest of the runs
    double runtime = 0;  // ms, the runtime's longest frame
    int late = 0;        // frames from the request until the music played, most of the runs
    std::string error;   // why it was not measured
};

// One run of both ways for the format; the longest figures go into `f`.
inline void RunOnce(const fs::path& folder, const Format& format, Figures& f) {
    const std::string music = MusicName(format, 180);
    std::ifstream in(folder / music, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(in), {}};
    if (image.empty()) {
        f.error = "no file " + music;
        return;
    }
    // Direct: the frame that loads and starts it.
    ZiDaz::SetSoundLoadMode(2);
    ZiDaz::SetSoundLoadIgnoreLoopInfo(0);
    auto start = Clock::now();
    const ZiDaz::HandleValue h = ZiDaz::LoadSoundFromMemoryImage(image.data(), image.size(), 3, -1);
    if (h < 0) {
        f.error = "the player could not load it";
        return;
    }
    ZiDaz::StartSoundPlayback(h, ZiDaz::DX_PLAYTYPE_LOOP, 0);
    f.direct = std::max(f.direct, Ms(start));
    ZiDaz::StopSoundPlayback(h, 0);
    ZiDaz::DeleteHandle(h);

    // Runtime: over other music, which fades out while the new one loads.
    TheSystemDatabase.WriteString(1, 0, 0, music);
    TheSystemDatabase.WriteString(1, 1, 0, MusicName(kFormats[0], 20));
    TheSoundManager.Play(SoundKind::Bgm, 1, 0, 0, 0);
    for (int n = 0; n < 3000 && IsSoundLoading(TheSoundManager.currentBgmHandle); ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        TheSoundManager.Update();
    }
    TheSoundManager.Update();
    const auto frame = std::chrono::microseconds(16667);
    int playing = 0, late = -1;
    for (int n = 0; n < 1200 && playing < 10; ++n) {
        start = Clock::now();
        if (n == 0) TheSoundManager.Play(SoundKind::Bgm, 0, 30, 0, 0);
        TheSoundManager.Update();
        f.runtime = std::max(f.runtime, Ms(start));
        const std::int32_t bgm = TheSoundManager.currentBgmHandle;
        if (bgm != 0 && !IsSoundLoading(bgm) && ZiDaz::IsSoundPlaying(bgm) == 1) {
            if (playing++ == 0) late = n;
        }
        std::this_thread::sleep_until(start + frame);
    }
    if (late < 0) f.error = "the music never played";
    f.late = std::max(f.late, late);
    TheSoundManager.Play(SoundKind::Bgm, -1, 0, 0, 0);
    for (int n = 0; n < 3; ++n) TheSoundManager.Update();
}

}  // namespace bgm_bench
