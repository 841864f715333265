// The core-audio endpoint over SDL2: the enumerator and its default render endpoint, the mix
// format, the audio client's buffer arithmetic, the pull device the library's tests drain, the
// notification of a lost device, and real output through SDL's disk driver.
#include "platform/Mmdevapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "MidiFileBuilder.h"
#include "ScopedEnv.h"
#include "platform/GuruGuruSmf.h"
#include "platform/Modules.h"

namespace {

using platform::ole32::CoCreateInstance;

using velk_test::ScopedEnv;

// Counts the notifications the tests care about. It lives on the test's stack and its reference
// counts are constant, so Release never deletes it; a test must unregister it before it goes out
// of scope.
class RecordingClient final : public IMMNotificationClient {
  public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT OnDeviceAdded(LPCWSTR) override {
        ++added;
        return S_OK;
    }
    HRESULT OnDeviceRemoved(LPCWSTR) override {
        ++removed;
        return S_OK;
    }
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        // A default-device change is reported per data flow and role. Counting a single pair lets
        // the tests expect exactly one for each change, whatever is sent for the other roles.
        if (flow == eRender && role == eConsole) ++renderConsoleChanges;
        return S_OK;
    }
    HRESULT OnPropertyValueChanged(LPCWSTR, PROPERTYKEY) override { return S_OK; }
    int removed = 0;
    int added = 0;
    int renderConsoleChanges = 0;
};

// Holds the chain from enumerator to device to client and releases it in reverse. The audio hooks
// are global, so they are reset both before and after each test; otherwise a pull device or a mix
// format chosen by one test would carry over into the next.
class MmdevapiTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::audio::ResetAudioHooks(); }
    void TearDown() override {
        // A pointer is null if the test never got that far or has released it itself, so a test
        // that releases early must also clear the member.
        if (client_) client_->Release();
        if (device_) device_->Release();
        if (enumerator_) enumerator_->Release();
        platform::audio::ResetAudioHooks();
    }
    // Returns the result rather than asserting, so that a test can expect the endpoint to be
    // missing. On failure device_ keeps its null value.
    HRESULT OpenEndpoint() {
        HRESULT hr =
            CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(&enumerator_));
        if (FAILED(hr)) return hr;
        return enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_);
    }
    // Returns void because the ASSERT macros need it. Hooks and environment variables that affect
    // the endpoint are set before this call in the tests.
    void Activate() {
        ASSERT_EQ(OpenEndpoint(), S_OK);
        ASSERT_EQ(device_->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                    reinterpret_cast<void**>(&client_)),
                  S_OK);
    }
    // The caller owns the returned block and frees it with CoTaskMemFree.
    WAVEFORMATEX* MixFormat() {
        WAVEFORMATEX* f = nullptr;
        EXPECT_EQ(client_->GetMixFormat(&f), S_OK);
        return f;
    }
    IMMDeviceEnumerator* enumerator_ = nullptr;
    IMMDevice* device_ = nullptr;
    IAudioClient* client_ = nullptr;
};

TEST_F(MmdevapiTest, OffersTheDefaultRenderEndpointWithAFriendlyName) {
    ASSERT_EQ(OpenEndpoint(), S_OK);
    IMMDevice* capture = nullptr;
    // Only output is offered: asking for a capture endpoint fails and leaves the pointer null.
    EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, &capture), E_NOTFOUND);
    EXPECT_EQ(capture, nullptr);
    IPropertyStore* store = nullptr;
    ASSERT_EQ(device_->OpenPropertyStore(STGM_READ, &store), S_OK);
    PROPVARIANT name{};
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &name), S_OK);
    EXPECT_EQ(name.vt, VT_LPWSTR);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the rest of the name depends on the machine.
    EXPECT_EQ(std::u16string(name.pwszVal).rfind(u"Default output (", 0), 0u);
    // Clearing frees the string held by the variant and marks it empty, so name.pwszVal must not
    // be read afterwards.
    EXPECT_EQ(platform::ole32::PropVariantClear(&name), S_OK);
    EXPECT_EQ(name.vt, VT_EMPTY);
    store->Release();
    void* other = nullptr;
    // The clock comes from an initialized client through GetService, not from the device.
    EXPECT_EQ(device_->Activate(IID_IAudioClock, CLSCTX_ALL, nullptr, &other), E_NOINTERFACE);
}

TEST_F(MmdevapiTest, WithoutAnyOutputTheEndpointIsNotFound) {
    // SDL takes its driver from this variable, so an unknown name leaves it with no output to
    // open.
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    EXPECT_EQ(OpenEndpoint(), E_NOTFOUND);
    EXPECT_EQ(device_, nullptr);
}

// Runs the choice against made-up machines. The two callbacks stand for the check that a driver
// has a device and for the attempt to open it, and the second one records its calls, so the test
// checks the attempts as well as the answer.
TEST(AudioDriverChoice, FirstDriverThatOpensElseSilenceAndNeverAnAbsentDevice) {
    using platform::audio::ChooseAudioDriver;
    const std::vector<std::string> sdlOrder = {"pulseaudio", "alsa", "sndio",
                                               "jack",       "disk", "dummy"};
    // present lists the drivers that pass the device check, opening those that would open, and
    // tried the exact attempts expected, in order.
    struct Case {
        const char* what;
        std::vector<std::string> present, opening;
        std::string chosen;
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {"a sound server",
         {"pulseaudio", "alsa", "sndio"},
         {"pulseaudio", "alsa"},
         "pulseaudio",
         {"pulseaudio"}},
        {"a card without a server",
         {"pulseaudio", "alsa", "sndio"},
         {"alsa"},
         "alsa",
         {"pulseaudio", "alsa"}},
        // No card and no server: the drivers that would print their errors are never tried.
        {"nothing", {"pulseaudio", "sndio"}, {}, "dummy", {"pulseaudio", "sndio"}},
        {"only a file or nothing at all",
         {"pulseaudio", "alsa", "sndio", "jack", "disk", "dummy"},
         {"disk", "dummy"},
         "dummy",
         {"pulseaudio", "alsa", "sndio", "jack"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> tried;
        auto in = [](const std::vector<std::string>& list, const std::string& name) {
            return std::find(list.begin(), list.end(), name) != list.end();
        };
        // For the card without a server, pulseaudio is present but does not open and alsa does, so
        // both are tried and sndio is never reached. In the last case disk would open too, yet
        // neither disk nor dummy is tried: dummy is the answer once the real drivers have failed.
        const std::string chosen = ChooseAudioDriver(
            sdlOrder, [&](const std::string& d) { return in(c.present, d); },
            [&](const std::string& d) {
                tried.push_back(d);
                return in(c.opening, d);
            });
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(tried, c.tried);
    }
}

TEST_F(MmdevapiTest, MixFormatsAreExtensibleFloatOrSixteenBitOrPlainFloat) {
    Activate();
    WAVEFORMATEX* f = MixFormat();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    // The extensible form adds 22 bytes after the plain header; the tag checked above is what
    // makes the cast below valid.
    EXPECT_EQ(f->cbSize, 22);
    auto* x = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(f);
    EXPECT_EQ(x->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(f->nChannels, 2);
    EXPECT_EQ(f->nSamplesPerSec, 44100u);
    EXPECT_EQ(f->wBitsPerSample, 32);
    EXPECT_EQ(x->Samples.wValidBitsPerSample, 32);
    // One frame is 2 channels of 32 bits, so 8 bytes; the 16-bit mix below gives 4.
    EXPECT_EQ(f->nBlockAlign, 8);
    platform::ole32::CoTaskMemFree(f);

    // The kind takes effect at the next format query, even on a client that is already active.
    platform::audio::SetMixFormatKind(platform::audio::MixFormatKind::Int16Extensible);
    f = MixFormat();
    x = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(f);
    EXPECT_EQ(x->SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(f->wBitsPerSample, 16);
    EXPECT_EQ(f->nBlockAlign, 4);
    platform::ole32::CoTaskMemFree(f);

    platform::audio::SetMixFormatKind(platform::audio::MixFormatKind::Float32Plain);
    f = MixFormat();
    EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    // The plain form has no extension, so only the WAVEFORMATEX fields may be read here.
    EXPECT_EQ(f->cbSize, 0);
    platform::ole32::CoTaskMemFree(f);
}

TEST_F(MmdevapiTest, ClientRefusesWhatSharedModeCannotDo) {
    // The pull device takes the place of the SDL output, so the test does not depend on sound
    // hardware.
    platform::audio::UsePullDevice(true);
    Activate();
    UINT frames = 0;
    // Buffer size and services depend on Initialize; the mix format does not, which is why it can
    // be fetched next.
    EXPECT_EQ(client_->GetBufferSize(&frames), AUDCLNT_E_NOT_INITIALIZED);
    void* service = nullptr;
    EXPECT_EQ(client_->GetService(IID_IAudioRenderClient, &service), AUDCLNT_E_NOT_INITIALIZED);
    WAVEFORMATEX* mix = MixFormat();
    // Durations are in units of 100 ns, so 400000 asks for 40 ms.
    EXPECT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, 0, 400000, 0, mix, nullptr),
              AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED);
    WAVEFORMATEX other = *mix;
    other.nSamplesPerSec = 22050;
    EXPECT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 400000, 0, &other, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    // The refused attempts above leave the client uninitialized, so a correct one still succeeds.
    // After that a second call is refused even with identical arguments.
    EXPECT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 400000, 0, mix, nullptr), S_OK);
    EXPECT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 400000, 0, mix, nullptr),
              AUDCLNT_E_ALREADY_INITIALIZED);
    platform::ole32::CoTaskMemFree(mix);
}

TEST_F(MmdevapiTest, NotAlignedAnswerReportsTheAlignedSize) {
    platform::audio::UsePullDevice(true);
    // Arms the refusal that the Initialize call below runs into, with 441 frames as the aligned
    // size to report.
    platform::audio::FailNextInitializeNotAligned(441);
    Activate();
    WAVEFORMATEX* mix = MixFormat();
    EXPECT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 400000, 0, mix, nullptr),
              AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED);
    UINT frames = 0;
    // After this particular failure the size can be read although the client is not initialized,
    // so a caller can work out an aligned duration and try again: 441 frames are 10 ms at 44,100
    // Hz.
    EXPECT_EQ(client_->GetBufferSize(&frames), S_OK);
    EXPECT_EQ(frames, 441u);
    platform::ole32::CoTaskMemFree(mix);
}

TEST_F(MmdevapiTest, PullDeviceQueuesReleasedFramesAndClocksWhatIsDrained) {
    platform::audio::UsePullDevice(true);
    Activate();
    WAVEFORMATEX* mix = MixFormat();
    ASSERT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 100000, 0, mix, nullptr), S_OK);
    platform::ole32::CoTaskMemFree(mix);
    UINT frames = 0;
    ASSERT_EQ(client_->GetBufferSize(&frames), S_OK);
    EXPECT_EQ(frames, 441u);  // 10 ms at 44,100 Hz
    IAudioRenderClient* render = nullptr;
    IAudioClock* clock = nullptr;
    ASSERT_EQ(client_->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)), S_OK);
    ASSERT_EQ(client_->GetService(IID_IAudioClock, reinterpret_cast<void**>(&clock)), S_OK);

    BYTE* data = nullptr;
    // One frame more than the whole buffer is refused, and no buffer is handed out.
    EXPECT_EQ(render->GetBuffer(442, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    ASSERT_EQ(render->GetBuffer(100, &data), S_OK);
    // 100 frames of 2 channels are 200 samples. Each holds its own index, so a drained sample
    // shows where it came from.
    for (int i = 0; i < 200; ++i) reinterpret_cast<float*>(data)[i] = static_cast<float>(i);
    // Releasing more than was asked for fails but keeps the buffer held, so the correct release
    // that follows still works.
    EXPECT_EQ(render->ReleaseBuffer(101, 0), AUDCLNT_E_INVALID_SIZE);
    ASSERT_EQ(render->ReleaseBuffer(100, 0), S_OK);
    UINT padding = 0;
    EXPECT_EQ(client_->GetCurrentPadding(&padding), S_OK);
    EXPECT_EQ(padding, 100u);
    // Takes all the room left: 441 - 100 = 341 frames.
    ASSERT_EQ(render->GetBuffer(341, &data), S_OK);
    // A second request is refused while the first buffer is still held.
    EXPECT_EQ(render->GetBuffer(1, &data), AUDCLNT_E_OUT_OF_ORDER);
    // With the silent flag the contents do not matter, so nothing is written to data; zeros are
    // queued, as the last check of the test shows.
    ASSERT_EQ(render->ReleaseBuffer(341, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    // No buffer is held at this point, so even a release of zero frames is out of order.
    EXPECT_EQ(render->ReleaseBuffer(0, 0), AUDCLNT_E_OUT_OF_ORDER);
    // All 441 frames are queued and none drained, so there is no room for even one more.
    EXPECT_EQ(render->GetBuffer(1, &data), AUDCLNT_E_BUFFER_TOO_LARGE);

    std::vector<float> out(2 * 60);
    EXPECT_EQ(platform::audio::PullFrames(out.data(), 60), 60u);
    // 60 frames are 120 samples, which must come out unchanged and in order.
    for (int i = 0; i < 120; ++i) ASSERT_EQ(out[i], static_cast<float>(i));
    ULONGLONG frequency = 0;
    ULONGLONG position = 0;
    EXPECT_EQ(clock->GetFrequency(&frequency), S_OK);
    EXPECT_EQ(frequency, 44100u);
    EXPECT_EQ(clock->GetPosition(&position, nullptr), S_OK);
    // The frequency equals the sample rate, so the position counts frames. It follows the 60
    // frames drained, not the 441 queued.
    EXPECT_EQ(position, 60u);
    EXPECT_EQ(client_->GetCurrentPadding(&padding), S_OK);
    // Draining frees room: 441 - 60 = 381 frames are still queued.
    EXPECT_EQ(padding, 381u);
    // Filled with ones, so that a zero found later must have been written by the pull. 500 frames
    // are asked for but only the 381 queued are delivered.
    std::vector<float> rest(2 * 500, 1.0f);
    EXPECT_EQ(platform::audio::PullFrames(rest.data(), 500), 381u);
    // Continues where the first pull stopped, after sample 119.
    EXPECT_EQ(rest[0], 120.0f);
    // 40 of the 100 sounding frames were left. The right sample of the last one is at index 79,
    // and 120 + 79 = 199.
    EXPECT_EQ(rest[2 * 39 + 1], 199.0f);
    EXPECT_EQ(rest[2 * 40], 0.0f);  // the silent release
    render->Release();
    clock->Release();
}

// The outside MIDI player's sound is added to every buffer the render client releases, in float
// and in 16-bit mixes alike; nothing is added while it plays nothing.
TEST_F(MmdevapiTest, MidiGoesOutWithTheMixedSound) {
    // The player is global like the audio hooks but is not covered by their reset, so this test
    // resets it at both ends.
    platform::ggs::ResetMidiPlayer();
    ASSERT_EQ(platform::ggs::GGS4OpenDevice(-1, nullptr), 0);
    const velk_test::MidiBytes song = velk_test::TempoChangeSong();
    ASSERT_EQ(platform::ggs::GGS4AddListFromMemory(song.data(), int(song.size()), 1, 1), 0);
    for (auto kind : {platform::audio::MixFormatKind::Float32Extensible,
                      platform::audio::MixFormatKind::Int16Extensible}) {
        SCOPED_TRACE(int(kind));
        // Each format needs a fresh client, so the one from the previous round is released first.
        // In the first round all three are null, hence the check; they are cleared below so that
        // nothing is released twice.
        for (IUnknown* held : std::initializer_list<IUnknown*>{client_, device_, enumerator_}) {
            if (held) held->Release();
        }
        client_ = nullptr;
        device_ = nullptr;
        enumerator_ = nullptr;
        platform::audio::SetMixFormatKind(kind);
        platform::audio::UsePullDevice(true);
        Activate();
        WAVEFORMATEX* mix = MixFormat();
        ASSERT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 100000, 0, mix, nullptr), S_OK);
        const UINT block = mix->nBlockAlign;
        platform::ole32::CoTaskMemFree(mix);
        IAudioRenderClient* render = nullptr;
        ASSERT_EQ(client_->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)),
                  S_OK);
        // Queues 400 silent frames, drains exactly those and tells whether any byte is nonzero.
        // The render client puts in only silence, so any nonzero byte comes from the MIDI player.
        // The queue is empty again afterwards, which lets the next call fit into the 441-frame
        // buffer.
        auto releaseSilence = [&] {
            BYTE* data = nullptr;
            EXPECT_EQ(render->GetBuffer(400, &data), S_OK);
            EXPECT_EQ(render->ReleaseBuffer(400, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
            std::vector<BYTE> out(400 * block);
            EXPECT_EQ(platform::audio::PullFrames(out.data(), 400), 400u);
            return std::count(out.begin(), out.end(), BYTE(0)) != std::ptrdiff_t(out.size());
        };
        EXPECT_FALSE(releaseSilence());
        ASSERT_EQ(platform::ggs::GGS4Play(0, 1, 0, 0, 0), 0);
        bool heard = false;
        // The call stands before the || so that it runs in all ten rounds, even once sound was
        // heard. Ten rounds cover 4000 frames, about 91 ms, so the first note need not fall in the
        // first block.
        for (int i = 0; i < 10; ++i) heard = releaseSilence() || heard;
        EXPECT_TRUE(heard);
        platform::ggs::GGS4Stop(0);
        // The stop takes effect at the very next buffer, with no tail of sound.
        EXPECT_FALSE(releaseSilence());
        render->Release();
    }
    platform::ggs::ResetMidiPlayer();
}

TEST_F(MmdevapiTest, LostDeviceReachesTheClientsAsADefaultDeviceChange) {
    platform::audio::UsePullDevice(true);
    Activate();
    RecordingClient watcher;
    ASSERT_EQ(enumerator_->RegisterEndpointNotificationCallback(&watcher), S_OK);
    WAVEFORMATEX* mix = MixFormat();
    // A duration of 0 leaves the buffer size to the client.
    ASSERT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, mix, nullptr), S_OK);
    platform::ole32::CoTaskMemFree(mix);
    platform::audio::SimulateDeviceRemoval();
    // The counts are read without waiting, so the callbacks must have run before
    // SimulateDeviceRemoval returned.
    EXPECT_EQ(watcher.removed, 1);
    EXPECT_EQ(watcher.renderConsoleChanges, 1);
    UINT padding = 0;
    // The client that was in use is now unusable; a caller has to open a new one.
    EXPECT_EQ(client_->GetCurrentPadding(&padding), AUDCLNT_E_DEVICE_INVALIDATED);
    ASSERT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&watcher), S_OK);
    EXPECT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&watcher), E_NOTFOUND);
    // After unregistering, a further removal must not reach the watcher, so its count stays at 1.
    platform::audio::SimulateDeviceRemoval();
    EXPECT_EQ(watcher.removed, 1);
}

// A query that finds no output starts the look for one; the look runs once a second of the tick
// it is given (across the tick's wrap too), and when the output is there again every listener
// hears of an added device that is the new default one, once.
TEST_F(MmdevapiTest, AnOutputThatComesBackIsAnnouncedAsTheNewDefaultDevice) {
    // The second start lies 1024 ms before the 32-bit tick wraps: start + 1000 is still below the
    // wrap, while start + 1999 has become 975.
    for (const DWORD start : {DWORD{5000}, DWORD{0xFFFFFC00u}}) {
        SCOPED_TRACE(start);
        platform::audio::ResetAudioHooks();
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator_)),
                  S_OK);
        RecordingClient watcher;
        ASSERT_EQ(enumerator_->RegisterEndpointNotificationCallback(&watcher), S_OK);
        // Nothing is missing yet: the look does not run.
        platform::audio::UsePullDevice(true);
        EXPECT_FALSE(platform::audio::WatchForReturnedOutput(start));
        EXPECT_FALSE(platform::audio::WatchForReturnedOutput(start + 5000));
        EXPECT_EQ(watcher.added, 0);
        {
            // The pull device counts as an output, so it has to be off for the query to find none.
            platform::audio::UsePullDevice(false);
            ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
            // This failed query is what starts the look.
            ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_),
                      E_NOTFOUND);
            EXPECT_FALSE(platform::audio::WatchForReturnedOutput(start));
            EXPECT_FALSE(platform::audio::WatchForReturnedOutput(start + 1000));  // still none
        }
        platform::audio::UsePullDevice(true);  // the output is there again
        // The last look was at start + 1000, so only 999 ms have passed: the output is there but
        // is not noticed yet. One millisecond later the next look is due.
        EXPECT_FALSE(platform::audio::WatchForReturnedOutput(start + 1999));
        EXPECT_EQ(watcher.added, 0);
        EXPECT_TRUE(platform::audio::WatchForReturnedOutput(start + 2000));
        EXPECT_EQ(watcher.added, 1);
        EXPECT_EQ(watcher.renderConsoleChanges, 1);
        EXPECT_EQ(watcher.removed, 0);
        // The look ended with the announcement, so calls after that do nothing, although more than
        // a second has passed.
        EXPECT_FALSE(platform::audio::WatchForReturnedOutput(start + 5000));
        EXPECT_EQ(watcher.added, 1);
        ASSERT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&watcher), S_OK);
        enumerator_->Release();
        // Cleared for the next round and so that TearDown does not release it a second time.
        enumerator_ = nullptr;
    }
}

// With nobody listening (the sound system has ended) the look stops, and a listener registered
// later hears nothing from it until a query finds no output again.
TEST_F(MmdevapiTest, TheLookForAReturnedOutputEndsWhenNobodyListens) {
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator_)),
              S_OK);
    {
        ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
        ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_), E_NOTFOUND);
    }
    // An output is there from now on, so only the lack of a listener can keep the calls below from
    // announcing it.
    platform::audio::UsePullDevice(true);
    EXPECT_FALSE(platform::audio::WatchForReturnedOutput(100));
    EXPECT_FALSE(platform::audio::WatchForReturnedOutput(1100));
    RecordingClient watcher;
    ASSERT_EQ(enumerator_->RegisterEndpointNotificationCallback(&watcher), S_OK);
    // The ticks go on a full second apart, so a look that was still running would find the output
    // here and report it.
    EXPECT_FALSE(platform::audio::WatchForReturnedOutput(2100));
    EXPECT_FALSE(platform::audio::WatchForReturnedOutput(3100));
    EXPECT_EQ(watcher.added, 0);
    EXPECT_EQ(watcher.renderConsoleChanges, 0);
    ASSERT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&watcher), S_OK);
}

// Plays a known ramp through SDL's file-writing driver and looks for its exact bytes in the file,
// which checks the whole output path without a sound card.
TEST_F(MmdevapiTest, DiskDriverWritesWhatIsQueuedExactly) {
    // The process id keeps test runs going on at the same time from sharing a file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("velk-disk-audio-" + std::to_string(::getpid()) + ".raw");
    // A file left by an earlier run could hold the same ramp and let the search succeed wrongly.
    std::filesystem::remove(file);
    {
        // Both variables must be set before the device is opened, as SDL reads them then.
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv path("SDL_DISKAUDIOFILE", file.c_str());
        Activate();
        WAVEFORMATEX* mix = MixFormat();
        ASSERT_EQ(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, mix, nullptr), S_OK);
        platform::ole32::CoTaskMemFree(mix);
        IAudioRenderClient* render = nullptr;
        IAudioClock* clock = nullptr;
        ASSERT_EQ(client_->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)),
                  S_OK);
        ASSERT_EQ(client_->GetService(IID_IAudioClock, reinterpret_cast<void**>(&clock)), S_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(render->GetBuffer(1000, &data), S_OK);
        for (int i = 0; i < 2000; ++i) {
            // Starting at 1 keeps the first sample distinct from silence. Dividing by a power of
            // two is exact in float, and the largest value, 2000 / 4096, stays below full scale.
            reinterpret_cast<float*>(data)[i] = static_cast<float>(i + 1) / 4096.0f;
        }
        ASSERT_EQ(render->ReleaseBuffer(1000, 0), S_OK);
        ASSERT_EQ(client_->Start(), S_OK);
        ULONGLONG position = 0;
        // Waits until the clock has passed all 1000 frames, with a limit of 6000 * 10 ms, or one
        // minute, so a stuck device fails the test instead of hanging it.
        for (int i = 0; i < 6000 && position < 1000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            clock->GetPosition(&position, nullptr);
        }
        EXPECT_GE(position, 1000u);
        render->Release();
        clock->Release();
        // The client is let go before the file is read back, and cleared so that TearDown skips
        // it; device and enumerator are left to TearDown.
        client_->Release();
        client_ = nullptr;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(file);
    // 1000 frames of 8 bytes each, rebuilt with the same formula as the queued samples.
    std::string expected(8000, '\0');
    for (int i = 0; i < 2000; ++i) {
        const float v = static_cast<float>(i + 1) / 4096.0f;
        std::memcpy(&expected[4 * i], &v, 4);
    }
    // The block may have other output before or after it, so it is searched for rather than
    // compared with the whole file. It must still be contiguous: a gap or one altered sample makes
    // the search fail.
    EXPECT_NE(bytes.find(expected), std::string::npos);
}

}  // namespace
