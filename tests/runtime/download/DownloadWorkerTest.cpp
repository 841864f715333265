// The download worker against a local HTTP server: saved files, string results, ZIP archives,
// failures, refusals, the proxy choice and the abort.
#include "runtime/download/DownloadWorker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "LocalHttpServer.h"
#include "platform/Modules.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/download/ZipFixtures.h"
#include "runtime/script/SystemVariables.h"

namespace fs = std::filesystem;
using shell_test::ReadBytes;
using velk_test::HttpRequest;
using velk_test::HttpResponse;
using velk_test::LocalHttpServer;

namespace {

constexpr std::int32_t kTextVariable = 3000007;

// A target with its %XX escapes read back: the request may escape bytes beyond ASCII.
std::string Unescaped(const std::string& target) {
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size()) {
            out += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += target[i];
        }
    }
    return out;
}

HttpResponse Serve(const HttpRequest& request) {
    std::string path = Unescaped(request.target);
    // Through a proxy the target is the whole URL.
    if (path.rfind("http://", 0) == 0) path = path.substr(path.find('/', 7));
    const std::string name = path.substr(0, path.find('?'));
    HttpResponse r;
    if (name == "/hello.txt" || name == "/dir/" || name == "/p.txt" ||
        name == "/\x83\x5C\x83\x74\x83\x67.txt") {
        r.body = "hello, world";
    } else if (name == "/sjis.txt") {
        r.body = "\x93\xfa\x96\x7b";  // 日本 in the game's code page
    } else if (name == "/nolength.txt") {
        r.body = std::string(10000, 'n');
        r.sendLength = false;
    } else if (name == "/endless.bin" || name == "/large.bin") {
        // Without a length the answer ends only when the connection closes.
        r.body = std::string(300000, 'e');
        r.sendLength = name == "/large.bin";
    } else if (name == "/echo") {
        r.body = request.Header("Content-Type") + "|" + request.body;
    } else if (name == "/cut.txt") {
        r.body = std::string(20000, 'c');
        r.cutAfter = 5000;
    } else if (name == "/slow.bin") {
        r.body = std::string(100000, 's');
        r.stallAfter = 5000;
    } else if (name == "/pack.zip" || name == "/evil.zip") {
        r.body = ReadBytes(fs::temp_directory_path().string() + "/velk-dl-" +
                           std::to_string(::getpid()) + name.substr(1));
    } else {
        r.status = 404;
        r.body = "not here";
    }
    return r;
}

class DownloadWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = (fs::temp_directory_path() /
                 ("velk-dlworker-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string() +
                "/";
        fs::remove_all(root_);
        fs::create_directories(root_);
        previousExe_ = ExeFolder;
        ExeFolder = root_;
        previousTestPlay_ = TestPlay;
        TestPlay = true;
        previousIni_ = GameIniSettings;
        // Direct, whatever proxy the machine's environment names.
        GameIniSettings.ProxyHost = "NO";
        TheVariables = Game_Variables();
        TheGameSystem.httpStatus = 0;
    }
    void TearDown() override {
        AbortDownload();
        PollDownload();
        // The figures read as before any request again, for tests that come after.
        DownloadProgress = DownloadProgressFigures{};
        ExeFolder = previousExe_;
        TestPlay = previousTestPlay_;
        GameIniSettings = previousIni_;
        platform::ResetHiddenModules();
        fs::remove_all(root_);
    }

    // Starts a request and polls it frame by frame until it has ended (at most 10 s).
    bool Run(const DownloadRequest& request) {
        flag_ = 0;
        if (!StartDownload(request, &flag_)) return false;
        EXPECT_TRUE(flag_ == 1 || !DownloadState.busy);
        WaitWhile([] { return DownloadState.busy; });
        PollDownload();  // publishes the figures of the end
        return true;
    }
    template <typename Condition>
    void WaitWhile(Condition condition) {
        // Only a transfer that never ends meets the limit, whatever the machine's load.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (condition() && std::chrono::steady_clock::now() < end) {
            PollDownload();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(condition());
    }
    DownloadRequest Get(const std::string& path, const std::string& folder) {
        DownloadRequest r;
        r.url = server_.Url(path);
        r.path = folder;
        return r;
    }
    std::string File(const std::string& relative) { return ReadBytes(root_ + relative); }
    bool Exists(const std::string& relative) { return fs::exists(root_ + relative); }
    // Every file left in the game folder, relative.
    std::vector<std::string> Files() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root_).string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    shell_test::ReportCapture capture_;
    LocalHttpServer server_{&Serve};
    std::string root_;
    std::string previousExe_;
    bool previousTestPlay_ = false;
    GameIniValues previousIni_;
    std::int32_t flag_ = 0;
};

TEST_F(DownloadWorkerTest, FilesAreSavedWhereTheFolderTextSays) {
    struct Case {
        std::string url;
        std::string folder;
        std::string saved;
    };
    const Case cases[] = {
        {"/hello.txt", "dl/", "dl/hello.txt"},
        {"/hello.txt", "a/b/", "a/b/hello.txt"},
        {"/hello.txt", "dl/renamed.dat", "dl/renamed.dat"},
        {"/hello.txt?v=1&w=a/b", "", "hello.txt"},
        {"/dir/", "dl\\", "dl/index.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " -> " + c.folder);
        fs::remove_all(root_);
        fs::create_directories(root_);
        ASSERT_TRUE(Run(Get(c.url, c.folder)));
        EXPECT_EQ(File(c.saved), "hello, world");
        EXPECT_EQ(Files(), std::vector<std::string>{c.saved});  // no temporary file left
        EXPECT_EQ(flag_, 0);
        EXPECT_EQ(DownloadFigure(48), 1);
        EXPECT_EQ(DownloadFigure(43), 12);
        EXPECT_EQ(DownloadFigure(44), 12);
        EXPECT_EQ(TheGameSystem.httpStatus, 200);
        // The whole URL was asked for, the query included.
        EXPECT_EQ(server_.Requests().back().target, c.url);
        EXPECT_EQ(server_.Requests().back().Header("User-Agent"), "VELK RPG EDITOR");
    }
    EXPECT_TRUE(capture_.reports().empty());
}

// A URL the request sends in the game's code page names its file in that code page: the file is
// saved under the name in UTF-8, where the game's scripts and pictures find it, also when a
// letter's second byte is a backslash ("ソ" is 83 5C).
TEST_F(DownloadWorkerTest, AFileNamedInTheGamesCodePageIsSavedUnderItsUtf8Name) {
    DownloadRequest request = Get("/\x83\x5C\x83\x74\x83\x67.txt", "dl/");
    request.urlLocale = "jpn_jpn.932";
    ASSERT_TRUE(Run(request));
    EXPECT_TRUE(capture_.reports().empty());
    EXPECT_EQ(Files(), std::vector<std::string>{"dl/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt"});
    ASSERT_FALSE(server_.Requests().empty());
    EXPECT_EQ(Unescaped(server_.Requests().back().target), "/\x83\x5C\x83\x74\x83\x67.txt");

    // A URL without a file name is reported as the script wrote it.
    request.url = server_.Url("/\x93\xFA/..");
    ASSERT_TRUE(Run(request));
    ASSERT_EQ(capture_.reports().size(), 1u);
    EXPECT_EQ(capture_.reports()[0].second, "URL : " + server_.Url("/\xE6\x97\xA5/.."));
}

TEST_F(DownloadWorkerTest, TextGoesToTheStringVariableInUtf8) {
    DownloadRequest request = Get("/sjis.txt", "");
    request.flag = 1;  // no file
    request.resultVariable = kTextVariable;
    request.codePageText = true;
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(TheVariables.GetString(kTextVariable), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_TRUE(Files().empty());

    request.codePageText = false;
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(TheVariables.GetString(kTextVariable), "\x93\xfa\x96\x7b");
}

TEST_F(DownloadWorkerTest, AnAnswerWithoutLengthReportsTheTotalUnknown) {
    ASSERT_TRUE(Run(Get("/nolength.txt", "")));
    EXPECT_EQ(File("nolength.txt"), std::string(10000, 'n'));
    EXPECT_EQ(DownloadFigure(43), 10000);
    EXPECT_EQ(DownloadFigure(44), -1);
    EXPECT_EQ(DownloadFigure(47), 0);
}

TEST_F(DownloadWorkerTest, AFileBeyondTheLimitStopsLosesItsPartAndIsReported) {
    struct RestoreCap {
        std::int64_t previous = DownloadFileCap;
        ~RestoreCap() { DownloadFileCap = previous; }
    } restore;
    DownloadFileCap = 100000;
    std::ofstream(root_ + "endless.bin") << "old";
    // Sent without end (a length is no promise), or announced beyond the limit.
    for (const char* path : {"/endless.bin", "/large.bin"}) {
        SCOPED_TRACE(path);
        capture_.reports().clear();
        ASSERT_TRUE(Run(Get(path, "")));
        EXPECT_EQ(DownloadFigure(48), -1);
        EXPECT_EQ(flag_, 0);
        // Only the file that was there before: no partial file, no temporary file.
        EXPECT_EQ(Files(), std::vector<std::string>{"endless.bin"});
        ASSERT_EQ(capture_.reports().size(), 1u);
        EXPECT_EQ(capture_.reports()[0].first, std::string("ファイル ") + (path + 1) +
                                                   " のダウンロードが途中中断されてしまいました");
        EXPECT_NE(capture_.reports()[0].second.find("100000"), std::string::npos);
    }
    EXPECT_EQ(File("endless.bin"), "old");
    // At the limit the whole file is kept.
    DownloadFileCap = 300000;
    capture_.reports().clear();
    ASSERT_TRUE(Run(Get("/endless.bin", "")));
    EXPECT_EQ(DownloadFigure(48), 1);
    EXPECT_EQ(File("endless.bin").size(), 300000u);
    EXPECT_TRUE(capture_.reports().empty());
}

TEST_F(DownloadWorkerTest, PostSendsTheBodyWithItsContentType) {
    DownloadRequest request = Get("/echo", "");
    request.flag = 1;
    request.resultVariable = kTextVariable;
    request.codePageText = false;
    request.post = true;
    request.body = "a=1&b=2";
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(TheVariables.GetString(kTextVariable), "application/x-www-form-urlencoded|a=1&b=2");
    EXPECT_EQ(server_.Requests().back().method, "POST");

    request.body = "<<CONTENT>>application/json<<CONTENT_END>>{\"k\":1}";
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(TheVariables.GetString(kTextVariable), "application/json|{\"k\":1}");
}

TEST_F(DownloadWorkerTest, FailuresEndQuietlyAndLoseNothing) {
    // A file of the user's that has the temporary file's name is never overwritten.
    std::ofstream(root_ + "missing.txt_tmp") << "mine";
    std::ofstream(root_ + "missing.txt") << "old";
    ASSERT_TRUE(Run(Get("/missing.txt", "")));
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_EQ(TheGameSystem.httpStatus, 404);
    EXPECT_EQ(flag_, 0);
    EXPECT_EQ(File("missing.txt"), "old");
    EXPECT_EQ(File("missing.txt_tmp"), "mine");
    EXPECT_EQ(Files().size(), 2u);

    // An answer cut short of the length it announced is no file: the old one stays.
    std::ofstream(root_ + "cut.txt") << "old";
    ASSERT_TRUE(Run(Get("/cut.txt", "")));
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_EQ(File("cut.txt"), "old");
    EXPECT_EQ(Files().size(), 3u);
    DownloadRequest cutText = Get("/cut.txt", "");
    cutText.flag = 1;
    cutText.resultVariable = kTextVariable;
    TheVariables.SetString(kTextVariable, nullptr, "before");
    ASSERT_TRUE(Run(cutText));
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_EQ(TheVariables.GetString(kTextVariable), "before");

    // Nobody listens on a closed port; an unknown scheme is no request at all.
    DownloadRequest closed = Get("/hello.txt", "");
    closed.url = "http://127.0.0.1:1/hello.txt";
    ASSERT_TRUE(Run(closed));
    EXPECT_EQ(DownloadFigure(48), -1);
    // A server that speaks no TLS gives no HTTPS answer.
    closed.url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/hello.txt";
    ASSERT_TRUE(Run(closed));
    EXPECT_EQ(DownloadFigure(48), -1);
    closed.url = "ftp://127.0.0.1/hello.txt";
    ASSERT_TRUE(Run(closed));
    EXPECT_EQ(DownloadFigure(48), -1);

    // Without wininet every download fails the same way.
    platform::HideModule("wininet.dll", true);
    ASSERT_TRUE(Run(Get("/hello.txt", "")));
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_FALSE(Exists("hello.txt"));
    EXPECT_TRUE(capture_.reports().empty());
}

TEST_F(DownloadWorkerTest, RefusedRequestsAreReportedAndEndAtOnce) {
    ASSERT_TRUE(Run(Get("/hello.txt", "../up/")));
    ASSERT_EQ(capture_.reports().size(), 1u);
    EXPECT_EQ(capture_.reports()[0].second,
              "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)");
    EXPECT_FALSE(DownloadState.busy);
    EXPECT_EQ(flag_, 0);

    // Outside test play the folder refusal is silent.
    TestPlay = false;
    ASSERT_TRUE(Run(Get("/hello.txt", "C:/x/")));
    EXPECT_EQ(capture_.reports().size(), 1u);

    // A URL naming no usable file: reported, and not taken for a busy worker.
    ASSERT_TRUE(Run(Get("/a\\..\\..\\x", "")));
    ASSERT_EQ(capture_.reports().size(), 2u);
    EXPECT_EQ(capture_.reports()[1].first, "URLにファイル名が指定されていません");
    EXPECT_EQ(capture_.reports()[1].second, "URL : " + server_.Url("/a\\..\\..\\x"));
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(Files().empty());
}

TEST(DownloadWorkerNames, FileNamesComeFromTheUrlsLastPart) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/a/b.txt?q=1/2", "b.txt"},
        {"http://h/dir/", "index.htm"},
        {"http://h/dir/?q", "index.htm"},
        {"http://h", "h"},
        {"http://h/a\\..\\x", ""},
        {"http://h/..", ""},
        {"?x", ""},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(DownloadFileName(url), name) << url;
    std::string type, body;
    SplitPostContent("<<CONTENT>>text/plain<<CONTENT_END>>", type, body);
    EXPECT_EQ(type, "text/plain");
    EXPECT_EQ(body, "");
    SplitPostContent("x<<CONTENT>>text/plain", type, body);
    EXPECT_EQ(type, "application/x-www-form-urlencoded");
    EXPECT_EQ(body, "x<<CONTENT>>text/plain");
    // Certificates are never waved through.
    EXPECT_EQ(DownloadRequestFlags(INTERNET_SCHEME_HTTPS) &
                  (INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID),
              0u);
    EXPECT_NE(DownloadRequestFlags(INTERNET_SCHEME_HTTPS) & INTERNET_FLAG_SECURE, 0u);
    EXPECT_EQ(DownloadRequestFlags(INTERNET_SCHEME_FTP), 0u);
}

TEST_F(DownloadWorkerTest, ANamedProxyCarriesTheRequest) {
    GameIniSettings.ProxyHost = "127.0.0.1";
    GameIniSettings.ProxyPort = std::to_string(server_.port());
    DownloadRequest request;
    request.url = "http://download.invalid/p.txt";
    request.path = "";
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(File("p.txt"), "hello, world");
    EXPECT_EQ(server_.Requests().back().target, "http://download.invalid/p.txt");
}

TEST_F(DownloadWorkerTest, AbortStopsATransferAndASecondStartWaits) {
    ASSERT_TRUE(StartDownload(Get("/slow.bin", "dl/"), &flag_));
    WaitWhile([] { return DownloadProgress.receivedBytes < 5000; });
    EXPECT_EQ(DownloadFigure(44), 100000);
    EXPECT_EQ(DownloadFigure(48), 0);
    EXPECT_EQ(flag_, 1);
    // While it runs another request is refused and changes nothing.
    std::int32_t other = 0;
    EXPECT_FALSE(StartDownload(Get("/hello.txt", ""), &other));
    EXPECT_EQ(other, 0);
    EXPECT_TRUE(DownloadState.busy);

    AbortDownload();
    EXPECT_FALSE(DownloadState.busy);
    // The abort hung up on the server: it did not wait for the server to give up.
    EXPECT_TRUE(server_.StallsEndedByTheClient());
    EXPECT_EQ(flag_, 0);
    EXPECT_EQ(DownloadFigure(48), -1);
    PollDownload();
    EXPECT_EQ(DownloadFigure(43), -1);
    EXPECT_TRUE(Files().empty());
    EXPECT_TRUE(capture_.reports().empty());
    // The worker is free again.
    ASSERT_TRUE(Run(Get("/hello.txt", "")));
    EXPECT_EQ(File("hello.txt"), "hello, world");
}

TEST_F(DownloadWorkerTest, TheScriptReadsTheFiguresAndAbortsThroughVariable48) {
    ASSERT_TRUE(StartDownload(Get("/slow.bin", ""), &flag_));
    WaitWhile([] { return DownloadProgress.receivedBytes < 5000; });
    EXPECT_EQ(GetSystemVariable(TheVariables, 43), 5000);
    EXPECT_EQ(GetSystemVariable(TheVariables, 44), 100000);
    EXPECT_EQ(GetSystemVariable(TheVariables, 48), 0);
    SetSystemVariable(TheVariables, 48, 5);  // ignored
    EXPECT_TRUE(DownloadState.busy);
    SetSystemVariable(TheVariables, 48, -1);
    EXPECT_FALSE(DownloadState.busy);
    EXPECT_EQ(GetSystemVariable(TheVariables, 48), -1);
    EXPECT_EQ(flag_, 0);
}

// The worker ended between two polls when the abort came (the reset key, or the script writing
// -1 into variable 48): the abort delivers nothing into the string variable, which belongs by
// then to a new game or to a script that gave the text up.
TEST_F(DownloadWorkerTest, AnAbortAfterTheWorkerEndedDeliversNothing) {
    DownloadRequest request = Get("/hello.txt", "");
    request.flag = 1;  // no file
    request.resultVariable = kTextVariable;
    TheVariables.SetString(kTextVariable, nullptr, "before");
    flag_ = 0;
    ASSERT_TRUE(StartDownload(request, &flag_));
    // Waits for the worker's end without a poll, which would take the result.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!DownloadState.workerEnded && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(DownloadState.workerEnded);
    AbortDownload();
    EXPECT_FALSE(DownloadState.busy);
    EXPECT_EQ(flag_, 0);
    PollDownload();
    EXPECT_EQ(TheVariables.GetString(kTextVariable), "before");
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_TRUE(capture_.reports().empty());
    // The worker is free, and a request nothing aborts delivers its text.
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(TheVariables.GetString(kTextVariable), "hello, world");
}

class DownloadZipTest : public DownloadWorkerTest {
  protected:
    static std::string Fixture(const std::string& name) {
        return fs::temp_directory_path().string() + "/velk-dl-" + std::to_string(::getpid()) + name;
    }
    void TearDown() override {
        DownloadWorkerTest::TearDown();
        fs::remove(Fixture("pack.zip"));
        fs::remove(Fixture("evil.zip"));
    }
};

TEST_F(DownloadZipTest, ArchivesAreExtractedIntoTheFolder) {
    ASSERT_TRUE(shell_test::WriteZip(Fixture("pack.zip"),
                                     {{"Data/", ""}, {"Data/a.txt", "A"}, {"b.txt", "B", false}}));
    DownloadRequest request = Get("/pack.zip", "patch/");
    request.resultVariable = -5;
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(DownloadFigure(48), 1);
    EXPECT_EQ(File("patch/Data/a.txt"), "A");
    EXPECT_EQ(File("patch/b.txt"), "B");
    EXPECT_EQ(Files(), (std::vector<std::string>{"patch/Data/a.txt", "patch/b.txt"}));
}

TEST_F(DownloadZipTest, AHostileOrBrokenArchiveIsReported) {
    ASSERT_TRUE(
        shell_test::WriteZip(Fixture("evil.zip"), {{"../../escape.txt", "x"}, {"ok.txt", "ok"}}));
    DownloadRequest request = Get("/evil.zip", "patch/");
    request.resultVariable = -5;
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_EQ(Files(), std::vector<std::string>{"patch/ok.txt"});
    EXPECT_FALSE(fs::exists(root_ + "../escape.txt"));
    ASSERT_EQ(capture_.reports().size(), 1u);
    EXPECT_EQ(capture_.reports()[0].first, "ファイル evil.zip のダウンロードに失敗しました");

    // What is no archive at all fails the same way and leaves nothing behind.
    request.url = server_.Url("/hello.txt");
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_EQ(capture_.reports().size(), 2u);
    EXPECT_EQ(Files(), std::vector<std::string>{"patch/ok.txt"});
}

// An entry that cannot be opened ends the extraction: the download fails, what came before it
// stays, and the report names the entry.
TEST_F(DownloadZipTest, AnEntryThatCannotBeOpenedEndsTheExtractionAndIsReported) {
    ASSERT_TRUE(shell_test::WriteZip(Fixture("evil.zip"),
                                     {{"ok.txt", "ok"}, {"broken.txt", "b"}, {"after.txt", "a"}}));
    std::string bytes = shell_test::ReadBytes(Fixture("evil.zip"));
    const std::string local("PK\x03\x04", 4);
    const std::size_t second = bytes.find(local, bytes.find(local) + 4);
    ASSERT_NE(second, std::string::npos);
    bytes[second + 3] = '\x05';
    shell_test::WriteBytes(Fixture("evil.zip"), bytes);
    DownloadRequest request = Get("/evil.zip", "patch/");
    request.resultVariable = -5;
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_EQ(Files(), std::vector<std::string>{"patch/ok.txt"});
    ASSERT_EQ(capture_.reports().size(), 1u);
    EXPECT_EQ(capture_.reports()[0].first, "ファイル evil.zip のダウンロードに失敗しました");
    EXPECT_NE(capture_.reports()[0].second.find("broken.txt"), std::string::npos);
}

// A small archive that inflates past the download limit is refused with its report, and nothing
// of it is extracted.
TEST_F(DownloadZipTest, AnArchiveInflatingPastTheLimitIsRefused) {
    struct RestoreCap {
        std::int64_t previous = DownloadFileCap;
        ~RestoreCap() { DownloadFileCap = previous; }
    } restore;
    DownloadFileCap = 100000;
    ASSERT_TRUE(shell_test::WriteZip(Fixture("pack.zip"),
                                     {{"a.txt", "A"}, {"zeros.bin", std::string(200000, '0')}}));
    DownloadRequest request = Get("/pack.zip", "patch/");
    request.resultVariable = -5;
    ASSERT_TRUE(Run(request));
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_TRUE(Files().empty());
    ASSERT_EQ(capture_.reports().size(), 1u);
    EXPECT_EQ(capture_.reports()[0].first, "ファイル pack.zip のダウンロードに失敗しました");
    EXPECT_NE(capture_.reports()[0].second.find("100000"), std::string::npos);
}

// A link in the game folder leads neither a saved file, nor the folders of the folder text, nor
// a ZIP's folders and files to what it points at; the download fails with its report.
TEST_F(DownloadZipTest, ALinkInTheFolderTextLeadsNowhere) {
    const std::string outside = root_.substr(0, root_.size() - 1) + "-outside/";
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root_ + "patch");
    ASSERT_TRUE(shell_test::WriteZip(Fixture("pack.zip"), {{"Data/", ""}, {"Data/a.txt", "A"}}));
    DownloadRequest zip = Get("/pack.zip", "patch/");
    zip.resultVariable = -5;
    ASSERT_TRUE(Run(zip));
    EXPECT_EQ(DownloadFigure(48), -1);
    for (const char* folder : {"patch/", "patch/new/", "Patch/hello.txt"}) {
        ASSERT_TRUE(Run(Get("/hello.txt", folder)));
        EXPECT_EQ(DownloadFigure(48), -1) << folder;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(capture_.reports().size(), 4u);
    fs::remove_all(outside);
}

}  // namespace

TEST_F(DownloadWorkerTest, AFileThatCannotBeWrittenIsReportedAtTheEnd) {
    // The destination is a folder: nothing can take its place.
    fs::create_directories(root_ + "dl/hello.txt");
    ASSERT_TRUE(Run(Get("/hello.txt", "dl/")));
    EXPECT_EQ(DownloadFigure(48), -1);
    EXPECT_EQ(flag_, 0);
    ASSERT_EQ(capture_.reports().size(), 1u);
    EXPECT_EQ(capture_.reports()[0].first,
              "[ダウンロード] ファイルがダウンロードできませんでした。以下のファイルが読み取り専用"
              "になっていないかご確認下さい。");
    EXPECT_EQ(capture_.reports()[0].second, "dl/hello.txt");
    EXPECT_TRUE(Files().empty());  // no temporary file left

    // A name too long for the folder leaves no room for the temporary file's.
    const std::string longName(253, 'x');
    ASSERT_TRUE(Run(Get("/" + longName, "")));
    EXPECT_EQ(DownloadFigure(48), -1);
    ASSERT_EQ(capture_.reports().size(), 2u);
    EXPECT_EQ(capture_.reports()[1].first, "ネット接続エラー：一時ファイルが作成できませんでした");
    EXPECT_EQ(capture_.reports()[1].second, longName + "_tmp");
    EXPECT_TRUE(Files().empty());
}
