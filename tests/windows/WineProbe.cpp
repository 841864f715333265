// What the system components the library reaches for actually do where the Windows tests run
// (Wine, headless): one line per component, "real" when it served the request and gave the right
// answer (the glyph drawn, the pixels read, the tone decoded at its pitch and length, the voice
// played, the cleared and drawn colour read back) and "falls back" with the failure the library
// would see. The rows marked required are the components Wine provides for real here (GDI fonts,
// the imaging component for GIF and ICO, the library's own sound converter over the audio
// compression manager for MP3 and over Media Foundation, Media Foundation for WAVE, MP3, Vorbis,
// WMA and AAC, DirectShow for AVI, WMA, AAC, H.264 and WMV, the last of them through the
// GStreamer plugins the install script installs, XAudio2, DirectSound, WASAPI, Direct3D 9 and 11):
// when one of them is not real the probe fails (exit status 1), as it does when it cannot finish
// its report. Its last line on standard output, "wine_probe: ran to its end, passed" (or
// "failed"), comes after the whole table is written.
//   wine_probe.exe FIXTURES OUT
// FIXTURES holds the media files made by probe.sh; the table goes to OUT (Markdown).
#include <windows.h>
// DirectShow's headers first: the audio client's kernel-streaming header leaves out what they
// define only when it sees them.
#include <dshow.h>
// The other COM headers build on those.
#include <audioclient.h>
#include <d3d11.h>
#include <d3d9.h>
#include <dinput.h>
#include <dsound.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>
#include <xaudio2.h>
#include <xinput.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

std::string ProbeLibraryImage(const std::vector<std::uint8_t>& file, int width, int height);
std::vector<std::int16_t> ProbeLibrarySound(const std::vector<std::uint8_t>& file, int skipMask,
                                            int* channels, int* rate, int* bits);

namespace {

// Each row is written as soon as it is known, so that a component that never answers still
// leaves the rows before it.
std::ofstream table;
// The required rows that were not real.
std::vector<std::string> wrong;

enum Need { kOptional, kRequired };

void Report(const std::string& component, const std::string& what, bool real,
            const std::string& detail, Need need = kOptional) {
    table << "| " << component << " | " << what << " | " << (real ? "real" : "falls back") << " | "
          << (need == kRequired ? "yes" : "") << " | " << detail << " |" << std::endl;
    if (need == kRequired && !real) wrong.push_back(component + ", " + what + ": " + detail);
}

std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

template <typename T>
void Release(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// ---- GDI fonts ---------------------------------------------------------------------------------

void ProbeFonts() {
    HDC dc = CreateCompatibleDC(nullptr);
    for (const wchar_t* face : {L"Tahoma", L"MS Gothic", L"Arial"}) {
        LOGFONTW wanted{};
        wanted.lfHeight = -16;
        wanted.lfCharSet = DEFAULT_CHARSET;
        wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
        HFONT font = CreateFontIndirectW(&wanted);
        HGDIOBJ old = SelectObject(dc, font);
        wchar_t got[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, got);
        GLYPHMETRICS metrics{};
        const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        const DWORD bytes =
            GetGlyphOutlineW(dc, L'A', GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &identity);
        SIZE extent{};
        GetTextExtentPoint32W(dc, L"Wine", 4, &extent);
        std::string gotName;
        for (const wchar_t* c = got; *c; ++c) gotName += static_cast<char>(*c < 128 ? *c : '?');
        std::string asked;
        for (const wchar_t* c = face; *c; ++c) asked += static_cast<char>(*c);
        // A glyph of ink at about the size asked for, and a line of text as wide as four of them.
        const bool drawn = bytes != GDI_ERROR && bytes > 0 && metrics.gmBlackBoxX >= 4 &&
                           metrics.gmBlackBoxX <= 16 && metrics.gmBlackBoxY >= 8 &&
                           metrics.gmBlackBoxY <= 16 && extent.cx >= 16 && extent.cx <= 64;
        Report("GDI fonts", "\"" + asked + "\" 16 px", drawn,
               "face \"" + gotName + "\", glyph A " + std::to_string(metrics.gmBlackBoxX) + "x" +
                   std::to_string(metrics.gmBlackBoxY) + ", \"Wine\" " + std::to_string(extent.cx) +
                   " px wide",
               kRequired);
        SelectObject(dc, old);
        DeleteObject(font);
    }
    DeleteDC(dc);
}

// ---- Sound output ------------------------------------------------------------------------------

// A tenth of a second of a 440 Hz tone, 16-bit stereo at 44,100 Hz.
std::vector<std::int16_t> Tone() {
    std::vector<std::int16_t> samples(4410 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<std::int16_t>(8000 * std::sin(i / 2 * 2 * 3.14159265 * 440 / 44100));
    return samples;
}

void ProbeXAudio2() {
    for (const char* dll : {"xaudio2_9.dll", "xaudio2_8.dll"}) {
        HMODULE module = LoadLibraryA(dll);
        using Create = HRESULT(WINAPI*)(IXAudio2**, UINT32, XAUDIO2_PROCESSOR);
        auto create =
            module ? reinterpret_cast<Create>(GetProcAddress(module, "XAudio2Create")) : nullptr;
        if (!create) {
            Report("XAudio2", dll, false, "not found", kRequired);
            continue;
        }
        IXAudio2* engine = nullptr;
        HRESULT result = create(&engine, 0, XAUDIO2_DEFAULT_PROCESSOR);
        if (FAILED(result)) {
            Report("XAudio2", dll, false, "XAudio2Create " + Hex(result), kRequired);
            continue;
        }
        engine->StartEngine();
        IXAudio2MasteringVoice* master = nullptr;
        result = engine->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS,
                                              XAUDIO2_DEFAULT_SAMPLERATE, 0, nullptr, nullptr,
                                              AudioCategory_GameEffects);
        std::string detail = "mastering voice " + Hex(result);
        bool real = SUCCEEDED(result);
        if (real) {
            WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
            IXAudio2SourceVoice* source = nullptr;
            result = engine->CreateSourceVoice(&source, &format);
            detail += ", source voice " + Hex(result);
            real = SUCCEEDED(result);
            if (real) {
                // The voice must take the tone to its end: all of its samples played. (No end of
                // stream is marked: that would set the count of samples played back to 0.)
                static const std::vector<std::int16_t> tone = Tone();
                XAUDIO2_BUFFER buffer{};
                buffer.AudioBytes = static_cast<UINT32>(tone.size() * 2);
                buffer.pAudioData = reinterpret_cast<const BYTE*>(tone.data());
                const HRESULT submitted = source->SubmitSourceBuffer(&buffer);
                const HRESULT started = source->Start(0);
                XAUDIO2_VOICE_STATE state{};
                for (int i = 0; i < 100; ++i) {
                    source->GetState(&state);
                    if (state.BuffersQueued == 0) break;
                    Sleep(20);
                }
                detail += ", submit " + Hex(submitted) + ", start " + Hex(started) + ", " +
                          std::to_string(state.SamplesPlayed) + " of 4410 samples played";
                real = SUCCEEDED(submitted) && SUCCEEDED(started) && state.BuffersQueued == 0 &&
                       state.SamplesPlayed >= 4410;
            }
            if (source) source->DestroyVoice();
            master->DestroyVoice();
        }
        engine->Release();
        Report("XAudio2", dll, real, detail, kRequired);
    }
}

void ProbeDirectSound() {
    IDirectSound8* sound = nullptr;
    HRESULT result = DirectSoundCreate8(nullptr, &sound, nullptr);
    if (FAILED(result)) {
        Report("DirectSound", "default device", false, "DirectSoundCreate8 " + Hex(result),
               kRequired);
        return;
    }
    result = sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
    description.dwBufferBytes = 44100 * 4 / 2;
    description.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    HRESULT made = sound->CreateSoundBuffer(&description, &buffer, nullptr);
    HRESULT played = E_FAIL;
    DWORD position = 0, write = 0;
    if (SUCCEEDED(made)) {
        played = buffer->Play(0, 0, DSBPLAY_LOOPING);
        // The play cursor must move: the buffer is being played, not only accepted.
        for (int i = 0; i < 50 && position == 0; ++i) {
            Sleep(20);
            buffer->GetCurrentPosition(&position, &write);
        }
        buffer->Stop();
        buffer->Release();
    }
    sound->Release();
    Report("DirectSound", "secondary buffer, looping",
           SUCCEEDED(result) && SUCCEEDED(made) && SUCCEEDED(played) && position > 0,
           "cooperative level " + Hex(result) + ", buffer " + Hex(made) + ", play " + Hex(played) +
               (position > 0 ? ", the play cursor moves" : ", the play cursor stands still"),
           kRequired);
}

void ProbeWasapi() {
    IMMDeviceEnumerator* devices = nullptr;
    HRESULT result =
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices));
    if (FAILED(result)) {
        Report("WASAPI", "shared render", false, "device enumerator " + Hex(result), kRequired);
        return;
    }
    IMMDevice* device = nullptr;
    result = devices->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (FAILED(result)) {
        Report("WASAPI", "shared render", false, "default endpoint " + Hex(result), kRequired);
        Release(devices);
        return;
    }
    IAudioClient* client = nullptr;
    result = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(&client));
    std::string detail = "activate " + Hex(result);
    bool real = false;
    if (SUCCEEDED(result)) {
        WAVEFORMATEX* mix = nullptr;
        result = client->GetMixFormat(&mix);
        detail += ", mix format " + Hex(result);
        if (SUCCEEDED(result)) {
            detail += " (" + std::to_string(mix->nChannels) + " ch, " +
                      std::to_string(mix->nSamplesPerSec) + " Hz)";
            result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, mix, nullptr);
            detail += ", initialize " + Hex(result);
            if (SUCCEEDED(result)) {
                // The device's clock must run once the stream starts playing what it was given:
                // the whole buffer, silent.
                IAudioClock* clock = nullptr;
                IAudioRenderClient* render = nullptr;
                client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock));
                client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render));
                UINT32 frames = 0;
                BYTE* data = nullptr;
                client->GetBufferSize(&frames);
                if (render && frames && SUCCEEDED(render->GetBuffer(frames, &data)))
                    render->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
                Release(render);
                result = client->Start();
                detail += ", start " + Hex(result);
                UINT64 position = 0, ignored = 0;
                for (int i = 0; clock && i < 50 && position == 0; ++i) {
                    Sleep(20);
                    clock->GetPosition(&position, &ignored);
                }
                detail += position > 0 ? ", the clock runs" : ", the clock stands still";
                real = SUCCEEDED(result) && position > 0;
                client->Stop();
                Release(clock);
            }
            CoTaskMemFree(mix);
        }
    }
    Release(client);
    Release(device);
    Release(devices);
    Report("WASAPI", "shared render", real, detail, kRequired);
}

// ---- Direct3D 9 and 11 -------------------------------------------------------------------------

constexpr DWORD kClearColour = 0x123456;  // X8R8G8B8
constexpr DWORD kDrawnColour = 0xC08040;

HWND ProbeWindow() {
    static HWND window = CreateWindowExA(0, "STATIC", "wine probe", WS_POPUP, 0, 0, 64, 64, nullptr,
                                         nullptr, GetModuleHandleA(nullptr), nullptr);
    return window;
}

std::string Colour(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%06lX", static_cast<unsigned long>(value & 0xFFFFFF));
    return text;
}

// Clears a render target, draws a pre-transformed quad over its left half, and reads both back.
void ProbeDirect3D9() {
    HMODULE module = LoadLibraryA("d3d9.dll");
    using Create = IDirect3D9*(WINAPI*)(UINT);
    auto create =
        module ? reinterpret_cast<Create>(GetProcAddress(module, "Direct3DCreate9")) : nullptr;
    IDirect3D9* d3d = create ? create(D3D_SDK_VERSION) : nullptr;
    if (!d3d) {
        Report("Direct3D 9", "HAL device, clear and draw", false,
               create ? "Direct3DCreate9 failed" : "not found", kRequired);
        return;
    }
    D3DPRESENT_PARAMETERS present{};
    present.Windowed = TRUE;
    present.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present.BackBufferFormat = D3DFMT_X8R8G8B8;
    present.BackBufferWidth = 64;
    present.BackBufferHeight = 64;
    present.hDeviceWindow = ProbeWindow();
    IDirect3DDevice9* device = nullptr;
    HRESULT result = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, ProbeWindow(),
                                       D3DCREATE_SOFTWARE_VERTEXPROCESSING, &present, &device);
    std::string detail = "device " + Hex(result);
    bool real = false;
    if (SUCCEEDED(result)) {
        IDirect3DSurface9* target = nullptr;
        IDirect3DSurface9* copy = nullptr;
        device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                   nullptr);
        device->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                            nullptr);
        if (target && copy) {
            device->SetRenderTarget(0, target);
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | kClearColour, 1.0f, 0);
            struct Vertex {
                float x, y, z, rhw;
                DWORD colour;
            };
            const DWORD c = 0xFF000000 | kDrawnColour;
            const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, c},
                                    {7.5f, -0.5f, 0, 1, c},
                                    {-0.5f, 15.5f, 0, 1, c},
                                    {7.5f, 15.5f, 0, 1, c}};
            device->SetRenderState(D3DRS_LIGHTING, FALSE);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            // The vertices' colour alone: no texture takes part.
            device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
            device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
            device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            device->BeginScene();
            const HRESULT drawn =
                device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
            device->EndScene();
            result = device->GetRenderTargetData(target, copy);
            D3DLOCKED_RECT locked{};
            if (SUCCEEDED(result) &&
                SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
                const auto* row = static_cast<const DWORD*>(locked.pBits);
                const DWORD left = row[2] & 0xFFFFFF, right = row[12] & 0xFFFFFF;
                copy->UnlockRect();
                detail += ", draw " + Hex(drawn) + ", read back " + Colour(left) + " drawn, " +
                          Colour(right) + " cleared";
                real = left == kDrawnColour && right == kClearColour;
            } else {
                detail += ", read back " + Hex(result);
            }
        }
        Release(copy);
        Release(target);
        Release(device);
    }
    d3d->Release();
    Report("Direct3D 9", "HAL device, clear and draw", real, detail, kRequired);
}

void ProbeDirect3D11() {
    HMODULE module = LoadLibraryA("d3d11.dll");
    using Create = decltype(&D3D11CreateDevice);
    auto create =
        module ? reinterpret_cast<Create>(GetProcAddress(module, "D3D11CreateDevice")) : nullptr;
    if (!create) {
        Report("Direct3D 11", "hardware device, clear", false, "not found", kRequired);
        return;
    }
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3D_FEATURE_LEVEL level{};
    HRESULT result = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                            D3D11_SDK_VERSION, &device, &level, &context);
    std::string detail = "device " + Hex(result);
    bool real = false;
    if (SUCCEEDED(result)) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(level));
        detail += std::string(" (feature level 0x") + text + ")";
        D3D11_TEXTURE2D_DESC description{};
        description.Width = description.Height = 16;
        description.MipLevels = description.ArraySize = 1;
        description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        description.SampleDesc.Count = 1;
        description.Usage = D3D11_USAGE_DEFAULT;
        description.BindFlags = D3D11_BIND_RENDER_TARGET;
        ID3D11Texture2D* target = nullptr;
        ID3D11Texture2D* staging = nullptr;
        ID3D11RenderTargetView* view = nullptr;
        device->CreateTexture2D(&description, nullptr, &target);
        description.Usage = D3D11_USAGE_STAGING;
        description.BindFlags = 0;
        description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        device->CreateTexture2D(&description, nullptr, &staging);
        if (target && staging &&
            SUCCEEDED(device->CreateRenderTargetView(target, nullptr, &view))) {
            const float colour[4] = {0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 1.0f};
            context->ClearRenderTargetView(view, colour);
            context->CopyResource(staging, target);
            D3D11_MAPPED_SUBRESOURCE mapped{};
            result = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
            if (SUCCEEDED(result)) {
                const DWORD pixel = *static_cast<const DWORD*>(mapped.pData) & 0xFFFFFF;
                context->Unmap(staging, 0);
                detail += ", read back " + Colour(pixel);
                real = pixel == kClearColour;
            } else {
                detail += ", map " + Hex(result);
            }
        }
        Release(view);
        Release(staging);
        Release(target);
        Release(context);
        Release(device);
    }
    Report("Direct3D 11", "hardware device, clear", real, detail, kRequired);
}

// ---- Images through the library's platform reader ----------------------------------------------

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void ProbeImages(const std::string& fixtures) {
    for (const char* name : {"probe.gif", "probe.ico"}) {
        const std::string verdict = ProbeLibraryImage(ReadFile(fixtures + "/" + name), 4, 3);
        Report(
            "Imaging component (library reader)", name,
            verdict.rfind("read, 4x3", 0) == 0 && verdict.find("pixels right") != std::string::npos,
            verdict, kRequired);
    }
}

// ---- Movies and sounds through DirectShow and Media Foundation ---------------------------------

struct Medium {
    const char* file;
    const char* kind;
    Need mediaFoundation;
    Need directShow;
};
const Medium kMedia[] = {
    {"probe.wav", "WAVE PCM", kRequired, kOptional},
    {"probe.mp3", "MPEG layer 3", kRequired, kOptional},
    {"probe.wma", "WMA 2", kRequired, kRequired},
    {"probe-audio.ogg", "Ogg Vorbis", kRequired, kOptional},
    {"probe.m4a", "AAC in MP4", kRequired, kRequired},
    {"probe.mpg", "MPEG-1 video", kOptional, kOptional},
    {"probe-mjpeg.avi", "AVI, Motion JPEG", kOptional, kRequired},
    {"probe-raw.avi", "AVI, uncompressed RGB", kOptional, kRequired},
    {"probe-h264.mp4", "MP4, H.264", kOptional, kRequired},
    {"probe.wmv", "WMV 2", kOptional, kRequired},
    {"probe-theora.ogv", "Ogg Theora", kOptional, kOptional},
};

void ProbeDirectShow(const std::string& fixtures) {
    for (const Medium& medium : kMedia) {
        IGraphBuilder* graph = nullptr;
        HRESULT result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
        if (FAILED(result)) {
            Report("DirectShow", medium.kind, false, "filter graph " + Hex(result),
                   medium.directShow);
            continue;
        }
        const std::wstring path = Wide(fixtures + "\\" + medium.file);
        result = graph->RenderFile(path.c_str(), nullptr);
        std::string detail = "RenderFile " + Hex(result);
        bool real = SUCCEEDED(result);
        if (real) {
            IMediaControl* control = nullptr;
            IMediaEvent* events = nullptr;
            IMediaSeeking* seeking = nullptr;
            graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
            graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
            graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
            // Every fixture lasts one second.
            LONGLONG duration = 0;
            if (seeking) seeking->GetDuration(&duration);
            result = control->Run();
            long code = 0;
            HRESULT done = events->WaitForCompletion(5000, &code);
            detail += ", " + std::to_string(duration / 10000) + " ms long, run " + Hex(result) +
                      ", completion " + Hex(done) + (code == EC_COMPLETE ? " (complete)" : "");
            real = SUCCEEDED(result) && SUCCEEDED(done) && code == EC_COMPLETE &&
                   duration >= 9000000 && duration <= 11000000;
            control->Stop();
            Release(seeking);
            Release(events);
            Release(control);
        }
        Release(graph);
        Report("DirectShow", medium.kind, real, detail, medium.directShow);
    }
}

// Decodes the whole audio stream as 16-bit PCM: the frames, channels and rate it gave, and the
// pitch of its first channel from its rising crossings.
std::string ToneVerdict(const std::vector<std::int16_t>& samples, UINT32 channels, UINT32 rate,
                        UINT32 bits, bool* right);

std::string DecodeTone(IMFSourceReader* reader, bool* right) {
    IMFMediaType* current = nullptr;
    UINT32 channels = 0, rate = 0, bits = 0;
    if (SUCCEEDED(reader->GetCurrentMediaType(0, &current))) {
        current->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
        current->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
        current->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
    }
    Release(current);
    std::vector<std::int16_t> samples;
    for (;;) {
        DWORD flags = 0;
        LONGLONG time = 0;
        IMFSample* sample = nullptr;
        if (FAILED(reader->ReadSample(0, 0, nullptr, &flags, &time, &sample))) break;
        if (sample) {
            IMFMediaBuffer* buffer = nullptr;
            BYTE* data = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer)) &&
                SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                const auto* first = reinterpret_cast<const std::int16_t*>(data);
                samples.insert(samples.end(), first, first + length / 2);
                buffer->Unlock();
            }
            Release(buffer);
            Release(sample);
        }
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
    }
    return ToneVerdict(samples, channels, rate, bits, right);
}

// Whether 16-bit samples hold the fixtures' tone: one second of 440 Hz.
std::string ToneVerdict(const std::vector<std::int16_t>& samples, UINT32 channels, UINT32 rate,
                        UINT32 bits, bool* right) {
    if (channels == 0 || rate == 0 || bits != 16) {
        *right = false;
        return "PCM of " + std::to_string(channels) + " ch, " + std::to_string(bits) + " bits";
    }
    const std::size_t frames = samples.size() / channels;
    // Rising crossings of a quarter of the peak, each after a fall below minus a quarter: a lossy
    // codec's noise near zero makes no extra crossings. The pitch comes from the periods between
    // crossings near their median: a decoder's first frame may fade out (WMA's start-up frame
    // differs from run to run under Wine), and the crossings it misses would otherwise pull the
    // whole count down.
    int peak = 0;
    for (std::size_t i = 0; i < frames; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i * channels])));
    const int level = peak / 4;
    std::vector<std::size_t> periods;
    bool below = false;
    std::size_t previous = 0;
    bool crossed = false;
    for (std::size_t i = 0; i < frames; ++i) {
        const int sample = samples[i * channels];
        if (sample < -level) {
            below = true;
        } else if (below && sample >= level) {
            below = false;
            if (crossed) periods.push_back(i - previous);
            crossed = true;
            previous = i;
        }
    }
    double pitch = 0;
    if (!periods.empty()) {
        std::vector<std::size_t> sorted = periods;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double median = double(sorted[sorted.size() / 2]);
        double sum = 0;
        int count = 0;
        for (std::size_t period : periods)
            if (std::fabs(double(period) - median) <= median / 4) {
                sum += double(period);
                ++count;
            }
        // Most periods must agree: a tone broken all through is not the fixture's.
        if (count * 10 >= int(periods.size()) * 9) pitch = count * double(rate) / sum;
    }
    // The fixtures are one second of 440 Hz; a decoder may add a frame's worth of delay.
    *right = frames >= rate * 95 / 100 && frames <= rate * 110 / 100 && std::fabs(pitch - 440) < 5;
    char text[128];
    std::snprintf(text, sizeof text, "%zu frames of %u ch at %u Hz, %.1f Hz tone", frames, channels,
                  rate, pitch);
    return text;
}

void ProbeMediaFoundation(const std::string& fixtures) {
    HRESULT result = MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET);
    if (FAILED(result)) {
        Report("Media Foundation", "start", false, "MFStartup " + Hex(result), kRequired);
        return;
    }
    for (const Medium& medium : kMedia) {
        const std::wstring path = Wide(fixtures + "\\" + medium.file);
        IMFSourceReader* reader = nullptr;
        result = MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader);
        if (FAILED(result)) {
            Report("Media Foundation", medium.kind, false, "source reader " + Hex(result),
                   medium.mediaFoundation);
            continue;
        }
        // The first stream, asked for what the library asks for: RGB32 frames or PCM samples.
        IMFMediaType* native = nullptr;
        GUID major{};
        reader->GetNativeMediaType(0, 0, &native);
        if (native) native->GetGUID(MF_MT_MAJOR_TYPE, &major);
        Release(native);
        const bool video = major == MFMediaType_Video;
        IMFMediaType* wanted = nullptr;
        MFCreateMediaType(&wanted);
        wanted->SetGUID(MF_MT_MAJOR_TYPE, video ? MFMediaType_Video : MFMediaType_Audio);
        wanted->SetGUID(MF_MT_SUBTYPE, video ? MFVideoFormat_RGB32 : MFAudioFormat_PCM);
        result = reader->SetCurrentMediaType(0, nullptr, wanted);
        Release(wanted);
        std::string detail = std::string(video ? "video" : "audio") + " to " +
                             (video ? "RGB32 " : "PCM ") + Hex(result);
        bool real = false;
        if (SUCCEEDED(result) && !video) {
            detail += ", " + DecodeTone(reader, &real);
        } else if (SUCCEEDED(result)) {
            DWORD flags = 0;
            LONGLONG time = 0;
            IMFSample* sample = nullptr;
            result = reader->ReadSample(0, 0, nullptr, &flags, &time, &sample);
            real = SUCCEEDED(result) && sample != nullptr;
            detail += ", first sample " + Hex(result) + (sample ? "" : " (none)");
            Release(sample);
        }
        Release(reader);
        Report("Media Foundation", medium.kind, real, detail, medium.mediaFoundation);
    }
    MFShutdown();
}

// ---- Sounds through the library's own converters ----------------------------------------------

// The library's converters over Wine's components, each alone: MP3 through the audio compression
// manager (the library walks the frames, Wine's codec decodes them), and every sound the probe's
// Media Foundation rows decode through the library's byte stream and source-reader use.
void ProbeLibrarySounds(const std::string& fixtures) {
    constexpr int kAllSkipped = 0x7F;
    constexpr int kOnlyAcmMp3 = kAllSkipped & ~(1 << 4);
    constexpr int kOnlyMediaFoundation = kAllSkipped & ~(1 << 6);
    struct Case {
        const char* component;
        const char* file;
        const char* kind;
        int mask;
    };
    const Case cases[] = {
        {"Sound converter (library, ACM)", "probe.mp3", "MPEG layer 3", kOnlyAcmMp3},
        {"Sound converter (library, Media Foundation)", "probe.wav", "WAVE PCM",
         kOnlyMediaFoundation},
        {"Sound converter (library, Media Foundation)", "probe.mp3", "MPEG layer 3",
         kOnlyMediaFoundation},
        {"Sound converter (library, Media Foundation)", "probe.wma", "WMA 2", kOnlyMediaFoundation},
        {"Sound converter (library, Media Foundation)", "probe-audio.ogg", "Ogg Vorbis",
         kOnlyMediaFoundation},
        {"Sound converter (library, Media Foundation)", "probe.m4a", "AAC in MP4",
         kOnlyMediaFoundation},
    };
    for (const Case& c : cases) {
        int channels = 0, rate = 0, bits = 0;
        const std::vector<std::int16_t> samples =
            ProbeLibrarySound(ReadFile(fixtures + "/" + c.file), c.mask, &channels, &rate, &bits);
        bool real = false;
        const std::string detail =
            channels == 0
                ? std::string("refused")
                : ToneVerdict(samples, static_cast<UINT32>(channels), static_cast<UINT32>(rate),
                              static_cast<UINT32>(bits), &real);
        Report(c.component, c.kind, real, detail, kRequired);
    }
}

// ---- The multimedia timer and input ------------------------------------------------------------

std::atomic<int> ticks{0};
void CALLBACK Tick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    ++ticks;
}

void ProbeTimer() {
    TIMECAPS caps{};
    timeGetDevCaps(&caps, sizeof caps);
    timeBeginPeriod(1);
    const DWORD start = timeGetTime();
    const UINT timer = timeSetEvent(10, 1, Tick, 0, TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    Sleep(300);
    if (timer) timeKillEvent(timer);
    const DWORD elapsed = timeGetTime() - start;
    timeEndPeriod(1);
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    Report("Multimedia timer", "10 ms periodic event", timer != 0 && ticks > 0,
           std::to_string(ticks.load()) + " events in " + std::to_string(elapsed) + " ms, period " +
               std::to_string(caps.wPeriodMin) + "-" + std::to_string(caps.wPeriodMax) +
               " ms, performance counter " + std::to_string(frequency.QuadPart) + " Hz");
}

int devicesSeen[3];
BOOL CALLBACK CountDevice(const DIDEVICEINSTANCEW* device, void*) {
    switch (GET_DIDEVICE_TYPE(device->dwDevType)) {
        case DI8DEVTYPE_KEYBOARD:
            ++devicesSeen[0];
            break;
        case DI8DEVTYPE_MOUSE:
            ++devicesSeen[1];
            break;
        default:
            ++devicesSeen[2];
            break;
    }
    return DIENUM_CONTINUE;
}

void ProbeInput() {
    IDirectInput8W* input = nullptr;
    HRESULT result =
        DirectInput8Create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W,
                           reinterpret_cast<void**>(&input), nullptr);
    if (SUCCEEDED(result)) {
        input->EnumDevices(DI8DEVCLASS_ALL, CountDevice, nullptr, DIEDFL_ATTACHEDONLY);
        IDirectInputDevice8W* keyboard = nullptr;
        HRESULT made = input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr);
        HRESULT format = keyboard ? keyboard->SetDataFormat(&c_dfDIKeyboard) : E_FAIL;
        HRESULT acquired = keyboard ? keyboard->Acquire() : E_FAIL;
        BYTE keys[256] = {};
        HRESULT state = keyboard ? keyboard->GetDeviceState(sizeof keys, keys) : E_FAIL;
        Release(keyboard);
        Release(input);
        Report("DirectInput 8", "keyboard device", SUCCEEDED(made) && SUCCEEDED(state),
               std::to_string(devicesSeen[0]) + " keyboards, " + std::to_string(devicesSeen[1]) +
                   " mice, " + std::to_string(devicesSeen[2]) + " other devices; create " +
                   Hex(made) + ", format " + Hex(format) + ", acquire " + Hex(acquired) +
                   ", state " + Hex(state));
    } else {
        Report("DirectInput 8", "keyboard device", false, "DirectInput8Create " + Hex(result));
    }
    for (const char* dll : {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"}) {
        HMODULE module = LoadLibraryA(dll);
        using GetState = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);
        auto get =
            module ? reinterpret_cast<GetState>(GetProcAddress(module, "XInputGetState")) : nullptr;
        XINPUT_STATE pad{};
        const DWORD answer = get ? get(0, &pad) : ERROR_MOD_NOT_FOUND;
        Report("XInput", std::string(dll) + ", pad 0", get != nullptr,
               answer == ERROR_DEVICE_NOT_CONNECTED ? "loads; no pad connected"
                                                    : "answer " + std::to_string(answer));
    }
    const SHORT key = GetAsyncKeyState(VK_SPACE);
    POINT cursor{};
    const BOOL hasCursor = GetCursorPos(&cursor);
    Report("Window input", "keyboard and mouse state", hasCursor != 0,
           "space " + std::to_string(key & 0x8000 ? 1 : 0) + ", cursor at " +
               std::to_string(cursor.x) + "," + std::to_string(cursor.y));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wine_probe FIXTURES OUT\n");
        return 2;
    }
    const std::string fixtures = argv[1];
    table.open(argv[2], std::ios::binary);
    table << "| Component | Probe | Under Wine | Required | Detail |\n|---|---|---|---|---|"
          << std::endl;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Quick answers first; sound output and media playback, which may wait on a device Wine
    // does not have, come last.
    ProbeFonts();
    ProbeImages(fixtures);
    ProbeDirect3D9();
    ProbeDirect3D11();
    ProbeTimer();
    ProbeInput();
    ProbeMediaFoundation(fixtures);
    ProbeLibrarySounds(fixtures);
    ProbeDirectShow(fixtures);
    ProbeWasapi();
    ProbeDirectSound();
    ProbeXAudio2();
    CoUninitialize();
    for (const std::string& row : wrong)
        std::fprintf(stderr, "wine_probe: required and not real: %s\n", row.c_str());
    const bool passed = table.good() && wrong.empty();
    table.close();
    // The last line, once the table is whole: the verdict stands on it even when Wine's server
    // kills the process as it leaves (it does so to a process whose Linux side has not ended a
    // second after its last thread, which a loaded machine's driver teardown can take).
    std::printf("wine_probe: ran to its end, %s\n", passed ? "passed" : "failed");
    std::fflush(stdout);
    return passed ? 0 : 1;
}
