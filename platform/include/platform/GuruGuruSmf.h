// "GuruGuruSMF4.dll", the outside MIDI player the runtime loads for MIDI background music: a list
// of Standard MIDI Files by list id, one piece playing at a time, with master tempo, volume and key
// shift. On this platform the module renders with FluidSynth and a General MIDI sound font from
// Debian (/usr/share/sounds/sf2), and its sound is added to everything the shared render device
// plays, so MIDI goes out with the library's mixed sound.
//
// Results: 0 success; kGgsFailed for a call that cannot be carried out (no device, unknown list
// id, record too small); kGgsBadSmf for a file image that is not a readable Standard MIDI File;
// kGgsNoSoundFont when no sound font could be loaded.
// Player status record (20 bytes): state (0 stopped, 1 playing, 2 paused), tempo in
// microseconds per quarter note, position in ms, position in ticks, loops completed.
// SMF information record (36 bytes): ticks per quarter note, length in ms, length in ticks, first
// note tick and ms, last note tick and ms, loop point tick and ms (the first controller 111, else
// 0).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::ggs {

inline constexpr int kGgsFailed = -1;
inline constexpr int kGgsBadSmf = -2;
inline constexpr int kGgsNoSoundFont = -3;

// The play option bit that loops the piece (at the end it continues from the loop point).
inline constexpr int kGgsPlayLoop = 1;

int GGS4OpenDevice(int device, void* window);
int GGS4Play(int option, int listId, int startMs, int fadeInMs, int keyShift);
void GGS4Stop(int fadeOutMs);
void GGS4Pause();
void GGS4Restart();
void GGS4SetMasterTempo(float factor);
void GGS4SetMasterVolume(int volume);
void GGS4GetPlayerStatus(void* record, int size);
int GGS4AddListFromMemory(const void* image, int size, int option, int listId);
void GGS4DeleteListItem(int listId);
void GGS4ClearList();
int GGS4GetSmfInformation(void* record, int size, int listId);

// Adds the player's next `frames` stereo frames at 44,100 Hz to `mix` (interleaved floats).
// The shared render device calls it for every buffer it plays; tests call it to drive the player's
// clock. Nothing is added while no piece plays and no note is still sounding.
void MixMidi(float* mix, std::size_t frames);

// Drops the device, the list and the settings (tests start from a closed player).
void ResetMidiPlayer();

}  // namespace platform::ggs
