// XAudio2 as the sound module uses it: the engine of version 2.8 (from "XAudio2_8.dll") and of
// version 2.7 (a COM class), source and mastering voices and the voice callback. The interfaces
// list every method in their documented order. This platform offers no XAudio2: the declarations
// serve the library's output and the recording engines of the tests.
#pragma once

#include <cstddef>

#include "platform/Com.h"
#include "platform/Mmdevapi.h"

// {5A508685-A254-4FBA-9B82-9A24B00306AF}
inline constexpr CLSID CLSID_XAudio2_7 = {
    0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
// {8BCF1F58-9FE7-4583-8AC6-E2ADC465C8BB}
inline constexpr IID IID_IXAudio2_7 = {
    0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};

using UINT32 = std::uint32_t;
using XAUDIO2_PROCESSOR = UINT32;
// Passed to Initialize on the 2.7 engine and to the create function on 2.8. With all 32 bits set,
// the processor mask leaves no processor out.
inline constexpr XAUDIO2_PROCESSOR XAUDIO2_ANY_PROCESSOR = 0xFFFFFFFF;
// An operationSet value: the change applies at once. A non-zero set holds the change back until
// CommitChanges is called with the same number, so that several voices can change together.
inline constexpr UINT32 XAUDIO2_COMMIT_NOW = 0;
inline constexpr UINT32 XAUDIO2_DEFAULT_CHANNELS = 0;
// The most repeats one buffer's loop fields may ask (255 would loop for ever).
inline constexpr UINT32 XAUDIO2_MAX_LOOP_COUNT = 254;
// The last argument of the 2.8 CreateMasteringVoice. The 2.7 method has no such parameter, so this
// value must not be passed on that path.
inline constexpr int AudioCategory_GameEffects = 6;

// XAudio2's structures are packed to 1-byte boundaries: the context pointer of a buffer lies at
// offset 36, not at the 40 of natural alignment.
#pragma pack(push, 1)
struct XAUDIO2_BUFFER {
    UINT32 Flags;
    UINT32 AudioBytes;
    // Only the pointer is queued, not the samples. The memory must stay valid and unchanged until
    // the voice is done with the buffer, which OnBufferEnd reports.
    const BYTE* pAudioData;
    // The play and loop fields count samples per channel, not bytes: in 16-bit stereo, one unit is
    // 4 bytes of pAudioData. AudioBytes alone is in bytes.
    UINT32 PlayBegin;
    UINT32 PlayLength;
    UINT32 LoopBegin;
    UINT32 LoopLength;
    UINT32 LoopCount;
    // Comes back unchanged as the context argument of the buffer callbacks, which is how a
    // callback tells which submitted buffer it concerns.
    void* pContext;
};

// Used by the 2.7 engine's GetDeviceDetails alone. It must stay inside the packed region: the two
// names take 512 bytes each and Role 4, which puts OutputFormat at offset 1028.
struct XAUDIO2_DEVICE_DETAILS {
    WCHAR DeviceID[256];
    WCHAR DisplayName[256];
    int Role;
    WAVEFORMATEXTENSIBLE OutputFormat;
};
#pragma pack(pop)
// Two 4-byte fields, an 8-byte pointer and five more 4-byte fields make 36, and the 8-byte context
// ends at 44. A build with 4-byte pointers, or one that lost the packing, stops here instead of
// passing a wrong layout to the engine.
static_assert(offsetof(XAUDIO2_BUFFER, pContext) == 36 && sizeof(XAUDIO2_BUFFER) == 44);

// These types stay incomplete because the methods below only take pointers to them. Code that
// needs to fill or read one has to define it first.
struct XAUDIO2_VOICE_SENDS;
struct XAUDIO2_EFFECT_CHAIN;
struct XAUDIO2_VOICE_DETAILS;
struct XAUDIO2_FILTER_PARAMETERS;
struct XAUDIO2_VOICE_STATE;
struct XAUDIO2_BUFFER_WMA;
struct XAUDIO2_PERFORMANCE_DATA;
struct XAUDIO2_DEBUG_CONFIGURATION;
struct IXAudio2EngineCallback;
struct IXAudio2SubmixVoice;

// The voice callback (no IUnknown base).
struct D_IXAudio2VoiceCallback {
    // Callers reach these methods by their position in the virtual table, so the order of
    // declaration is binary contract: inserting, removing or reordering one would send calls to
    // the wrong method.
    virtual void OnVoiceProcessingPassStart(UINT32 bytesRequired) = 0;
    virtual void OnVoiceProcessingPassEnd() = 0;
    virtual void OnStreamEnd() = 0;
    virtual void OnBufferStart(void* context) = 0;
    virtual void OnBufferEnd(void* context) = 0;
    virtual void OnLoopEnd(void* context) = 0;
    virtual void OnVoiceError(void* context, HRESULT error) = 0;

  protected:
    // Protected and non-virtual in these interfaces: nobody can delete through an interface
    // pointer, and no destructor entry enters the virtual table. A virtual destructor would add
    // entries that the binary layout does not have.
    ~D_IXAudio2VoiceCallback() = default;
};

// Voices do not derive from IUnknown, so GetVoiceDetails takes the first table slot and there is
// no AddRef or Release. The nineteen methods here come before those of each derived voice.
struct IXAudio2Voice {
    virtual void GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) = 0;
    virtual HRESULT SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) = 0;
    virtual HRESULT SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) = 0;
    virtual HRESULT EnableEffect(UINT32 index, UINT32 operationSet) = 0;
    virtual HRESULT DisableEffect(UINT32 index, UINT32 operationSet) = 0;
    virtual void GetEffectState(UINT32 index, BOOL* enabled) = 0;
    virtual HRESULT SetEffectParameters(UINT32 index, const void* parameters, UINT32 bytes,
                                        UINT32 operationSet) = 0;
    virtual HRESULT GetEffectParameters(UINT32 index, void* parameters, UINT32 bytes) = 0;
    virtual HRESULT SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS* parameters,
                                        UINT32 operationSet) = 0;
    virtual void GetFilterParameters(XAUDIO2_FILTER_PARAMETERS* parameters) = 0;
    virtual HRESULT SetOutputFilterParameters(IXAudio2Voice* destination,
                                              const XAUDIO2_FILTER_PARAMETERS* parameters,
                                              UINT32 operationSet) = 0;
    virtual void GetOutputFilterParameters(IXAudio2Voice* destination,
                                           XAUDIO2_FILTER_PARAMETERS* parameters) = 0;
    virtual HRESULT SetVolume(float volume, UINT32 operationSet) = 0;
    virtual void GetVolume(float* volume) = 0;
    virtual HRESULT SetChannelVolumes(UINT32 channels, const float* volumes,
                                      UINT32 operationSet) = 0;
    virtual void GetChannelVolumes(UINT32 channels, float* volumes) = 0;
    // The matrix holds sourceChannels * destinationChannels levels, with the level from source s
    // to destination d at s + sourceChannels * d. From stereo to six channels that is 12 floats,
    // and source 1 to destination 3 stands at 1 + 2 * 3 = 7.
    virtual HRESULT SetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels,
                                    UINT32 destinationChannels, const float* matrix,
                                    UINT32 operationSet) = 0;
    virtual void GetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels,
                                 UINT32 destinationChannels, float* matrix) = 0;
    // The one way to end a voice, as it has no reference count. The pointer is dead afterwards,
    // and the call must not come from inside a voice callback.
    virtual void DestroyVoice() = 0;

  protected:
    ~IXAudio2Voice() = default;
};

struct IXAudio2SourceVoice : IXAudio2Voice {
    virtual HRESULT Start(UINT32 flags, UINT32 operationSet) = 0;
    virtual HRESULT Stop(UINT32 flags, UINT32 operationSet) = 0;
    // The XAUDIO2_BUFFER itself may be reused once the call returns, unlike the audio it points
    // to. The second argument serves xWMA data and is null for PCM.
    virtual HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer,
                                       const XAUDIO2_BUFFER_WMA* wma) = 0;
    virtual HRESULT FlushSourceBuffers() = 0;
    virtual HRESULT Discontinuity() = 0;
    virtual HRESULT ExitLoop(UINT32 operationSet) = 0;
    virtual void GetState(XAUDIO2_VOICE_STATE* state, UINT32 flags) = 0;
    // The ratio is held to the maxFrequencyRatio given to CreateSourceVoice, so the highest pitch
    // a voice will need has to be known when it is created.
    virtual HRESULT SetFrequencyRatio(float ratio, UINT32 operationSet) = 0;
    virtual void GetFrequencyRatio(float* ratio) = 0;
    virtual HRESULT SetSourceSampleRate(UINT32 rate) = 0;

  protected:
    ~IXAudio2SourceVoice() = default;
};

// Adds no methods of its own. The separate type keeps a mastering voice from being passed where a
// source voice is expected.
struct IXAudio2MasteringVoice : IXAudio2Voice {
  protected:
    ~IXAudio2MasteringVoice() = default;
};

// Version 2.8.
struct IXAudio2 : IUnknown {
    virtual HRESULT RegisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
    virtual void UnregisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
    // Table slot 5, counting from 0: three IUnknown methods and two callback methods come before
    // it. In the 2.7 interface the same method is slot 8, so an engine pointer must never be used
    // through the other version's type.
    virtual HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format,
                                      UINT32 flags, float maxFrequencyRatio,
                                      D_IXAudio2VoiceCallback* callback,
                                      const XAUDIO2_VOICE_SENDS* sends,
                                      const XAUDIO2_EFFECT_CHAIN* effects) = 0;
    virtual HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 channels, UINT32 rate,
                                      UINT32 flags, UINT32 stage, const XAUDIO2_VOICE_SENDS* sends,
                                      const XAUDIO2_EFFECT_CHAIN* effects) = 0;
    // Here the device is named by an ID string, with null for the default device, while 2.7 takes
    // an index. This and the category argument are why the two versions need separate calls.
    virtual HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 channels,
                                         UINT32 rate, UINT32 flags, LPCWSTR deviceId,
                                         const XAUDIO2_EFFECT_CHAIN* effects,
                                         int streamCategory) = 0;
    virtual HRESULT StartEngine() = 0;
    virtual void StopEngine() = 0;
    virtual HRESULT CommitChanges(UINT32 operationSet) = 0;
    virtual void GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) = 0;
    virtual void SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration,
                                       void* reserved) = 0;

  protected:
    ~IXAudio2() = default;
};

// Version 2.7: device queries and Initialize come first, CreateSourceVoice stands later.
struct IXAudio2_7 : IUnknown {
    // Gives the bound for the index of GetDeviceDetails and for the deviceIndex of
    // CreateMasteringVoice: valid values run from 0 to count - 1.
    virtual HRESULT GetDeviceCount(UINT32* count) = 0;
    virtual HRESULT GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) = 0;
    // A 2.7 engine made as a COM object has to pass through this call before it can create voices.
    // For 2.8 the create function takes the same flags and processor mask instead.
    virtual HRESULT Initialize(UINT32 flags, XAUDIO2_PROCESSOR processor) = 0;
    virtual HRESULT RegisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
    virtual void UnregisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
    virtual HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format,
                                      UINT32 flags, float maxFrequencyRatio,
                                      D_IXAudio2VoiceCallback* callback,
                                      const XAUDIO2_VOICE_SENDS* sends,
                                      const XAUDIO2_EFFECT_CHAIN* effects) = 0;
    virtual HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 channels, UINT32 rate,
                                      UINT32 flags, UINT32 stage, const XAUDIO2_VOICE_SENDS* sends,
                                      const XAUDIO2_EFFECT_CHAIN* effects) = 0;
    virtual HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 channels,
                                         UINT32 rate, UINT32 flags, UINT32 deviceIndex,
                                         const XAUDIO2_EFFECT_CHAIN* effects) = 0;
    virtual HRESULT StartEngine() = 0;
    virtual void StopEngine() = 0;
    virtual HRESULT CommitChanges(UINT32 operationSet) = 0;
    virtual void GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) = 0;
    virtual void SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration,
                                       void* reserved) = 0;

  protected:
    ~IXAudio2_7() = default;
};

using XAudio2CreateProc = HRESULT (*)(IXAudio2** engine, UINT32 flags, XAUDIO2_PROCESSOR processor);
