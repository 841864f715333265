// The picture list save part's fuzz entry over its seeds and past failures, and a check that the
// seeds are whole parts whose damage fails cleanly.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/FuzzReplay.h"
#include "fuzz/PictureListSaveFuzzEntry.h"
#include "runtime/data/SaveStream.h"
#include "runtime/presentation/Game_PictureList.h"

namespace {

const std::filesystem::path kFolder = VELK_PICTURELIST_FUZZ_DIR;

TEST(PictureListSaveFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    // VELK_WRITE_PICTURELIST_SEEDS=1 writes the corpus again from the seeds' maker.
    const auto seeds = MakePictureListSaveFuzzSeeds();
    ASSERT_EQ(seeds.size(), 2u);
    // Only the variable's presence is tested, so even an empty value or 0 rewrites the corpus.
    // Writing comes before the replay below.
    if (std::getenv("VELK_WRITE_PICTURELIST_SEEDS")) {
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream out(kFolder / "corpus" / ("list-" + std::to_string(i)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[i].data()),
                      static_cast<std::streamsize>(seeds[i].size()));
        }
    }
    ReplayFuzzCorpus(kFolder, &RunPictureListSaveFuzzInput, 2);
}

TEST(PictureListSaveFuzzCorpusTest, SeedsReadWholeAndTheirDamageFailsCleanly) {
    const auto seeds = MakePictureListSaveFuzzSeeds();
    const auto& seed = seeds.back();
    // A seed opens with two bytes for the fuzz entry, the first choosing the save format; the list
    // part itself starts after them.
    const std::vector<std::uint8_t> part(seed.begin() + 2, seed.end());
    auto read = [](const std::vector<std::uint8_t>& bytes, std::int16_t format) {
        TheSaveStream.BeginRead(bytes, true, format);
        Game_PictureList list;
        const bool ok = list.Load(false);
        // Failure gives -1, so it can't be mistaken for a list that loads with no pictures.
        return ok ? list.Count() : -1;
    };
    EXPECT_EQ(read(part, SaveStream::kCurrentFormat), 3);
    EXPECT_EQ(TheSaveStream.Remaining(), 0);
    // Each proper prefix must fail, from no bytes at all up to one byte short.
    for (std::size_t cut = 0; cut < part.size(); ++cut)
        EXPECT_EQ(read({part.begin(), part.begin() + cut}, SaveStream::kCurrentFormat), -1) << cut;
    for (std::size_t at = 0; at < part.size(); at += 3) {
        for (const std::uint8_t flip : {0x01, 0x80}) {
            std::vector<std::uint8_t> damaged{seed.begin(), seed.begin() + 2};
            damaged.insert(damaged.end(), part.begin(), part.end());
            // The 2 skips the entry's bytes. At 0 this hits the count's low byte: 3 becomes 2 with
            // 0x01 and 131 with 0x80.
            damaged[2 + at] ^= flip;
            // Nothing is asserted on the outcome, since a flipped bit may still leave a loadable
            // list.
            RunPictureListSaveFuzzInput(damaged.data(), damaged.size());
            for (std::uint8_t format = 0; format < 15; ++format) {
                damaged[0] = format;
                RunPictureListSaveFuzzInput(damaged.data(), damaged.size());
            }
        }
    }
    // The stream is global, so the last damaged input must not stay in it for later tests.
    TheSaveStream = SaveStream();
}

}  // namespace
