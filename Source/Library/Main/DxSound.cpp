/*
 * Plays PCM sound buffers, by mixing them in software or by handing them to the platform layer,
 * and manages the life of the module's sound, soft sound and music handles. softwareMixing picks
 * the path: with it set, PlaySoundBuffer links a buffer into the mixer list, and MixSoundBuffers
 * sums the listed buffers for one output block, holds the sum within range and writes it out. Both
 * sides share g_SoundSystem, where the mixer lock guards the list and the playback positions.
 * StartSoundSystem has to run before handles are made, and a buffer needs SetUpSoundBuffer before
 * it can be played.
 */
#include "Main/DxSound.h"

#include <cmath>
#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxSoundWin.h"

namespace ZiDaz {

SoundSystemState g_SoundSystem;

namespace {

bool IsMixerListed(const SoundBuffer* buffer) {
    return buffer->inMixerList != 0;
}

// Adds the buffer at the end of the list. The caller holds the mixer lock, since MixSoundBuffers
// walks the same links, and has checked IsMixerListed: linking a node twice would break the list.
void LinkIntoMixerList(SoundBuffer* buffer) {
    InsertPointerListNodeAfter(g_SoundSystem.mixerListTail.previous, &buffer->mixerNode, buffer);
    buffer->inMixerList = 1;
}

// inMixerList has to change together with the links, because PlaySoundBuffer, StopSoundBuffer and
// ReleaseSoundBuffer go by it when they decide whether to link or unlink.
void UnlinkFromMixerList(SoundBuffer* buffer) {
    UnlinkPointerListNode(&buffer->mixerNode);
    buffer->inMixerList = 0;
}

// Does nothing until the lock has been made, so buffer calls may come before the mixer is set up.
void LockMixer() {
    if (g_SoundSystem.mixerLockReady) DX_LOCK(&g_SoundSystem.mixerLock);
}

void UnlockMixer() {
    if (g_SoundSystem.mixerLockReady) DX_UNLOCK(&g_SoundSystem.mixerLock);
}

// Bytes per source frame, with 1 in place of 0 so that an empty format cannot cause a division by
// zero.
int BlockAlign(const SoundBuffer* buffer) {
    return buffer->format.blockAlign ? buffer->format.blockAlign : 1;
}

// One source frame as the mixer hears it: every sample as a signed 16-bit quantity.
struct Frame {
    // Both sides lie in -32,768 to 32,767 but are held in 32 bits, so that the difference of two
    // samples does not overflow.
    std::int32_t left;
    std::int32_t right;
};

// Reads the frame at index, which the caller keeps within 0 to length - 1. In the 16, 24 and
// 32-bit forms the value is the top two bytes of a little-endian sample: the 24-bit bytes 56 34 12
// give 0x1234, as the 16-bit bytes 34 12 do. Channels past the second are not heard.
Frame ReadFrame(const SoundBuffer* buffer, std::int32_t index) {
    const unsigned char* frame =
        buffer->waveData->data + static_cast<std::size_t>(index) * BlockAlign(buffer);
    // The lambda below holds this by reference and reads it when called, so the second switch has
    // to set it first.
    int bytes;
    auto sample = [&](int channel) -> std::int32_t {
        const unsigned char* s = frame + channel * bytes;
        switch (buffer->format.bitsPerSample) {
            case 16:
                return static_cast<std::int16_t>(s[0] | (s[1] << 8));
            case 24:
                return static_cast<std::int16_t>(s[1] | (s[2] << 8));
            case 32:
                // Integer 32-bit samples are heard by their upper two bytes.
                return static_cast<std::int16_t>(s[2] | (s[3] << 8));
            default:
                return g_SoundSystem.eightBitTable[s[0]];
        }
    };
    switch (buffer->format.bitsPerSample) {
        case 16:
            bytes = 2;
            break;
        case 24:
            bytes = 3;
            break;
        case 32:
            bytes = 4;
            break;
        default:
            bytes = 1;
            break;
    }
    Frame result;
    result.left = sample(0);
    result.right = buffer->format.channels >= 2 ? sample(1) : result.left;
    return result;
}

// Ends a buffer that has run out and leaves its position at length. Played again from there
// without a loop it would end at once in MixOneBuffer, so a replay needs SetSoundBufferPosition
// first. Runs under the mixer lock, which MixSoundBuffers holds.
void EndMixedBuffer(SoundBuffer* buffer) {
    buffer->position = buffer->mixPosition = buffer->length;
    if (buffer->resampling) buffer->fractionalPosition = buffer->length;
    buffer->playing = 0;
    UnlinkFromMixerList(buffer);
}

// Adds one value pair (whole 16-bit samples) to mix frame k.
inline void AddDirect(void* mixBuffer, std::uint32_t k, std::int32_t l, std::int32_t r, float gl,
                      float gr, bool floatMix, bool scaling) {
    // The gains already contain the factor 1/32,768 in this form, so a full-scale sample at unit
    // gain adds about 1.0.
    if (floatMix) {
        float* mix = static_cast<float*>(mixBuffer) + 2 * k;
        mix[0] += static_cast<float>(l) * gl;
        mix[1] += static_cast<float>(r) * gr;
    } else if (scaling) {
        std::int32_t* mix = static_cast<std::int32_t*>(mixBuffer) + 2 * k;
        mix[0] += static_cast<std::int32_t>(static_cast<float>(l) * gl);
        mix[1] += static_cast<std::int32_t>(static_cast<float>(r) * gr);
    } else {
        // At unit gain and centre pan the samples are added as they are, without a trip through
        // float.
        std::int32_t* mix = static_cast<std::int32_t*>(mixBuffer) + 2 * k;
        mix[0] += l;
        mix[1] += r;
    }
}

// Takes the in-between values that MixOneBuffer computes; in the integer forms the fraction is cut
// off only after the gain has been applied.
inline void AddInterpolated(void* mixBuffer, std::uint32_t k, double l, double r, float gl,
                            float gr, bool floatMix, bool scaling) {
    if (floatMix) {
        float* mix = static_cast<float*>(mixBuffer) + 2 * k;
        mix[0] += static_cast<float>(l) * gl;
        mix[1] += static_cast<float>(r) * gr;
    } else if (scaling) {
        std::int32_t* mix = static_cast<std::int32_t*>(mixBuffer) + 2 * k;
        mix[0] += static_cast<std::int32_t>(l * gl);
        mix[1] += static_cast<std::int32_t>(r * gr);
    } else {
        std::int32_t* mix = static_cast<std::int32_t*>(mixBuffer) + 2 * k;
        mix[0] += static_cast<std::int32_t>(l);
        mix[1] += static_cast<std::int32_t>(r);
    }
}

// Adds up to count frames of one buffer to the mix and stores where it stopped. With resampling
// clear the frames are taken one by one; otherwise they are interpolated linearly, mixPosition
// being the whole frame and fractionalPosition the same place with its fraction. Runs under the
// mixer lock and may unlink the buffer.
void MixOneBuffer(SoundBuffer* b, std::uint32_t count) {
    SoundSystemState& s = g_SoundSystem;
    const bool floatMix = s.mixFloatSamples != 0;
    float gl = b->gainFactor;
    float gr = b->gainFactor;
    bool scaling = b->gainFactor != 1.0f;
    // Pan only lowers the side turned away from: a gain of 0.8 with a pan factor of 0.25 gives 0.6
    // on the left and 0.8 on the right.
    if (b->panFactor > 0) {
        gl = b->gainFactor * (1 - b->panFactor);
        scaling = true;
    } else if (b->panFactor < 0) {
        gr = b->gainFactor * (1 + b->panFactor);
        scaling = true;
    }
    // Brings 16-bit sample values into the -1 to 1 range of a float mix.
    if (floatMix) {
        gl *= 1.0f / 32768;
        gr *= 1.0f / 32768;
        scaling = true;
    }
    // A source whose own rate differs from the output's must be interpolated even when no
    // frequency was set. This also turns resampling on again after SetSoundBufferPosition has
    // cleared it.
    if (!b->resampling && b->format.samplesPerSec != s.mixFormat.samplesPerSec) {
        b->resampling = 1;
        b->fractionalPosition = b->mixPosition;
    }
    // Without a frame there is nothing to read, and the modulo by length further down would divide
    // by zero.
    if (b->length <= 0) {
        EndMixedBuffer(b);
        return;
    }
    // The position stands at length after an earlier end: a looping buffer starts over, any other
    // ends again without adding a sample.
    if (b->mixPosition >= b->length) {
        if (b->loop) {
            b->mixPosition = 0;
            b->fractionalPosition = 0;
        } else {
            EndMixedBuffer(b);
            return;
        }
    }
    void* mix = s.mixBuffer;
    if (!b->resampling) {
        std::int32_t p = b->mixPosition;
        for (std::uint32_t k = 0; k < count; ++k) {
            const Frame f = ReadFrame(b, p);
            AddDirect(mix, k, f.left, f.right, gl, gr, floatMix, scaling);
            if (++p >= b->length) {
                // When the buffer ends inside the block, the remaining mix frames keep what the
                // other buffers put there.
                if (!b->loop) {
                    EndMixedBuffer(b);
                    return;
                }
                p = 0;
            }
        }
        b->position = b->mixPosition = p;
        return;
    }
    std::int32_t p = b->mixPosition;
    // The distance past frame p toward the next one, brought back below 1 after each output frame.
    double f = b->fractionalPosition - p;
    const double rate = static_cast<double>(b->format.samplesPerSec);
    const double mixRate = static_cast<double>(s.mixFormat.samplesPerSec);
    // Source frames per output frame: a 22,050 Hz source into 44,100 Hz steps by 0.5. A set
    // frequency takes the place of the source's rate, which cancels out: 33,075 Hz in the same
    // case gives 0.75.
    double step = rate / mixRate;
    if (b->frequency > 0) step = (rate / mixRate) * (b->frequency / rate);
    // The frame after the last is the first one in a loop and silence otherwise, so the last
    // sample of a sound that ends is interpolated toward zero.
    auto nextOf = [&](std::int32_t at) -> Frame {
        if (at + 1 < b->length) return ReadFrame(b, at + 1);
        if (b->loop) return ReadFrame(b, 0);
        return Frame{0, 0};
    };
    Frame cur = ReadFrame(b, p);
    Frame next = nextOf(p);
    for (std::uint32_t k = 0; k < count; ++k) {
        // With cur at 100, next at 200 and f at 0.25 the value is 125.
        const double l = (next.left - cur.left) * f + cur.left;
        const double r = (next.right - cur.right) * f + cur.right;
        AddInterpolated(mix, k, l, r, gl, gr, floatMix, scaling);
        f += step;
        if (f >= 2.0) {
            // A rate far above the output's (a script's tempo of thousands of percent) passes
            // over many frames in one output frame: all but the last step go at once, so that
            // the mix costs the same whatever the rate and never holds the mixer lock for longer
            // than the block lasts. Subtracting whole numbers is exact, as one step at a time is.
            const double whole = std::floor(f) - 1.0;
            // With f at 5.5, whole is 4: p moves on by 4 and f drops to 1.5, and the loop below
            // takes the last step, which leaves p 5 frames on and f at 0.5.
            f -= whole;
            const std::int64_t to = static_cast<std::int64_t>(p) + static_cast<std::int64_t>(whole);
            if (to >= b->length) {
                if (!b->loop) {
                    EndMixedBuffer(b);
                    return;
                }
                // The modulo covers a short loop passed several times in one step: frame 10 plus
                // 25 in a loop of 12 frames lands on 11.
                p = static_cast<std::int32_t>(to % b->length);
            } else {
                p = static_cast<std::int32_t>(to);
            }
            cur = ReadFrame(b, p);
            next = nextOf(p);
        }
        while (f >= 1.0) {
            f -= 1.0;
            ++p;
            cur = next;
            if (p >= b->length) {
                if (!b->loop) {
                    EndMixedBuffer(b);
                    return;
                }
                p = 0;
                // nextOf gave frame 0 as the successor of the last frame, so cur holds frame 0 by
                // now and next has to be frame 1, or frame 0 again in a loop of one frame.
                next = b->length > 1 ? ReadFrame(b, 1) : ReadFrame(b, 0);
            } else {
                next = nextOf(p);
            }
        }
    }
    b->position = b->mixPosition = p;
    // Keeping the fraction lets the next block go on at the exact place, so block borders make no
    // jump in the sound.
    b->fractionalPosition = p + f;
}

// Holds the sum inside the output range; the gain recovers linearly over the recovery length.
template <typename T>
void ApplyOverloadGain(T* mix, std::uint32_t count, T upper, T lower) {
    // The overload state carries over between blocks, so a recovery that begins near the end of
    // one block goes on in the next.
    SoundSystemState& s = g_SoundSystem;
    std::int32_t active = s.overloadActive;
    float g0 = s.overloadGain;
    std::int32_t progress = s.overloadProgress;
    // At least 1, as the gain formula divides by it.
    const std::int32_t length = s.overloadRecoveryLength > 0 ? s.overloadRecoveryLength : 1;
    auto scale = [](float g, T v) -> T { return static_cast<T>(g * static_cast<float>(v)); };
    for (std::uint32_t k = 0; k < count; ++k) {
        T& L = mix[2 * k];
        T& R = mix[2 * k + 1];
        float g = 1;
        T l = L, r = R;
        if (active) {
            // The gain rises in a straight line from g0 to 1: from 0.5 with a length of 24,000 it
            // is 0.75 after 12,000 frames.
            g = (1 - g0) * static_cast<float>(progress) / static_cast<float>(length) + g0;
            l = scale(g, L);
            r = scale(g, R);
        }
        if (l > upper || l < lower) {
            // The new gain brings the untouched sample just to the limit, and the recovery starts
            // over: an integer sum of 65,534 against 32,767 gives 0.5. The right side is scaled
            // with it before its own test.
            g0 = static_cast<float>(l > upper ? upper : lower) / static_cast<float>(L);
            active = 1;
            progress = 0;
            g = g0;
            r = scale(g0, R);
        }
        if (r > upper || r < lower) {
            // A right side that is still too loud sets a lower gain yet. Both sides then take this
            // one gain, which keeps the balance between them.
            g0 = static_cast<float>(r > upper ? upper : lower) / static_cast<float>(R);
            active = 1;
            progress = 0;
            g = g0;
        } else if (!active) {
            continue;
        }
        L = scale(g, L);
        R = scale(g, R);
        if (++progress >= length) {
            active = 0;
            progress = 0;
        }
    }
    s.overloadActive = active;
    s.overloadGain = g0;
    s.overloadProgress = progress;
}

// Converts the finished mix to the output's sample form. d1 takes the left side and d2 the right,
// and both advance by stride bytes a frame, so interleaved output works with the two pointers one
// sample apart. With one channel only d1 is written, with the mean of both sides.
void WriteOutput(void* d1, void* d2, std::int32_t stride, std::uint32_t count) {
    SoundSystemState& s = g_SoundSystem;
    unsigned char* o1 = static_cast<unsigned char*>(d1);
    unsigned char* o2 = static_cast<unsigned char*>(d2);
    const bool mono = s.mixFormat.channels == 1;
    if (s.mixFloatSamples) {
        const float* mix = static_cast<const float*>(s.mixBuffer);
        for (std::uint32_t k = 0; k < count; ++k, o1 += stride, o2 += stride) {
            const float l = mix[2 * k], r = mix[2 * k + 1];
            if (mono) {
                const float v = (l + r) * 0.5f;
                std::memcpy(o1, &v, 4);
            } else {
                std::memcpy(o1, &l, 4);
                std::memcpy(o2, &r, 4);
            }
        }
        return;
    }
    const std::int32_t* mix = static_cast<const std::int32_t*>(s.mixBuffer);
    const int bits = s.mixValidBits;
    const int container = s.mixFormat.bitsPerSample;
    auto put = [&](unsigned char* out, std::int32_t v) {
        // The value fits 16 bits once ApplyOverloadGain has run, so taking the low half loses
        // nothing.
        const std::uint16_t low = static_cast<std::uint16_t>(v);
        if (bits == 16) {
            std::memcpy(out, &low, 2);
        } else if (bits == 24 && container == 32) {
            // The sample keeps its sign and level as in the 32-bit form: top 16 bits.
            const std::int32_t w = static_cast<std::int32_t>(static_cast<std::uint32_t>(low) << 16);
            std::memcpy(out, &w, 4);
        } else if (bits == 24) {
            // A packed 24-bit sample: 0x1234 is written as the bytes 00 34 12.
            out[0] = 0;
            out[1] = static_cast<unsigned char>(low);
            out[2] = static_cast<unsigned char>(low >> 8);
        } else if (bits == 32) {
            const std::int32_t w = static_cast<std::int32_t>(static_cast<std::uint32_t>(low) << 16);
            std::memcpy(out, &w, 4);
        }
    };
    for (std::uint32_t k = 0; k < count; ++k, o1 += stride, o2 += stride) {
        const std::int32_t l = mix[2 * k], r = mix[2 * k + 1];
        if (mono) {
            put(o1, (l + r) >> 1);
        } else {
            put(o1, l);
            put(o2, r);
        }
    }
}

}  // namespace

// Fills the lookup tables in g_SoundSystem. The sine table spans one full turn in 65,536 steps
// with a peak of 16,384. The 8-bit table stretches an unsigned byte over the signed 16-bit range:
// 0 becomes -32,768, 128 becomes 128 and 255 becomes 32,767.
void FillSoundTables() {
    for (int i = 0; i < 65536; ++i) {
        const float angle = static_cast<float>(i) * 3.1415927f * 2.0f * (1.0f / 65536.0f);
        g_SoundSystem.sineTable[i] = static_cast<std::int16_t>(16384.0f * std::sin(angle));
    }
    for (int i = 0; i < 256; ++i) {
        g_SoundSystem.eightBitTable[i] = static_cast<std::int16_t>(i * 257 - 32768);
    }
}

// Records the output's format and turns software mixing on; the flag goes up last, after the
// values the mixer reads. The list is set up here only together with the lock, so a later call
// leaves the buffers already listed alone.
int SetUpSoftwareMixOutput(const SoundFormat* format, int validBits, int floatSamples,
                           int channelMask) {
    SoundSystemState& s = g_SoundSystem;
    if (!s.mixerLockReady) {
        if (InitTracedLock(&s.mixerLock) != 0) return -1;
        s.mixerLockReady = 1;
        InitPointerList(&s.mixerListHead, &s.mixerListTail);
    }
    if (s.outputFrequency == 0) s.outputFrequency = 44100;
    FillSoundTables();
    s.mixFormat = *format;
    s.mixValidBits = validBits;
    s.mixFloatSamples = floatSamples;
    s.mixChannelMask = channelMask;
    s.totalMixedFrames = 0;
    ResetMixerOverload(format->samplesPerSec);
    s.softwareMixing = 1;
    return 0;
}

// Allows half a second for the gain to recover: 48,000 samples per second give 24,000 frames. The
// gain of 0 is not used, since an overload sets its own before active goes to 1.
void ResetMixerOverload(std::uint32_t samplesPerSec) {
    SoundSystemState& s = g_SoundSystem;
    s.overloadActive = 0;
    s.overloadGain = 0;
    s.overloadProgress = 0;
    s.overloadRecoveryLength = static_cast<std::int32_t>(samplesPerSec / 2);
}

void LockSoundMixer() {
    LockMixer();
}

void UnlockSoundMixer() {
    UnlockMixer();
}

// Starts the count of mixed frames again at 0 and moves the stamps along with it. A stamp is the
// time, in source frames, at which frame 0 of the buffer would have sounded, so a buffer at
// mixPosition 500 gets -500. Without this GetSoundBufferPosition would measure against stamps of
// the old count.
void RestartMixedFrameCount() {
    SoundSystemState& s = g_SoundSystem;
    LockMixer();
    s.totalMixedFrames = 0;
    for (PointerListNode* node = s.mixerListHead.next; node && node != &s.mixerListTail;
         node = node->next) {
        SoundBuffer* b = static_cast<SoundBuffer*>(node->data);
        b->startStamp = -static_cast<std::int64_t>(b->mixPosition);
    }
    UnlockMixer();
}

// Frees the mix buffer under the lock, as MixSoundBuffers works on it under the same lock.
// Clearing softwareMixing sends later buffer calls down the platform path, so software buffers
// have to be released before this.
int EndSoftwareMixOutput() {
    SoundSystemState& s = g_SoundSystem;
    LockMixer();
    s.softwareMixing = 0;
    DX_FREE(s.mixBuffer);
    s.mixBuffer = nullptr;
    s.mixBufferCapacity = 0;
    UnlockMixer();
    return 0;
}

int AllocateMixBuffer(int floatSamples, int frames) {
    SoundSystemState& s = g_SoundSystem;
    s.mixerFloat = floatSamples;
    if (s.mixBuffer) DX_FREE(s.mixBuffer);
    // A mix frame takes 8 bytes in both forms: two channels of a 4-byte float or integer.
    s.mixBuffer = DX_ALLOC_ZEROED(static_cast<std::size_t>(frames > 0 ? frames : 1) * 8);
    if (!s.mixBuffer) {
        s.mixBufferCapacity = 0;
        LogTextAndFail("自前ミキシング処理用のメモリの確保に失敗しました\n");
        return -1;
    }
    s.mixBufferCapacity = frames;
    return 0;
}

// The 128-bit product keeps large counts from overflowing. 22,050 samples at a rate of 44,100 give
// 22,050,000 / 44,100 = 500 ms; a rate of 0 gives 0.
std::uint64_t ConvertSamplesToMs(std::int32_t rate, std::uint64_t samples) {
    const unsigned __int128 product = static_cast<unsigned __int128>(samples) * 1000u;
    const std::uint64_t divisor = static_cast<std::uint64_t>(static_cast<std::int64_t>(rate));
    if (divisor == 0) return 0;
    return static_cast<std::uint64_t>(product / divisor);
}

// Volume counts hundredths of a decibel: 0 gives a gain of 1, -600 about 0.501, and -10,000 or
// less silence. Values above 0 amplify.
float SoundVolumeToGain(std::int32_t volume) {
    if (volume <= -10000) return 0.0f;
    return std::pow(10.0f, static_cast<float>(volume) / 100.0f / 20.0f);
}

// Turns a pan in hundredths of a decibel into the share MixOneBuffer takes off the far side: 600
// gives 1 - 0.501 = 0.499, which leaves the left side about half its gain. The sign tells the
// direction, and the two ends and the centre are exact.
float SoundPanToFactor(std::int32_t pan) {
    if (pan == -10000) return -1.0f;
    if (pan == 10000) return 1.0f;
    if (pan == 0) return 0.0f;
    const float magnitude =
        1.0f - std::pow(10.0f, static_cast<float>(-std::abs(pan)) / 100.0f / 20.0f);
    return pan < 0 ? -magnitude : magnitude;
}

// Puts the header, the wave data and, when asked for, a second area into one zeroed block, so a
// single free releases them together. The caller owns the one reference it starts with. Null for a
// negative size or when the memory cannot be had.
SoundBufferData* AllocateSoundBufferData(int size, int secondArea) {
    if (size < 0) return nullptr;
    const std::size_t header = (sizeof(SoundBufferData) + 15) & ~static_cast<std::size_t>(15);
    // The extra bytes cover the alignment: data begins 16 to 31 bytes past the header, and the
    // second area is rounded up once more and still has at least 2 x size bytes.
    const std::size_t area =
        secondArea ? static_cast<std::size_t>(size) * 3 + 64 : static_cast<std::size_t>(size) + 32;
    unsigned char* block = static_cast<unsigned char*>(DX_ALLOC_ZEROED(header + area));
    if (!block) return nullptr;
    SoundBufferData* data = reinterpret_cast<SoundBufferData*>(block);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block + header);
    // Rounds to a multiple of 16: a start of 0x1000 gives 0x1010.
    data->data = reinterpret_cast<unsigned char*>((start + 31) & ~static_cast<std::uintptr_t>(15));
    data->secondData = nullptr;
    if (secondArea) {
        const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(data->data) + size;
        data->secondData =
            reinterpret_cast<unsigned char*>((after + 15) & ~static_cast<std::uintptr_t>(15));
    }
    data->size = size;
    data->referenceCount = 1;
    return data;
}

// Buffers that share a block hold a reference each. Null passes through, which is how
// SetUpSoundBuffer notices a source without wave data.
SoundBufferData* RetainSoundBufferData(SoundBufferData* block) {
    if (block) ++block->referenceCount;
    return block;
}

// The last holder frees the block, and before it repeatData, which is an allocation of its own.
// Null is accepted.
void ReleaseSoundBufferData(SoundBufferData* block) {
    if (block && --block->referenceCount <= 0) {
        if (block->repeatData) DX_FREE(block->repeatData);
        DX_FREE(block);
    }
}

// Prepares a buffer either from a format, with size bytes of new wave data, or from source. In the
// software path the latter shares the wave data of source but has a position and play state of its
// own. The buffer must not be set up already; after -1 setUp is still 0, so the other calls go on
// refusing the buffer.
int SetUpSoundBuffer(SoundBuffer* buffer, int size, const SoundFormat* format,
                     const SoundBuffer* source, int is3D) {
    if (buffer->setUp) return -1;
    if (!source && !format) return -1;
    if (source && !source->setUp) return -1;
    buffer->waveData = nullptr;
    buffer->is3D = is3D;
    buffer->effectTailState = 0;
    buffer->effectTailTime = 0;
    // The path is chosen here for the life of the buffer, so the output has to be up, with
    // softwareMixing decided, before buffers are made.
    if (!g_SoundSystem.softwareMixing) {
        if (CreatePlatformBuffer(buffer, size, format, source, is3D) != 0) {
            // The platform step may have stored wave data before it failed. waveData was cleared
            // above, so no stale pointer is released here.
            ReleaseSoundBufferData(buffer->waveData);
            buffer->waveData = nullptr;
            return -1;
        }
    } else if (source) {
        buffer->waveData = RetainSoundBufferData(source->waveData);
        if (!buffer->waveData) return -1;
    } else {
        buffer->waveData = AllocateSoundBufferData(size, 0);
        if (!buffer->waveData) return -1;
    }
    buffer->playing = 0;
    buffer->position = buffer->mixPosition = 0;
    buffer->fractionalPosition = 0.0;
    buffer->resampling = 0;
    buffer->loop = 0;
    buffer->panFactor = 0;
    buffer->gainFactor = 1.0f;
    buffer->startStampValid = 0;
    buffer->startStamp = 0;
    buffer->frequencySet = 0;
    buffer->inMixerList = 0;
    buffer->startDelay = 0;
    if (source) {
        buffer->pan = source->pan;
        std::memcpy(buffer->volume, source->volume, sizeof buffer->volume);
        buffer->frequency = source->frequency;
        buffer->length = source->length;
        buffer->format = source->format;
    } else {
        buffer->pan = 0;
        std::memset(buffer->volume, 0, sizeof buffer->volume);
        // -1 stands for no frequency set: the buffer plays at the rate of its format.
        buffer->frequency = -1;
        buffer->format = *format;
        // Length counts whole frames: 176,400 bytes at 4 bytes a frame are 44,100.
        buffer->length = size / (format->blockAlign ? format->blockAlign : 1);
    }
    if (is3D) {
        // Marks the 3D settings as not yet applied, so that the next ApplySoundBuffer3DParams
        // passes them on.
        buffer->changed3D = 1;
        if (!g_SoundSystem.softwareMixing && SetUpPlatformBuffer3D(buffer) != 0) {
            ReleasePlatformBuffer(buffer);
            ReleaseSoundBufferData(buffer->waveData);
            buffer->waveData = nullptr;
            return -1;
        }
        if (source) {
            std::memcpy(buffer->position3D, source->position3D, sizeof buffer->position3D);
            std::memcpy(buffer->frontDirection, source->frontDirection,
                        sizeof buffer->frontDirection);
            std::memcpy(buffer->topDirection, source->topDirection, sizeof buffer->topDirection);
            std::memcpy(buffer->velocity3D, source->velocity3D, sizeof buffer->velocity3D);
            buffer->radius3D = source->radius3D;
        } else {
            // Without a source the buffer stands still at the origin, facing along +z with +y up.
            const float front[3] = {0, 0, 1};
            const float top[3] = {0, 1, 0};
            std::memset(buffer->position3D, 0, sizeof buffer->position3D);
            std::memcpy(buffer->frontDirection, front, sizeof front);
            std::memcpy(buffer->topDirection, top, sizeof top);
            std::memset(buffer->velocity3D, 0, sizeof buffer->velocity3D);
        }
    }
    // Set last, as the other calls take it as the sign that the whole buffer is ready.
    buffer->setUp = 1;
    return 0;
}

int SetUpSharedSoundBuffer(SoundBuffer* buffer, const SoundBuffer* source, int is3D) {
    return SetUpSoundBuffer(buffer, 0, nullptr, source, is3D);
}

// Stops the buffer and takes it off the mixer list before its wave data is released, since the
// mixer would otherwise read freed memory. Buffers that share the wave data keep it alive through
// their own references. Afterwards the buffer can be set up again.
int ReleaseSoundBuffer(SoundBuffer* buffer) {
    if (!buffer->setUp) return -1;
    if (buffer->playing) StopSoundBuffer(buffer, 0);
    ReleasePlatformBuffer(buffer);
    LockMixer();
    if (IsMixerListed(buffer)) UnlinkFromMixerList(buffer);
    UnlockMixer();
    ReleaseSoundBufferData(buffer->waveData);
    buffer->waveData = nullptr;
    buffer->setUp = 0;
    return 0;
}

// Answers -1 for a buffer that is not set up, so a caller has to compare with 1 rather than test
// for nonzero.
int IsSoundBufferPlaying(SoundBuffer* buffer) {
    if (!buffer->setUp) return -1;
    if (!g_SoundSystem.softwareMixing) return IsPlatformBufferPlaying(buffer);
    LockMixer();
    const int playing = buffer->playing ? 1 : 0;
    UnlockMixer();
    return playing;
}

// Starts from the current position; in the software path, being on the list is what makes the
// mixer take the buffer up. For a buffer already listed only the loop setting and the flags are
// renewed, and the sound goes on without a restart.
int PlaySoundBuffer(SoundBuffer* buffer, int loop) {
    if (!buffer->setUp) return -1;
    buffer->loop = loop;
    SoundSystemState& s = g_SoundSystem;
    if (!s.softwareMixing) return PlayPlatformBuffer(buffer, loop) == 0 ? 0 : -1;
    LockMixer();
    if (!IsMixerListed(buffer)) {
        LinkIntoMixerList(buffer);
        const double rate = buffer->format.samplesPerSec;
        const double mixRate = s.mixFormat.samplesPerSec ? s.mixFormat.samplesPerSec : 1;
        // The output's time, in source frames, at which frame 0 would have sounded. With a 44,100
        // Hz source, 96,000 frames mixed at 48,000 Hz and mixPosition 1,000 it is 88,200 - 1,000 =
        // 87,200.
        buffer->startStamp =
            static_cast<std::int64_t>(rate * static_cast<double>(s.totalMixedFrames) / mixRate) -
            buffer->mixPosition;
        buffer->startStampValid = 1;
    }
    buffer->startDelay = 0;
    buffer->playing = 1;
    UnlockMixer();
    return 0;
}

// The software path keeps the position, so PlaySoundBuffer goes on where this left off; flag
// matters to the platform path alone.
int StopSoundBuffer(SoundBuffer* buffer, int flag) {
    if (!buffer->setUp) return -1;
    if (!g_SoundSystem.softwareMixing) return StopPlatformBuffer(buffer, flag) == 0 ? 0 : -1;
    LockMixer();
    if (IsMixerListed(buffer)) UnlinkFromMixerList(buffer);
    buffer->playing = 0;
    UnlockMixer();
    return 0;
}

// Gives positions in bytes. In the software path write is how far the mixer has read and play what
// should be heard now: mixing runs ahead of the device, so play is worked out from the output
// clock where possible and equals write otherwise. Either pointer may be null.
int GetSoundBufferPosition(SoundBuffer* buffer, std::int32_t* play, std::int32_t* write) {
    if (!buffer->setUp) return -1;
    const std::int32_t align = BlockAlign(buffer);
    if (!g_SoundSystem.softwareMixing) {
        std::uint32_t p = 0;
        std::uint32_t w = 0;
        const int result = GetPlatformBufferPosition(buffer, &p, &w);
        if (result < 0) return -1;
        // A result of 2 asks for the position kept in the buffer instead.
        if (result == 2) p = w = static_cast<std::uint32_t>(buffer->position * align);
        if (play) *play = static_cast<std::int32_t>(p);
        if (write) *write = static_cast<std::int32_t>(w);
        return 0;
    }
    // The fields are copied as one consistent set, and the clock is read after the lock is
    // released, so the mixer does not wait for that query.
    LockMixer();
    const std::int32_t position = buffer->position;
    // The clock can only be turned into a position at the source's own rate and from a known
    // start, so a set frequency or a stamp made invalid by SetSoundBufferPosition rules it out.
    const bool estimate =
        buffer->playing && buffer->startStampValid && !buffer->frequencySet &&
        (buffer->frequency <= 0 ||
         static_cast<std::uint32_t>(buffer->frequency) == buffer->format.samplesPerSec);
    const std::int64_t stamp = buffer->startStamp;
    const int loop = buffer->loop;
    UnlockMixer();
    std::int32_t playBytes = position * align;
    std::uint64_t clockPosition = 0;
    std::uint64_t clockFrequency = 0;
    if (play && estimate && ReadOutputClock(&clockPosition, &clockFrequency) == 0 &&
        clockFrequency != 0) {
        // The device's clock says how much it has played; the stamp says where position 0 was.
        const std::int64_t t = static_cast<std::int64_t>(
            static_cast<double>(buffer->format.samplesPerSec) * static_cast<double>(clockPosition) /
            static_cast<double>(clockFrequency));
        // With the stamp of 87,200 from the example in PlaySoundBuffer, 2.5 s on the clock makes t
        // 110,250 and d 23,050: the 1,000 frames it started at plus half a second. Before the
        // stamp is reached the answer is 0.
        if (t < stamp) {
            playBytes = 0;
        } else {
            const std::int64_t d = t - stamp;
            if (d < buffer->length) {
                // d counts through all rounds of a loop, hence the modulo in the next case;
                // without a loop the answer stops at the end of the data.
                playBytes = static_cast<std::int32_t>(d * align);
            } else if (loop && buffer->length > 0) {
                playBytes = static_cast<std::int32_t>((d % buffer->length) * align);
            } else {
                playBytes = buffer->length * align;
            }
        }
    }
    if (play) *play = playBytes;
    if (write) *write = position * align;
    return 0;
}

// Takes a byte offset, which the software path rounds down to a whole frame. The end itself is
// refused, so a buffer of length 0 accepts no position.
int SetSoundBufferPosition(SoundBuffer* buffer, std::int32_t bytes) {
    if (!buffer->setUp) return -1;
    const std::int32_t frames = bytes / BlockAlign(buffer);
    if (frames < 0 || frames >= buffer->length) return -1;
    if (!g_SoundSystem.softwareMixing) {
        return SetPlatformBufferPosition(buffer, static_cast<std::uint32_t>(bytes)) == 0 ? 0 : -1;
    }
    LockMixer();
    buffer->position = buffer->mixPosition = frames;
    buffer->fractionalPosition = frames;
    // At its own rate the buffer can leave the interpolation, as the new position has no fraction.
    // MixOneBuffer turns it on again when the output's rate differs.
    if (buffer->frequency < 0 ||
        static_cast<std::uint32_t>(buffer->frequency) == buffer->format.samplesPerSec) {
        buffer->resampling = 0;
    }
    // The stamp belonged to the old position. PlaySoundBuffer makes a new one when it next links
    // the buffer; until then the play position follows the mixer.
    buffer->startStampValid = 0;
    UnlockMixer();
    return 0;
}

int GetSoundBufferFrequency(SoundBuffer* buffer, std::int32_t* hz) {
    if (!buffer->setUp) return -1;
    if (!g_SoundSystem.softwareMixing) {
        const int result = GetPlatformBufferFrequency(buffer, hz);
        if (result < 0) return -1;
        // A result above 0 falls through to the value kept in the buffer.
        if (result == 0) return 0;
    }
    *hz = buffer->frequency > 0 ? buffer->frequency
                                : static_cast<std::int32_t>(buffer->format.samplesPerSec);
    return 0;
}

int SetSoundBufferFrequency(SoundBuffer* buffer, std::int32_t hz) {
    if (!buffer->setUp) return -1;
    LockMixer();
    // 0 puts the buffer back to the rate of its format.
    buffer->frequency = hz == 0 ? -1 : hz;
    if (buffer->frequency > 0 &&
        static_cast<std::uint32_t>(buffer->frequency) != buffer->format.samplesPerSec) {
        buffer->resampling = 1;
        // Interpolation starts from the place the direct path has reached, since that path does
        // not advance fractionalPosition.
        buffer->fractionalPosition = buffer->mixPosition;
    } else if (std::fabs(buffer->fractionalPosition - buffer->mixPosition) < 0.0001) {
        // Interpolation ends only on a whole frame. Between two frames it goes on, as the direct
        // path would drop the fraction and jump.
        buffer->resampling = 0;
    }
    // Stays set after a return to the normal rate: the clock estimate in GetSoundBufferPosition
    // assumes a single rate since the start.
    buffer->frequencySet = 1;
    UnlockMixer();
    if (!g_SoundSystem.softwareMixing) return SetPlatformBufferFrequency(buffer, hz) == 0 ? 0 : -1;
    return 0;
}

int GetSoundBufferPan(SoundBuffer* buffer, std::int32_t* pan) {
    if (!buffer->setUp) return -1;
    *pan = buffer->pan;
    return 0;
}

int SetSoundBufferPan(SoundBuffer* buffer, std::int32_t pan) {
    if (!buffer->setUp) return -1;
    // Held to the range whose ends SoundPanToFactor maps to -1 and 1.
    buffer->pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
    return ApplySoundBufferVolume(buffer);
}

int GetSoundBufferVolume(SoundBuffer* buffer, int channel, std::int32_t* volume) {
    if (!buffer->setUp || channel < 0 || channel > 7) return -1;
    *volume = buffer->volume[channel];
    return 0;
}

// Each of the 8 channels keeps its own volume, but the software mixer takes its gain from channel
// 0, so a change to channels 1 to 7 does not alter its mix.
int SetSoundBufferVolume(SoundBuffer* buffer, int channel, std::int32_t volume) {
    if (!buffer->setUp || channel < 0 || channel > 7) return -1;
    buffer->volume[channel] = volume;
    return ApplySoundBufferVolume(buffer);
}

int SetSoundBufferVolumeAll(SoundBuffer* buffer, std::int32_t volume) {
    if (!buffer->setUp) return -1;
    for (std::int32_t& v : buffer->volume) v = volume;
    return ApplySoundBufferVolume(buffer);
}

// Turns volume and pan into the mixer's factors once per change, so the mixing itself needs no
// pow. The factors are computed before the lock is taken, which keeps it short.
int ApplySoundBufferVolume(SoundBuffer* buffer) {
    if (!buffer->setUp) return -1;
    if (!g_SoundSystem.softwareMixing) return ApplyPlatformBufferVolume(buffer) == 0 ? 0 : -1;
    const float gain = SoundVolumeToGain(buffer->volume[0]);
    const float pan = SoundPanToFactor(buffer->pan);
    // The mixer reads the factors as a pair.
    LockMixer();
    buffer->gainFactor = gain;
    buffer->panFactor = pan;
    UnlockMixer();
    return 0;
}

namespace {

// Compares with the stored value, so small moves add up: a coordinate that grows by 0.0004 a call
// is taken over on the third, at 0.0012.
bool Differs(const float* stored, float x, float y, float z) {
    return std::fabs(stored[0] - x) >= 0.001f || std::fabs(stored[1] - y) >= 0.001f ||
           std::fabs(stored[2] - z) >= 0.001f;
}

// The platform's 3D step at once when the buffer plays; the flag clears when it succeeds.
void Apply3DWhilePlaying(SoundBuffer* buffer) {
    const int playing =
        g_SoundSystem.softwareMixing ? buffer->playing : IsPlatformBufferPlaying(buffer) == 1;
    if (playing && ApplyPlatformBuffer3D(buffer) == 0) buffer->changed3D = 0;
}

}  // namespace

// A move below 0.001 on each axis returns 0 without a platform call. A playing buffer takes the
// new place at once; for a silent one the change stays marked in changed3D until
// ApplySoundBuffer3DParams runs.
int SetSoundBuffer3DPosition(SoundBuffer* buffer, float x, float y, float z) {
    if (!buffer->setUp || !buffer->is3D) return -1;
    if (!Differs(buffer->position3D, x, y, z)) return 0;
    buffer->position3D[0] = x;
    buffer->position3D[1] = y;
    buffer->position3D[2] = z;
    if (SetPlatformBuffer3DPosition(buffer, buffer->position3D) != 0) return -1;
    buffer->changed3D = 1;
    Apply3DWhilePlaying(buffer);
    return 0;
}

// Works as SetSoundBuffer3DPosition does, with the same threshold and the same delay while the
// buffer is silent.
int SetSoundBuffer3DVelocity(SoundBuffer* buffer, float x, float y, float z) {
    if (!buffer->setUp || !buffer->is3D) return -1;
    if (!Differs(buffer->velocity3D, x, y, z)) return 0;
    buffer->velocity3D[0] = x;
    buffer->velocity3D[1] = y;
    buffer->velocity3D[2] = z;
    if (SetPlatformBuffer3DVelocity(buffer, buffer->velocity3D) != 0) return -1;
    buffer->changed3D = 1;
    Apply3DWhilePlaying(buffer);
    return 0;
}

int SetSoundBuffer3DRadius(SoundBuffer* buffer, float radius) {
    if (!buffer->setUp || !buffer->is3D) return -1;
    if (std::fabs(buffer->radius3D - radius) < 0.001f) return 0;
    buffer->radius3D = radius;
    if (SetPlatformBuffer3DRadius(buffer, radius) != 0) return -1;
    buffer->changed3D = 1;
    const int playing =
        g_SoundSystem.softwareMixing ? buffer->playing : IsPlatformBufferPlaying(buffer) == 1;
    // changed3D was just set, so this applies the radius without force; should it fail, the mark
    // stays for a later call.
    if (playing) ApplySoundBuffer3DParams(buffer, 0);
    return 0;
}

// Passes pending 3D settings to the platform, or passes them again with force when nothing has
// changed. The mark is cleared only on success, so a failed step is repeated by the next call.
int ApplySoundBuffer3DParams(SoundBuffer* buffer, int force) {
    if (!buffer->setUp || !buffer->is3D) return -1;
    if (force || buffer->changed3D) {
        if (ApplyPlatformBuffer3D(buffer) != 0) return -1;
        buffer->changed3D = 0;
    }
    return 0;
}

// Gives direct pointers to size bytes of wave data from offset on, in two parts where the range
// runs past the end. In the software path nothing stays locked until UnlockSoundBuffer: the
// pointers lead into the very data the mixer reads.
int LockSoundBuffer(SoundBuffer* buffer, std::int32_t offset, std::int32_t size, void** first,
                    std::int32_t* firstLength, void** second, std::int32_t* secondLength) {
    if (!buffer->setUp) return -1;
    if (!g_SoundSystem.softwareMixing) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        const int result =
            LockPlatformBuffer(buffer, static_cast<std::uint32_t>(offset),
                               static_cast<std::uint32_t>(size), first, &a, second, &b);
        if (result < 0) return -1;
        // A result above 0 goes on to the buffer's own wave data below.
        if (result == 0) {
            *firstLength = static_cast<std::int32_t>(a);
            *secondLength = static_cast<std::int32_t>(b);
            return 0;
        }
    }
    const std::int32_t align = BlockAlign(buffer);
    const std::int32_t s = offset / align;
    const std::int32_t n = size / align;
    if (offset < 0 || size < 0 || s > buffer->length) return -1;
    *first = buffer->waveData->data + offset;
    // With 1,000 frames of 4 bytes, offset 3,600 and size 800, s is 900 and n is 200: the first
    // part is the 400 bytes up to the end, the second 400 bytes from the start.
    if (s + n > buffer->length) {
        *firstLength = (buffer->length - s) * align;
        *second = buffer->waveData->data;
        std::int32_t rest = n - (buffer->length - s);
        if (rest > buffer->length) rest = buffer->length;  // never beyond the data area
        *secondLength = rest * align;
    } else {
        *firstLength = size;
        *second = nullptr;
        *secondLength = 0;
    }
    return 0;
}

int UnlockSoundBuffer(SoundBuffer* buffer, void* first, std::int32_t firstLength, void* second,
                      std::int32_t secondLength) {
    if (!buffer->setUp) return -1;
    // The pointers led straight into the wave data, so there is nothing to hand back.
    if (g_SoundSystem.softwareMixing) return 0;
    return UnlockPlatformBuffer(buffer, first, static_cast<std::uint32_t>(firstLength), second,
                                static_cast<std::uint32_t>(secondLength)) == 0
               ? 0
               : -1;
}

// Fills the first region, then the second, and returns the bytes written, which are fewer than
// count when both are full or the converter runs dry. The region keeps its written and free
// counts, so a later call goes on where this one stopped.
std::int32_t CopyConverterOutputToLockedRegion(SoundBufferLockRegion* region,
                                               SoundConvertState* converter, std::int32_t count) {
    std::int32_t total = 0;
    while (count > 0) {
        const bool useFirst = region->firstFree > 0;
        if (!useFirst && region->secondFree <= 0) break;  // both regions full
        // References, so that the updates below reach the counters of the chosen region. After a
        // short read the next round goes on in the same region.
        std::int32_t& written = useFirst ? region->firstWritten : region->secondWritten;
        std::int32_t& free = useFirst ? region->firstFree : region->secondFree;
        unsigned char* base =
            static_cast<unsigned char*>(useFirst ? region->first : region->second);
        const std::int32_t ask = count < free ? count : free;
        const std::size_t got = ReadConvertedSound(converter, base + written, ask);
        // A converter that gives nothing has no more to give, whether or not it says so.
        if (got == 0) break;
        written += static_cast<std::int32_t>(got);
        free -= static_cast<std::int32_t>(got);
        count -= static_cast<std::int32_t>(got);
        total += static_cast<std::int32_t>(got);
    }
    return total;
}

// Produces count output frames from the listed buffers. The mixer lock is held from the first look
// at the mix buffer to the new frame count, so positions, list and count change together for other
// threads. On -1 nothing has been written to the output.
int MixSoundBuffers(void* d1, void* d2, std::int32_t stride, std::uint32_t count) {
    SoundSystemState& s = g_SoundSystem;
    if (!s.softwareMixing) return -1;
    LockMixer();
    if (count > static_cast<std::uint32_t>(s.mixBufferCapacity) || !s.mixBuffer) {
        // The mix buffer grows when more frames are asked for than before. When that fails, the
        // old one and its capacity stay as they were.
        void* grown = DX_REALLOC(s.mixBuffer, static_cast<std::size_t>(count ? count : 1) * 8);
        if (!grown) {
            UnlockMixer();
            return -1;
        }
        s.mixBuffer = grown;
        s.mixBufferCapacity = static_cast<std::int32_t>(count);
    }
    std::memset(s.mixBuffer, 0, static_cast<std::size_t>(s.mixBufferCapacity) * 8);
    PointerListNode* node = s.mixerListHead.next;
    while (node && node != &s.mixerListTail) {
        // Taken before the mix, as EndMixedBuffer may unlink the current node.
        PointerListNode* following = node->next;
        MixOneBuffer(static_cast<SoundBuffer*>(node->data), count);
        node = following;
    }
    // Applied to the finished sum, since buffers that are each within range can exceed it
    // together. Full scale is 1 in a float mix and the 16-bit range in an integer one.
    if (s.mixFloatSamples) {
        ApplyOverloadGain<float>(static_cast<float*>(s.mixBuffer), count, 1.0f, -1.0f);
    } else {
        ApplyOverloadGain<std::int32_t>(static_cast<std::int32_t*>(s.mixBuffer), count, 32767,
                                        -32768);
    }
    WriteOutput(d1, d2, stride, count);
    // Counted inside the lock, since PlaySoundBuffer derives its stamp from this.
    s.totalMixedFrames += count;
    UnlockMixer();
    return 0;
}

// ---- The module's start and end, and the sound handles -------------------------------------

namespace {

// Negative values, which stand for a failed call, are turned away before the type bits are read.
bool IsHandleOfType(HandleValue handle, int type) {
    return handle >= 0 && ((handle & kHandleTypeMask) >> kHandleTypeShift) == type;
}

// The record of a valid handle of the type, a pending asynchronous load finished first: on the
// main thread its job runs at once (on the extra load thread when it has not started), rather
// than behind every job queued before it.
HandleHeader* ValidRecord(HandleValue handle, int type) {
    if (!IsHandleOfType(handle, type)) return nullptr;
    // Read under the type's lock, which a load thread holds when it ends the load.
    int job = -1;
    const int state = GetHandleLoadState(handle, &job);
    if (state < 0) return nullptr;
    if (state == 1) {
        if (job >= 0 && IsMainThread()) FinishASyncLoadJobNow(job);
        // Also waits for a job that another thread is working on; when the wait fails there is no
        // record to give.
        if (WaitHandleASyncLoad(handle) != 0) return nullptr;
    }
    return LookupHandleRecord(handle);
}

// The flags keep a lock from being made twice. The mixer lock has its own, as
// SetUpSoftwareMixOutput can make it too and ShutdownSoundSystem, which deletes the list locks,
// leaves it in place.
void InitListLocks() {
    SoundSystemState& s = g_SoundSystem;
    if (!s.listLocksReady) {
        InitTracedLock(&s.sound3DListLock);
        InitTracedLock(&s.cycleListLock);
        InitTracedLock(&s.playingListLock);
        InitTracedLock(&s.streamListLock);
        s.listLocksReady = 1;
    }
    if (!s.mixerLockReady) {
        InitTracedLock(&s.mixerLock);
        s.mixerLockReady = 1;
    }
}

// The listener looks along +z with +x to the right. The cone angles are in radians, about 150 and
// 330 degrees.
void SetListenerDefaults() {
    SoundListener& l = g_SoundSystem.listener;
    l = SoundListener{};
    l.front[2] = 1.0f;
    l.coneInnerAngle = 2.617994f;
    l.coneOuterAngle = 5.759587f;
    l.coneInnerVolume = 1.0f;
    l.coneOuterVolume = 0.75f;
    l.right[0] = 1.0f;
}

// Ends a stream entry's conversion and lets go of what it reads.
void ReleaseStreamEntry(SoundHandleData* d, int index) {
    StreamSoundEntry& e = d->entries[index];
    // Copied before EndSoundConversion, so that the stream can be closed whatever that call leaves
    // in the binding. The close comes after it, as the converter reads from that stream.
    const StreamReaderBinding converterSource = e.conversion.binding;
    EndSoundConversion(&e.conversion);
    if (e.image != nullptr) {
        DX_FREE(e.image);
        e.image = nullptr;
    }
    DX_FREE(e.repeat);
    e.repeat = nullptr;
    if (d->ownsSource[index] && e.sourceKind == 3 && converterSource.stream != nullptr &&
        converterSource.ops.Close != nullptr) {
        converterSource.ops.Close(converterSource.stream);
    }
    if (e.source.stream != nullptr && e.source.ops.Close != nullptr) {
        e.source.ops.Close(e.source.stream);
        // Cleared so that a second release does not close the stream again.
        e.source.stream = nullptr;
    }
}

}  // namespace

// Brings the module up in a fixed order: handle types, locks and lists, tables and defaults, then
// the output, the tone buffers and at last CompleteSoundOutputStart. A failure of the output or
// the tone buffers is undone through ShutdownSoundSystem. -1 also when the module is already up.
int StartSoundSystem() {
    SoundSystemState& s = g_SoundSystem;
    if (s.initialised) return -1;
    if (s.outputFrequency == 0) s.outputFrequency = 44100;
    if (s.distanceUnitSet == 0) s.distanceUnit = 1.0f;
    RegisterHandleType(DX_HANDLETYPE_SOUND, static_cast<int>(sizeof(SoundHandleData)),
                       kMaxSoundHandles, &InitSoundHandle, &TerminateSoundHandle, &DumpSoundHandle,
                       u"Sound");
    RegisterHandleType(DX_HANDLETYPE_SOFTSOUND, static_cast<int>(sizeof(SoftSoundHandleData)),
                       kMaxSoftSoundHandles, nullptr, &TerminateSoftSoundHandle, nullptr,
                       u"SoftSound");
    RegisterHandleType(DX_HANDLETYPE_MUSIC, static_cast<int>(sizeof(MusicHandleData)),
                       kMaxMusicHandles, &InitMusicHandle, &TerminateMusicHandle, nullptr,
                       u"Music");
    InitListLocks();
    InitHandleList(&s.sound3DListHead, &s.sound3DListTail);
    InitHandleList(&s.streamListHead, &s.streamListTail);
    InitHandleList(&s.softSoundPlayerListHead, &s.softSoundPlayerListTail);
    InitHandleList(&s.deleteAfterPlayListHead, &s.deleteAfterPlayListTail);
    InitHandleList(&s.playingListHead, &s.playingListTail);
    InitHandleList(&s.cycleListHead, &s.cycleListTail);
    // InitListLocks has made the mixer lock, so SetUpSoftwareMixOutput will skip its own set-up of
    // this list.
    InitPointerList(&s.mixerListHead, &s.mixerListTail);
    FillSoundTables();
    s.totalMixedFrames = 0;
    // The output starts its mixing thread and the service thread runs every step over the
    // buffers: everything they read is written before each starts. The output sets the mixer's
    // overload state itself before its thread; the tone buffers are made before the service.
    SetListenerDefaults();
    s.loadMode = 0;
    s.pitchFlag = 0;
    s.pitchRate = 1.0f;
    s.timeStretchFlag = 0;
    s.timeStretchRate = 1.0f;
    s.vorbisSampleWidth = 2;
    if (StartSoundOutput() != 0) {
        ShutdownSoundSystem();
        return -1;
    }
    s.initialised = 1;
    // Comes after the output, which decides the path SetUpSoundBuffer takes for these buffers.
    if (CreateToneBuffers() != 0) {
        ShutdownSoundSystem();
        return -1;
    }
    CompleteSoundOutputStart();
    return 0;
}

// The service thread stops first, as it works on the buffers released next. Handles go before the
// list locks, which TerminateSoundHandle takes, and before EndSoftwareMixOutput, which clears the
// flag that tells StopSoundBuffer its path.
int ShutdownSoundSystem() {
    SoundSystemState& s = g_SoundSystem;
    WriteLogTextUtf16(u"サウンド関連の終了処理... ");
    StopSoundServiceThread();
    ReleaseToneBuffers();
    if (s.initialised) {
        DeleteAllHandlesOfType(DX_HANDLETYPE_SOUND, &IsSoundKept);
        // The two predicates are opposites, so players and plain soft sounds are handled in
        // separate passes.
        DeleteAllHandlesOfType(DX_HANDLETYPE_SOFTSOUND, &IsSoftSoundPlayer);
        DeleteAllHandlesOfType(DX_HANDLETYPE_SOFTSOUND, &IsPlainSoftSound);
    }
    DeleteAllHandlesOfType(DX_HANDLETYPE_MUSIC, nullptr);
    UnregisterHandleType(DX_HANDLETYPE_SOUND);
    UnregisterHandleType(DX_HANDLETYPE_SOFTSOUND);
    UnregisterHandleType(DX_HANDLETYPE_MUSIC);
    // Also after a start that failed, so that the next start makes them afresh.
    if (s.listLocksReady) {
        DeleteTracedLock(&s.sound3DListLock);
        DeleteTracedLock(&s.cycleListLock);
        DeleteTracedLock(&s.playingListLock);
        DeleteTracedLock(&s.streamListLock);
        s.listLocksReady = 0;
    }
    EndSoundOutput();
    EndSoftwareMixOutput();
    s.initialised = 0;
    WriteLogTextUtf16(u"完了\n");
    return 0;
}

int StopCurrentMusicPlayback() {
    // The module plays no music of its own: the player's music goes to an outside MIDI player.
    return 0;
}

// Makes an empty sound handle, or gives -1. A 3D one joins the 3D list here, and
// TerminateSoundHandle takes it off again by is3D, so that field must not change while the handle
// lives.
HandleValue AddSoundHandle(int is3D, int keep, int asyncFlag) {
    const HandleValue handle = AllocateHandle(DX_HANDLETYPE_SOUND, asyncFlag, -1);
    if (handle < 0) return -1;
    auto* d = reinterpret_cast<SoundHandleData*>(LookupHandleRecord(handle));
    if (d == nullptr) return -1;
    d->is3D = is3D;
    d->keep = keep;
    if (is3D) {
        SoundSystemState& s = g_SoundSystem;
        DX_LOCK(&s.sound3DListLock);
        InsertHandleListNodeAfter(&s.sound3DListHead, &d->node3D, handle, d);
        DX_UNLOCK(&s.sound3DListLock);
    }
    return handle;
}

// May block until the handle's load has finished. Null for an invalid handle, one of another type
// or one whose wait failed.
SoundHandleData* GetSoundHandleData(HandleValue handle) {
    return reinterpret_cast<SoundHandleData*>(ValidRecord(handle, DX_HANDLETYPE_SOUND));
}

int DeleteAllSounds() {
    if (!g_SoundSystem.initialised) return -1;
    DeleteAllHandlesOfType(DX_HANDLETYPE_SOUND, &IsSoundKept);
    return 0;
}

int IsSoundKept(HandleHeader* record) {
    return reinterpret_cast<SoundHandleData*>(record)->keep;
}

int IsSoftSoundPlayer(HandleHeader* record) {
    return reinterpret_cast<SoftSoundHandleData*>(record)->isPlayer ? 1 : 0;
}

int IsPlainSoftSound(HandleHeader* record) {
    return reinterpret_cast<SoftSoundHandleData*>(record)->isPlayer ? 0 : 1;
}

// Refuses players, which share the handle type with plain soft sounds.
int DeleteSoftSound(HandleValue handle) {
    if (!g_SoundSystem.initialised || !IsSoundOutputUp()) return -1;
    HandleHeader* record = ValidRecord(handle, DX_HANDLETYPE_SOFTSOUND);
    if (record == nullptr || IsSoftSoundPlayer(record)) return -1;
    return DeleteHandle(handle);
}

void InitSoundHandle(HandleHeader* record) {
    auto* d = reinterpret_cast<SoundHandleData*>(record);
    d->reverbFlag = 0;
    // The reverb presets only matter to 3D sounds, which the player never makes.
    std::memset(d->reverbParameters, 0, sizeof d->reverbParameters);
    for (int i = 0; i < 8; ++i) {
        d->channelVolumes[i] = 0;
        d->channelLevels[i] = 255;
    }
    d->pan = 0;
    d->baseFrequency = 0;
    std::memset(d->position3D, 0, sizeof d->position3D);
    d->radius3D = 14.0f;
    std::memset(d->velocity3D, 0, sizeof d->velocity3D);
    d->pitchRateFlag = 0;
    d->pitchRate = 0;
    d->deleteAfterPlay = 0;
    d->fileStream = 0;
    d->entryCount = 0;
}

// Stops the sound, takes it out of the lists, then frees what it owns. The order matters: once a
// node is unlinked, its list no longer leads to a record whose buffers are being released.
int TerminateSoundHandle(HandleHeader* record) {
    auto* d = reinterpret_cast<SoundHandleData*>(record);
    SoundSystemState& s = g_SoundSystem;
    const HandleValue handle = record->handle;
    if (d->isStream) {
        StopStreamPlayback(handle, 0);
    } else if (d->buffers[0].setUp) {
        StopSoundPlayback(handle, 0);
    }
    if (d->is3D) {
        DX_LOCK(&s.sound3DListLock);
        UnlinkHandleListNode(&d->node3D);
        DX_UNLOCK(&s.sound3DListLock);
        DX_LOCK(&s.cycleListLock);
        // Tested under the lock, so that the node cannot leave the list between the test and the
        // unlinking.
        if (d->inCycleList) {
            UnlinkHandleListNode(&d->cycleNode);
            d->inCycleList = 0;
        }
        DX_UNLOCK(&s.cycleListLock);
    }
    DX_LOCK(&s.playingListLock);
    if (d->inPlayingList) {
        UnlinkHandleListNode(&d->playingNode);
        d->inPlayingList = 0;
    }
    DX_UNLOCK(&s.playingListLock);
    if (d->deleteAfterPlay) {
        UnlinkHandleListNode(&d->deleteAfterPlayNode);
        d->deleteAfterPlay = 0;
    }
    if (!d->isStream) {
        const int count = d->bufferCount < 10 ? d->bufferCount : 10;
        for (int i = 0; i < count; ++i) {
            if (d->buffers[i].setUp) ReleaseSoundBuffer(&d->buffers[i]);
        }
        // Handles can share PCM data through this counter: the last one frees the data and the
        // counter, the others just drop their pointers.
        if (d->pcmReferenceCount != nullptr && --*d->pcmReferenceCount <= 0) {
            DX_FREE(d->pcmData);
            DX_FREE(d->pcmReferenceCount);
        }
        d->pcmData = nullptr;
        d->pcmReferenceCount = nullptr;
        return 0;
    }
    DX_LOCK(&s.streamListLock);
    // Unlinked under the list's lock before the entries go, so that a walk holding that lock does
    // not meet a handle whose entries are being released.
    UnlinkHandleListNode(&d->streamNode);
    DX_UNLOCK(&s.streamListLock);
    const int entries = d->entryCount < 3 ? d->entryCount : 3;
    for (int i = 0; i < entries; ++i) ReleaseStreamEntry(d, i);
    if (d->buffers[0].setUp) ReleaseSoundBuffer(&d->buffers[0]);
    return 0;
}

void DumpSoundHandle(HandleHeader* record) {
    auto* d = reinterpret_cast<SoundHandleData*>(record);
    const unsigned handle = static_cast<unsigned>(record->handle);
    if (d->isStream) {
        WriteLogFormatUtf16(
            u"Handle:0x%08x Type:Stream SamplePerSec:%d BitsPerSample:%d Channels:%d", handle,
            static_cast<int>(d->format.samplesPerSec), d->format.bitsPerSample, d->format.channels);
    } else {
        // The fallback avoids a division by zero for a handle whose format was never filled in.
        const int align = d->format.blockAlign ? d->format.blockAlign : 1;
        WriteLogFormatUtf16(
            u"Handle:0x%08x Type:Normal SamplePerSec:%d BitsPerSample:%d Channels:%d Samples:%d",
            handle, static_cast<int>(d->format.samplesPerSec), d->format.bitsPerSample,
            d->format.channels, d->pcmSize / align);
    }
}

// A player owns a queue and a sound buffer, a plain soft sound its block of samples; isPlayer
// tells which of the two has to be released.
int TerminateSoftSoundHandle(HandleHeader* record) {
    auto* d = reinterpret_cast<SoftSoundHandleData*>(record);
    if (d->isPlayer) {
        FreeRingBuffer(&d->queue);
        ReleaseSoundBuffer(&d->playerBuffer);
        // The caller holds the SoftSound type's lock, which guards the player list.
        UnlinkHandleListNode(&d->playerListNode);
    } else {
        DX_FREE(d->wave.samples);
        d->wave.samples = nullptr;
    }
    return 0;
}

void InitMusicHandle(HandleHeader* record) {
    reinterpret_cast<MusicHandleData*>(record)->volume = 255;
}

int TerminateMusicHandle(HandleHeader* record) {
    auto* m = reinterpret_cast<MusicHandleData*>(record);
    // Only 1 means playing; the -1 of an output that is down must not lead to a stop.
    if (IsMusicPlaying(record->handle) == 1) StopMusic(record->handle);
    ReleasePlatformMusic(m);
    if (m->data != nullptr) {
        std::memset(m->data, 0, static_cast<std::size_t>(m->dataSize > 0 ? m->dataSize : 0));
        DX_FREE(m->data);
        m->data = nullptr;
    }
    return 0;
}

int IsMusicPlaying(HandleValue handle) {
    if (!IsSoundOutputUp()) return -1;
    auto* m = reinterpret_cast<MusicHandleData*>(ValidRecord(handle, DX_HANDLETYPE_MUSIC));
    if (m == nullptr) return -1;
    return IsPlatformMusicPlaying(m);
}

int StopMusic(HandleValue handle) {
    if (!IsSoundOutputUp()) return -1;
    auto* m = reinterpret_cast<MusicHandleData*>(ValidRecord(handle, DX_HANDLETYPE_MUSIC));
    if (m == nullptr) return -1;
    StopPlatformMusic(m);
    m->playing = 0;
    m->playStarted = 0;
    return 0;
}

// ---- Tone buffers ---------------------------------------------------------------------------

int CreateToneBuffers() {
    // Mono 16-bit sound takes 2 bytes a frame, hence 88,200 bytes a second at 44,100 Hz.
    SoundFormat format{};
    format.formatTag = kSoundFormatPcm;
    format.channels = 1;
    format.samplesPerSec = 44100;
    format.avgBytesPerSec = 88200;
    format.blockAlign = 2;
    format.bitsPerSample = 16;
    for (ToneBuffer& tone : g_SoundSystem.tones) {
        // A tone that is still set up counts as a failure, so ReleaseToneBuffers has to come
        // between two calls. Tones made before a failure stay set up, for the caller to release.
        if (tone.buffer.setUp ||
            SetUpSoundBuffer(&tone.buffer, kToneBufferFrames * 2, &format, nullptr, 0) != 0) {
            WriteLogTextUtf16(u"BEEP音用のサウンドバッファの作成に失敗しました\n");
            return -1;
        }
    }
    return 0;
}

// Takes tones in whatever state they are: a buffer that was not set up and a missing table are
// passed over, so this also serves a start that failed halfway.
int ReleaseToneBuffers() {
    SoundSystemState& s = g_SoundSystem;
    for (ToneBuffer& tone : s.tones) {
        if (tone.buffer.setUp) ReleaseSoundBuffer(&tone.buffer);
        if (tone.waveTable != nullptr) {
            DX_FREE(tone.waveTable);
            tone.waveTable = nullptr;
        }
        tone.restoreVolume = tone.restoreVolumeTime = 0;
        tone.stopFlag = tone.stopTime = 0;
    }
    s.tonePlaying = 0;
    s.currentTone = 0;
    return 0;
}

}  // namespace ZiDaz
