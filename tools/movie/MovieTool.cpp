// velk-movie: writes an Ogg Theora test movie (frames carrying their numbers) from options.
//
//   velk-movie OUTPUT.ogv [--size WxH] [--picture WxH[+X+Y]] [--frames N] [--fps NUM/DEN]
//              [--chroma 420|422|444] [--keyframe N] [--quality Q] [--textured] [--vorbis]
//              [--audio-share F] [--no-video] [--keep-pages N] [--keep-bytes N] [--zero-rate]
//              [--granule PAGE=VALUE]... [--claim WxH]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "tools/common/ToolFiles.h"
#include "tools/common/ToolUsage.h"
#include "tools/movie/MovieWriter.h"

namespace {

// Printed for a requested help and for a command line main cannot use; an option added to the loop
// in main needs its place here too.
constexpr const char* kUsage =
    "usage: velk-movie OUTPUT [--size WxH] [--picture WxH[+X+Y]] [--frames N] [--fps NUM/DEN]\n"
    "                  [--chroma 420|422|444] [--keyframe N] [--quality Q] [--textured] "
    "[--vorbis]\n"
    "                  [--audio-share F] [--no-video] [--keep-pages N] [--keep-bytes N]\n"
    "                  [--zero-rate] [--granule PAGE=VALUE]... [--claim WxH]\n"
    "       velk-movie --help\n";

// The false sets this answer to an unusable command line apart from the requested help in main,
// which passes true.
int Usage() {
    return velk::tools::PrintUsage(kUsage, false);
}

// Reads two decimal integers with exactly one separator between them and nothing after the second:
// with '/', "30/1" gives 30 and 1, while "30", "30/" and "30/1x" give false. The outputs may
// already be overwritten when it returns false, so callers use them only on true.
bool Pair(const char* text, char separator, long long* a, long long* b) {
    char* end = nullptr;
    *a = std::strtoll(text, &end, 10);
    // strtoll leaves end at the start when it finds no digits; without that test "x16" would pass
    // as 0 and 16.
    if (end == text || *end != separator) return false;
    const char* second = end + 1;
    *b = std::strtoll(second, &end, 10);
    return end != second && *end == 0;
}

// "WxH" or "WxH+X+Y": the picture's size and its offset from the frame's top left.
bool Picture(const char* text, velk::movie::MovieSpec* spec) {
    const std::string value = text;
    // For "320x240+8+16" the first plus splits the text into "320x240" and "8+16". Without a plus,
    // find gives npos, substr takes the whole text, and the offset stays 0.
    const std::size_t plus = value.find('+');
    long long w = 0, h = 0, x = 0, y = 0;
    if (!Pair(value.substr(0, plus).c_str(), 'x', &w, &h)) return false;
    if (plus != std::string::npos && !Pair(value.substr(plus + 1).c_str(), '+', &x, &y))
        return false;
    // The spec is touched only once both parts have parsed, so a refused text leaves it as it was.
    spec->pictureWidth = static_cast<int>(w);
    spec->pictureHeight = static_cast<int>(h);
    spec->pictureX = static_cast<int>(x);
    spec->pictureY = static_cast<int>(y);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for first, because the next test turns away a first argument that begins with
    // a dash.
    if (velk::tools::AsksForHelp(argc, argv)) return velk::tools::PrintUsage(kUsage, true);
    if (argc < 2 || argv[1][0] == '-') return Usage();
    velk::movie::MovieSpec spec;
    velk::movie::MovieDamage damage;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        // Only a peek at the next argument, null after the last one; needs() is what consumes it.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long long a = 0, b = 0;
        auto needs = [&]() {
            if (value == nullptr) return false;
            ++i;
            return true;
        };
        // The name is compared first, so needs() advances i only for the matching option. If the
        // value is missing or does not parse, no later branch has the same name and the chain ends
        // in Usage().
        if (option == "--size" && needs() && Pair(value, 'x', &a, &b)) {
            spec.width = static_cast<int>(a);
            spec.height = static_cast<int>(b);
        } else if (option == "--picture" && needs() && Picture(value, &spec)) {
        } else if (option == "--frames" && needs()) {
            spec.frames = std::atoi(value);
        } else if (option == "--fps" && needs() && Pair(value, '/', &a, &b)) {
            spec.fpsNumerator = static_cast<std::uint32_t>(a);
            spec.fpsDenominator = static_cast<std::uint32_t>(b);
        } else if (option == "--chroma" && needs()) {
            const std::string c = value;
            if (c == "420")
                spec.chroma = velk::movie::Chroma::k420;
            else if (c == "422")
                spec.chroma = velk::movie::Chroma::k422;
            else if (c == "444")
                spec.chroma = velk::movie::Chroma::k444;
            else
                return Usage();
        } else if (option == "--keyframe" && needs()) {
            spec.keyframeInterval = std::atoi(value);
        } else if (option == "--quality" && needs()) {
            spec.quality = std::atoi(value);
        } else if (option == "--textured") {
            spec.textured = true;
        } else if (option == "--vorbis") {
            spec.vorbis = true;
        } else if (option == "--audio-share" && needs()) {
            spec.vorbis = true;
            spec.audioShare = std::atof(value);
        } else if (option == "--no-video") {
            // WriteTheoraMovie refuses a spec without any stream, so dropping the video turns the
            // Vorbis track on.
            spec.video = false;
            spec.vorbis = true;
        } else if (option == "--keep-pages" && needs()) {
            damage.keepPages = std::atoi(value);
        } else if (option == "--keep-bytes" && needs()) {
            damage.keepBytes = std::atoll(value);
        } else if (option == "--zero-rate") {
            damage.zeroFrameRate = true;
        } else if (option == "--claim" && needs() && Pair(value, 'x', &a, &b)) {
            damage.claimedWidth = static_cast<int>(a);
            damage.claimedHeight = static_cast<int>(b);
        } else if (option == "--granule" && needs() && Pair(value, '=', &a, &b)) {
            // The option may be repeated; "2=500" asks for granule position 500 on the third page
            // of the Theora stream.
            damage.theoraGranules.emplace_back(static_cast<int>(a), b);
        } else {
            return Usage();
        }
    }
    try {
        // The movie is built whole in memory before any damage is done to it; with no damage
        // option given, DamageMovie returns the same bytes.
        const velk::movie::Bytes file =
            velk::movie::DamageMovie(velk::movie::WriteTheoraMovie(spec), damage);
        std::string why;
        if (!velk::tools::WriteOutputFile(argv[1], file, &why)) {
            std::fprintf(stderr, "velk-movie: cannot write %s: %s\n", argv[1], why.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velk-movie: %s\n", e.what());
        return 1;
    }
    return 0;
}
