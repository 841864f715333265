/*
 * Checks a software sound mixer against samples worked out by hand, from its lookup tables and pan
 * and volume conversions up to whole blocks of mixed output. The table and factor tests need no
 * output; the others run on a fixture that opens a 44100 Hz stereo 16-bit output, hands out
 * buffers from a small array and pulls mixed frames on demand. A typical test fills a buffer,
 * starts it, mixes some frames and compares them, so the read position carries over from one pull
 * to the next. The output and the list of playing voices are shared through the global sound
 * state, so a test that wants another output format ends the current output first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Main/DxSound.h"
#include "SoundConvertSupport.h"

using namespace ZiDaz;

namespace {

// Derives the dependent fields so that they always agree: 2 channels at 16 bits give a block of 4
// bytes and, at 44100 Hz, 176400 bytes per second.
SoundFormat PcmFormat(int channels, int rate, int bits) {
    SoundFormat f{};
    f.formatTag = kSoundFormatPcm;
    f.channels = static_cast<std::uint16_t>(channels);
    f.samplesPerSec = static_cast<std::uint32_t>(rate);
    f.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
    f.bitsPerSample = static_cast<std::uint16_t>(bits);
    return f;
}

// A software-mixed output, drained frame block by frame block like a pull device.
class SoundMixer : public ::testing::Test {
  protected:
    void SetUp() override { StartOutput(2, 16, 0); }
    void TearDown() override {
        // Walks the whole array, including entries the test never set up, which are still all
        // zero. The buffers go before the output they were mixed into.
        for (SoundBuffer& b : buffers_) ReleaseSoundBuffer(&b);
        EndSoftwareMixOutput();
    }
    // A validBits of 0 means that the whole container is used; 24 with bits at 32 gives 24-bit
    // samples in 32-bit containers. A failed ASSERT leaves only this helper, so a test that calls
    // it directly carries on.
    void StartOutput(int channels, int bits, int floatSamples, int validBits = 0) {
        SoundFormat f = PcmFormat(channels, 44100, bits);
        if (floatSamples) f.formatTag = kSoundFormatFloat;
        ASSERT_EQ(SetUpSoftwareMixOutput(&f, validBits ? validBits : bits, floatSamples, 3), 0);
        ASSERT_EQ(AllocateMixBuffer(floatSamples, 1024), 0);
    }
    SoundBuffer* Make16(int channels, int rate, const std::vector<std::int16_t>& samples) {
        // Nothing gives an entry back within a test, so a test can take at most the four buffers
        // in the array, duplicates included.
        SoundBuffer* b = &buffers_[used_++];
        const SoundFormat f = PcmFormat(channels, rate, 16);
        const int bytes = static_cast<int>(samples.size() * 2);
        EXPECT_EQ(SetUpSoundBuffer(b, bytes, &f, nullptr, 0), 0);
        std::memcpy(b->waveData->data, samples.data(), bytes);
        return b;
    }
    // Takes the sample bytes as they lie in memory, lowest byte first, for depths that a 16-bit
    // vector can't express.
    SoundBuffer* MakeRaw(int channels, int bits, const std::vector<std::uint8_t>& bytes) {
        SoundBuffer* b = &buffers_[used_++];
        const SoundFormat f = PcmFormat(channels, 44100, bits);
        EXPECT_EQ(SetUpSoundBuffer(b, static_cast<int>(bytes.size()), &f, nullptr, 0), 0);
        std::memcpy(b->waveData->data, bytes.data(), bytes.size());
        return b;
    }
    // Stereo 16-bit output frames.
    std::vector<std::int16_t> Mix(std::uint32_t frames) {
        std::vector<std::int16_t> out(frames * 2);
        // The left and right pointers start one sample apart and both advance by 4 bytes per
        // frame, so frame k lands in out[2k] and out[2k + 1]. This only fits a stereo 16-bit
        // output.
        EXPECT_EQ(MixSoundBuffers(out.data(), out.data() + 1, 4, frames), 0);
        return out;
    }
    SoundBuffer buffers_[4] = {};
    int used_ = 0;
};

TEST(SoundTables, SineAndEightBitEntries) {
    FillSoundTables();
    EXPECT_EQ(g_SoundSystem.sineTable[0], 0);
    // The table covers a full turn in 65536 steps with an amplitude of 16384. Entry 8192 is 45
    // degrees: 16384 * 0.70711 = 11585.2, cut to 11585.
    EXPECT_EQ(g_SoundSystem.sineTable[8192], 11585);
    EXPECT_EQ(g_SoundSystem.sineTable[16384], 16384);
    // One step before the full turn the sine is about -1.57. Cutting toward zero gives -1, where
    // rounding would give -2.
    EXPECT_EQ(g_SoundSystem.sineTable[65535], -1);
    EXPECT_EQ(g_SoundSystem.eightBitTable[0], -32768);
    // The entries follow 257 * v - 32768, which reaches both ends of the 16-bit range exactly. The
    // price is that the midpoint 128 maps to 128 and not to 0.
    EXPECT_EQ(g_SoundSystem.eightBitTable[128], 128);
    EXPECT_EQ(g_SoundSystem.eightBitTable[255], 32767);
}

TEST(SoundFactors, PanAndVolume) {
    // Pan is in hundredths of a decibel taken off the opposite side: 2000 is 20 dB, a gain of 0.1,
    // so the factor is 1 - 0.1 = 0.9.
    const struct {
        std::int32_t pan;
        float factor;
    } pans[] = {{-10000, -1.0f}, {0, 0.0f}, {10000, 1.0f}, {-2000, -0.9f}, {2000, 0.9f}};
    for (const auto& c : pans) EXPECT_NEAR(SoundPanToFactor(c.pan), c.factor, 1e-6) << c.pan;
    // The ends must be exact, not just near, because a factor of 1 has to silence the other
    // channel completely.
    EXPECT_EQ(SoundPanToFactor(-10000), -1.0f);
    EXPECT_EQ(SoundPanToFactor(10000), 1.0f);
    // The decibel formula alone would give 0.00001 here; the bottom of the range is cut to true
    // silence, and so is anything below it.
    EXPECT_EQ(SoundVolumeToGain(-10000), 0.0f);
    EXPECT_EQ(SoundVolumeToGain(-20000), 0.0f);
    EXPECT_NEAR(SoundVolumeToGain(-2000), 0.1f, 1e-7);
    EXPECT_EQ(SoundVolumeToGain(0), 1.0f);
    EXPECT_EQ(ConvertSamplesToMs(44100, 44100), 1000u);
    // The product with 1000 still fits in 64 bits, but the result needs more than 32, so a
    // narrower intermediate or return type would fail here.
    EXPECT_EQ(ConvertSamplesToMs(48000, 0xFFFFFFFFFFFFull), 0xFFFFFFFFFFFFull * 1000 / 48000);
}

TEST_F(SoundMixer, BufferLayerLocksPositionsAndFrequency) {
    SoundBuffer* b = Make16(2, 44100, std::vector<std::int16_t>(200));  // 100 frames
    void *first, *second;
    std::int32_t firstLength, secondLength;
    // The ring is 400 bytes long, so 80 bytes from offset 360 split into 40 up to the end and 40
    // from the start.
    ASSERT_EQ(LockSoundBuffer(b, 360, 80, &first, &firstLength, &second, &secondLength), 0);
    EXPECT_EQ(first, b->waveData->data + 360);
    EXPECT_EQ(firstLength, 40);
    EXPECT_EQ(second, b->waveData->data);
    EXPECT_EQ(secondLength, 40);
    ASSERT_EQ(LockSoundBuffer(b, 0, 40, &first, &firstLength, &second, &secondLength), 0);
    EXPECT_EQ(firstLength, 40);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(secondLength, 0);

    // Positions are byte offsets. 400 is one past the end and is refused; 396 is the start of the
    // last 4-byte frame.
    EXPECT_EQ(SetSoundBufferPosition(b, 400), -1);
    EXPECT_EQ(SetSoundBufferPosition(b, 404), -1);
    EXPECT_EQ(SetSoundBufferPosition(b, 396), 0);
    std::int32_t play = 0, write = 0;
    EXPECT_EQ(GetSoundBufferPosition(b, &play, &write), 0);
    EXPECT_EQ(play, 396);

    // Back to the own rate: resampling stops only when the fraction is within 0.0001.
    EXPECT_EQ(SetSoundBufferFrequency(b, 22050), 0);
    EXPECT_EQ(b->resampling, 1);
    b->fractionalPosition = b->mixPosition + 0.00005;
    // A frequency of 0 stands for the buffer's own rate.
    EXPECT_EQ(SetSoundBufferFrequency(b, 0), 0);
    EXPECT_EQ(b->resampling, 0);
    EXPECT_EQ(SetSoundBufferFrequency(b, 22050), 0);
    // Half a frame is far outside the tolerance, so resampling stays on even at the own rate;
    // dropping the fraction would make the sound jump.
    b->fractionalPosition = b->mixPosition + 0.5;
    EXPECT_EQ(SetSoundBufferFrequency(b, 44100), 0);
    EXPECT_EQ(b->resampling, 1);

    // Volume and pan treat bad values differently: a volume above 0 is refused, while a pan out of
    // range is clamped and accepted.
    EXPECT_EQ(SetSoundBufferVolume(b, 8, 0), -1);
    EXPECT_EQ(SetSoundBufferPan(b, -30000), 0);
    std::int32_t pan;
    GetSoundBufferPan(b, &pan);
    EXPECT_EQ(pan, -10000);
    EXPECT_EQ(b->panFactor, -1.0f);

    // A duplicate shares the data, which lives while any holder does.
    SoundBuffer* dup = &buffers_[used_++];
    ASSERT_EQ(SetUpSharedSoundBuffer(dup, b, 0), 0);
    EXPECT_EQ(dup->waveData, b->waveData);
    EXPECT_EQ(b->waveData->referenceCount, 2);
    EXPECT_EQ(dup->length, 100);
    // A buffer that already holds data can't be set up again, whether the data is its own or
    // shared.
    EXPECT_EQ(SetUpSoundBuffer(dup, 4, &b->format, nullptr, 0), -1);
}

TEST_F(SoundMixer, ConverterOutputFillsBothLockedRegions) {
    velk::sound::WaveSpec spec;
    spec.channels = 2;
    spec.bitsPerSample = 16;
    spec.sampleRate = 44100;
    velk::sound::Bytes data(4 * 150);
    // The factor 13 is odd, so the byte pattern repeats only after 256 bytes and a copy from the
    // wrong offset shows up.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    MemoryConversion conv(velk::sound::WriteWave(spec, data));
    ASSERT_EQ(conv.Begin(), 0);
    SoundBuffer* b = Make16(2, 44100, std::vector<std::int16_t>(200));  // 100-frame ring
    SoundBufferLockRegion region{};
    region.startOffset = 320;
    ASSERT_EQ(LockSoundBuffer(b, 320, 240, &region.first, &region.firstLength, &region.second,
                              &region.secondLength),
              0);
    // The lock call fills in only pointers and lengths; the free counts that limit the copy are
    // set by the caller.
    region.firstFree = region.firstLength;
    region.secondFree = region.secondLength;
    EXPECT_EQ(CopyConverterOutputToLockedRegion(&region, conv.state(), 240), 240);
    // From offset 320 the 400-byte ring has 80 bytes left, and the other 160 wrap to its start.
    EXPECT_EQ(region.firstWritten, 80);
    EXPECT_EQ(region.secondWritten, 160);
    EXPECT_EQ(std::memcmp(b->waveData->data + 320, data.data(), 80), 0);
    EXPECT_EQ(std::memcmp(b->waveData->data, data.data() + 80, 160), 0);
    // The rest of the sound is shorter than the room: the copy stops at its end.
    region = SoundBufferLockRegion{};
    LockSoundBuffer(b, 0, 400, &region.first, &region.firstLength, &region.second,
                    &region.secondLength);
    region.firstFree = region.firstLength;
    // The sound has 150 * 4 = 600 bytes and 240 are already taken, so 360 remain for a room of
    // 400.
    EXPECT_EQ(CopyConverterOutputToLockedRegion(&region, conv.state(), 400), 360);
}

TEST_F(SoundMixer, UnscaledAndHalfGain) {
    SoundBuffer* b = Make16(2, 44100, {1000, -3001, 7, -7});
    ASSERT_EQ(PlaySoundBuffer(b, 1), 0);
    // The loop is two frames long, so a pull of two frames ends where it began and the next one
    // sees the same source samples.
    std::vector<std::int16_t> out = Mix(2);
    EXPECT_EQ(out, (std::vector<std::int16_t>{1000, -3001, 7, -7}));
    b->gainFactor = 0.5f;
    out = Mix(2);
    // Scaled samples are cut toward zero: -1500.5 becomes -1500 and -3.5 becomes -3.
    EXPECT_EQ(out, (std::vector<std::int16_t>{500, -1500, 3, -3}));
    b->gainFactor = 1.0f;
    b->panFactor = 1.0f;
    out = Mix(1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], -3001);
}

TEST_F(SoundMixer, OverloadGainRecoversOverHalfASecond) {
    std::vector<std::int16_t> full(44100 * 2, 32767);
    SoundBuffer* a = Make16(2, 44100, full);
    SoundBuffer* b = Make16(2, 44100, full);
    a->gainFactor = b->gainFactor = 0.5f;  // exactly full scale together: no overload
    PlaySoundBuffer(a, 1);
    PlaySoundBuffer(b, 1);
    std::vector<std::int16_t> out = Mix(4);
    // Each voice gives 32767 * 0.5 = 16383.5, cut to 16383 before the two are added, hence 32766
    // and not 32767.
    EXPECT_EQ(out[0], 32766);
    a->gainFactor = b->gainFactor = 1.0f;
    // The sum is now 65534, twice full scale, and the overload gain of 0.5 brings it back to
    // 32767.
    out = Mix(1);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 32767);
    // Every frame overloads again, so the gain keeps restarting at 0.5.
    out = Mix(100);
    for (std::int16_t v : out) EXPECT_EQ(v, 32767);
    // Silence: the gain is tracked while it recovers linearly, and the frame after half a
    // second is unscaled again.
    StopSoundBuffer(b, 0);
    std::vector<std::int16_t> small(44100 * 2, 1000);
    // Overwrites the data under the playing voice. The samples are all equal, so the read position
    // left by the earlier pulls doesn't matter.
    std::memcpy(a->waveData->data, small.data(), small.size() * 2);
    out = Mix(22050);
    EXPECT_EQ(out[0], 500);           // just after the overload: gain 0.5
    EXPECT_EQ(out[2 * 11025], 750);   // half way
    // The gain is just under 1 here, and cutting toward zero turns 999.9 into 999.
    EXPECT_EQ(out[2 * 22048], 999);   // nearly recovered
    EXPECT_EQ(out[2 * 22049], 1000);  // half a second after the overload: unscaled
    out = Mix(1);
    EXPECT_EQ(out[0], 1000);
}

TEST_F(SoundMixer, ResamplesHalfRateToMidpoints) {
    SoundBuffer* b = Make16(1, 22050, {0, 1000, 3000, 2000});
    PlaySoundBuffer(b, 0);
    std::vector<std::int16_t> out = Mix(8);
    // The step is half a frame, so odd outputs are midpoints. The last one lies between 2000 and
    // the silence after the end, which gives 1000.
    const std::int16_t left[] = {0, 500, 1000, 2000, 3000, 2500, 2000, 1000};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[2 * k], left[k]) << k;
    // The step past the last frame ends the voice within the same block.
    EXPECT_EQ(IsSoundBufferPlaying(b), 0);
    EXPECT_EQ(b->position, 4);
}

TEST_F(SoundMixer, SourceDepths) {
    // 24-bit: the top two bytes; 32-bit integer: the top two bytes; 8-bit through the table.
    SoundBuffer* b24 = MakeRaw(1, 24, {0xFF, 0x34, 0x12});
    PlaySoundBuffer(b24, 1);
    EXPECT_EQ(Mix(1)[0], 0x1234);
    StopSoundBuffer(b24, 0);
    SoundBuffer* b32 = MakeRaw(1, 32, {0xFF, 0xFF, 0x00, 0x80});
    PlaySoundBuffer(b32, 1);
    EXPECT_EQ(Mix(1)[0], -32768);
    StopSoundBuffer(b32, 0);
    SoundBuffer* b8 = MakeRaw(1, 8, {128, 0, 255});
    PlaySoundBuffer(b8, 0);
    std::vector<std::int16_t> out = Mix(3);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[2], -32768);
    EXPECT_EQ(out[4], 32767);
}

TEST_F(SoundMixer, LoopWrapsAndEndingBufferLeavesList) {
    std::vector<std::int16_t> ramp(100);
    for (int i = 0; i < 100; ++i) ramp[i] = static_cast<std::int16_t>(i);
    SoundBuffer* loop = Make16(1, 44100, ramp);
    PlaySoundBuffer(loop, 1);
    std::vector<std::int16_t> out = Mix(441);
    for (int k = 0; k < 441; ++k) ASSERT_EQ(out[2 * k], k % 100) << k;
    // 441 frames are four full passes of 100 and 41 more.
    EXPECT_EQ(loop->position, 41);
    StopSoundBuffer(loop, 0);

    SoundBuffer* once = Make16(1, 44100, std::vector<std::int16_t>(30, 5));
    PlaySoundBuffer(once, 0);
    out = Mix(64);
    EXPECT_EQ(out[2 * 29], 5);
    // The voice runs out inside the block, and the rest of the block must be silence, not stale or
    // repeated data.
    EXPECT_EQ(out[2 * 30], 0);
    EXPECT_EQ(IsSoundBufferPlaying(once), 0);
    EXPECT_EQ(once->inMixerList, 0);
    EXPECT_EQ(once->position, 30);
    // With no voice left, the list's head links straight to its tail.
    EXPECT_EQ(g_SoundSystem.mixerListHead.next, &g_SoundSystem.mixerListTail);
}

TEST_F(SoundMixer, MonoAndFloatOutputs) {
    // The fixture already has an output open, so it is ended before one with another format is
    // started. Buffers survive the change and can be played again.
    EndSoftwareMixOutput();
    StartOutput(1, 16, 0);
    SoundBuffer* b = Make16(2, 44100, {1001, 2000});
    PlaySoundBuffer(b, 1);
    std::int16_t mono[2] = {};
    // A mono output passes the same pointer for both sides. The channels are averaged: 3001 / 2 =
    // 1500.5, cut to 1500.
    ASSERT_EQ(MixSoundBuffers(mono, mono, 2, 2), 0);
    EXPECT_EQ(mono[0], 1500);
    StopSoundBuffer(b, 0);

    EndSoftwareMixOutput();
    StartOutput(1, 32, 1);
    PlaySoundBuffer(b, 1);
    float f[1] = {};
    ASSERT_EQ(MixSoundBuffers(f, f, 4, 1), 0);
    EXPECT_FLOAT_EQ(f[0], (1001.0f + 2000.0f) / 32768 * 0.5f);
    StopSoundBuffer(b, 0);

    // 24 valid bits in 32-bit containers keep sign and level.
    EndSoftwareMixOutput();
    StartOutput(2, 32, 0, 24);
    SoundBuffer* n = Make16(2, 44100, {-2, 3});
    PlaySoundBuffer(n, 1);
    std::int32_t out[2] = {};
    // The 16-bit sample goes to the top of the 32-bit container, a factor of 65536, and a stereo
    // frame takes 8 bytes.
    ASSERT_EQ(MixSoundBuffers(out, out + 1, 8, 1), 0);
    EXPECT_EQ(out[0], -2 * 65536);
    EXPECT_EQ(out[1], 3 * 65536);

    EndSoftwareMixOutput();
    // Mixing with no output open fails. The default output is then started again, so TearDown has
    // one to end.
    EXPECT_EQ(MixSoundBuffers(out, out + 1, 8, 1), -1);
    StartOutput(2, 16, 0);
}

TEST_F(SoundMixer, FrequencyStepsThroughTheSourceAtAnyRate) {
    // A rate set on the buffer, not its file's, decides the step: half steps interpolate, a step
    // of three and a half passes over frames, wrapping across the loop's end.
    SoundBuffer* half = Make16(1, 44100, {0, 1000, 3000, 2000});
    ASSERT_EQ(SetSoundBufferFrequency(half, 22050), 0);
    PlaySoundBuffer(half, 0);
    std::vector<std::int16_t> out = Mix(8);
    const std::int16_t halves[] = {0, 500, 1000, 2000, 3000, 2500, 2000, 1000};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[2 * k], halves[k]) << k;
    EXPECT_EQ(IsSoundBufferPlaying(half), 0);

    std::vector<std::int16_t> ramp(10);
    for (int i = 0; i < 10; ++i) ramp[i] = static_cast<std::int16_t>(100 * i);
    SoundBuffer* fast = Make16(1, 44100, ramp);
    // 154350 Hz over a 44100 Hz output is a step of 3.5 source frames.
    ASSERT_EQ(SetSoundBufferFrequency(fast, 44100 * 7 / 2), 0);
    PlaySoundBuffer(fast, 1);
    out = Mix(20);
    for (int k = 0; k < 20; ++k) {
        // Source position 3.5 k, around the ten frames of the loop.
        const double at = std::fmod(3.5 * k, 10.0);
        const int whole = static_cast<int>(at);
        // The neighbour of the last frame is the first one. At k = 17 the position is 59.5, or 9.5
        // in the loop, halfway from 900 to 0, so 450 is expected.
        const double next = whole == 9 ? 0 : 100.0 * (whole + 1);
        const double expected = (next - 100.0 * whole) * (at - whole) + 100.0 * whole;
        EXPECT_EQ(out[2 * k], static_cast<std::int16_t>(expected)) << k;
    }
    StopSoundBuffer(fast, 0);

    // The highest rate a script can ask passes thousands of frames between two output frames;
    // it is heard as the source, and a buffer that it runs past ends at once.
    SoundBuffer* level = Make16(1, 44100, std::vector<std::int16_t>(44100, 321));
    // The step is about 48695 frames, longer than the 44100-frame loop, so taking the loop length
    // off once isn't always enough to wrap.
    ASSERT_EQ(SetSoundBufferFrequency(level, 2147483647), 0);
    PlaySoundBuffer(level, 1);
    out = Mix(1024);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(out[2 * k], 321) << k;
    // Restarts the playing voice without looping. One frame is heard, then a single step passes
    // the end, and the position stops at the length instead of the overshoot.
    PlaySoundBuffer(level, 0);
    out = Mix(3);
    EXPECT_EQ(out[0], 321);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(IsSoundBufferPlaying(level), 0);
    EXPECT_EQ(level->position, 44100);
}

TEST_F(SoundMixer, ResampledLoopWrapsThroughItsFirstFrame) {
    SoundBuffer* b = Make16(1, 22050, {0, 1000, 2000});
    PlaySoundBuffer(b, 1);
    std::vector<std::int16_t> out = Mix(12);
    // Six outputs make one pass of three frames; the sixth is the midpoint between the last frame,
    // 2000, and the first, 0.
    const std::int16_t left[] = {0, 500, 1000, 1500, 2000, 1000, 0, 500, 1000, 1500, 2000, 1000};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(out[2 * k], left[k]) << k;
    StopSoundBuffer(b, 0);
    // A loop of one frame is its own neighbour. Interpolating toward silence instead would give
    // 388 on every other output.
    SoundBuffer* one = Make16(1, 22050, {777});
    PlaySoundBuffer(one, 1);
    out = Mix(5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(out[2 * k], 777) << k;
}

TEST_F(SoundMixer, FloatOverloadAndThreeByteContainers) {
    EndSoftwareMixOutput();
    StartOutput(2, 32, 1);
    const std::vector<std::int16_t> full(200, 32767);
    SoundBuffer* a = Make16(2, 44100, full);
    SoundBuffer* b = Make16(2, 44100, full);
    PlaySoundBuffer(a, 1);
    PlaySoundBuffer(b, 1);
    float f[8] = {};
    ASSERT_EQ(MixSoundBuffers(f, f + 1, 8, 4), 0);
    // The sum is 65534 / 32768, just under 2. It must come out at 1.0 itself: simply halving it
    // would give 0.99997, outside the comparison's tolerance.
    for (float v : f) EXPECT_FLOAT_EQ(v, 1.0f);
    StopSoundBuffer(a, 0);
    StopSoundBuffer(b, 0);

    EndSoftwareMixOutput();
    StartOutput(2, 24, 0);
    SoundBuffer* n = Make16(2, 44100, {-2, 0x1234});
    PlaySoundBuffer(n, 1);
    std::uint8_t out[6] = {};
    ASSERT_EQ(MixSoundBuffers(out, out + 3, 6, 1), 0);
    // Each sample fills the top two of three bytes, lowest first: -2 is 0xFFFE, stored as 0, 0xFE,
    // 0xFF. The right channel starts 3 bytes in and a frame takes 6.
    const std::uint8_t expected[] = {0, 0xFE, 0xFF, 0, 0x34, 0x12};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    StopSoundBuffer(n, 0);
    EndSoftwareMixOutput();
    StartOutput(2, 16, 0);
}

}  // namespace
