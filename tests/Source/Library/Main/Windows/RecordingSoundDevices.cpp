/*
 * Answers XAudio2 and DirectSound calls without playing sound, keeping the results in one shared
 * recorder that a test reads and sets. Objects built at start-up tie the factory functions to DLL
 * and class names, and the modules are then hidden until a test shows them. A factory hands out an
 * engine or a DirectSound object, which in turn makes voices or buffers. Steps that can fail look
 * up their name in the recorder's failure list. Devices delete themselves, on their last Release
 * or on DestroyVoice, so callers must not delete them. The recorder outlives the devices, so a
 * test should reset it before relying on its contents.
 */
#include "RecordingSoundDevices.h"

#include <algorithm>
#include <cstring>

#include "platform/Modules.h"

namespace velk::sound_devices {

namespace {

// Shared by every device in the process, so settings made through one buffer or voice overwrite
// those of another.
Recorder gRecorder;

void Record(const std::string& line) {
    gRecorder.calls.push_back(line);
}

// The step is logged before the failure list is consulted, so an attempt that is made to fail
// still leaves its line.
HRESULT Answer(const std::string& step) {
    Record(step);
    return gRecorder.fails(step) ? E_FAIL : S_OK;
}

// ---- XAudio2 ----------------------------------------------------------------------------------

template <typename Base>
class Voice : public Base {
  public:
    // The getters of this class succeed without writing to the caller's storage, so a value read
    // back through them is whatever the caller had put there.
    void GetVoiceDetails(XAUDIO2_VOICE_DETAILS*) override {}
    HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override { return S_OK; }
    HRESULT SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) override { return S_OK; }
    HRESULT EnableEffect(UINT32, UINT32) override { return S_OK; }
    HRESULT DisableEffect(UINT32, UINT32) override { return S_OK; }
    void GetEffectState(UINT32, BOOL*) override {}
    HRESULT SetEffectParameters(UINT32, const void*, UINT32, UINT32) override { return S_OK; }
    HRESULT GetEffectParameters(UINT32, void*, UINT32) override { return S_OK; }
    HRESULT SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS*, UINT32) override { return S_OK; }
    void GetFilterParameters(XAUDIO2_FILTER_PARAMETERS*) override {}
    HRESULT SetOutputFilterParameters(IXAudio2Voice*, const XAUDIO2_FILTER_PARAMETERS*,
                                      UINT32) override {
        return S_OK;
    }
    void GetOutputFilterParameters(IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS*) override {}
    HRESULT SetVolume(float, UINT32) override { return S_OK; }
    void GetVolume(float*) override {}
    HRESULT SetChannelVolumes(UINT32 channels, const float* volumes, UINT32) override {
        // Copies the values, so the caller's array may go afterwards; two channels leave exactly
        // two floats, whatever was there before.
        gRecorder.channelVolumes.assign(volumes, volumes + channels);
        return S_OK;
    }
    void GetChannelVolumes(UINT32, float*) override {}
    HRESULT SetOutputMatrix(IXAudio2Voice*, UINT32, UINT32, const float*, UINT32) override {
        return S_OK;
    }
    void GetOutputMatrix(IXAudio2Voice*, UINT32, UINT32, float*) override {}
    void DestroyVoice() override {
        // The line must be built before the delete: destroyLine is virtual, and the mastering
        // voice's version counts the source voices at this moment.
        Record(destroyLine());
        delete this;
    }

  protected:
    virtual ~Voice() = default;
    virtual std::string destroyLine() const { return "DestroyVoice"; }
};

// Source voices alive: the mastering voice's end names how many it left behind.
int gLiveSourceVoices = 0;

// Its log line shows the order of teardown: 0 source voices left means they were all destroyed
// first, while 2 means that two still existed when the mastering voice went.
class MasteringVoice final : public Voice<IXAudio2MasteringVoice> {
  protected:
    std::string destroyLine() const override {
        return "DestroyVoice mastering, source voices left " + std::to_string(gLiveSourceVoices);
    }
};

class SourceVoice final : public Voice<IXAudio2SourceVoice> {
  public:
    // The count goes up here and down in the destructor, and a recorder reset does not touch it,
    // so a voice that is never destroyed still shows in later tests.
    explicit SourceVoice(float maxRatio) : maxRatio_(maxRatio) { ++gLiveSourceVoices; }
    ~SourceVoice() override { --gLiveSourceVoices; }
    HRESULT Start(UINT32, UINT32) override { return Answer("Start"); }
    HRESULT Stop(UINT32, UINT32) override { return Answer("Stop"); }
    // Accepted buffers go to the submissions list and not to the log of lines. A loop count of 254
    // passes, but 255, which XAudio2 uses for an endless loop, is refused and leaves no trace.
    HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const XAUDIO2_BUFFER_WMA*) override {
        // Only whole-buffer loops are recorded: a loop over part of a buffer is refused, as
        // nothing here should ask for one.
        if (buffer->PlayBegin != 0 || buffer->PlayLength != 0 || buffer->LoopBegin != 0 ||
            buffer->LoopLength != 0 || buffer->LoopCount > 254) {
            return E_INVALIDARG;
        }
        // Keeps the data pointer and not the sound itself, so the bytes can be looked at only
        // while the caller's buffer still exists.
        gRecorder.submissions.push_back(
            {buffer->AudioBytes, buffer->pAudioData, buffer->pContext, buffer->LoopCount});
        return S_OK;
    }
    HRESULT FlushSourceBuffers() override { return Answer("FlushSourceBuffers"); }
    HRESULT Discontinuity() override { return S_OK; }
    HRESULT ExitLoop(UINT32) override { return S_OK; }
    void GetState(XAUDIO2_VOICE_STATE*, UINT32) override {}
    // A voice plays no faster than the ceiling it was made with, as XAudio2's do.
    HRESULT SetFrequencyRatio(float ratio, UINT32) override {
        // For a voice made with a ceiling of 2, asking for 4 records 2 and asking for 1.5 records
        // 1.5.
        gRecorder.frequencyRatio = std::min(ratio, maxRatio_);
        return S_OK;
    }
    void GetFrequencyRatio(float*) override {}
    HRESULT SetSourceSampleRate(UINT32) override { return S_OK; }

  private:
    float maxRatio_;
};

// Shared by both engine versions. The recorder changes only after the step succeeds, so a failed
// attempt leaves the format and submissions of the voice before it.
HRESULT MakeSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, float maxRatio) {
    *voice = nullptr;
    if (Answer("CreateSourceVoice") != S_OK) return E_FAIL;
    // Copies just the WAVEFORMATEX part; extra data that a longer format carries behind it is not
    // kept.
    gRecorder.voiceFormat = *format;
    gRecorder.maxRatio = maxRatio;
    // Starts the list afresh so that it holds only what was submitted since this voice was made.
    gRecorder.submissions.clear();
    *voice = new SourceVoice(maxRatio);
    return S_OK;
}

// Holds what the 2.8 and 2.7 engines have in common; the derived classes add the mastering voice,
// whose parameters differ between the two interfaces.
template <typename Base>
class EngineBase : public Base {
  public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // The count is copied to a local because the member no longer exists once the object has
        // deleted itself. A new engine starts at 1, so after one AddRef it takes two Releases to
        // log "ReleaseEngine".
        const ULONG left = --references_;
        if (left == 0) {
            Record("ReleaseEngine");
            delete this;
        }
        return left;
    }
    HRESULT RegisterForCallbacks(IXAudio2EngineCallback*) override { return S_OK; }
    void UnregisterForCallbacks(IXAudio2EngineCallback*) override {}
    HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32,
                              float maxRatio, D_IXAudio2VoiceCallback*, const XAUDIO2_VOICE_SENDS*,
                              const XAUDIO2_EFFECT_CHAIN*) override {
        return MakeSourceVoice(voice, format, maxRatio);
    }
    HRESULT CreateSubmixVoice(IXAudio2SubmixVoice**, UINT32, UINT32, UINT32, UINT32,
                              const XAUDIO2_VOICE_SENDS*, const XAUDIO2_EFFECT_CHAIN*) override {
        return E_NOTIMPL;
    }
    HRESULT StartEngine() override { return S_OK; }
    void StopEngine() override {}
    HRESULT CommitChanges(UINT32) override { return S_OK; }
    void GetPerformanceData(XAUDIO2_PERFORMANCE_DATA*) override {}
    void SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION*, void*) override {}

  protected:
    virtual ~EngineBase() = default;

  private:
    ULONG references_ = 1;
};

class Engine28 final : public EngineBase<IXAudio2> {
  public:
    HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32, UINT32 rate, UINT32,
                                 LPCWSTR, const XAUDIO2_EFFECT_CHAIN*, int category) override {
        *voice = nullptr;
        // The line carries the arguments but the failure is looked up by the bare name, which is
        // why Answer is not used. A rate of 44100 and category 3 log "CreateMasteringVoice 44100
        // 3", while "CreateMasteringVoice" in the failure list fails it at any rate.
        Record("CreateMasteringVoice " + std::to_string(rate) + " " + std::to_string(category));
        if (gRecorder.fails("CreateMasteringVoice")) return E_FAIL;
        *voice = new MasteringVoice();
        return S_OK;
    }
};

class Engine27 final : public EngineBase<IXAudio2_7> {
  public:
    HRESULT GetDeviceCount(UINT32* count) override {
        *count = 1;
        return S_OK;
    }
    // The same single device is described for whatever index is asked, in line with the count of 1
    // above.
    HRESULT GetDeviceDetails(UINT32, XAUDIO2_DEVICE_DETAILS* details) override {
        std::memset(details, 0, sizeof *details);
        const char16_t name[] = u"Recording speakers";
        // The size of the array includes the terminating zero, so the name arrives complete: 18
        // characters and the terminator, 38 bytes.
        std::memcpy(details->DisplayName, name, sizeof name);
        details->OutputFormat.Format.nChannels = 2;
        details->OutputFormat.Format.wBitsPerSample = 24;
        details->OutputFormat.Format.nSamplesPerSec = 48000;
        return S_OK;
    }
    HRESULT Initialize(UINT32, XAUDIO2_PROCESSOR) override { return Answer("Initialize"); }
    HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32, UINT32 rate, UINT32,
                                 UINT32, const XAUDIO2_EFFECT_CHAIN*) override {
        *voice = nullptr;
        Record("CreateMasteringVoice " + std::to_string(rate));
        if (gRecorder.fails("CreateMasteringVoice")) return E_FAIL;
        *voice = new MasteringVoice();
        return S_OK;
    }
};

HRESULT XAudio2Create(IXAudio2** engine, UINT32, XAUDIO2_PROCESSOR) {
    *engine = nullptr;
    // Fails with a code other than E_FAIL; the cast is needed because the literal is too large for
    // a signed 32-bit HRESULT.
    if (Answer("XAudio2Create") != S_OK) return static_cast<HRESULT>(0x88960001u);
    *engine = new Engine28();
    return S_OK;
}

HRESULT Create27(REFIID iid, void** object) {
    *object = nullptr;
    // A request for another interface is turned away before anything is logged, so the log holds
    // only requests for the right one.
    if (!(iid == IID_IXAudio2_7)) return E_NOINTERFACE;
    if (Answer("CoCreate XAudio2") != S_OK) return E_FAIL;
    *object = static_cast<IXAudio2_7*>(new Engine27());
    return S_OK;
}

// ---- DirectSound ------------------------------------------------------------------------------

class DsBuffer final : public IDirectSoundBuffer {
  public:
    // The store always has at least one byte, which lets the primary buffer be made with a size of
    // 0. The fill is not zero, so zeros found in it must have been written through Lock.
    explicit DsBuffer(DWORD bytes) : data_(bytes ? bytes : 1, 0x55) {}
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            Record("ReleaseBuffer");
            delete this;
        }
        return left;
    }
    HRESULT GetCaps(DSBCAPS*) override { return S_OK; }
    // The positions are fixed: neither playing nor SetCurrentPosition moves them.
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        *play = 100;
        *write = 200;
        return S_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX*, DWORD, DWORD*) override { return S_OK; }
    HRESULT GetVolume(LONG*) override { return S_OK; }
    HRESULT GetPan(LONG*) override { return S_OK; }
    HRESULT GetFrequency(DWORD* frequency) override {
        *frequency = gRecorder.frequency;
        return S_OK;
    }
    HRESULT GetStatus(DWORD* status) override {
        *status = playing_ ? DSBSTATUS_PLAYING : 0;
        return S_OK;
    }
    HRESULT Initialize(void*, const DSBUFFERDESC*) override { return S_OK; }
    // Hands out a pointer straight into the store, so writes take effect at once and Unlock has
    // nothing to copy. The region is cut at the end and does not wrap round: in a 1000-byte
    // buffer, 400 bytes from offset 800 give 200 bytes and no second part. The offset must not lie
    // past the end, as the subtraction is unsigned.
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                 DWORD* secondBytes, DWORD) override {
        if (Answer("Lock") != S_OK) return E_FAIL;
        *first = data_.data() + offset;
        *firstBytes = std::min<DWORD>(bytes, static_cast<DWORD>(data_.size()) - offset);
        *second = nullptr;
        *secondBytes = 0;
        return S_OK;
    }
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        // Stays set until Stop is called; a sound played once does not end by itself, so GetStatus
        // goes on reporting it as playing.
        playing_ = true;
        Record(std::string("Play ") + ((flags & DSBPLAY_LOOPING) ? "looping" : "once"));
        return S_OK;
    }
    HRESULT SetCurrentPosition(DWORD position) override {
        Record("SetCurrentPosition " + std::to_string(position));
        return S_OK;
    }
    HRESULT SetFormat(const WAVEFORMATEX* format) override {
        // Stored before the answer is chosen, so the requested format can be read even when the
        // step is made to fail.
        gRecorder.primaryFormat = *format;
        return Answer("SetFormat");
    }
    HRESULT SetVolume(LONG volume) override {
        gRecorder.volume = volume;
        Record("SetVolume " + std::to_string(volume));
        return S_OK;
    }
    HRESULT SetPan(LONG pan) override {
        gRecorder.pan = pan;
        Record("SetPan " + std::to_string(pan));
        return S_OK;
    }
    HRESULT SetFrequency(DWORD frequency) override {
        gRecorder.frequency = frequency;
        return S_OK;
    }
    HRESULT Stop() override {
        playing_ = false;
        Record("Stop");
        return S_OK;
    }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return S_OK; }
    HRESULT Restore() override { return S_OK; }
    bool Silent() const {
        return std::all_of(data_.begin(), data_.end(), [](unsigned char c) { return c == 0; });
    }

  private:
    ULONG references_ = 1;
    bool playing_ = false;
    std::vector<unsigned char> data_;
};

class DirectSound final : public IDirectSound {
  public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            Record("ReleaseDirectSound");
            delete this;
        }
        return left;
    }
    // The primary buffer is told apart by its flag and leaves bufferFlags alone. Other buffers are
    // logged with flags and size in decimal before a failure can strike, so a refused attempt and
    // its retry give two lines.
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                              IUnknown*) override {
        *buffer = nullptr;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            if (Answer("CreatePrimary") != S_OK) return E_FAIL;
            *buffer = new DsBuffer(0);
            return S_OK;
        }
        Record("CreateSoundBuffer " + std::to_string(desc->dwFlags) + " " +
               std::to_string(desc->dwBufferBytes));
        if (desc->dwBufferBytes == 18000 && gRecorder.fails("CreateSilent")) return E_FAIL;
        // Only this exact flag combination, logged as 98530, is refused; a second attempt with
        // other flags goes through, and bufferFlags then holds the flags that worked.
        if (desc->dwFlags == 0x180E2 && gRecorder.fails("CreateSoundBufferFull")) return E_FAIL;
        gRecorder.bufferFlags = desc->dwFlags;
        *buffer = new DsBuffer(desc->dwBufferBytes);
        return S_OK;
    }
    HRESULT GetCaps(DSCAPS* caps) override {
        std::memset(caps, 0, sizeof *caps);
        caps->dwSize = sizeof *caps;
        // The flags and the highest rate come from the recorder, so a test can describe a weaker
        // device by changing them before this call.
        caps->dwFlags = gRecorder.capsFlags;
        caps->dwMaxSecondarySampleRate = gRecorder.maxSecondaryRate;
        caps->dwMinSecondarySampleRate = 100;
        caps->dwTotalHwMemBytes = 2048;
        caps->dwFreeHwMemBytes = 1024;
        return S_OK;
    }
    HRESULT DuplicateSoundBuffer(IDirectSoundBuffer*, IDirectSoundBuffer**) override {
        return E_NOTIMPL;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD level) override {
        Record("SetCooperativeLevel " + std::to_string(level));
        return gRecorder.fails("SetCooperativeLevel") ? E_FAIL : S_OK;
    }
    HRESULT Compact() override { return S_OK; }
    HRESULT GetSpeakerConfig(DWORD*) override { return S_OK; }
    HRESULT SetSpeakerConfig(DWORD) override { return S_OK; }
    HRESULT Initialize(const GUID* device) override {
        Record(device == nullptr ? "Initialize default" : "Initialize other");
        // The failure name differs from the logged text and from the 2.7 engine's "Initialize", so
        // either can be made to fail without the other.
        return gRecorder.fails("DS Initialize") ? static_cast<HRESULT>(0x88780078u) : S_OK;
    }

  private:
    ULONG references_ = 1;
};

HRESULT CreateDirectSound(REFIID iid, void** object) {
    *object = nullptr;
    if (!(iid == IID_IDirectSound)) return E_NOINTERFACE;
    if (Answer("CoCreate DirectSound") != S_OK) return E_FAIL;
    *object = static_cast<IDirectSound*>(new DirectSound());
    return S_OK;
}

// Both entries carry a null device identifier, and the callback's return value is not used, so the
// second is delivered even if the first call asks to stop.
HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
    callback(nullptr, u"Primary Sound Driver", u"", context);
    callback(nullptr, u"Recording speakers", u"rec.dll", context);
    return S_OK;
}

const platform::ModuleExports kXAudio28("XAudio2_8.dll",
                                        {{"XAudio2Create", platform::Export(&XAudio2Create)}});
const platform::ModuleExports kXAudio27("XAudio2_7.dll", {});
const platform::ComClassExport kXAudio27Class("XAudio2_7.dll", CLSID_XAudio2_7, &Create27);
const platform::ModuleExports kX3DAudio("X3DAudio1_7.dll", {});
const platform::ModuleExports kDSound("DSound.DLL", {{"DirectSoundEnumerateW",
                                                      platform::Export(&DirectSoundEnumerateW)}});
const platform::ComClassExport kDSoundClass("DSound.DLL", CLSID_DirectSound, &CreateDirectSound);
// Must stay below the registrations: objects in one source file are initialised in the order they
// are defined, so hiding runs after all of them exist.
const bool kHiddenAtStart = (HideAll(), true);

}  // namespace

// Matches whole names only, and a match is not used up: the step fails every time until the test
// removes the entry.
bool Recorder::fails(const std::string& step) const {
    return std::find(failures.begin(), failures.end(), step) != failures.end();
}

Recorder& TheRecorder() {
    return gRecorder;
}

// Assigns into the same object, so a reference from TheRecorder stays valid. Settings return to
// their defaults and injected failures are dropped, but which modules are shown does not change.
void ResetRecorder() {
    gRecorder = Recorder{};
}

void ShowXAudio2_8(bool shown) {
    platform::HideModule("XAudio2_8.dll", !shown);
}

void ShowXAudio2_7(bool shown, bool withX3DAudio) {
    platform::HideModule("XAudio2_7.dll", !shown);
    // X3DAudio is shown only along with the 2.7 module, so passing false and true hides both.
    platform::HideModule("X3DAudio1_7.dll", !(shown && withX3DAudio));
}

void ShowDirectSound(bool shown) {
    platform::HideModule("DSound.DLL", !shown);
}

void HideAll() {
    ShowXAudio2_8(false);
    ShowXAudio2_7(false, false);
    ShowDirectSound(false);
}

}  // namespace velk::sound_devices
