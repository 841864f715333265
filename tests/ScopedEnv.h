// Sets an environment variable for one test and puts the old value back.
#pragma once

#include <cstdlib>
#include <string>

namespace velk_test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        Set(name, value);
    }
    ~ScopedEnv() {
        if (had_) {
            Set(name_, old_.c_str());
        } else {
            Unset(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Windows keeps the C library's copy and the system's environment in step through _putenv_s
    // (an empty value removes the variable).
#ifdef _WIN32
    static void Set(const char* name, const char* value) {
        _putenv_s(name, value);
    }
    static void Unset(const char* name) {
        _putenv_s(name, "");
    }
#else
    static void Set(const char* name, const char* value) {
        setenv(name, value, 1);
    }
    static void Unset(const char* name) {
        unsetenv(name);
    }
#endif

    const char* name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace velk_test
