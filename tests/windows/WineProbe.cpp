// What the system components the library reaches for actually do where the Windows tests run
// (Wine, headless): one line per component, "real" when it served the request and "falls back"
// with the failure the library would see. It fails only when it cannot finish its report.
//   wine_probe.exe FIXTURES OUT
// FIXTURES holds the media files made by make-probe-media.sh; the table goes to OUT (Markdown).
#include <windows.h>
// DirectShow's headers first: the audio client's kernel-streaming header leaves out what they
// define only when it sees them.
#include <dshow.h>
// The other COM headers build on those.
#include <audioclient.h>
#include <dinput.h>
#include <dsound.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>
#include <xaudio2.h>
#include <xinput.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

std::string ProbeLibraryImage(const std::vector<std::uint8_t>& file, int width, int height);

namespace {

// Each row is written as soon as it is known, so that a component that never answers still
// leaves the rows before it.
std::ofstream table;

void Report(const std::string& component, const std::string& what, bool real,
            const std::string& detail) {
    table << "| " << component << " | " << what << " | " << (real ? "real" : "falls back") << " | "
          << detail << " |" << std::endl;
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
        Report("GDI fonts", "\"" + asked + "\" 16 px", bytes != GDI_ERROR && bytes > 0,
               "face \"" + gotName + "\", glyph A " + std::to_string(metrics.gmBlackBoxX) + "x" +
                   std::to_string(metrics.gmBlackBoxY) + ", \"Wine\" " + std::to_string(extent.cx) +
                   " px wide");
        SelectObject(dc, old);
        DeleteObject(font);
    }
    DeleteDC(dc);
}

// ---- Sound output ------------------------------------------------------------------------------

void ProbeXAudio2() {
    for (const char* dll : {"xaudio2_9.dll", "xaudio2_8.dll"}) {
        HMODULE module = LoadLibraryA(dll);
        using Create = HRESULT(WINAPI*)(IXAudio2**, UINT32, XAUDIO2_PROCESSOR);
        auto create =
            module ? reinterpret_cast<Create>(GetProcAddress(module, "XAudio2Create")) : nullptr;
        if (!create) {
            Report("XAudio2", dll, false, "not found");
            continue;
        }
        IXAudio2* engine = nullptr;
        HRESULT result = create(&engine, 0, XAUDIO2_DEFAULT_PROCESSOR);
        if (FAILED(result)) {
            Report("XAudio2", dll, false, "XAudio2Create " + Hex(result));
            continue;
        }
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
            if (source) source->DestroyVoice();
            master->DestroyVoice();
        }
        engine->Release();
        Report("XAudio2", dll, real, detail);
    }
}

void ProbeDirectSound() {
    IDirectSound8* sound = nullptr;
    HRESULT result = DirectSoundCreate8(nullptr, &sound, nullptr);
    if (FAILED(result)) {
        Report("DirectSound", "default device", false, "DirectSoundCreate8 " + Hex(result));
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
        Sleep(100);
        buffer->GetCurrentPosition(&position, &write);
        buffer->Stop();
        buffer->Release();
    }
    sound->Release();
    Report("DirectSound", "secondary buffer, looping", SUCCEEDED(made) && SUCCEEDED(played),
           "cooperative level " + Hex(result) + ", buffer " + Hex(made) + ", play " + Hex(played) +
               ", play cursor after 100 ms " + std::to_string(position));
}

void ProbeWasapi() {
    IMMDeviceEnumerator* devices = nullptr;
    HRESULT result =
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices));
    if (FAILED(result)) {
        Report("WASAPI", "shared render", false, "device enumerator " + Hex(result));
        return;
    }
    IMMDevice* device = nullptr;
    result = devices->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (FAILED(result)) {
        Report("WASAPI", "shared render", false, "default endpoint " + Hex(result));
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
                result = client->Start();
                detail += ", start " + Hex(result);
                real = SUCCEEDED(result);
                client->Stop();
            }
            CoTaskMemFree(mix);
        }
    }
    Release(client);
    Release(device);
    Release(devices);
    Report("WASAPI", "shared render", real, detail);
}

// ---- Images through the library's platform reader ----------------------------------------------

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void ProbeImages(const std::string& fixtures) {
    for (const char* name : {"probe.gif", "probe.ico"}) {
        const std::string verdict = ProbeLibraryImage(ReadFile(fixtures + "/" + name), 4, 3);
        Report("Imaging component (library reader)", name, verdict.rfind("read, 4x3", 0) == 0,
               verdict);
    }
}

// ---- Movies and sounds through DirectShow and Media Foundation ---------------------------------

const std::vector<std::pair<std::string, std::string>> kMedia = {
    {"probe.wav", "WAVE PCM"},
    {"probe.mp3", "MPEG layer 3"},
    {"probe.wma", "WMA 2"},
    {"probe-audio.ogg", "Ogg Vorbis"},
    {"probe.m4a", "AAC in MP4"},
    {"probe.mpg", "MPEG-1 video"},
    {"probe-mjpeg.avi", "AVI, Motion JPEG"},
    {"probe-raw.avi", "AVI, uncompressed RGB"},
    {"probe-h264.mp4", "MP4, H.264"},
    {"probe.wmv", "WMV 2"},
    {"probe-theora.ogv", "Ogg Theora"},
};

void ProbeDirectShow(const std::string& fixtures) {
    for (const auto& [file, kind] : kMedia) {
        IGraphBuilder* graph = nullptr;
        HRESULT result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
        if (FAILED(result)) {
            Report("DirectShow", kind, false, "filter graph " + Hex(result));
            continue;
        }
        const std::wstring path = Wide(fixtures + "\\" + file);
        result = graph->RenderFile(path.c_str(), nullptr);
        std::string detail = "RenderFile " + Hex(result);
        bool real = SUCCEEDED(result);
        if (real) {
            IMediaControl* control = nullptr;
            IMediaEvent* events = nullptr;
            graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
            graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
            result = control->Run();
            long code = 0;
            HRESULT done = events->WaitForCompletion(5000, &code);
            detail += ", run " + Hex(result) + ", completion " + Hex(done) +
                      (code == EC_COMPLETE ? " (complete)" : "");
            real = SUCCEEDED(result) && SUCCEEDED(done) && code == EC_COMPLETE;
            control->Stop();
            Release(events);
            Release(control);
        }
        Release(graph);
        Report("DirectShow", kind, real, detail);
    }
}

void ProbeMediaFoundation(const std::string& fixtures) {
    HRESULT result = MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET);
    if (FAILED(result)) {
        Report("Media Foundation", "start", false, "MFStartup " + Hex(result));
        return;
    }
    for (const auto& [file, kind] : kMedia) {
        const std::wstring path = Wide(fixtures + "\\" + file);
        IMFSourceReader* reader = nullptr;
        result = MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader);
        if (FAILED(result)) {
            Report("Media Foundation", kind, false, "source reader " + Hex(result));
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
        if (SUCCEEDED(result)) {
            DWORD flags = 0;
            LONGLONG time = 0;
            IMFSample* sample = nullptr;
            result = reader->ReadSample(0, 0, nullptr, &flags, &time, &sample);
            real = SUCCEEDED(result) && sample != nullptr;
            detail += ", first sample " + Hex(result) + (sample ? "" : " (none)");
            Release(sample);
        }
        Release(reader);
        Report("Media Foundation", kind, real, detail);
    }
    MFShutdown();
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
    table << "| Component | Probe | Under Wine | Detail |\n|---|---|---|---|" << std::endl;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Quick answers first; sound output and media playback, which may wait on a device Wine
    // does not have, come last.
    ProbeFonts();
    ProbeImages(fixtures);
    ProbeTimer();
    ProbeInput();
    ProbeMediaFoundation(fixtures);
    ProbeDirectShow(fixtures);
    ProbeWasapi();
    ProbeDirectSound();
    ProbeXAudio2();
    CoUninitialize();
    return table.good() ? 0 : 1;
}
