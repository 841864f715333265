// The outside MIDI player "GuruGuruSMF4.dll", loaded from the executable's folder at start-up and
// called through its entry points by name. Every operation is harmless without it: those that
// return a value give kMidiPlayerMissing, the others do nothing.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/HostSystem.h"

inline constexpr int kMidiPlayerMissing = 15;

// 0 when the player is loaded (at once when it already was), 1 when it could not be loaded.
int LoadMidiPlayerLibrary();
// Forgets the loaded player and its entry points (tests load it again).
void UnloadMidiPlayerLibrary();
// The path the player is loaded from: beside the program, whose path is asked with a buffer that
// grows until the whole path fits. Empty when the system gives no path, or none whole: then
// nothing is loaded, since a cut path names another folder.
std::u16string MidiPlayerLibraryPath();
// The question for the program's path (the system's GetModuleFileNameW for the program: the units
// copied into `buffer`, `size` when the path was cut, 0 on failure). Tests put their own in; null
// puts the system's back.
using ProgramPathQuery = host::ModulePathQuery;
void SetProgramPathQuery(ProgramPathQuery query);

class Game_MidiPlayer {
  public:
    static Game_MidiPlayer* GetInstance();

    int OpenDevice(int device, int unused);
    // Plays the piece of the list id, looping, from a position in ms with a key shift.
    int Play(int unused, int listId, int startMs, int unused2, int keyShift);
    void Stop(int unused);
    void Pause();
    void Restart();
    // 1.0 is the file's own tempo.
    void SetMasterTempo(float factor);
    // 0 is full volume, -127 silent.
    void SetMasterVolume(int volume);
    // A 20-byte record; its 32-bit value at byte 8 is the play position in ms.
    void GetPlayerStatus(void* record);
    // The image belongs to the caller (the player keeps its own copy).
    int AddListFromMemory(const void* image, int size, int unused, int listId);
    void DeleteListItem(int listId);
    void ClearList();
    // A 36-byte record; its 32-bit value at byte 4 is the piece's length in ms.
    int GetSmfInformation(void* record, int listId);
};

// Points the sound manager's MIDI calls at the loaded player.
void ConnectMidiPlayerCalls();
