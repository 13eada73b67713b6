// Test helpers for the time-text modules: times from UTC calendar fields, the time zone set through
// TZ and tzset, locales built with localedef into a temporary LOCPATH directory (once per test
// program), the locale environment set and waited for until the formatter follows it, and a
// reference text made directly with setlocale(LC_TIME, "") and strftime, which the library must
// reproduce without touching the locale; the fixture the time-text tests share. Main test thread
// only. Included by one source file per test program.
#ifndef LOGWELL_TESTS_KEM_OSDEP_TIMETESTSUPPORT_H
#define LOGWELL_TESTS_KEM_OSDEP_TIMETESTSUPPORT_H

#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kem/StringBase.h"
#include "kem/osdep/AbsTime.h"
#include "kem/osdep/AbsTimeToString.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/SyncTestSupport.h"

// glibc's newlocale keeps its copy of LOCPATH (the tests set it for the locales they build) and
// never frees it; LeakSanitizer is told so. Defined here, so include this header from one source
// file per test program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

namespace timetest {

using ox::kem::AbsTime;

// The UTC time y-m-d h:mi:s plus ns nanoseconds, converted as the clock reading is.
inline AbsTime UtcTime(int y, int m, int d, int h, int mi, int s, int64_t ns = 0) {
    struct tm fields = {};
    fields.tm_year = y - 1900;
    fields.tm_mon = m - 1;
    fields.tm_mday = d;
    fields.tm_hour = h;
    fields.tm_min = mi;
    fields.tm_sec = s;
    return ox::kem::osdep::AbsTimeFromUnixTime(timegm(&fields), ns);
}

inline void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

inline std::wstring Text(const ox::kem::WideString& s) {
    return std::wstring(s.CStr());
}

// Builds locales from the system's sources into one temporary directory and points LOCPATH at it.
class LocaleBuilder {
  public:
    static LocaleBuilder& Instance() {
        static LocaleBuilder builder;
        return builder;
    }

    // The name to put in LC_ALL for source (de_DE) in charmap (UTF-8), or "" when this machine
    // cannot build it.
    std::string Get(const std::string& source, const std::string& charmap) {
        const std::string name = source + "." + charmap;
        auto found = built_.find(name);
        if (found != built_.end()) {
            return found->second ? name : std::string();
        }
        bool ok = false;
        if (!dir_.empty() && access(("/usr/share/i18n/locales/" + source).c_str(), R_OK) == 0) {
            const std::string command = "localedef -i " + source + " -f " + charmap + " " + dir_ +
                                        "/" + name + " >/dev/null 2>&1";
            ok = system(command.c_str()) == 0 || IsDirectory(dir_ + "/" + name);
        }
        built_[name] = ok;
        return ok ? name : std::string();
    }

  private:
    LocaleBuilder() {
        char pattern[] = "/tmp/logwell-locales-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            dir_ = pattern;
            setenv("LOCPATH", dir_.c_str(), 1);
        }
    }
    ~LocaleBuilder() {
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    static bool IsDirectory(const std::string& path) {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    std::string dir_;
    std::map<std::string, bool> built_;
};

// The text the formatter's conversion makes with the time locale the environment names, made the
// direct way: setlocale(LC_TIME, "") and strftime. The process's LC_TIME is restored afterwards.
inline std::string ReferenceText(const char* format, time_t whole, bool local) {
    const std::string saved = setlocale(LC_TIME, nullptr);
    setlocale(LC_TIME, "");
    struct tm fields = {};
    if (local) {
        localtime_r(&whole, &fields);
    } else {
        gmtime_r(&whole, &fields);
        fields.tm_isdst = -1;
    }
    char buffer[512];
    const size_t length = strftime(buffer, sizeof buffer, format, &fields);
    setlocale(LC_TIME, saved.c_str());
    return std::string(buffer, length);
}

// The library's text for format at whole seconds since 1970 (UTC), as narrow text.
inline std::string LibraryText(const wchar_t* format, time_t whole, bool local) {
    ox::kem::WideString out;
    AbsTime t = ox::kem::osdep::AbsTimeFromUnixTime(whole, 0);
    ox::kem::osdep::AbsTimeToString(out, t, format, L"", 0, local ? 1 : 0, false, nullptr, 1);
    return std::string(ox::kem::osdep::WideToNarrow(out).CStr());
}

// Sets the locale environment to LC_ALL=name (LC_TIME and LANG unset) and waits until the library
// follows it: it looks at the environment at most once per second. False when it never does.
inline bool UseLocaleEnvironment(const std::string& name) {
    setenv("LC_ALL", name.c_str(), 1);
    unsetenv("LC_TIME");
    unsetenv("LANG");
    const wchar_t* probeFormat = L"%c|%x|%X|%p|%A|%B";
    const char* probeNarrow = "%c|%x|%X|%p|%A|%B";
    const time_t probe = 1797620732;  // a Friday in December, afternoon
    // Compared in a UTF-8 character set, so that names outside ASCII convert.
    const std::string savedCharset = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C.UTF-8");
    const bool followed = ox::kem::osdep::WaitUntil(
        [&] {
            return LibraryText(probeFormat, probe, false) ==
                   ReferenceText(probeNarrow, probe, false);
        },
        std::chrono::seconds(20));
    setlocale(LC_CTYPE, savedCharset.c_str());
    return followed;
}

// The fixture of the time-text tests: the C locale in the process, UTC, and POSIX as the
// environment's locale, followed by the library before the test starts.
class TimeTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setlocale(LC_ALL, "C");
        SetZone("UTC0");
        ASSERT_TRUE(UseLocaleEnvironment("POSIX"));
    }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

// The locale source (de_DE) built in UTF-8, or "" with a note when this machine cannot build it.
inline std::string BuiltLocale(const char* source) {
    const std::string name = LocaleBuilder::Instance().Get(source, "UTF-8");
    if (name.empty()) {
        std::cout << source << ".UTF-8 cannot be built on this machine (no locale sources)\n";
    }
    return name;
}

inline std::string German() {
    return BuiltLocale("de_DE");
}

// The locales a table of cases runs under: the three every system has, then German and Japanese
// (whose date and time hold characters outside ASCII) where they can be built.
inline std::vector<std::string> TestLocales() {
    std::vector<std::string> names = {"C", "POSIX", "C.UTF-8"};
    for (const char* source : {"de_DE", "ja_JP"}) {
        const std::string built = BuiltLocale(source);
        if (!built.empty()) {
            names.push_back(built);
        }
    }
    return names;
}

}  // namespace timetest

#endif
