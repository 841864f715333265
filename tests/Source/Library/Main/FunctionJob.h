// A load job that runs a function object on a load thread, for tests of what loaders do.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "Main/DxASyncLoad.h"
#include "Main/Windows/DxClock.h"

namespace velk_test {

struct FunctionJobTask {
    std::function<void()> body;
};

// The job's parameter block holds a pointer to the function object, which the job deletes
// after running it.
inline ZiDaz::ASyncLoadJob* MakeFunctionJob(std::function<void()> body) {
    using Task = FunctionJobTask;
    ZiDaz::ASyncLoadJob* job = ZiDaz::AllocateASyncLoadJob(8);
    if (job == nullptr) return nullptr;
    job->run = [](ZiDaz::ASyncLoadJob* running) {
        int offset = 0;
        auto* task = reinterpret_cast<Task*>(ZiDaz::UnpackJobInt64(running->parameters, &offset));
        task->body();
        delete task;
    };
    int offset = 0;
    ZiDaz::PackJobInt64(job->parameters, &offset,
                        reinterpret_cast<std::intptr_t>(new Task{std::move(body)}));
    return job;
}

// A job that holds its load thread until `release` is set, raising `running` once it holds it:
// the jobs queued after it then wait, as behind a long load.
inline ZiDaz::ASyncLoadJob* MakeBlockingJob(std::atomic<bool>& release,
                                            std::atomic<bool>& running) {
    return MakeFunctionJob([&release, &running] {
        running = true;
        while (!release) ZiDaz::SleepMilliseconds(1);
    });
}

// Frees the function object of a job that is deleted without running.
inline void DropFunctionJobBody(ZiDaz::ASyncLoadJob* job) {
    int offset = 0;
    delete reinterpret_cast<FunctionJobTask*>(ZiDaz::UnpackJobInt64(job->parameters, &offset));
}

}  // namespace velk_test
