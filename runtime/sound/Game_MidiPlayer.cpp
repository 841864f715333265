/*
 * Forwards MIDI operations to functions found by name in a library loaded at run time. Loading
 * fills one static table of pointers, and each Game_MidiPlayer method looks up its pointer there
 * at the moment of the call, so the class holds no state of its own. ConnectMidiPlayerCalls puts
 * small adapters into the sound manager's call table that lead through the same methods.
 * Connecting and loading can therefore happen in either order.
 */
#include "runtime/sound/Game_MidiPlayer.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Kernel32.h"
#include "platform/Modules.h"
#include "runtime/base/HostSystem.h"
#include "runtime/sound/Game_SoundManager.h"

namespace {

using OpenDeviceFn = int (*)(int, void*);
using PlayFn = int (*)(int, int, int, int, int);
using IntFn = void (*)(int);
using VoidFn = void (*)();
using TempoFn = void (*)(float);
using StatusFn = void (*)(void*, int);
using AddFromMemoryFn = int (*)(const void*, int, int, int);
using InformationFn = int (*)(void*, int, int);

// The 19 entry points in the order they are looked up; seven are never called.
struct MidiEntries {
    // Doubles as the loaded flag: non-null makes a further load return at once.
    HMODULE module = nullptr;
    OpenDeviceFn openDevice = nullptr;
    FARPROC closeDevice = nullptr;
    FARPROC addDlsW = nullptr;
    FARPROC addDlsA = nullptr;
    PlayFn play = nullptr;
    IntFn stop = nullptr;
    VoidFn pause = nullptr;
    VoidFn restart = nullptr;
    TempoFn setMasterTempo = nullptr;
    IntFn setMasterVolume = nullptr;
    FARPROC setMasterPitch = nullptr;
    StatusFn getPlayerStatus = nullptr;
    FARPROC addListFromFileW = nullptr;
    FARPROC addListFromFileA = nullptr;
    AddFromMemoryFn addListFromMemory = nullptr;
    IntFn deleteListItem = nullptr;
    VoidFn clearList = nullptr;
    FARPROC enumList = nullptr;
    InformationFn getSmfInformation = nullptr;
};

MidiEntries& Entries() {
    static MidiEntries entries;
    return entries;
}

// A name the library does not export leaves its slot null without failing the load, which is why
// every method tests its own pointer. The cast takes the slot's declared type and nothing checks
// it against the real function, so a wrong signature shows up only when called.
template <typename T>
void Bind(HMODULE module, const char* name, T* slot) {
    *slot = reinterpret_cast<T>(GetProcAddress(module, name));
}

std::uint32_t SystemProgramPath(char16_t* buffer, std::uint32_t size) {
    // A null module handle asks for the running executable's own path.
    return platform::kernel32::GetModuleFileNameW(nullptr, buffer, size);
}

ProgramPathQuery& PathQuery() {
    static ProgramPathQuery query = &SystemProgramPath;
    return query;
}

}  // namespace

void SetProgramPathQuery(ProgramPathQuery query) {
    // The stored query is never null, so MidiPlayerLibraryPath can pass it on unchecked.
    PathQuery() = query ? query : &SystemProgramPath;
}

std::u16string MidiPlayerLibraryPath() {
    std::u16string path = host::WholeModulePath(PathQuery());
    // Keeps the separator and swaps only the file name: "C:\Game\Play.exe" becomes
    // "C:\Game\GuruGuruSMF4.dll". An empty path has no separator and also ends in the empty
    // result.
    const std::size_t separator = path.find_last_of(u"\\/");
    if (separator == std::u16string::npos) return {};
    path.erase(separator + 1);
    return path + u"GuruGuruSMF4.dll";
}

int LoadMidiPlayerLibrary() {
    MidiEntries& e = Entries();
    // A second LoadLibraryW would add a reference that the single FreeLibrary in the unload does
    // not give back.
    if (e.module != nullptr) return 0;
    const std::u16string path = MidiPlayerLibraryPath();
    if (path.empty()) return 1;
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) return 1;
    // Stored only after success, so a failed load leaves the table empty and can be tried again.
    e.module = module;
    Bind(module, "GGS4OpenDevice", &e.openDevice);
    Bind(module, "GGS4CloseDevice", &e.closeDevice);
    Bind(module, "GGS4AddDlsW", &e.addDlsW);
    Bind(module, "GGS4AddDlsA", &e.addDlsA);
    Bind(module, "GGS4Play", &e.play);
    Bind(module, "GGS4Stop", &e.stop);
    Bind(module, "GGS4Pause", &e.pause);
    Bind(module, "GGS4Restart", &e.restart);
    Bind(module, "GGS4SetMasterTempo", &e.setMasterTempo);
    Bind(module, "GGS4SetMasterVolume", &e.setMasterVolume);
    Bind(module, "GGS4SetMasterPitch", &e.setMasterPitch);
    Bind(module, "GGS4GetPlayerStatus", &e.getPlayerStatus);
    Bind(module, "GGS4AddListFromFileW", &e.addListFromFileW);
    Bind(module, "GGS4AddListFromFileA", &e.addListFromFileA);
    Bind(module, "GGS4AddListFromMemory", &e.addListFromMemory);
    Bind(module, "GGS4DeleteListItem", &e.deleteListItem);
    Bind(module, "GGS4ClearList", &e.clearList);
    Bind(module, "GGS4EnumList", &e.enumList);
    Bind(module, "GGS4GetSmfInformation", &e.getSmfInformation);
    return 0;
}

void UnloadMidiPlayerLibrary() {
    MidiEntries& e = Entries();
    if (e.module) FreeLibrary(e.module);
    // The pointers lead into the released library, so they are cleared together with the handle;
    // later calls then take the missing-player path.
    e = MidiEntries{};
}

Game_MidiPlayer* Game_MidiPlayer::GetInstance() {
    static Game_MidiPlayer instance;
    return &instance;
}

int Game_MidiPlayer::OpenDevice(int device, int) {
    const auto f = Entries().openDevice;
    return f ? f(device, nullptr) : kMidiPlayerMissing;
}

int Game_MidiPlayer::Play(int, int listId, int startMs, int, int keyShift) {
    const auto f = Entries().play;
    // The first and fourth arguments are fixed here, and whatever the caller passes for them is
    // ignored.
    return f ? f(1, listId, startMs, 0, keyShift) : kMidiPlayerMissing;
}

void Game_MidiPlayer::Stop(int) {
    if (const auto f = Entries().stop) f(0);
}

void Game_MidiPlayer::Pause() {
    if (const auto f = Entries().pause) f();
}

void Game_MidiPlayer::Restart() {
    if (const auto f = Entries().restart) f();
}

void Game_MidiPlayer::SetMasterTempo(float factor) {
    if (const auto f = Entries().setMasterTempo) f(factor);
}

void Game_MidiPlayer::SetMasterVolume(int volume) {
    if (const auto f = Entries().setMasterVolume) f(volume);
}

void Game_MidiPlayer::GetPlayerStatus(void* record) {
    // The size passed is fixed, so the caller's buffer must hold at least 20 bytes.
    if (const auto f = Entries().getPlayerStatus) f(record, 20);
}

int Game_MidiPlayer::AddListFromMemory(const void* image, int size, int, int listId) {
    const auto f = Entries().addListFromMemory;
    return f ? f(image, size, 1, listId) : kMidiPlayerMissing;
}

void Game_MidiPlayer::DeleteListItem(int listId) {
    if (const auto f = Entries().deleteListItem) f(listId);
}

void Game_MidiPlayer::ClearList() {
    if (const auto f = Entries().clearList) f();
}

int Game_MidiPlayer::GetSmfInformation(void* record, int listId) {
    const auto f = Entries().getSmfInformation;
    // As with the player status, the buffer must hold the full 36 bytes passed here.
    return f ? f(record, 36, listId) : kMidiPlayerMissing;
}

// Once connected, these slots are non-null even with no library loaded, so testing them does not
// tell whether a player is present. List ids arrive as the music entry's id plus one: entry 0 is
// item 1.
void ConnectMidiPlayerCalls() {
    MidiPlayerCalls& m = GetMidiPlayerCalls();
    m.addListFromMemory = [](std::int32_t listId, const void* image, std::size_t size) {
        // Checked before the narrowing to int, where 0x80000000 would turn negative. A larger
        // image is dropped silently and nothing is added for the id.
        if (size > 0x7FFFFFFF) return;
        Game_MidiPlayer::GetInstance()->AddListFromMemory(image, static_cast<int>(size), 0, listId);
    };
    m.deleteListItem = [](std::int32_t listId) {
        Game_MidiPlayer::GetInstance()->DeleteListItem(listId);
    };
    // The result of Play is discarded, so the sound manager does not learn from this call that the
    // player is missing.
    m.play = [](std::int32_t listId, std::int32_t seekMs, std::int32_t keyShift) {
        Game_MidiPlayer::GetInstance()->Play(0, listId, seekMs, 0, keyShift);
    };
    m.stop = [] { Game_MidiPlayer::GetInstance()->Stop(0); };
    m.pause = [] { Game_MidiPlayer::GetInstance()->Pause(); };
    m.restart = [] { Game_MidiPlayer::GetInstance()->Restart(); };
    // The value is already on the player's scale: a settled music volume of 100 gives (100 - 110)
    // * 1.27, cut to -12, which the manager halves to -6 for game data up to version 210.
    m.setMasterVolume = [](std::int32_t v) { Game_MidiPlayer::GetInstance()->SetMasterVolume(v); };
    // Takes a factor, not a percentage: the manager turns a tempo of 150 into 1.5 first.
    m.setMasterTempo = [](float t) { Game_MidiPlayer::GetInstance()->SetMasterTempo(t); };
}
