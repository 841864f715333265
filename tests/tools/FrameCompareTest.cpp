// The end-to-end tests' frame comparison on made-up frames written through the library's writer.
#include "FrameCompare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using frame_compare::Frame;

// A small frame with a gradient and a half-transparent corner, so that every channel matters.
Frame MadeUpFrame(int width, int height) {
    Frame f;
    f.width = width;
    f.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only the top left pixel is half transparent.
            const std::uint32_t alpha = x == 0 && y == 0 ? 0x80 : 0xFF;
            // Pixels are appended row by row, the order At() expects. A channel stays within its
            // byte up to x = 12 and y = 8 (both 240); beyond that it would spill into the next
            // one.
            f.pixels.push_back(alpha << 24 | static_cast<std::uint32_t>(x * 20) << 16 |
                               static_cast<std::uint32_t>(y * 30) << 8 | 0x40);
        }
    }
    return f;
}

// Gives each test an empty folder of its own process, made before the test and removed after it.
class FrameCompareTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("velk_framecompare_" + std::to_string(::getpid()));
        // Process ids are reused, so a run that ended without TearDown may have left files under
        // the same name.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Returns the path so that tests can pass it straight on. EXPECT_TRUE is used because gtest's
    // ASSERT macros need a function returning void.
    fs::path Write(const std::string& name, const Frame& frame) {
        const fs::path path = folder_ / name;
        EXPECT_TRUE(frame_compare::WriteFrame(path, frame)) << path;
        return path;
    }

    fs::path folder_;
};

TEST_F(FrameCompareTest, EqualFramesCompareEqualAndLeaveNothingBehind) {
    const Frame frame = MadeUpFrame(7, 5);
    const fs::path expected = Write("expected.png", frame);
    const fs::path actual = Write("actual.png", frame);
    // The writer and the reader keep every channel, alpha too.
    Frame read;
    std::string error;
    ASSERT_TRUE(frame_compare::ReadFrame(actual, read, error)) << error;
    // Checked apart from the file comparison, since two files that had lost the same channel would
    // still compare as equal.
    EXPECT_EQ(read.pixels, frame.pixels);
    const auto result = frame_compare::CompareFrameFiles(expected, actual, "same", folder_ / "out");
    EXPECT_TRUE(result.equal) << result.message;
    EXPECT_TRUE(result.message.empty());
    // Equal frames return before the review folder is created, so not even an empty one appears.
    EXPECT_FALSE(fs::exists(folder_ / "out"));
}

TEST_F(FrameCompareTest, DifferingPixelsAreNamedAndWrittenOut) {
    const Frame frame = MadeUpFrame(7, 5);
    Frame changed = frame;
    // Index 2 * 7 + 3 = 17 is row 2, column 3, which held (60, 60, 64) from the gradient.
    changed.pixels[2 * 7 + 3] = 0xFF010203;   // (3, 2): another colour
    // Index 34 is the last pixel of the frame; flipping the lowest alpha bit turns 255 into 254
    // and leaves the colour alone.
    changed.pixels[4 * 7 + 6] ^= 0x01000000;  // (6, 4): only the alpha differs
    const fs::path expected = Write("expected.png", frame);
    const fs::path actual = Write("actual.png", changed);
    const auto result =
        frame_compare::CompareFrameFiles(expected, actual, "frame-00001", folder_ / "out");
    EXPECT_FALSE(result.equal);
    EXPECT_EQ(result.differing, 2u);
    const std::string& m = result.message;
    // The two changed pixels are opposite corners of the reported box, and 35 is 7 x 5.
    EXPECT_NE(m.find("frame-00001: 2 of 35 pixels differ, within (3, 2)-(6, 4)"), std::string::npos)
        << m;
    EXPECT_NE(m.find("(3, 2): expected RGBA(60, 60, 64, 255), actual RGBA(1, 2, 3, 255)"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("(6, 4): expected RGBA(120, 120, 64, 255), actual RGBA(120, 120, 64, 254)"),
              std::string::npos)
        << m;

    // The actual frame as it was, and the difference image: red where they differ, the expected
    // frame dimmed elsewhere.
    Frame written, diff;
    std::string error;
    ASSERT_TRUE(frame_compare::ReadFrame(folder_ / "out/actual-frame-00001.png", written, error))
        << error;
    EXPECT_EQ(written.pixels, changed.pixels);
    ASSERT_TRUE(frame_compare::ReadFrame(folder_ / "out/diff-frame-00001.png", diff, error))
        << error;
    // Must hold before the At() calls below, which use the width to find a pixel.
    ASSERT_EQ(diff.width, 7);
    EXPECT_EQ(diff.At(3, 2), 0xFFFF0000u);
    EXPECT_EQ(diff.At(6, 4), 0xFFFF0000u);
    EXPECT_EQ(diff.At(1, 1), 0xFF000000u | (frame.At(1, 1) >> 2 & 0x3F3F3F));
    EXPECT_NE(m.find("diff-frame-00001.png"), std::string::npos) << m;

    // Many differing pixels: only the first few are listed.
    Frame dark = frame;
    // Every pixel of the gradient has blue 0x40, so black differs from all 35, the black-looking
    // corner included.
    for (auto& p : dark.pixels) p = 0xFF000000;
    const auto many = frame_compare::CompareFrames(frame, dark, "dark");
    EXPECT_EQ(many.differing, 35u);
    std::size_t listed = 0;
    // Each listed pixel starts on a new line with this prefix, while the heading's own brackets
    // follow no line break, so the matches count list entries only.
    for (std::size_t at = many.message.find("\n  ("); at != std::string::npos;
         at = many.message.find("\n  (", at + 1))
        ++listed;
    EXPECT_EQ(listed, frame_compare::kListedPixels) << many.message;
}

TEST_F(FrameCompareTest, SizesAndUnreadableFilesAreReported) {
    // Both frames hold 35 pixels, so comparing pixel counts alone would miss the difference in
    // shape.
    const fs::path expected = Write("expected.png", MadeUpFrame(7, 5));
    const fs::path actual = Write("actual.png", MadeUpFrame(5, 7));
    const auto result = frame_compare::CompareFrameFiles(expected, actual, "f", folder_ / "out");
    EXPECT_FALSE(result.equal);
    EXPECT_NE(result.message.find("the size differs: expected 7 x 5, actual 5 x 7"),
              std::string::npos)
        << result.message;
    // The actual frame is kept for review; there is no difference image of different sizes.
    EXPECT_TRUE(fs::exists(folder_ / "out/actual-f.png"));
    EXPECT_FALSE(fs::exists(folder_ / "out/diff-f.png"));

    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // it is read.
    std::ofstream(folder_ / "broken.png") << "not a picture";
    // One file opens but does not decode, the other does not exist, so both of ReadFrame's early
    // failures are covered; each must name its path.
    for (const fs::path& bad : {folder_ / "broken.png", folder_ / "missing.png"}) {
        // The bad file stands first as the expected frame and then as the actual one, since the
        // message takes its error from whichever side failed.
        const auto refused = frame_compare::CompareFrameFiles(bad, actual, "g", folder_ / "out");
        EXPECT_FALSE(refused.equal);
        EXPECT_NE(refused.message.find(bad.string()), std::string::npos) << refused.message;
        const auto other = frame_compare::CompareFrameFiles(expected, bad, "h", folder_ / "out");
        EXPECT_FALSE(other.equal);
        EXPECT_NE(other.message.find(bad.string()), std::string::npos) << other.message;
    }
    // In the "h" runs the actual frame was the unreadable one, so there was nothing to copy for
    // review.
    EXPECT_FALSE(fs::exists(folder_ / "out/actual-h.png"));
}

}  // namespace
