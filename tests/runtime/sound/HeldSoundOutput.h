// The library's sound output held for a test that listens: the library starts its own software
// mixer (WASAPI, as it does wherever XAudio2 is off) over a shared-mode device that this header
// stands in for, whose buffer always reads full, so the render thread never finds room to mix and
// the test mixes every frame itself, with the service steps between mixes, as the render thread
// would. What the mixer hands out is what the device would have played, on either build: the
// device enumerator the library creates through the system table's CoCreateInstance is ours for
// the time of the hold (every other class still goes to the system).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Main/DxSound.h"
#include "Main/Windows/DxSoundWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "platform/Mmdevapi.h"

namespace sound_test {

// 16-bit stereo at 44,100 Hz, the device's whole buffer 100 ms.
inline constexpr UINT kHeldRate = 44100;
inline constexpr UINT kHeldBufferFrames = 4410;

class HeldDevice final : public IMMDeviceEnumerator,
                         public IMMDevice,
                         public IAudioClient,
                         public IAudioRenderClient,
                         public IAudioClock {
  public:
    static HeldDevice& The() {
        static HeldDevice device;
        return device;
    }
    // The objects live as long as the process; their counts mean nothing.
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Enumerator.
    HRESULT EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override {
        return E_NOTIMPL;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** device) override {
        *device = this;
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
    // Device.
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (std::memcmp(&iid, &IID_IAudioClient, sizeof(IID)) != 0) return E_NOINTERFACE;
        *object = static_cast<IAudioClient*>(this);
        return S_OK;
    }
    HRESULT OpenPropertyStore(DWORD, IPropertyStore**) override { return E_NOTIMPL; }
    HRESULT GetId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetState(DWORD* state) override {
        *state = 1;  // active
        return S_OK;
    }
    // Audio client: always full.
    HRESULT Initialize(AUDCLNT_SHAREMODE, DWORD, REFERENCE_TIME, REFERENCE_TIME,
                       const WAVEFORMATEX*, const GUID*) override {
        return S_OK;
    }
    HRESULT GetBufferSize(UINT* frames) override {
        *frames = kHeldBufferFrames;
        return S_OK;
    }
    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
        *latency = 100000;
        return S_OK;
    }
    HRESULT GetCurrentPadding(UINT* frames) override {
        *frames = kHeldBufferFrames;
        return S_OK;
    }
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
        return S_OK;
    }
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        auto alloc = reinterpret_cast<void* (*)(SIZE_T)>(ZiDaz::SystemApi.CoTaskMemAlloc);
        auto* f = static_cast<WAVEFORMATEXTENSIBLE*>(alloc(sizeof(WAVEFORMATEXTENSIBLE)));
        if (f == nullptr) return E_OUTOFMEMORY;
        std::memset(f, 0, sizeof *f);
        f->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        f->Format.nChannels = 2;
        f->Format.nSamplesPerSec = kHeldRate;
        f->Format.wBitsPerSample = 16;
        f->Format.nBlockAlign = 4;
        f->Format.nAvgBytesPerSec = 4 * kHeldRate;
        f->Format.cbSize = 22;
        f->Samples.wValidBitsPerSample = 16;
        f->dwChannelMask = 3;
        f->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        *format = &f->Format;
        return S_OK;
    }
    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimum) override {
        if (defaultPeriod) *defaultPeriod = 100000;
        if (minimum) *minimum = 30000;
        return S_OK;
    }
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT Reset() override { return S_OK; }
    HRESULT SetEventHandle(HANDLE) override { return S_OK; }
    HRESULT GetService(REFIID iid, void** service) override {
        if (std::memcmp(&iid, &IID_IAudioRenderClient, sizeof(IID)) == 0) {
            *service = static_cast<IAudioRenderClient*>(this);
            return S_OK;
        }
        if (std::memcmp(&iid, &IID_IAudioClock, sizeof(IID)) == 0) {
            *service = static_cast<IAudioClock*>(this);
            return S_OK;
        }
        *service = nullptr;
        return E_NOINTERFACE;
    }
    // Render client: the start's silence goes into a scratch buffer.
    HRESULT GetBuffer(UINT frames, BYTE** data) override {
        scratch_.assign(static_cast<std::size_t>(frames) * 4, 0);
        *data = scratch_.data();
        return S_OK;
    }
    HRESULT ReleaseBuffer(UINT, DWORD) override { return S_OK; }
    // Clock: stands still.
    HRESULT GetFrequency(ULONGLONG* frequency) override {
        *frequency = kHeldRate;
        return S_OK;
    }
    HRESULT GetPosition(ULONGLONG* position, ULONGLONG* counter) override {
        if (position) *position = 0;
        if (counter) *counter = 0;
        return S_OK;
    }
    HRESULT GetCharacteristics(DWORD* characteristics) override {
        *characteristics = 0;
        return S_OK;
    }

  private:
    HeldDevice() = default;
    std::vector<BYTE> scratch_;
};

// While it lives, the library's next sound start takes the held device with the software mixer.
class HeldSoundOutput {
  public:
    HeldSoundOutput() {
        ZiDaz::EnsureSystemApiTable();
        real_ = ZiDaz::SystemApi.CoCreateInstance;
        ZiDaz::SystemApi.CoCreateInstance = &Create;
        savedXAudio2_ = ZiDaz::g_SoundOutput.useXAudio2;
        savedWasapiOff_ = ZiDaz::g_SoundOutput.wasapiOff;
        ZiDaz::g_SoundOutput.useXAudio2 = 0;
        ZiDaz::g_SoundOutput.wasapiOff = 0;
    }
    ~HeldSoundOutput() {
        ZiDaz::SystemApi.CoCreateInstance = real_;
        ZiDaz::g_SoundOutput.useXAudio2 = savedXAudio2_;
        ZiDaz::g_SoundOutput.wasapiOff = savedWasapiOff_;
    }
    HeldSoundOutput(const HeldSoundOutput&) = delete;
    HeldSoundOutput& operator=(const HeldSoundOutput&) = delete;

    // Mixes `frames` stereo frames in steps of 441 (10 ms), running the service steps before
    // each as the render thread and the sound thread would: interleaved 16-bit samples.
    static std::vector<std::int16_t> Mix(std::size_t frames) {
        std::vector<std::int16_t> out(frames * 2);
        for (std::size_t done = 0; done < frames;) {
            ZiDaz::RefreshStreamSounds();
            ZiDaz::PruneStoppedSounds();
            const std::size_t n = frames - done < 441 ? frames - done : 441;
            EXPECT_EQ(ZiDaz::MixSoundBuffers(&out[2 * done], &out[2 * done + 1], 4,
                                             static_cast<std::uint32_t>(n)),
                      0);
            done += n;
        }
        return out;
    }

  private:
    static HRESULT Create(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid,
                          LPVOID* object) {
        if (std::memcmp(&classId, &CLSID_MMDeviceEnumerator, sizeof(CLSID)) == 0) {
            *object = static_cast<IMMDeviceEnumerator*>(&HeldDevice::The());
            return S_OK;
        }
        return real_(classId, outer, context, iid, object);
    }
    static inline HRESULT (*real_)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) = nullptr;
    std::int32_t savedXAudio2_ = 0;
    std::int32_t savedWasapiOff_ = 0;
};

}  // namespace sound_test
