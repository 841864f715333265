#include "fuzz/ScriptFuzzEntry.h"

#include <climits>
#include <cstdint>
#include <string>

#include "fuzz/LiveFuzzGame.h"

namespace {

// The codes a script may hold: every command the game's modules handle, the branch and loop
// markers, a label and a code nothing handles.
constexpr std::int32_t kCodes[] = {101, 102, 104, 105, 106, 107, 111, 112, 121, 122, 123, 124, 125,
                                   126, 130, 140, 150, 151, 160, 161, 162, 170, 171, 172, 173, 174,
                                   175, 176, 177, 178, 179, 180, 201, 202, 210, 211, 212, 213, 220,
                                   221, 222, 230, 231, 240, 241, 242, 250, 251, 252, 270, 280, 281,
                                   290, 300, 401, 402, 420, 421, 498, 499, 0,   999};
constexpr std::size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
// With bit 1 of the first byte, the codes above and those a list holds only once it is compiled
// or when its file was damaged: comments, the main script's reset, and every compiled code the
// dispatcher knows, each met here without the jump lines and cells the compile pass gives it.
constexpr std::int32_t kWideCodes[] = {
    101, 102, 104, 105, 106, 107, 111, 112, 121, 122, 123, 124, 125, 126, 130, 140, 150, 151, 160,
    161, 162, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 201, 202, 210, 211, 212, 213,
    220, 221, 222, 230, 231, 240, 241, 242, 250, 251, 252, 270, 280, 281, 290, 300, 401, 402, 420,
    421, 498, 499, 0, 999, 103, 1002,
    // Compiled: comment runs, comparisons, break, continue, counted loops, sums (assignment x 10 +
    // calculation), database writes and reads, branch cases and loop ends.
    103000, 111000, 111001, 111002, 111003, 111004, 111005, 111006, 171000, 176000, 179000, 210000,
    210001, 210002, 210010, 210011, 210012, 210020, 210021, 210022, 210030, 210031, 210032, 210040,
    210041, 250100, 250101, 420000, 498000, 498001};
constexpr std::size_t kWideCodeCount = sizeof kWideCodes / sizeof kWideCodes[0];

// Ids near the starts of the ranges the variable store, the databases, the common events and the
// system values use, and the ends of the number range.
constexpr std::int32_t kBases[] = {0,        500000,  1000000, 1100000, 1500000, 1600000,
                                   2000000,  3000000, 8000000, 9000000, 9100000, 9180000,
                                   15000000, INT_MAX, INT_MIN, -1};
constexpr std::size_t kBaseCount = sizeof kBases / sizeof kBases[0];
// With bit 1 of the first byte, also the starts of the ranges above: this event's properties,
// the system strings and the cells of the three databases, and the ids between them that name
// nothing.
constexpr std::int32_t kWideBases[] = {
    0,          500000,     1000000,    1100000,    1500000,    1600000,    2000000,    3000000,
    8000000,    9000000,    9100000,    9180000,    15000000,   INT_MAX,    INT_MIN,    -1,
    1700000,    2100000,    4000000,    9190000,    9200000,    9900000,    10000000,   16000000,
    1000000000, 1100000000, 1200000000, 1300000000, 1400000000, 1102000000, 1302000000, 1002000000};
constexpr std::size_t kWideBaseCount = sizeof kWideBases / sizeof kWideBases[0];

// Pieces of strings: text codes, names of files the game has and lacks, separators, and names
// of the game's common events.
const char* const kPieces[] = {
    "",       "a",      "\\v[1]",       "\\s[0]", "\\cself[0]", "\\f[20]",
    "\\c[2]", "\\i[1]", "\\n",          "A.png",  "C.png",      "Save",
    ",",      "Helper", "Caller",       "Script", "<<",         "\\v[\\v[2]]",
    "1",      "\\-",    "\\s[0]\\s[0]", "x.csv",  "SaveData",   "<CIRCLE>"};
constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

constexpr std::size_t kMostCommands = 96;
constexpr int kFrames = 60;

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::int32_t word() {
        std::uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(byte()) << (8 * b);
        return static_cast<std::int32_t>(v);
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::int32_t Argument(Reader& in, bool wide) {
    const std::uint8_t b = in.byte();
    switch (b & 3) {
        case 0:
            return b >> 2;
        case 1:
            return 2000000 + (b >> 2) % 20;
        case 2: {
            // Past the top of the number range it wraps round to the bottom.
            const std::int32_t base =
                wide ? kWideBases[(b >> 2) % kWideBaseCount] : kBases[(b >> 2) % kBaseCount];
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + (b >> 6));
        }
        default:
            return in.word();
    }
}

}  // namespace

std::vector<Game_EventCommand> DecodeFuzzScript(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const bool wide = (in.byte() & 2) != 0;
    std::vector<Game_EventCommand> script;
    while (in.more() && script.size() < kMostCommands) {
        Game_EventCommand command;
        const std::uint8_t pick = in.byte();
        const std::int32_t code =
            wide ? kWideCodes[pick % kWideCodeCount] : kCodes[pick % kCodeCount];
        const std::uint8_t shape = in.byte();
        command.arguments = {code};
        for (int n = 0; n < (shape & 7); ++n) command.arguments.push_back(Argument(in, wide));
        command.indent = static_cast<std::uint8_t>((shape >> 3) & 3);
        if (shape & 0x20) {
            std::string text;
            const int pieces = in.byte() % 4;
            for (int p = 0; p < pieces; ++p) text += kPieces[in.byte() % kPieceCount];
            command.strings.assign(1, RecordText(text));
        }
        if (shape & 0x40) {
            Game_MoveRoute route;
            route.routeOptions = static_cast<std::uint8_t>(in.byte() & 7);
            std::vector<Game_MoveCommand> moves(in.byte() % 4);
            for (Game_MoveCommand& move : moves) {
                move.code = static_cast<std::uint8_t>(in.byte() % 64);
                move.arguments = {static_cast<std::int32_t>(in.byte())};
            }
            route.commands = MoveCommandList(std::move(moves));
            command.moveRoute = std::move(route);
        }
        script.push_back(std::move(command));
    }
    return script;
}

int RunScriptFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t startByte = (data[0] & 1) ? 0x03 : 0x21;
    fuzz_game::LiveGameScope game(DecodeFuzzScript(data, size), startByte);
    game.Frames(kFrames);
    return 0;
}
