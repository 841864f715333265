// The outside MIDI player over FluidSynth: files of our own, the player's clock driven by the
// frames the test renders.
#include "platform/GuruGuruSmf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "MidiFileBuilder.h"

using namespace platform::ggs;
using namespace velk_test;

namespace {

constexpr std::size_t kRate = 44100;

struct Status {
    std::int32_t state, tempo, ms, tick, loops;
};

Status ReadStatus() {
    Status s{-9, -9, -9, -9, -9};
    GGS4GetPlayerStatus(&s, sizeof(s));
    return s;
}

// The next frames the player adds to silence.
std::vector<float> Render(std::size_t frames) {
    std::vector<float> mix(frames * 2, 0.0f);
    MixMidi(mix.data(), frames);
    return mix;
}

double Peak(const std::vector<float>& mix) {
    double peak = 0;
    for (float v : mix) peak = std::max(peak, double(std::fabs(v)));
    return peak;
}

class GuruGuruSmfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetMidiPlayer();
        ASSERT_EQ(GGS4OpenDevice(-1, nullptr), 0) << "no General MIDI sound font";
        const MidiBytes song = TempoChangeSong();
        ASSERT_EQ(GGS4AddListFromMemory(song.data(), int(song.size()), 1, 5), 0);
    }
    void TearDown() override { ResetMidiPlayer(); }
};

TEST_F(GuruGuruSmfTest, LengthAndPositionFollowTheTempoMap) {
    std::int32_t info[9];
    std::memset(info, 0x55, sizeof(info));
    ASSERT_EQ(GGS4GetSmfInformation(info, sizeof(info), 5), 0);
    EXPECT_EQ(info[0], 96);    // ticks per quarter
    EXPECT_EQ(info[1], 1500);  // length in ms
    EXPECT_EQ(info[2], 384);   // length in ticks
    EXPECT_EQ(info[3], 0);     // first note tick
    EXPECT_EQ(info[7], 0);     // no loop point: the start

    ASSERT_EQ(GGS4Play(0, 5, 0, 0, 0), 0);
    EXPECT_EQ(ReadStatus().state, 1);
    EXPECT_GT(Peak(Render(kRate / 2)), 0.01);  // the piano sounds
    Status s = ReadStatus();
    EXPECT_EQ(s.ms, 500);
    EXPECT_EQ(s.tick, 96);
    EXPECT_EQ(s.tempo, 500000);
    Render(kRate * 3 / 4);  // 1.25 s: a quarter second into the faster tempo
    s = ReadStatus();
    EXPECT_EQ(s.ms, 1250);
    EXPECT_EQ(s.tick, 192 + 96);
    EXPECT_EQ(s.tempo, 250000);
    // The piece ends with its last tick, not seconds later.
    Render(kRate / 4 - 10);
    EXPECT_EQ(ReadStatus().state, 1);
    Render(20);
    EXPECT_EQ(ReadStatus().state, 0);
    // The released notes fade out, then nothing more is added.
    Render(kRate * 4);
    EXPECT_EQ(Peak(Render(kRate / 10)), 0.0);
}

TEST_F(GuruGuruSmfTest, LoopTempoFactorStartPositionAndPause) {
    ASSERT_EQ(GGS4Play(kGgsPlayLoop, 5, 0, 0, 0), 0);
    Render(kRate * 3 / 2 + kRate / 5);
    Status s = ReadStatus();
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.loops, 1);
    EXPECT_EQ(s.ms, 200);

    // Twice the tempo: a quarter second of sound covers half a second of the file.
    GGS4SetMasterTempo(2.0f);
    ASSERT_EQ(GGS4Play(0, 5, 0, 0, 0), 0);
    Render(kRate / 4);
    EXPECT_EQ(ReadStatus().ms, 500);
    GGS4SetMasterTempo(1.0f);

    ASSERT_EQ(GGS4Play(0, 5, 1250, 0, 0), 0);
    EXPECT_EQ(ReadStatus().ms, 1250);
    // The note that started before the start position is not heard; the position still moves.
    Render(kRate / 10);
    EXPECT_EQ(ReadStatus().ms, 1350);

    ASSERT_EQ(GGS4Play(0, 5, 0, 0, 0), 0);
    Render(kRate / 10);
    GGS4Pause();
    EXPECT_EQ(ReadStatus().state, 2);
    Render(kRate);
    EXPECT_EQ(ReadStatus().ms, 100);
    GGS4Restart();
    Render(kRate / 10);
    EXPECT_EQ(ReadStatus().ms, 200);
    EXPECT_EQ(ReadStatus().state, 1);
}

TEST_F(GuruGuruSmfTest, StopAndVolumeSilence) {
    ASSERT_EQ(GGS4Play(0, 5, 0, 0, 0), 0);
    GGS4SetMasterVolume(-127);
    EXPECT_EQ(Peak(Render(kRate / 4)), 0.0);
    EXPECT_EQ(ReadStatus().ms, 250);
    GGS4SetMasterVolume(0);
    const double full = Peak(Render(kRate / 10));
    EXPECT_GT(full, 0.01);
    GGS4SetMasterVolume(-64);
    const double half = Peak(Render(kRate / 10));
    EXPECT_GT(half, 0.0);
    EXPECT_LT(half, full * 0.5);
    GGS4Stop(0);
    Status s = ReadStatus();
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.ms, 0);
    EXPECT_EQ(Peak(Render(kRate / 10)), 0.0);
}

TEST_F(GuruGuruSmfTest, KeyShiftMovesNotesButLeavesDrumsAlone) {
    // List 5 is the song with piano and drum, list 6 the drum alone.
    auto play = [](int listId, int keyShift) {
        ResetMidiPlayer();
        EXPECT_EQ(GGS4OpenDevice(-1, nullptr), 0);
        const MidiBytes song = TempoChangeSong();
        MidiTrack d;
        d.At(0, {0x99, 38, 100}).At(96, {0x89, 38, 0}).End(0);
        const MidiBytes drumOnly = MakeMidiFile(0, 96, {d});
        const MidiBytes& file = listId == 5 ? song : drumOnly;
        EXPECT_EQ(GGS4AddListFromMemory(file.data(), int(file.size()), 1, listId), 0);
        EXPECT_EQ(GGS4Play(0, listId, 0, 0, keyShift), 0);
        return Render(kRate / 4);
    };
    EXPECT_EQ(play(6, 0), play(6, 12));
    EXPECT_NE(play(5, 0), play(5, 12));
    // Shifted out of the keyboard, a note is dropped; the drum still sounds.
    EXPECT_GT(Peak(play(5, 100)), 0.0);
}

TEST_F(GuruGuruSmfTest, BadFilesAndUnknownIdsAreRefused) {
    const MidiBytes good = TempoChangeSong();
    MidiBytes noTracks(good.begin(), good.begin() + 14);
    MidiBytes badMagic = good;
    badMagic[0] = 'X';
    MidiBytes noStatus = MakeMidiFile(0, 96, {MidiTrack{{0x00, 0x40, 0x40}}});
    MidiBytes zeroDivision = good;
    zeroDivision[12] = zeroDivision[13] = 0;
    for (const MidiBytes* bad : {&noTracks, &badMagic, &noStatus, &zeroDivision}) {
        EXPECT_EQ(GGS4AddListFromMemory(bad->data(), int(bad->size()), 1, 7), kGgsBadSmf);
    }
    EXPECT_EQ(GGS4AddListFromMemory(nullptr, 10, 1, 7), kGgsBadSmf);
    EXPECT_EQ(GGS4Play(0, 7, 0, 0, 0), kGgsFailed);
    std::int32_t info[9] = {};
    EXPECT_EQ(GGS4GetSmfInformation(info, sizeof(info), 7), kGgsFailed);
    EXPECT_EQ(GGS4GetSmfInformation(info, 8, 5), kGgsFailed);  // record too small
    // A track cut short keeps the events before the cut.
    MidiBytes cut = good;
    cut.resize(cut.size() - 3);
    EXPECT_EQ(GGS4AddListFromMemory(cut.data(), int(cut.size()), 1, 8), 0);
    // Deleted, the piece is gone; the playing one keeps playing.
    ASSERT_EQ(GGS4Play(0, 5, 0, 0, 0), 0);
    GGS4DeleteListItem(5);
    EXPECT_EQ(GGS4GetSmfInformation(info, sizeof(info), 5), kGgsFailed);
    Render(kRate / 10);
    EXPECT_EQ(ReadStatus().ms, 100);
    GGS4ClearList();
    EXPECT_EQ(GGS4GetSmfInformation(info, sizeof(info), 8), kGgsFailed);
}

TEST(GuruGuruSmfClosed, NothingPlaysBeforeTheDeviceOpens) {
    ResetMidiPlayer();
    const MidiBytes song = TempoChangeSong();
    ASSERT_EQ(GGS4AddListFromMemory(song.data(), int(song.size()), 1, 1), 0);
    EXPECT_EQ(GGS4Play(0, 1, 0, 0, 0), kGgsFailed);
    EXPECT_EQ(Peak(Render(100)), 0.0);
    ResetMidiPlayer();
}

}  // namespace
