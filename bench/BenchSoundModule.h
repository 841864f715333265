// The library's sound module started for a benchmark on an output nobody drains: loads and starts
// need it up, and nothing is heard.
#pragma once

#include "Source/Library/Main/DxLog.h"
#include "Source/Library/Main/DxSound.h"
#include "platform/Mmdevapi.h"

struct BenchSoundModule {
    BenchSoundModule() {
        ZiDaz::EnableLogOutput(0);
        platform::audio::UsePullDevice(true);
        started = ZiDaz::StartSoundSystem() == 0;
    }
    ~BenchSoundModule() {
        if (started) ZiDaz::ShutdownSoundSystem();
    }
    BenchSoundModule(const BenchSoundModule&) = delete;
    BenchSoundModule& operator=(const BenchSoundModule&) = delete;
    bool started = false;
};
