// Runs a piece of a test in a child process whose address space may grow only a little, so that
// a reader that allocates what a hostile file claims shows it at once instead of slowly taking the
// machine's memory. Operator new failing in the child ends it as a failure; the C allocator's
// null is left to the code under test, which must survive it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#endif

namespace velk_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
#define VELK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VELK_TEST_SANITIZED 1
#endif
#endif

// Where the bound cannot be set: no fork, or sanitizers that reserve vast address space of their
// own.
inline const char* const kNoMemoryCeiling = "no address-space limit in a child process here";

// The child's verdict: true when `body` returned true without asking for more than `extraBytes`
// of address space beyond what the process holds; false when it returned false or an allocation
// through operator new was refused. Empty where no such child can be made. With `newThrows`, a
// refused operator new throws std::bad_alloc into the code under test instead, which must turn it
// into a report and go on (a child that ends by an uncaught exception fails).
inline std::optional<bool> WithinMemoryCeiling(std::size_t extraBytes,
                                               const std::function<bool()>& body,
                                               bool newThrows = false) {
#if defined(_WIN32) || defined(VELK_TEST_SANITIZED)
    (void)extraBytes;
    (void)body;
    (void)newThrows;
    return std::nullopt;
#else
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages <= 0) ::_exit(3);
        const rlim_t now =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlimit limit{now + extraBytes, now + extraBytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        if (!newThrows) std::set_new_handler([] { ::_exit(2); });
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return std::nullopt;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

}  // namespace velk_test
