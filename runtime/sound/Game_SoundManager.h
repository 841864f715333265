// The game's sound manager: turns the system database's sound lists (BGM, BGS and sound effects)
// into the library's Sound handles and keeps them, plays and cross-fades background music and
// sound, schedules sound effects after a delay and stops them by tag, updates volumes once per
// frame, and plays sounds named by file name through the ten spare entries at the end of every
// sound list. MIDI background music goes to the MIDI player; while no MIDI player is linked its
// calls are absent and do nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct Game_System;

enum class SoundKind : std::int32_t {
    Bgm = 0,
    Bgs = 1,
    Se = 2,
};

// The data folder relative to the current folder, ending in its separator ("Data/" by default);
// file names of sounds played by name are found below it, and it keys the file-name caches.
extern std::string DataFolder;
// 1 unless the game asked for MIDI and the MIDI player could not be loaded.
extern std::int32_t MidiAvailable;

// The library calls the manager makes. The defaults are the game library's; tests may record them.
struct SoundLibraryCalls {
    int (*setLoadMode)(int mode);
    int (*setLoadIgnoreLoopInfo)(int flag);
    // A new sound from a file image (copied by the library), or -1.
    std::int32_t (*loadFromMemoryImage)(const void* image, std::size_t size, int bufferCount,
                                        std::int32_t joinHandle);
    // A music file (its path as the library reads it) read and loaded as loadFromMemoryImage
    // loads, on the library's load threads when they run, else at once: the handle comes back
    // before the file is read and its decoder opened. -1 when no sound could be made.
    std::int32_t (*loadFileInBackground)(const std::string& path);
    // 1 while the handle's load runs, 0 once it is done, -1 when the handle is gone (the load
    // failed). Any other call on a loading handle would wait for the load to end.
    int (*isLoading)(std::int32_t handle);
    std::int32_t (*cloneSound)(std::int32_t handle, int bufferCount);
    int (*deleteSound)(std::int32_t handle);
    int (*deleteAllSounds)();
    int (*getFrequency)(std::int32_t handle);
    int (*setFrequency)(int hz, std::int32_t handle);
    int (*startPlayback)(std::int32_t handle, int playType, int restart);
    int (*stopPlayback)(std::int32_t handle, int mode);
    int (*isPlaying)(std::int32_t handle);
    int (*setPositionMs)(std::int64_t ms, std::int32_t handle);
    int (*setVolumeLevel)(int level, std::int32_t handle);
    int (*setLoopPoint)(std::int64_t sample, std::int32_t handle);
    int (*setLoopPositionMs)(std::int64_t ms, std::int32_t handle);
    int (*setLoopStart)(std::int64_t sample, std::int32_t handle);
    void (*waitPumpingMessages)(int milliseconds);
    // 1 while the library's sound output runs; 0 when the machine gave it none (no sound device):
    // then no sound loads, and that says nothing about the game's files.
    int (*isOutputUp)();
};
SoundLibraryCalls& GetSoundLibraryCalls();
void ResetSoundLibraryCalls();

// The MIDI player's calls. A null entry is an absent player: the call does nothing.
struct MidiPlayerCalls {
    void (*addListFromMemory)(std::int32_t listId, const void* image, std::size_t size);
    void (*deleteListItem)(std::int32_t listId);
    void (*play)(std::int32_t listId, std::int32_t seekMs, std::int32_t keyShift);
    void (*stop)();
    void (*pause)();
    void (*restart)();
    // 0 is full volume, -127 silent.
    void (*setMasterVolume)(std::int32_t volume);
    void (*setMasterTempo)(float tempo);
};
MidiPlayerCalls& GetMidiPlayerCalls();
// Why MIDI tunes are not played, told the first time a game plays MIDI without the MIDI player
// (once per run): the game switches MIDI off, the player could not be loaded, or it has nothing to
// sound with. `tune` is the file of the MIDI tune asked for (empty at the start-up).
// ResetMidiNotice lets it show again.
void NoticeMissingMidiPlayer(const std::string& tune = {});
void ResetMidiNotice();
// The MIDI player loaded but has no sound font to play with (Linux): its tunes are silent.
void SetMidiPlayerSilent(bool silent);
// Every entry null again.
void ResetMidiPlayerCalls();

// The MIDI master volume sent for a value on the player's scale (0 full, -127 silent): the range
// below -110 is halved for current game data; old data (version 210 or lower) halves every
// value that is not above 0.
std::int32_t MidiVolumeCurve(std::int32_t x);

// Loop tags of a music file: the values of "LOOPSTART=" and "LOOPLENGTH=" found within the first
// 1000 bytes of the image (0 when absent). A value stops at the largest sample position the
// library keeps (a signed 32-bit number), and nothing is read outside the image.
struct SoundLoopTags {
    std::int32_t loopStart = 0;
    std::int32_t loopLength = 0;
};
SoundLoopTags ScanLoopTags(const std::uint8_t* image, std::size_t size);

class Game_SoundManager {
  public:
    // Loaded sounds per kind, by database id (a missing id reads as 0).
    std::array<std::map<std::int32_t, std::int32_t>, 3> soundsById;
    // The frequency each sound had when loaded; tempos scale it.
    std::map<std::int32_t, std::int32_t> baseFrequency;
    // "LOOPSTART=" of a BGM file, and "LOOPSTART=" + "LOOPLENGTH=" (in samples).
    std::map<std::int32_t, std::int32_t> loopPointByHandle;
    std::map<std::int32_t, std::int32_t> loopStartByHandle;
    // Sounds whose loop point an entry's loop field has set: a later play without one takes
    // it back to the top. Any other sound keeps the loop its file carries (a sampler chunk,
    // comments the tag scan did not reach, a loop text beside it).
    std::set<std::int32_t> entryLoopHandles;
    std::int32_t previousBgmHandle = 0, currentBgmHandle = 0;
    std::int32_t previousBgsHandle = 0, currentBgsHandle = 0;
    // Sixtieths of a second left in the running fade (-1 none), and its whole length.
    std::int32_t bgmFadeLeft = -1, bgsFadeLeft = -1;
    std::int32_t bgmFadeLength = -1, bgsFadeLength = -1;
    // Target volumes in percent after the master volume.
    std::int32_t bgmVolume = 100, bgsVolume = 100;
    std::int32_t bgmTempo = 100, bgsTempo = 100;
    // Written by the event script and the map; not read here.
    std::int32_t bgmVolumeBeforeChange = 100, bgsVolumeBeforeChange = 100;
    std::int32_t previousBgmVolume = 100, previousBgsVolume = 100;
    std::int32_t bgmFadeFromVolume = 0, bgsFadeFromVolume = 0;
    // The sound-effect schedule: four lists of the same length.
    std::vector<std::int32_t> scheduledSeHandles, scheduledSeDelays, scheduledSeValues,
        scheduledSeTags;
    // Per BGM id: 1 MIDI registered under list id id + 1, -1 MIDI file missing, 0 not MIDI.
    std::vector<std::int32_t> bgmMidiState;
    bool midiPlaying = false;
    bool midiWasPlaying = false;
    bool listsPrepared = false;
    std::int32_t currentMidiListId = 0;
    // Effects replaced in a spare slot while still playing, kept so that a stop reaches them.
    std::vector<std::int32_t> replacedPlayingSeHandles;
    // Percent to the library's 0..255 level: 2.5, or 1.0 for game data of version 210 or lower.
    double seVolumeScale = 2.5;

    // Sounds played by file name, by path (DataFolder + name): BGM and BGS share the first.
    static std::map<std::string, std::int32_t> musicFileSounds;
    static std::map<std::string, std::int32_t> seFileSounds;

    Game_SoundManager();
    ~Game_SoundManager();
    Game_SoundManager(const Game_SoundManager&) = default;
    Game_SoundManager& operator=(const Game_SoundManager&) = default;

    std::int32_t PrepareLists();
    std::int32_t Reset();
    void LoadMidiFiles();
    bool LoadSound(SoundKind kind, std::int32_t id);
    void LoadSoundFile(SoundKind kind, std::int32_t id, std::string name);
    void ReadLoopTags(std::int32_t handle, const std::uint8_t* image, std::size_t size);
    bool ReleaseSound(SoundKind kind, std::int32_t id);
    void ReleaseSoundByHandle(SoundKind kind, std::int32_t handle);
    void ReleaseSoundFile(std::string path);
    bool FreeSounds(bool all);
    std::int32_t CountLoadedSounds() const;

    // Plays id of the kind (-1 stops; 65535 is -1). fade: fade time (BGM, BGS) or delay (SE) in
    // sixtieths of a second; start: position in milliseconds (BGM, BGS); tag: SE only.
    void Play(SoundKind kind, std::int32_t id, std::int32_t fade, std::int32_t start,
              std::int32_t tag);
    // Plays the sound at tempo percent of the rate it had when loaded.
    void SetTempo(std::int32_t handle, std::int32_t tempo);
    // Sets the BGM or BGS target volume (percent after the master volume) without starting a
    // volume change; with no fade running the playing sound takes it at once.
    void SetMusicVolumeNow(SoundKind kind, std::int32_t volume);
    // Once per frame. Music whose load has ended since the last frame gets the calls made on it
    // meanwhile, in order (so it starts now when it was started); music whose load failed plays
    // nothing and is forgotten.
    void Update();
    // Stops the scheduled effects of the tag (-1 all).
    void StopSoundEffects(std::int32_t tag);
    // Empties the schedule without stopping anything; true.
    bool ClearScheduledSounds();
    // Plays a sound effect of the list unless its id is negative or its file name empty.
    void PlaySystemSoundEffect(std::int32_t id);
    // Registers a file in the kind's next spare slot and returns the slot; -1 for an empty name,
    // -10 when nothing more is to be played ("INITIALIZE", or the current BGM or BGS glided).
    std::int32_t PlayFile(SoundKind kind, std::int32_t fade, std::int32_t loop, std::int32_t volume,
                          std::int32_t tempo, std::int32_t start, std::string text);

  private:
    // A BGM or BGS stopped without a fade: the list sound `id` of `kind` is deleted at once (a
    // spare slot's sound stays for the file-name cache) and its entry emptied.
    void DeleteStoppedSoundNow(std::int32_t kind, std::int32_t id);
    // The loop point of music about to play: the entry's loop field (milliseconds), else the
    // file's loop tags, else what the file itself carries.
    void SetMusicLoopPoint(std::int32_t handle, std::int32_t entryLoopMs);
    // A sound just made: the library may give a deleted sound's handle value out again, and the
    // loops noted for that sound are not this one's.
    void ForgetLoopsOf(std::int32_t handle);
    void PlayBgm(std::int32_t id, std::int32_t fade, std::int32_t start);
    void PlayBgs(std::int32_t id, std::int32_t fade, std::int32_t start);
    void PlaySe(std::int32_t id, std::int32_t delay, std::int32_t tag);
    void SendMidiFadeOut(std::int32_t left, std::int32_t length);
    void DeleteSoundHandle(std::int32_t handle);
    // ReleaseSoundByHandle; at the end of a fade it also deletes a file sound that nothing holds.
    void ReleaseHandle(SoundKind kind, std::int32_t handle, bool endOfFade);
    bool HandleInUse(std::int32_t handle) const;
    // Makes the held calls of the music whose load has ended, forgets the music whose load failed.
    void FinishLoadedMusic();
    // Every reference to a sound that no longer exists, dropped.
    void ForgetSound(std::int32_t handle);
    // bgmMidiState of the id; 0 outside the list.
    std::int32_t MidiState(std::int32_t id) const;
    // Removes the schedule entries marked, in one pass.
    void RemoveScheduledEffects(const std::vector<bool>& removed);
    // pendingEffects made anew from the schedule.
    void IndexPendingEffects();

    // The schedule's entries of untagged effects not yet started, by sound and delay: the last
    // entry and how many there are. Each entry starts a voice of the sound when its delay ends,
    // so plays of one sound that start together sound together, up to the sound's voices
    // (kSoundVoices); a further play would only take one of those voices again from the top, so
    // it adds no entry: a script playing an effect in a loop adds a few entries a frame instead
    // of millions that the next frame would start one after another.
    struct PendingEffects {
        std::size_t last = 0;
        std::int32_t count = 0;
    };
    std::map<std::pair<std::int32_t, std::int32_t>, PendingEffects> pendingEffects;
};

// Starting loaded music stops its stream, moves its decoder and decodes ahead before it plays:
// for music played from its file twelve seconds ahead, some 10 ms of an MP3; and a decoder that
// cannot jump (MP3's) decodes every second before the position asked for, 0.65 ms each. A start
// counts toward the frame's budget of command steps as that work, so that a script restarting
// music in a loop ends its frame as one running millions of commands does: kMusicStartSteps, and
// kMusicSeekStepsPerSecond for each whole second of the position it starts at.
inline constexpr std::size_t kMusicStartSteps = 100000;
inline constexpr std::size_t kMusicSeekStepsPerSecond = 4000;
inline constexpr std::size_t MusicStartSteps(std::int64_t positionMs) {
    return kMusicStartSteps + (positionMs > 0 ? static_cast<std::size_t>(positionMs / 1000) : 0) *
                                  kMusicSeekStepsPerSecond;
}

// A play of an effect (its volume and rate set through the library's locks, its place in the
// schedule, its start in the next frame) takes about a microsecond: it counts as ten steps, so
// that a script playing effects in a loop ends its frame within half a second or so.
inline constexpr std::size_t kEffectPlaySteps = 10;
// The voices a sound is loaded with: plays of one sound overlap up to this many.
inline constexpr int kSoundVoices = 3;

// Whether the sound is still loading on the library's load threads (the calls made on it wait
// in the manager until it is ready).
bool IsSoundLoading(std::int32_t handle);
// The play position of a sound in milliseconds; while it loads, where it will start.
std::int64_t SoundPositionMs(std::int32_t handle, std::int64_t (*read)(std::int32_t handle));
// The length of a sound in milliseconds; 0 while it loads (it is not known before its decoder
// has opened the file, and a script asking must not wait for that).
std::int64_t SoundLengthMs(std::int32_t handle, std::int64_t (*read)(std::int32_t handle));

// A sound file of at most this many bytes is read whole and played from memory (music from its
// file image, effects decoded at load). A longer one is played from the file as it is read, on
// the library's load threads: a file of gigabytes then takes a few megabytes, not its size twice
// over, and the music is no longer loading once its decoder has opened the file.
inline constexpr std::size_t kSoundFileWholeBytes = std::size_t{16} << 20;

// Cancels every sound load queued or running on the library's load threads: a running load stops
// before its next part (a megabyte) of the file and deletes its sound, so that the end of the game
// and a restart never wait for a file to be read. Loads started afterwards run as ever.
void CancelMusicLoads();
// Every library sound deleted after the loads are cancelled (the end of the game, a restart of
// the program); the library's result.
int DeleteAllSoundsCancellingLoads();
// For tests: called on the load thread before each part of a sound file that a load reads whole
// (part 0 first), with a wait that returns once that load has been cancelled. A hook that waits
// there holds the load running until the game ends or restarts. Null: none.
using MusicReadHook = void (*)(std::size_t part, void (*waitUntilCancelled)());
void SetMusicReadHook(MusicReadHook hook);

// The one sound manager.
extern Game_SoundManager TheSoundManager;

// Stores each kind's sound list count (the entries of system database type kind + 1 before the
// ten spare ones, never negative) and starts each kind's spare slots at the first. Run after the
// system database was read.
void RecordSoundListCounts(Game_System& system);

// The restart point's part: stops BGM, BGS and every effect, lets three updates run, deletes every
// library sound and puts a new manager with prepared lists in place of the old one.
void RestartSoundManager();
