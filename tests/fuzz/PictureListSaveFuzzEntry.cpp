/*
 * Reads a picture list from fuzz bytes through the shared TheSaveStream, probes it with lookups,
 * then writes it and reads it back. The two written forms are compared, not the input itself,
 * since the input may be in an older format. TheSaveStream holds one read or write at a time, so
 * each step takes its bytes out before the next one begins. The seed maker uses the same writer
 * and puts the two selector bytes in front.
 */
#include "fuzz/PictureListSaveFuzzEntry.h"

#include <cstdlib>
#include <memory>

#include "runtime/data/SaveStream.h"
#include "runtime/presentation/Game_PictureList.h"

namespace {

// The seeds select the last entry for bytes that Save wrote, so the format that Save writes has to
// stay last.
const std::int16_t kFormats[] = {99,  104, 105, 107, 114, 115, 116, 117,
                                 118, 124, 125, 129, 135, 137, 140};
constexpr std::size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Copies only the bytes up to position, since the buffer may be longer than what was written. The
// stream is left open; the callers begin a new read or release it.
std::vector<std::uint8_t> WriteList(const Game_PictureList& list) {
    TheSaveStream.BeginWrite(false);
    list.Save();
    return {TheSaveStream.buffer.begin(), TheSaveStream.buffer.begin() + TheSaveStream.position};
}

}  // namespace

int RunPictureListSaveFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::int16_t format = kFormats[data[0] % kFormatCount];
    TheSaveStream.BeginRead(std::vector<std::uint8_t>(data + 2, data + size), (data[1] & 1) != 0,
                            format);
    auto list = std::make_unique<Game_PictureList>();
    const bool ok = list->Load(false);
    if (ok && (TheSaveStream.overrun || TheSaveStream.position > TheSaveStream.size)) std::abort();
    // Whatever was read must answer lookups inside the list.
    for (const std::int32_t id : {INT32_MIN, -1, 0, 1, 100, INT32_MAX}) {
        // Runs after a failed load too, so a half-read list must also answer. An index equal to
        // Count() is accepted, which allows a position just past the last picture; the property's
        // value is not judged, only that asking for it is survived.
        const std::int32_t index = list->FindPictureIndex(id);
        if (index < 0 || index > list->Count()) std::abort();
        list->GetPictureProperty(id, 9);
    }
    if (ok) {
        // What was read writes and reads back to the same pictures.
        const auto bytes = WriteList(*list);
        TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
        auto again = std::make_unique<Game_PictureList>();
        if (!again->Load(false) || TheSaveStream.Remaining() != 0) std::abort();
        if (again->Count() > list->Count()) std::abort();
        // The second list may hold fewer pictures than the first but not more. Bytes are compared
        // only when the counts agree, because a shorter list cannot write the same bytes.
        if (again->Count() == list->Count() && WriteList(*again) != bytes) std::abort();
    }
    TheSaveStream.Release();
    return 0;
}

std::vector<std::vector<std::uint8_t>> MakePictureListSaveFuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    auto add = [&](const Game_PictureList& list) {
        // The first selector is 14, and 14 % 15 picks the last format, 140; the second sets bit 0
        // for UTF-8 text.
        std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(kFormatCount - 1), 1};
        const auto bytes = WriteList(list);
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        seeds.push_back(std::move(seed));
        TheSaveStream.Release();
    };
    add(Game_PictureList());

    Game_PictureList list;
    // The list holds its pictures by unique_ptr, so the references returned here stay valid while
    // the vector grows.
    auto picture = [&](std::int32_t id) -> Game_Picture& {
        list.pictures.push_back(std::make_unique<Game_Picture>());
        list.pictures.back()->id = id;
        return *list.pictures.back();
    };
    Game_Picture& image = picture(-100000);
    image.fileName = "pic/a.png";
    image.x = 10.9;
    image.y = -10.9;
    image.divisionsX = 4;
    image.divisionsY = 2;
    image.pattern = 3;
    image.opacity = 128;
    image.mapLinked = 1;
    image.filters = {{2, 1, 2, 3, 4}, {0, 5, 6, 7, 8}};
    image.cutOut = 1;
    image.cutX = 10;
    image.cutWidth = 40;
    image.cutHeight = 20;
    Game_Picture& figure = picture(3);
    figure.fileName = "<TRI-UP>FRAME";
    figure.isFigure = 1;
    figure.figureKind = 3;
    figure.figureParam = 4;
    figure.figureFill = 0;
    figure.freeTransform = 1;
    figure.cornerX = {1, 2, 3, 4};
    figure.cornerY = {5, 6, 7, 8};
    figure.tintColour = 0x102030;
    figure.revolveX = 9;
    figure.moviePosition = 1200;
    Game_Picture& text = picture(100000);
    text.isString = 1;
    // The literal is split after \x06 because a hex escape takes every hex digit that follows:
    // "\x06def" would be read as one escape.
    text.text.sourceText =
        "abc\x01\x03\x06"
        "def";
    text.anchor = 1;
    text.shownAt = {1, 2, 3, 4};
    text.movedAt = {5, 6, 7, 8};
    add(list);
    return seeds;
}
