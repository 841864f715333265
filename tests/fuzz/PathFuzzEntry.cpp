/*
 * Turns fuzz bytes into a path and a base and drives the path routines with them, each output
 * going into a guarded buffer. RunPathFuzzInput decodes the bytes as narrow or wide text and hands
 * them to RunFullPath; wide paths go on to RunSplits. Each routine is run twice, once with the
 * output size the input names and once with a larger fixed one. A broken rule ends in Check, which
 * aborts; nothing is reported through the return value.
 */
#include "fuzz/PathFuzzEntry.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "Main/DxChar.h"
#include "Main/DxFile.h"

namespace {

using namespace ZiDaz;

// Aborts by a plain test, not assert, so that the checks also hold in builds that define NDEBUG.
void Check(bool holds) {
    if (!holds) std::abort();
}

// An output of `units` code units between guards that no routine may touch.
template <typename Char>
class GuardedOutput {
  public:
    // The whole buffer starts as a non-zero mark, so an output that was left unwritten contains no
    // zero and fails CheckedLength instead of passing for an empty string.
    explicit GuardedOutput(std::size_t units) : units_(units), buffer_(units + 2 * kGuard, kMark) {}
    Char* Data() { return buffer_.data() + kGuard; }
    std::size_t Bytes() const { return units_ * sizeof(Char); }
    // The guards are whole and, when there is room, a zero ends the output inside it.
    std::size_t CheckedLength() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            Check(buffer_[i] == kMark && buffer_[kGuard + units_ + i] == kMark);
        }
        // With zero units there is no place for a terminator, so only the guards count. Data()
        // then points at the first unit of the rear guard, and a terminator written there breaks
        // it.
        if (units_ == 0) return 0;
        for (std::size_t i = 0; i < units_; ++i) {
            if (buffer_[kGuard + i] == 0) return i;
        }
        Check(false);
        return 0;
    }
    std::basic_string<Char> Text() const {
        return std::basic_string<Char>(buffer_.data() + kGuard, CheckedLength());
    }

  private:
    static constexpr std::size_t kGuard = 8;
    static constexpr Char kMark = static_cast<Char>(0x5A);
    std::size_t units_;
    std::vector<Char> buffer_;
};

template <typename Char>
void RunFullPath(const std::basic_string<Char>& path, const std::basic_string<Char>& base,
                 std::size_t units) {
    GuardedOutput<Char> out(units);
    if constexpr (sizeof(Char) == 2) {
        Check(MakeFullPath(path.c_str(), out.Data(), out.Bytes(), base.c_str()) == 0);
    } else {
        Check(MakeFullPathNarrow(path.c_str(), out.Data(), out.Bytes(), base.c_str()) == 0);
    }
    out.CheckedLength();
}

void RunSplits(const std::u16string& path, std::size_t units) {
    GuardedOutput<char16_t> name(units), folder(units);
    SplitPathAtLastSeparator(path.c_str(), name.Data(), name.Bytes(), folder.Data(),
                             folder.Bytes());
    const std::u16string n = name.Text(), f = folder.Text();
    // Both are pieces of the path (cut to their sizes): the folder its start, the name a part.
    Check(path.compare(0, f.size(), f) == 0);
    // The name may be empty: an empty string is found at position 0, so it passes.
    Check(path.find(n) != std::u16string::npos);
    GuardedOutput<char16_t> baseName(units), extension(units);
    SplitBaseNameAndExtension(path.c_str(), baseName.Data(), baseName.Bytes(), extension.Data(),
                              extension.Bytes());
    const std::u16string b = baseName.Text(), e = extension.Text();
    Check(b.find(u'\\') == std::u16string::npos && b.find(u'/') == std::u16string::npos);
    Check(e.find(u'.') == std::u16string::npos && e.find(u'\\') == std::u16string::npos);
}

}  // namespace

int RunPathFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0];
    const std::size_t units = data[1];
    const std::uint8_t* rest = data + 2;
    const std::size_t restSize = size - 2;
    if (mode & 1) {
        // The narrow code is the process's: it is put back as it was.
        const std::int32_t savedNarrow = NarrowEncoding, savedCharSet = CharSetId,
                           savedWide = WideEncoding;
        SetNarrowCharCode((mode & 2) ? CharEncoding::ShiftJis : CharEncoding::Utf8);
        std::string path, base;
        std::size_t i = 0;
        for (; i < restSize && rest[i] != 0; ++i) path.push_back(static_cast<char>(rest[i]));
        // Steps over the separating zero. Later zeros are dropped, so that the base's c_str()
        // shows all of it. Without a separator i is already past the end and the base stays empty.
        for (++i; i < restSize; ++i) {
            if (rest[i] != 0) base.push_back(static_cast<char>(rest[i]));
        }
        RunFullPath(path, base, units);
        RunFullPath(path, base, 4096);
        NarrowEncoding = savedNarrow;
        CharSetId = savedCharSet;
        WideEncoding = savedWide;
    } else {
        std::u16string path, base;
        bool inBase = false;
        // Two bytes make a unit, low byte first: 0x42 0x30 gives 0x3042. An odd last byte is
        // ignored.
        for (std::size_t i = 0; i + 1 < restSize; i += 2) {
            const char16_t unit = static_cast<char16_t>(rest[i] | (rest[i + 1] << 8));
            if (unit == 0) {
                inBase = true;
            } else {
                (inBase ? base : path).push_back(unit);
            }
        }
        RunFullPath(path, base, units);
        // The input's size is at most 255 units, so this larger run reaches results the first one
        // has to cut.
        RunFullPath(path, base, 4096);
        RunSplits(path, units);
        RunSplits(path, 512);
    }
    return 0;
}
