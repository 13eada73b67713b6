// The directories and environment of an engine under test: a fresh set of directories per test
// (application data with its "tracelogs" directory and an optional logwell.ini, and the shared
// directory of the lock files), removed with their contents at the end, and OXPUBAPPDATADIR and
// OXKEMTMPSHAREDFILEDIR pointed at them while a scope lives. Used from the test's main thread
// only; the environment is changed only while no engine of the test process reads it.
#ifndef LOGWELL_TESTS_SUPPORT_ENGINEDIRECTORIES_H
#define LOGWELL_TESTS_SUPPORT_ENGINEDIRECTORIES_H

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "kem/osdep/FileTestSupport.h"

namespace logwell_test {

// ROOT/appdata/tracelogs and ROOT/shared below a new directory of /tmp (mode 0700, as made).
class EngineDirectories {
  public:
    // ini, when not null, becomes tracelogs/logwell.ini.
    explicit EngineDirectories(const char* ini = nullptr) {
        for (const std::string& directory : {AppData(), LogDirectory(), Shared()}) {
            if (::mkdir(directory.c_str(), 0755) != 0) {
                throw std::runtime_error("cannot make " + directory);
            }
        }
        if (ini != nullptr) {
            // Nobody else may write it, whatever the umask: the engine ignores a file that others
            // may change.
            filetest::WriteAll(Ini(), ini);
            if (::chmod(Ini().c_str(), 0644) != 0) {
                throw std::runtime_error("cannot set the mode of " + Ini());
            }
        }
    }
    EngineDirectories(const EngineDirectories&) = delete;
    EngineDirectories& operator=(const EngineDirectories&) = delete;

    const std::string& Root() const { return root_.Path(); }
    std::string operator/(const std::string& name) const { return root_ / name; }
    std::string AppData() const { return root_ / "appdata"; }
    std::string LogDirectory() const { return AppData() + "/tracelogs"; }
    std::string Ini() const { return LogDirectory() + "/logwell.ini"; }
    std::string Shared() const { return root_ / "shared"; }

  private:
    filetest::TempDir root_;
};

// Sets one environment variable while it lives; the previous value (or its absence) comes back
// afterwards.
class ScopedEnvironmentVariable {
  public:
    ScopedEnvironmentVariable(const char* name, const std::string& value) : name_(name) {
        const char* previous = ::getenv(name);
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_) {
            previous_ = previous;
        }
        if (::setenv(name, value.c_str(), 1) != 0) {
            throw std::runtime_error(std::string("cannot set ") + name);
        }
    }
    ~ScopedEnvironmentVariable() {
        if (hadPrevious_) {
            ::setenv(name_.c_str(), previous_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  private:
    std::string name_;
    bool hadPrevious_ = false;
    std::string previous_;
};

// OXPUBAPPDATADIR and OXKEMTMPSHAREDFILEDIR pointed at a set of directories while it lives.
class EngineEnvironment {
  public:
    explicit EngineEnvironment(const EngineDirectories& directories)
        : appData_("OXPUBAPPDATADIR", directories.AppData()),
          shared_("OXKEMTMPSHAREDFILEDIR", directories.Shared()) {}

  private:
    ScopedEnvironmentVariable appData_;
    ScopedEnvironmentVariable shared_;
};

// A fresh set of directories with the environment pointed at them, for a test fixture's member.
struct EngineSandbox {
    explicit EngineSandbox(const char* ini = nullptr)
        : directories(ini), environment(directories) {}

    EngineDirectories directories;
    EngineEnvironment environment;
};

}  // namespace logwell_test

#endif
