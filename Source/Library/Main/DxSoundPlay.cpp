// Playback control of Sound handles (play, stop, positions, frequency, volume, pan) and the sound
// service that runs between the program's calls: the stream refill, the pruning of the playing
// list, the deletion of finished sounds, the tone buffers and the pause while the window is
// inactive.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxSound.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxSoundWin.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowQueries.h"

namespace ZiDaz {

namespace {

// Guard for the calls below that need the sound service: both the library's own initialisation and
// the output device must be up, otherwise they return -1.
bool ModuleUp() {
    return g_SoundSystem.initialised != 0 && IsSoundOutputUp() != 0;
}

// Negative values are refused before the type bits are read: -1 has all its bits set, so masking
// it would still yield a type number.
bool IsSoundHandleValue(HandleValue handle) {
    return handle >= 0 && ((handle & kHandleTypeMask) >> kHandleTypeShift) == DX_HANDLETYPE_SOUND;
}

// Bytes in one sample frame, for instance 4 for 16-bit stereo. A format whose blockAlign is 0
// counts as 1, so that the divisions by this value never divide by zero.
std::int32_t Align(const SoundHandleData* d) {
    return d->format.blockAlign ? d->format.blockAlign : 1;
}

std::int32_t ClampPan(std::int32_t pan) {
    return pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
}

// Puts the handle into the playing list once.
void LinkIntoPlayingList(HandleValue handle, SoundHandleData* d) {
    SoundSystemState& s = g_SoundSystem;
    DX_LOCK(&s.playingListLock);
    // The node is a member of the record and can sit in the list only once; a second insertion
    // would break the links around it. The flag is read and set under the list's lock because
    // PruneStoppedSounds clears it under the same lock.
    if (!d->inPlayingList) {
        InsertHandleListNodeAfter(&s.playingListHead, &d->playingNode, handle, d);
        d->inPlayingList = 1;
    }
    DX_UNLOCK(&s.playingListLock);
}

// A buffer plays, as far as the program is concerned: while paused by deactivation, it plays when
// it did at the pause.
int BufferCountsAsPlaying(SoundHandleData* d, int index) {
    if (d->pausedByDeactivation[index]) return d->wasPlaying[index] ? 1 : 0;
    return IsSoundBufferPlaying(&d->buffers[index]);
}

// The wait of a normal play: the pump runs until the sound ends or the library does.
void WaitForPlayEnd(HandleValue handle) {
    for (;;) {
        if (PumpMessagesUnlocked() != 0) break;
        // IsSoundPlaying gives 0 at the end of the sound and -1 when the handle or the output has
        // gone, and both must end the wait.
        if (IsSoundPlaying(handle) != 1) break;
        SleepMilliseconds(1);
    }
}

// Whether a sound that was started has stopped for good (the pruning tests).
bool SoundHasStopped(HandleValue handle, SoundHandleData* d) {
    // Only a clear 0 counts as stopped. An error of -1 leaves the sound in its list for the next
    // round.
    if (d->isStream) return IsStreamSoundPlaying(handle) == 0;
    const int count = d->bufferCount < 10 ? d->bufferCount : 10;
    for (int i = 0; i < count; ++i) {
        // A counted buffer that is not set up makes the whole sound read as not stopped, so
        // neither the pruning nor the deletion touches the handle.
        if (!d->buffers[i].setUp) return false;
        if (d->pausedByDeactivation[i]) {
            // A buffer silenced by the deactivation pause will be resumed, so a sound that was
            // playing at the pause must stay listed; PauseSounds finds the sounds to resume
            // through the playing list.
            if (d->wasPlaying[i]) return false;
        } else if (IsSoundBufferPlaying(&d->buffers[i]) != 0) {
            return false;
        }
    }
    return true;
}

// The record of a handle in one of the module's lists; a load still pending is not waited for
// (the lists only hold handles whose load is done).
SoundHandleData* ListedRecord(int value) {
    // The cast below is right only for a Sound record, so the type bits of the value are tested
    // first. Callers pass over a node that yields null.
    if (!IsSoundHandleValue(value)) return nullptr;
    return reinterpret_cast<SoundHandleData*>(LookupHandleRecord(value));
}

}  // namespace

void LockSoundType() {
    DX_LOCK(&HandleTypeTable[DX_HANDLETYPE_SOUND].lock);
}

void UnlockSoundType() {
    DX_UNLOCK(&HandleTypeTable[DX_HANDLETYPE_SOUND].lock);
}

std::int64_t ConvertMsToSamples(std::int32_t rate, std::int64_t ms) {
    // The product is formed in 128 bits because ms comes from the program unchecked: at a rate of
    // 44100, a 64-bit product would overflow from about 2.09e14 ms on. An ordinary case is 44100 *
    // 1500 / 1000 = 66150 samples; fractions are cut towards zero.
    const __int128 product = static_cast<__int128>(rate) * ms;
    return static_cast<std::int64_t>(product / 1000);
}

std::int32_t SoundLevelToVolume(int level, int curve) {
    // The logarithm of 0 or of a negative level has no usable value, so these levels go straight
    // to silence.
    if (level <= 0) return -10000;
    const double k = curve ? 10.0 : 50.0;
    // Level 255 gives log10(1) = 0, which is full volume. Level 128 gives about -1496 with the
    // factor 50 and about -299 with the factor 10, so a nonzero curve falls off far more gently.
    // Level 1 reaches about -12032 with the factor 50 and is then held at -10000.
    std::int32_t v = static_cast<std::int32_t>(std::log10(level / 255.0) * k * 100.0);
    if (v < -10000) v = -10000;
    return v;
}

// ---- Playing and stopping --------------------------------------------------------------------

int PrepareNextSoundBuffer(SoundHandleData* d, int restart) {
    // Steps to the next of the sound's buffers, so that a new play can overlap one still sounding.
    // Returns 0 when the buffer is ready to start, 1 when it already plays and no restart was
    // asked, and -1 when it cannot be used. The position must be read before currentBuffer moves
    // on, since a play without restart continues from where the previous buffer stood.
    std::int32_t cursor = 0;
    GetSoundBufferPosition(&d->buffers[d->currentBuffer], &cursor, nullptr);
    int next = d->currentBuffer + 1;
    // With three buffers the index runs 0, 1, 2, 0. With a single buffer the next one is the same
    // one, which is how a second play meets a buffer that is still sounding.
    if (next >= d->bufferCount) next = 0;
    d->currentBuffer = next;
    SoundBuffer* b = &d->buffers[next];
    if (!b->setUp) return -1;
    const int playing = IsSoundBufferPlaying(b);
    if (playing == -1) return -1;
    if (playing == 1) {
        if (!restart) return 1;
        StopSoundBuffer(b, 0);
    }
    SetSoundBufferPosition(b, restart ? 0 : cursor);
    // The handle holds the lasting volume, pan and frequency; they are copied into the buffer at
    // each start, so the play uses what the setters last stored in the handle.
    std::memcpy(b->volume, d->channelVolumes, sizeof b->volume);
    ApplySoundBufferVolume(b);
    b->pan = ClampPan(d->pan);
    ApplySoundBufferVolume(b);
    SetSoundBufferFrequency(b, d->baseFrequency);
    return 0;
}

int StartSoundPlayback(HandleValue handle, int playType, int restart) {
    if (!ModuleUp()) return -1;
    // A play requested while the window is inactive holds its caller here, unless the activation
    // change itself is being handled.
    if (!IsWindowActivationInProgress() && IsInactiveWaitNeeded()) WaitWhileWindowInactive();
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    if (d->isStream) return StartStreamPlayback(handle, playType, restart);
    const int prepared = PrepareNextSoundBuffer(d, restart);
    // The buffer is already sounding and no restart was asked: the call succeeds without touching
    // it, and without waiting even for a normal play.
    if (prepared == 1) return 0;
    if (prepared != 0) return -1;
    if (PlaySoundBuffer(&d->buffers[d->currentBuffer], playType == DX_PLAYTYPE_LOOP ? 1 : 0) != 0) {
        return -1;
    }
    // Linked only once the buffer runs: listed earlier, the sound could be found stopped by
    // PruneStoppedSounds and dropped again. PauseSounds also reaches a sound only through this
    // list.
    LinkIntoPlayingList(handle, d);
    if (playType != DX_PLAYTYPE_NORMAL) return 0;
    WaitForPlayEnd(handle);
    return 0;
}

// Stream counterpart of StartSoundPlayback. The type's lock spans the preparation and the start,
// because RefreshStreamSounds refills streams under the same lock and would otherwise meet
// counters that are half reset.
int StartStreamPlayback(HandleValue handle, int playType, int restart) {
    LockSoundType();
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) {
        UnlockSoundType();
        return -1;
    }
    SoundBuffer* buffer = nullptr;
    // The output buffer is a ring that the refill keeps writing, so it is started looping whatever
    // the play type is; playType governs the stream's data, not the ring.
    if (PrepareStreamForPlay(handle, d, playType, restart, &buffer) != 0 ||
        PlaySoundBuffer(buffer, 1) != 0) {
        UnlockSoundType();
        return -1;
    }
    LinkIntoPlayingList(handle, d);
    // The lock must be released before the wait. Held for the length of the sound, it would keep
    // another thread from refilling the stream, and the ring would run dry.
    UnlockSoundType();
    if (playType == DX_PLAYTYPE_NORMAL) WaitForPlayEnd(handle);
    return 0;
}

int PrepareStreamForPlay(HandleValue handle, SoundHandleData* d, int playType, int restart,
                         SoundBuffer** buffer) {
    if (AcquireStreamOutputBuffer(handle, d, buffer, 1) != 0) return -1;
    if (!restart && IsSoundBufferPlaying(*buffer) == 1) return 1;
    // Stopping also brings the play position up to date, so the playBytes tested below is current.
    // StopStreamPlayback takes the type's lock again while StartStreamPlayback holds it, so the
    // lock has to be one that a thread can take twice.
    StopStreamPlayback(handle, 0);
    // Puts entry, byte and pass counters back to the top together; resetting only some of them
    // would leave the decoder and the reported position at different places.
    auto resetToStart = [d]() {
        d->currentEntry = 0;
        d->decodedBytes = 0;
        d->playBytes = 0;
        d->passCount = 0;
        d->loopPending = 0;
        d->streamActive = 0;
    };
    // The exclusive or leaves bit 2 set only when the old and the new play type differ in it. A
    // stream that had played to its end under the other kind then begins again at the top, even
    // without a restart.
    if (((playType ^ d->playType) & 2) != 0 && d->allPlayed) resetToStart();
    if (restart) {
        d->allPlayed = 0;
        // With playBytes at 0 the play already stands at the top, so the counters are left as they
        // are.
        if (d->playBytes != 0) resetToStart();
    }
    d->playType = playType;
    // A stop with mode 1 leaves noLoop set, and it must not carry over into this play.
    d->noLoop = 0;
    // The ring is filled before the caller starts it, and after the play type and counters are
    // settled, since the decoding depends on them.
    PrefillStreamSound(handle, 0);
    SetSoundBufferVolumeAll(*buffer, d->channelVolumes[0]);
    (*buffer)->pan = ClampPan(d->pan);
    ApplySoundBufferVolume(*buffer);
    SetSoundBufferFrequency(*buffer, d->baseFrequency);
    return 0;
}

int StopSoundPlayback(HandleValue handle, int mode) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    // Mode 0 stops at once; any other mode only ends the looping and lets the current pass play
    // out.
    if (d->isStream) return StopStreamPlayback(handle, mode);
    // The sound thread reads the pause flags of the playing sounds under the type's lock.
    const SoundTypeLockScope locked;
    // Every buffer is visited, not just the current one, because earlier overlapping plays may
    // still be sounding.
    for (int i = 0; i < 10; ++i) {
        SoundBuffer* b = &d->buffers[i];
        if (!b->setUp) continue;
        if (mode == 0) {
            // The pause flags go first: if the stop comes while the window is inactive, a
            // remembered wasPlaying would make PauseSounds start the sound again on resume.
            d->pausedByDeactivation[i] = 0;
            d->wasPlaying[i] = 0;
            const int playing = IsSoundBufferPlaying(b);
            if (playing == -1) return -1;
            if (playing == 1) StopSoundBuffer(b, 1);
            continue;
        }
        if (IsSoundBufferPlaying(b) != 1) continue;
        // Where the mixer or XAudio2 runs the buffer, clearing its loop flag is enough. Elsewhere
        // looping is fixed when the play starts, so the buffer is stopped and played again without
        // it.
        if (g_SoundSystem.softwareMixing || g_SoundSystem.xaudio2Runs) {
            b->loop = 0;
        } else {
            StopSoundBuffer(b, 0);
            PlaySoundBuffer(b, 0);
        }
    }
    return 0;
}

int StopStreamPlayback(HandleValue handle, int mode) {
    const SoundTypeLockScope locked;
    SoundHandleData* d = reinterpret_cast<SoundHandleData*>(LookupHandleRecord(handle));
    if (d == nullptr || !IsSoundHandleValue(handle)) return -1;
    // Done before anything is stopped, so that playBytes tells where the play stands; a later play
    // without restart and the rewind below both start from it.
    UpdateStreamPlayPosition(handle, -1, 1);
    SoundBuffer* buffer = nullptr;
    // Without an output buffer nothing is sounding, so the stop has nothing to do and succeeds.
    if (AcquireStreamOutputBuffer(handle, d, &buffer, 0) != 0) return 0;
    if (mode == 1) {
        d->noLoop = 1;
        if (d->playType == DX_PLAYTYPE_LOOP) d->playType = DX_PLAYTYPE_BACK;
        // The jump back to the loop point (or to the top) may already be decoded into the ring,
        // up to a whole fill ahead: the sound would then play one more pass. Decoded again from
        // where the play stands, the pass ends at its loop start or at the end of the data.
        if (d->streamActive && d->loopPending && d->entryCount <= 1) {
            // The ring's contents are about to be replaced, so a running buffer is halted for the
            // rewind and prefill, then started again only if it was running.
            const bool playing = IsSoundBufferPlaying(buffer) == 1;
            if (playing) StopSoundBuffer(buffer, 1);
            RewindStreamDecode(d, d->playBytes);
            PrefillStreamSound(handle, 0);
            if (playing) PlaySoundBuffer(buffer, 1);
        }
        return 0;
    }
    const int playing = IsSoundBufferPlaying(buffer);
    if (playing == -1) return -1;
    if (playing == 1) StopSoundBuffer(buffer, 1);
    d->pausedByDeactivation[0] = 0;
    d->wasPlaying[0] = 0;
    return 0;
}

int IsSoundPlaying(HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    if (d->isStream) return IsStreamSoundPlaying(handle);
    // One sounding buffer is enough, so overlapping plays read as playing until the last of them
    // ends.
    for (int i = 0; i < 10; ++i) {
        if (!d->buffers[i].setUp) continue;
        if (BufferCountsAsPlaying(d, i) != 0) return 1;
    }
    return 0;
}

// ---- Positions and length -------------------------------------------------------------------

std::int64_t GetSoundPositionMs(HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    if (d->isStream) return GetStreamPositionMs(handle);
    // The cursor belongs to the buffer started last. For 16-bit stereo at 44100 Hz, a cursor of
    // 88200 bytes is 22050 samples, or 500 ms.
    std::int32_t cursor = 0;
    if (GetSoundBufferPosition(&d->buffers[d->currentBuffer], &cursor, nullptr) != 0) return -1;
    return static_cast<std::int64_t>(
        ConvertSamplesToMs(static_cast<std::int32_t>(d->format.samplesPerSec),
                           static_cast<std::uint64_t>(cursor / Align(d))));
}

int SetSoundPositionMs(std::int64_t ms, HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    const std::int64_t samples =
        ConvertMsToSamples(static_cast<std::int32_t>(d->format.samplesPerSec), ms);
    // Multiplying whole samples by the block size keeps the offset on a frame boundary: 500 ms at
    // 44100 Hz is 22050 samples, or 88200 bytes with 4 bytes a frame. Streams take the offset in
    // 64 bits, so the limit below concerns only sounds held in memory.
    if (d->isStream) return MoveStreamPosition(samples * Align(d), handle, 0);
    // A position whose byte offset does not fit 32 bits lies past the end of any PCM sound: cut
    // to 32 bits it would wrap round to some position inside the sound.
    if (samples < 0 || samples > 0x7FFFFFFF / Align(d)) return -1;
    return SetSoundBufferPosition(&d->buffers[d->currentBuffer],
                                  static_cast<std::int32_t>(samples * Align(d)));
}

std::int64_t GetSoundPositionBytes(HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    if (d->isStream) return GetStreamPositionBytes(handle);
    std::int32_t cursor = 0;
    if (GetSoundBufferPosition(&d->buffers[d->currentBuffer], &cursor, nullptr) != 0) return -1;
    return cursor;
}

int SetSoundPositionBytes(std::int64_t bytes, HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    if (d->isStream) return MoveStreamPosition(bytes, handle, 0);
    if (bytes < 0 || bytes > 0x7FFFFFFF) return -1;
    return SetSoundBufferPosition(&d->buffers[d->currentBuffer], static_cast<std::int32_t>(bytes));
}

std::int64_t GetSoundLengthSamples(HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    if (d->isStream) return d->totalSamples;
    // A sound in memory derives its length from its data: 176400 bytes at 4 bytes a frame are
    // 44100 samples. A stream keeps its count in the record instead.
    return d->pcmSize / Align(d);
}

std::int64_t GetSoundLengthMs(HandleValue handle) {
    const std::int64_t samples = GetSoundLengthSamples(handle);
    // A negative length also stands for a bad handle or a module that is down, so this test must
    // come before the record is used below.
    if (samples < 0) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    return static_cast<std::int64_t>(ConvertSamplesToMs(
        static_cast<std::int32_t>(d->format.samplesPerSec), static_cast<std::uint64_t>(samples)));
}

// ---- Frequency, volume and pan -------------------------------------------------------------

int SetSoundFrequency(int hz, HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    // -1 and 0 are the same request; only 0 is stored and handed to the buffers.
    if (hz == -1) hz = 0;
    for (SoundBuffer& b : d->buffers) {
        if (b.setUp) SetSoundBufferFrequency(&b, hz);
    }
    // Kept in the handle as well, because the preparation of each later play applies baseFrequency
    // to the buffer it starts.
    d->baseFrequency = hz;
    return 0;
}

int GetSoundFrequency(HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    std::int32_t hz = 0;
    // A stream sounds through buffer 0 only, while a sound in memory is read from the buffer
    // started last.
    SoundBuffer* b = d->isStream ? &d->buffers[0] : &d->buffers[d->currentBuffer];
    if (GetSoundBufferFrequency(b, &hz) != 0) return -1;
    return hz;
}

namespace {

// Changes the buffers already set up, so sounding plays follow at once, and the stored channel
// volumes, from which later plays take theirs. Every channel gets the same value.
int SetVolumeEverywhere(SoundHandleData* d, std::int32_t volume) {
    for (SoundBuffer& b : d->buffers) {
        if (b.setUp) SetSoundBufferVolumeAll(&b, volume);
    }
    for (std::int32_t& v : d->channelVolumes) v = volume;
    return 0;
}

}  // namespace

int SetSoundVolumeLevel(int level, HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    return SetVolumeEverywhere(d, SoundLevelToVolume(level, g_SoundSystem.volumeCurve));
}

int SetSoundVolume(int volume, HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    // Taken in 64 bits: a volume near the lowest integer is silence, not a wrap to a loud one.
    const std::int64_t v = std::max<std::int64_t>(std::int64_t{volume} - 10000, -10000);
    return SetVolumeEverywhere(d, static_cast<std::int32_t>(v));
}

int GetSoundVolume(int channel, HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    std::int32_t v = 0;
    SoundBuffer* b = d->isStream ? &d->buffers[0] : &d->buffers[d->currentBuffer];
    if (GetSoundBufferVolume(b, channel, &v) != 0) return -1;
    return v + 10000;
}

int SetSoundVolumeCurve(int flag) {
    // Read only when a level is converted, so volumes set earlier keep the curve they were set
    // with.
    g_SoundSystem.volumeCurve = flag;
    return 0;
}

int SetSoundPan(int pan, HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    pan = ClampPan(pan);
    for (SoundBuffer& b : d->buffers) {
        if (b.setUp) SetSoundBufferPan(&b, pan);
    }
    d->pan = pan;
    return 0;
}

int GetSoundPan(HandleValue handle) {
    if (!ModuleUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    std::int32_t pan = 0;
    SoundBuffer* b = d->isStream ? &d->buffers[0] : &d->buffers[d->currentBuffer];
    if (GetSoundBufferPan(b, &pan) != 0) return -1;
    return pan;
}

// ---- The per-frame service ------------------------------------------------------------------

int RefreshStreamSounds() {
    if (!IsSoundOutputUp()) return -1;
    SoundSystemState& s = g_SoundSystem;
    LockSoundType();
    DX_LOCK(&s.streamListLock);
    for (HandleListNode* node = s.streamListHead.next; node && node != &s.streamListTail;
         node = node->next) {
        auto* d = static_cast<SoundHandleData*>(node->data);
        // The service never waits for a load: a stream that is still loading is refilled under
        // the same lock its load takes.
        if (d != nullptr && d->streamActive) RefillStreamSoundBuffer(node->value, 1);
    }
    DX_UNLOCK(&s.streamListLock);
    // One reading serves all tones in this round, so their delays are judged against the same
    // moment.
    const int now = ReadMillisecondClock();
    for (int i = 0; i < kToneBufferCount; ++i) {
        ToneBuffer& tone = s.tones[i];
        if (!tone.buffer.setUp || IsSoundBufferPlaying(&tone.buffer) != 1) continue;
        std::int32_t play = 0;
        GetSoundBufferPosition(&tone.buffer, &play, nullptr);
        // Tone samples are 16-bit with one channel, so two bytes make a frame.
        const std::int32_t frame = play / 2;
        // Frames written ahead of the play position, allowing for the ring's end: with the writer
        // at 1000 and the play at 4000 it is -3000 plus the ring's length. Equal positions count
        // as a full ring ahead, not an empty one.
        std::int32_t distance = tone.writeCursor - frame;
        if (tone.writeCursor <= frame) distance += kToneBufferFrames;
        // 5512 frames are the 11024 bytes that one FillToneBuffer call writes, so a refill comes
        // when one fill or less is left.
        if (distance <= 5512) FillToneBuffer(i);
    }
    for (ToneBuffer& tone : s.tones) {
        // The volume returns once 16 ms have passed. The second test covers a clock that has
        // wrapped to a lower value: the difference would stay negative and the request would hang.
        // The delayed stop below works the same way.
        if (tone.restoreVolume &&
            (now - tone.restoreVolumeTime >= 16 || now < tone.restoreVolumeTime)) {
            if (tone.buffer.setUp) SetSoundBufferVolume(&tone.buffer, 0, 0);
            tone.restoreVolume = 0;
            tone.restoreVolumeTime = 0;
        }
        if (tone.stopFlag && (now - tone.stopTime >= 16 || now < tone.stopTime)) {
            if (tone.buffer.setUp) StopSoundBuffer(&tone.buffer, 0);
            tone.stopFlag = 0;
            tone.stopTime = 0;
        }
    }
    UnlockSoundType();
    return 0;
}

int FillToneBuffer(int index) {
    if (index < 0 || index >= kToneBufferCount) return -1;
    ToneBuffer& tone = g_SoundSystem.tones[index];
    void* first = nullptr;
    void* second = nullptr;
    std::int32_t firstLength = 0;
    std::int32_t secondLength = 0;
    // writeCursor counts frames, hence the doubling to bytes. A range that runs past the ring's
    // end comes back as two areas, which is why both are filled below.
    if (LockSoundBuffer(&tone.buffer, tone.writeCursor * 2, 11024, &first, &firstLength, &second,
                        &secondLength) != 0) {
        WriteLogTextUtf16(u"BEEP音用のサウンドバッファのロックに失敗しました\n");
        return -1;
    }
    // Both cursors advance across the two areas and from call to call, so the waveform continues
    // without a jump at the ring's end or between fills.
    auto fill = [&tone](void* area, std::int32_t bytes) {
        auto* out = static_cast<unsigned char*>(area);
        for (std::int32_t i = 0; i + 1 < bytes; i += 2) {
            // Without a wave table the samples are silence, yet the write cursor still advances;
            // otherwise the ring would look starved on every round.
            const std::int16_t v = tone.waveTable != nullptr && tone.waveLength > 0
                                       ? tone.waveTable[tone.waveIndex]
                                       : 0;
            std::memcpy(out + i, &v, 2);
            if (++tone.writeCursor >= kToneBufferFrames) tone.writeCursor = 0;
            if (++tone.waveIndex >= tone.waveLength) tone.waveIndex = 0;
        }
    };
    if (first) fill(first, firstLength);
    if (second) fill(second, secondLength);
    if (!g_SoundSystem.softwareMixing) {
        UnlockSoundBuffer(&tone.buffer, first, firstLength, second, secondLength);
    }
    return 0;
}

int ServiceSoundBufferCycles() {
    if (!IsSoundOutputUp()) return -1;
    SoundSystemState& s = g_SoundSystem;
    DX_LOCK(&s.cycleListLock);
    HandleListNode* node = s.cycleListHead.next;
    while (node && node != &s.cycleListTail) {
        auto* d = static_cast<SoundHandleData*>(node->data);
        bool needsMore = false;
        if (!s.softwareMixing) {
            const int count = d->bufferCount < 10 ? d->bufferCount : 10;
            for (int i = 0; i < count; ++i) {
                // A result of 0 means this buffer still has steps to go. One such buffer keeps the
                // handle listed; with software mixing there is nothing to step and handles leave
                // the list at once.
                if (d->buffers[i].setUp && StepPlatformBufferCycle(&d->buffers[i]) == 0) {
                    needsMore = true;
                }
            }
        }
        if (needsMore) {
            node = node->next;
            continue;
        }
        d->inCycleList = 0;
        UnlinkHandleListNode(&d->cycleNode);
        // An unlinked node's links can no longer be followed, so the walk begins again at the
        // head. It ends because each restart follows a removal.
        node = s.cycleListHead.next;
    }
    DX_UNLOCK(&s.cycleListLock);
    return 0;
}

int PruneStoppedSounds() {
    if (!IsSoundOutputUp()) return -1;
    SoundSystemState& s = g_SoundSystem;
    DX_LOCK(&s.playingListLock);
    HandleListNode* node = s.playingListHead.next;
    while (node && node != &s.playingListTail) {
        SoundHandleData* d = ListedRecord(node->value);
        // Nodes whose record cannot be found are passed over, not unlinked, since the node to
        // unlink lies in the record.
        if (d == nullptr || !SoundHasStopped(node->value, d)) {
            node = node->next;
            continue;
        }
        d->inPlayingList = 0;
        UnlinkHandleListNode(&d->playingNode);
        // Its buffers had nothing to resume, and the resume walks only this list: flags left
        // behind would make the sound read as stopped (and drop out again) when next played.
        std::memset(d->pausedByDeactivation, 0, sizeof d->pausedByDeactivation);
        std::memset(d->wasPlaying, 0, sizeof d->wasPlaying);
        node = s.playingListHead.next;
    }
    DX_UNLOCK(&s.playingListLock);
    return 0;
}

int DeleteFinishedSounds() {
    if (!IsSoundOutputUp()) return -1;
    SoundSystemState& s = g_SoundSystem;
    HandleListNode* node = s.deleteAfterPlayListHead.next;
    while (node && node != &s.deleteAfterPlayListTail) {
        SoundHandleData* d = ListedRecord(node->value);
        if (d == nullptr || !SoundHasStopped(node->value, d)) {
            node = node->next;
            continue;
        }
        // The walk restarts at the head afterwards, so it relies on the deletion taking the handle
        // out of this list; otherwise the same node would be met again.
        DeleteHandle(node->value);
        node = s.deleteAfterPlayListHead.next;
    }
    return 0;
}

int UpdateMusicPlayState() {
    if (!IsSoundOutputUp()) return -1;
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_MUSIC];
    if (!type.registered) return -1;
    if (type.count == 0) return 0;
    // Handles are freed in any order, so slots between the lowest and the highest used one may be
    // null. The first failed update ends the walk.
    for (int i = type.lowestUsed; i <= type.highestUsed; ++i) {
        auto* m = reinterpret_cast<MusicHandleData*>(type.slots[i]);
        if (m == nullptr || !m->playing) continue;
        if (UpdatePlatformMusicState(m) != 0) return -1;
    }
    return 0;
}

int RunPumpSoundService() {
    if (!g_SoundSystem.initialised) return 0;
    // The sound thread does this on a machine of several processors; when it could not be
    // started the pump does it, or the streams would run dry after their first fill.
    if (SystemReport.logicalProcessorCount <= 1 || g_SoundOutput.serviceThread == nullptr) {
        RefreshStreamSounds();
        FeedSoftSoundPlayers();
        ServiceSoundBufferCycles();
        PruneStoppedSounds();
    }
    // Stands outside the condition, so the pump deletes finished sounds even when the sound thread
    // does the rest.
    DeleteFinishedSounds();
    return 0;
}

int IsStreamSoundPlaying(HandleValue handle) {
    if (!IsSoundOutputUp()) return -1;
    SoundHandleData* d = GetSoundHandleData(handle);
    if (d == nullptr) return -1;
    // The sound thread refills the stream and takes its buffer under the Sound type's lock.
    const SoundTypeLockScope locked;
    SoundBuffer* buffer = nullptr;
    if (AcquireStreamOutputBuffer(handle, d, &buffer, 0) != 0) return 0;
    // The pause has stopped the buffer itself, so its state would read as ended; the state
    // remembered at the pause answers instead.
    if (d->pausedByDeactivation[0]) return d->wasPlaying[0] ? 1 : 0;
    return IsSoundBufferPlaying(buffer) != 0 ? 1 : 0;
}

// ---- Deactivation pause ---------------------------------------------------------------------

int PauseSounds(int pause) {
    SoundSystemState& s = g_SoundSystem;
    if (!s.initialised || !IsSoundOutputUp()) return -1;
    // The type's lock keeps stream refills and stops from other threads away while the flags and
    // the buffers are changed together.
    LockSoundType();
    for (HandleListNode* node = s.playingListHead.next; node && node != &s.playingListTail;
         node = node->next) {
        SoundHandleData* d = ListedRecord(node->value);
        if (d == nullptr) continue;
        for (int i = 0; i < 10; ++i) {
            SoundBuffer* b = &d->buffers[i];
            if (!b->setUp || (!s.softwareMixing && !HasPlatformVoice(b))) continue;
            if (pause) {
                // A second pause in a row must not look at the buffer again: it is already
                // stopped, and wasPlaying would be overwritten with 0, so the sound would never
                // resume.
                if (d->pausedByDeactivation[i]) continue;
                const int playing = IsSoundBufferPlaying(b);
                if (playing == -1) {
                    d->pausedByDeactivation[i] = 0;
                    continue;
                }
                d->pausedByDeactivation[i] = 1;
                if (playing == 1) {
                    d->wasPlaying[i] = 1;
                    StopSoundBuffer(b, 1);
                } else {
                    d->wasPlaying[i] = 0;
                }
            } else {
                // Only buffers that were playing at the pause start again, with their own loop
                // setting; the flag is cleared either way.
                if (d->pausedByDeactivation[i] && d->wasPlaying[i]) PlaySoundBuffer(b, b->loop);
                d->pausedByDeactivation[i] = 0;
            }
        }
    }
    // The tone needs no pause flag, because tonePlaying stays set through the pause and tells the
    // resume whether to restart it.
    if (s.tonePlaying) {
        SoundBuffer* tone = &s.tones[s.currentTone].buffer;
        if (pause) {
            StopSoundBuffer(tone, 0);
        } else {
            PlaySoundBuffer(tone, 1);
        }
    }
    UnlockSoundType();
    return 0;
}

int PauseSoftSoundPlayers(int pause) {
    SoundSystemState& s = g_SoundSystem;
    if (!s.initialised || !IsSoundOutputUp()) return -1;
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_SOFTSOUND];
    DX_LOCK(&type.lock);
    for (HandleListNode* node = s.softSoundPlayerListHead.next;
         node && node != &s.softSoundPlayerListTail; node = node->next) {
        auto* p = static_cast<SoftSoundHandleData*>(node->data);
        if (p == nullptr) continue;
        SoundBuffer* b = &p->playerBuffer;
        const bool usable = b->setUp && (s.softwareMixing || HasPlatformVoice(b));
        if (pause) {
            // As with the sounds, a player already paused is left alone so that its remembered
            // state survives a repeated pause.
            if (!usable || p->pausedByDeactivation) continue;
            const int playing = IsSoundBufferPlaying(b);
            if (playing == -1) {
                p->pausedByDeactivation = 0;
                continue;
            }
            p->pausedByDeactivation = 1;
            if (playing == 1) {
                p->wasPlaying = 1;
                StopSoundBuffer(b, 1);
            } else {
                p->wasPlaying = 0;
            }
        } else {
            // A player no longer marked as playing has nothing to resume, so the flag is dropped
            // without starting the buffer.
            if (!p->playing) {
                p->pausedByDeactivation = 0;
                continue;
            }
            // A buffer that cannot be used now keeps its flag, so a later resume can still start
            // it.
            if (!usable) continue;
            if (p->pausedByDeactivation && p->wasPlaying) PlaySoundBuffer(b, b->loop);
            p->pausedByDeactivation = 0;
        }
    }
    DX_UNLOCK(&type.lock);
    return 0;
}

}  // namespace ZiDaz
