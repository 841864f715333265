// Runtime error reports: every error the runtime detects while a game runs goes through
// ReportRuntimeError, which appends it to "Game_ErrorLog.txt", shows it over the game screen,
// adds it to the debug window's text, keeps it as the last error text and waits until the player
// acknowledges it. A report is not fatal: play goes on where it was, unless the main window was
// closed, which ends the game.
//
// The two location texts say where the running event script stands and which scripts called it.
// Texts are UTF-8 unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The log's file name, in the current folder (the executable's folder once started).
inline constexpr char kErrorLogFileName[] = "Game_ErrorLog.txt";
// The line that closes every report in the log.
inline constexpr char kErrorLogSeparator[] = "--------------------";

// Everything added to the debug window since it was last opened, in the code page of the game's
// character set, lines ended by CR LF: its newest kDebugWindowTextLimit bytes at most.
extern std::string DebugWindowText;
inline constexpr std::size_t kDebugWindowTextLimit = std::size_t{8} << 20;
// Adds to DebugWindowText. Past kDebugWindowTextLimit the oldest lines go, down to half the limit:
// a script writing debug text or reports in a loop for hours keeps the newest megabytes, not
// gigabytes (the window shows its last two thousand bytes).
void AddDebugWindowText(std::string_view text);
// The three texts of the last report joined by LF.
extern std::string LastErrorText;

// Reports one error of three texts (a text may be empty). With flushSaves the save files waiting
// to be written are written first. Dropped while the scene reloads and outside GameState::Run.
void ReportRuntimeError(bool flushSaves, std::string first, std::string second, std::string third);

// While held, reports are kept rather than dropped or shown: a game being read back from a save is
// half built and its save stream busy, so the box, the wait and the system keys it answers cannot
// run then, yet what the read found (a map edited to fewer events than saved, a tileset that is
// gone) must reach the player. Holds nest; when the last hold ends, the kept reports are made in
// their order as ordinary reports, each dropped if the game no longer runs by then.
void HoldRuntimeErrors();
void GiveHeldRuntimeErrors();

// The game starting (from the program's start) or restarting (the restart point) is not running
// yet, and its reports (a start-up tune that is missing, a tileset's chips converted, a database
// cell the start position reads) would be dropped: they are held from here until the game runs,
// then made in their order. Beginning again while held does nothing: the start-up's hold lasts
// through the first restart point.
void HoldRuntimeErrorsWhileStarting();
void GiveRuntimeErrorsHeldWhileStarting();
// The program ends with reports still held (a start that failed, a load that ended the game):
// each is told as a report before the end is, in its order, and every hold ends.
void TellHeldRuntimeErrorsBeforeExit();

// Reports asked for so far, dropped ones included: a loop that must stop at its first failure
// compares it before and after a step.
std::uint64_t RuntimeErrorReportCount();
// Ends the run of identical reports: reports that repeat the last one are only counted until
// then, and the count is logged ("(直前のエラーがさらに N 回繰り返されました)") when the run ends,
// at the next different report or at the start of the next frame, which calls this.
void EndRepeatedReports();

// Where the running event script stands: "処理地点:【", the map event and common event, the line,
// and the chain of calling scripts when it was called.
std::string GetScriptLocationText();

// Deletes the log in the current folder (once at every start); true.
bool DeleteErrorLog();
// Appends one line and CR LF to the log; true when it opened. A log that cannot be opened is
// left as it is and the line is lost: the reports already in it are never thrown away.
bool AppendErrorLogLine(const std::string& text);
// The default font of the runtime's debug drawing (Meiryo, size 11, antialiased, thickness 5).
void SetDebugFont();

// What a report reads while it waits for the player, after one input update.
struct ReportWaitInput {
    bool f11Held = false;
    bool f12Held = false;
    bool decidePressed = false;
    bool decideHeld = false;
    bool leftMousePressed = false;
    bool leftMouseHeld = false;
};

// The services a report calls. The defaults use the game library where it provides the call;
// entries that stay null are the ones no module provides yet, and the report then does without
// them: without the box drawing (font, blend, rectangle, text, flip) the box is shown as a message
// box, which waits for the player itself; without game input the wait ends at once.
struct RuntimeErrorServices {
    // Writes the save files that wait for the next flush.
    void (*flushDirtySaves)();
    // The box.
    void (*setDefaultFontFace)(const char* face, int charSet);
    void (*setDefaultFontSize)(int size);
    void (*setDefaultFontType)(int fontType);
    void (*setDefaultFontThickness)(int thickness);
    // Remembers the face, character set, type and thickness of the library's default font before
    // the box's own replace them (restore false), and puts them back after the wait (restore
    // true): what the game draws with the default font afterwards (the replay clock) looks as
    // before. The size goes back to the script's base size.
    void (*keepDefaultFontLook)(bool restore);
    int (*setBlendMode)(int mode, int parameter);
    int (*setDrawBrightness)(int red, int green, int blue);
    unsigned (*composeScreenColor)(int red, int green, int blue);
    int (*paintRectangle)(int x1, int y1, int x2, int y2, unsigned colour, int fill);
    int (*measureTextWidth)(const char* text, int byteCount);
    int (*drawText)(int x, int y, const char* text, unsigned colour, unsigned edgeColour);
    int (*flipScreen)();
    // The draw target: the box is drawn on the screen the flip shows, whatever the frame was
    // drawing into, and the frame's own target is put back after it.
    int (*getDrawTarget)();
    int (*setDrawTarget)(int target);
    // Masking, switched off for the box (a mask would hide it) and back on after it.
    int (*getMaskLayerActive)();
    int (*setMaskLayerActive)(int flag);
    // The message box shown instead of the box (text and caption UTF-16).
    void (*showMessageBox)(const std::u16string& text, const std::u16string& caption);
    // Shows the debug window's text again when the window is open.
    void (*refreshDebugWindow)();
    // The window and the wait.
    int (*isWindowQuitRequested)();
    // 0 to go on, -1 when the program must quit.
    int (*pumpMessages)();
    // Updates the game input and reads it; null while there is no game input.
    void (*readWaitInput)(ReportWaitInput& input);
    // Runs the system keys once (F11, F12 held during the wait).
    void (*handleSystemKeys)();
    void (*waitPumpingMessages)(int milliseconds);
};

RuntimeErrorServices& GetRuntimeErrorServices();
// Puts back the defaults.
void ResetRuntimeErrorServices();

// The interpreter whose commands are being run, as a report names it: its map event and common
// event (-1 none), its line, and the chain of scripts that called it (upward from its caller, one
// entry a line, empty when nobody called it).
struct RunningScriptPlace {
    std::int32_t mapEventId = -1;
    std::int32_t commonEventId = -1;
    std::int32_t line = 0;
    std::string callers;
};

// What a report asks of the running game. The parts that keep this state stand on higher floors:
// each fills in its entries when the program starts, in the module that defines the state (the
// system object, the system state, the input record, the interpreter), so an entry is there
// whenever its state is. An entry left null answers as if that part were absent: the game does
// not run (reports are dropped), nothing ends it, no font size is put back, no game input answers
// the wait, no interpreter runs commands.
struct RuntimeErrorGameLinks {
    // The game runs and no scene reload waits: reports are taken.
    bool (*reportsTaken)();
    // The main loop is already leaving.
    bool (*quitting)();
    // Makes the main loop leave.
    void (*quit)();
    // The script's base font size, which the report puts back after drawing with its own.
    std::int32_t (*baseFontSize)();
    // Updates the game input and reads what the wait needs.
    void (*readGameInput)(ReportWaitInput& input);
    // Fills `place` and returns true while an interpreter runs commands.
    bool (*runningScript)(RunningScriptPlace& place);
};
RuntimeErrorGameLinks& GetRuntimeErrorGameLinks();

// Test hook: while installed, a report that is not dropped hands its three texts (after the
// executable's folder was cut from them) to the hook instead of writing the log, showing the box
// and waiting; the debug window's text and the last error text are still updated. Installing one
// ends a run of repeated reports without counting it. Returns the hook it replaces.
using RuntimeErrorCaptureHook = void (*)(const std::string& first, const std::string& second,
                                         const std::string& third);
RuntimeErrorCaptureHook SetRuntimeErrorCaptureHook(RuntimeErrorCaptureHook hook);

// A report right before the program ends (a damaged data file): while the game runs it is an
// ordinary report; before or between runs, when ReportRuntimeError would drop it, it is logged
// and shown in a message box (on standard error without a display), so that it always reaches
// the player. Reports held before it are told first.
void ReportBeforeExit(std::string first, std::string second, std::string third);
