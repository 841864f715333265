#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/base/HostSystem.h"

#ifndef _WIN32
namespace {

// Sets the locale variables for one case and puts the caller's back afterwards.
class LocaleVariables {
  public:
    LocaleVariables() {
        for (int i = 0; i < kCount; ++i) {
            const char* value = std::getenv(kNames[i]);
            if (value != nullptr) saved_[i] = value;
        }
    }
    ~LocaleVariables() {
        for (int i = 0; i < kCount; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    static void Set(const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

  private:
    static constexpr int kCount = 4;
    static constexpr const char* kNames[kCount] = {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved_[kCount];
};

// The system language follows the locale of messages as POSIX picks it: LC_ALL, then
// LC_MESSAGES, then LANG, with an empty value counting as unset.
TEST(HostLocale, TheSystemLanguageFollowsTheLocaleOfMessages) {
    struct Case {
        const char *all, *messages, *ctype, *lang;
        const char* language;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "Japanese"},
        {"ja_JP.UTF-8", nullptr, nullptr, nullptr, "Japanese"},
        {"ja_JP.UTF-8", "de_DE.UTF-8", nullptr, "fr_FR.UTF-8", "Japanese"},
        {nullptr, "de_DE.UTF-8", nullptr, "en_US.UTF-8", "German"},
        {"", "zh_CN.UTF-8", nullptr, "en_US.UTF-8", "Chinese"},
        {"", "", nullptr, "fr_FR.UTF-8", "French"},
        // The character locale says nothing about the language of messages.
        {nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "English"},
        {"C", nullptr, nullptr, "ja_JP.UTF-8", "English"},
        {nullptr, nullptr, nullptr, nullptr, "English"},
    };
    LocaleVariables keep;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") +
                     " " + (c.lang ? c.lang : "-"));
        LocaleVariables::Set("LC_ALL", c.all);
        LocaleVariables::Set("LC_MESSAGES", c.messages);
        LocaleVariables::Set("LC_CTYPE", c.ctype);
        LocaleVariables::Set("LANG", c.lang);
        EXPECT_EQ(host::SystemLanguageName(), c.language);
    }
}

}  // namespace
#endif
