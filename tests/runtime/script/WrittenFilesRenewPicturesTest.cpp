// Every way a script writes a file a picture may show (file copies, the screen saved as JPEG,
// downloads, extracted archives) makes the pictures showing that file read it again: none keeps
// the image it had cached from before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LocalHttpServer.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/download/DownloadWorker.h"
#include "runtime/download/ZipFixtures.h"
#include "runtime/presentation/PictureTestSupport.h"
#include "runtime/presentation/WrittenPictureFiles.h"
#include "runtime/script/FileCommands.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"
#include "runtime/script/SystemCommands.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kOld = 0xC00000;
constexpr std::uint32_t kNew = 0x0000C0;

// Near enough for a JPEG of one flat colour.
bool Near(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int d = static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
        if (d < -8 || d > 8) return false;
    }
    return true;
}

class WrittenFilesRenewPicturesTest : public picture_test::PictureListFixture {
  public:
    void SetUp() override {
        PictureListFixture::SetUp();
        game_ = dir.string() + "/";
        fs::create_directories(dir / "Data");
        saved_ = {ExeFolder, DataPath, DataFolder};
        ExeFolder = game_;
        DataPath = game_ + "Data/";
        DataFolder = "Data/";
        previousFolder_ = fs::current_path();
        fs::current_path(dir);
        previousIni_ = GameIniSettings;
        GameIniSettings.ProxyHost = "NO";
        InstallFileCommands();
        InstallSystemCommands();
        ASSERT_NE(DropCachedPictureImageHook, nullptr);
    }
    void TearDown() override {
        AbortDownload();
        PollDownload();
        DownloadProgress = DownloadProgressFigures{};
        GameIniSettings = previousIni_;
        fs::current_path(previousFolder_);
        ExeFolder = saved_[0];
        DataPath = saved_[1];
        DataFolder = saved_[2];
        PictureListFixture::TearDown();
    }

    static void WriteImage(const fs::path& path, std::uint32_t colour) {
        ASSERT_TRUE(graphics_test::WriteBmp(path, 32, 32, [colour](int, int) { return colour; }));
    }
    // The colour the picture showing `name` puts on the screen.
    std::uint32_t Drawn(const std::string& name) {
        if (ThePictureList.Count() == 0) {
            PictureShowParameters p;
            p.pattern = 1;
            p.opacity = 255;
            ThePictureList.ShowPictureRange(1, 1, p, name);
        }
        ClearScreen(0);
        ThePictureList.DrawPictureLayer(0);
        return ScreenPixel(4, 4);
    }
    // Runs one command by its handler, as the dispatcher does.
    static void Run(std::vector<std::int32_t> arguments, std::vector<std::string> strings) {
        Game_EventCommand command;
        command.arguments = std::move(arguments);
        command.strings.assign(strings.begin(), strings.end());
        Game_EventCommand end;
        end.arguments = {kEndOfListCode};
        Game_Interpreter interpreter;
        interpreter.Setup(false);
        interpreter.Start(std::make_shared<const Game_CommandList>(
                              Game_CommandList{std::move(command), std::move(end)}),
                          -1, -1);
        interpreter.line = 0;
        interpreter.currentCommand = &(*interpreter.list)[0];
        GetCommandHandler(interpreter.currentCommand->Code())(interpreter);
    }
    // Downloads as the download command does and polls frame by frame until the download ended.
    void Download(const std::string& url, const std::string& folder, std::int32_t result) {
        DownloadRequest request;
        request.url = server_.Url(url);
        request.path = folder;
        request.resultVariable = result;
        ASSERT_TRUE(StartDownload(request, nullptr));
        // Only a transfer that never ends meets the limit, whatever the machine's load.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (DownloadState.busy && std::chrono::steady_clock::now() < end) {
            PollDownload();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(DownloadState.busy);
        ASSERT_EQ(DownloadFigure(48), 1);
    }

    std::string game_;
    std::string served_;
    velk_test::LocalHttpServer server_{[this](const velk_test::HttpRequest&) {
        velk_test::HttpResponse r;
        r.body = served_;
        return r;
    }};
    shell_test::ReportCapture capture_;

  private:
    std::array<std::string, 3> saved_;
    fs::path previousFolder_;
    GameIniValues previousIni_;
};

TEST_F(WrittenFilesRenewPicturesTest, EveryWriterRenewsThePicturesShowingItsFile) {
    struct Case {
        const char* writer;
        // The file on disk (from the game folder) and the name a picture shows it by.
        const char* file;
        const char* shown;
        // Puts kNew into the file.
        std::function<void(WrittenFilesRenewPicturesTest&)> write;
    };
    const Case cases[] = {
        {"file command copy", "Data/pic.bmp", "pic.bmp",
         [](auto&) {
             Run({1000, 2}, {"new.bmp", "data\\PIC.bmp"});
         }},
        {"special command copy", "Data/pic.bmp", "pic.bmp",
         [](auto&) {
             Run({kSpecialSystemCode, kSpecialCopyFile}, {"new.bmp>>DATA/Pic.bmp"});
         }},
        {"special command screen JPEG", "Data/shot.jpg", "shot.jpg",
         [](auto& t) {
             t.ClearScreen(kNew);
             Run({kSpecialSystemCode, kSpecialSaveScreenJpeg}, {"Data/shot.jpg"});
         }},
        {"download saved as a file", "Data/pic.bmp", "pic.bmp",
         [](auto& t) {
             t.served_ = shell_test::ReadBytes(t.game_ + "new.bmp");
             t.Download("/pic.bmp", "data/", 0);
         }},
        {"ZIP download extracted", "Data/pic.bmp", "pic.bmp",
         [](auto& t) {
             const std::string archive = t.game_ + "pack.zip";
             ASSERT_TRUE(shell_test::WriteZip(
                 archive, {{"PIC.bmp", shell_test::ReadBytes(t.game_ + "new.bmp")}}));
             t.served_ = shell_test::ReadBytes(archive);
             fs::remove(archive);
             t.Download("/pack.zip", "Data/", -5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        ThePictureList.Clear(true);
        WriteImage(dir / "new.bmp", kNew);
        // A JPEG of the old screen stands for the old file where the writer saves the screen.
        if (fs::path(c.file).extension() == ".jpg") {
            ClearScreen(kOld);
            ASSERT_EQ(ZiDaz::SaveDrawTargetRectAsJpeg(0, 0, ScreenWidth, ScreenHeight,
                                                      (game_ + c.file).c_str(), 95, 0),
                      0);
        } else {
            WriteImage(dir / c.file, kOld);
        }
        ASSERT_TRUE(Near(Drawn(c.shown), kOld));
        c.write(*this);
        EXPECT_TRUE(Near(Drawn(c.shown), kNew)) << std::hex << Drawn(c.shown);
    }
    for (const auto& report : capture_.reports()) ADD_FAILURE() << report.first << report.second;
}

}  // namespace
