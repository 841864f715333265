// A local HTTP server whose one answer waits until the test lets it go: a download the test knows
// to be under way, asking, while the test ends the game that started it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LocalHttpServer.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/download/DownloadWorker.h"
#include "runtime/script/FileCommands.h"
#include "runtime/script/Game_Interpreter.h"

namespace download_test {

class HeldAnswerServer {
  public:
    explicit HeldAnswerServer(std::string body) : body_(std::move(body)) {}
    // The answer goes first: the server's thread waits in it and is joined after.
    ~HeldAnswerServer() { Release(); }

    std::string Url(const std::string& path) const { return server_.Url(path); }

    // True once a request has come; the limit only keeps a request that never comes from holding
    // the suite.
    bool WaitForRequest() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(120), [this] { return asked_; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    velk_test::HttpResponse Answer() {
        std::unique_lock<std::mutex> guard(lock_);
        asked_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
        velk_test::HttpResponse response;
        response.body = body_;
        return response;
    }

    const std::string body_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool released_ = false;
    velk_test::LocalHttpServer server_{[this](const velk_test::HttpRequest&) { return Answer(); }};
};

// Runs the script's download command: the text of `url` into string variable `variable`, no file.
inline void StartTextDownload(const std::string& url, std::int32_t variable) {
    auto list = std::make_shared<Game_CommandList>(1);
    Game_EventCommand& command = (*list)[0];
    command.arguments = {kDownloadCode, 1, variable, 0};
    const std::string strings[] = {url, ""};
    command.strings.assign(std::begin(strings), std::end(strings));
    Game_Interpreter i;
    i.Start(list, -1, -1);
    i.currentCommand = &(*i.list)[0];
    CommandDownload(i);
}

// The worker has ended (or was never started); the limit only keeps a worker that never ends
// from holding the suite.
inline bool WaitForTheWorkersEnd() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!DownloadState.workerEnded && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return DownloadState.workerEnded;
}

}  // namespace download_test
