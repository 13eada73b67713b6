// Running the side-by-side program's configurations: see Runs.h.
#include "Runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

// Errors are ignored: whatever cannot be removed stays, and then the rmdir of its parent fails as
// well.
void RemoveTree(const std::string& path) {
    // Depth first, not following links.
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Without this the recursion would enter the directory itself again and climb into its
            // parent.
            if (name == "." || name == "..") {
                continue;
            }
            const std::string child = path + "/" + name;
            struct stat st;
            // lstat looks at the link itself, so a link to a directory is unlinked and its target
            // left untouched.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                RemoveTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

}  // namespace

// Makes the directories, runs the child with its standard output on a pipe, collects all it
// prints, removes the directories and parses the output last.
Figures RunConfiguration(const std::string& self, const std::string& library,
                         const std::vector<std::string>& arguments, const std::string& ini) {
    const char* temporary = getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
        "/logwell-compare-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs the string's own buffer, and pattern
    // holds the real name afterwards.
    if (mkdtemp(&pattern[0]) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    const std::string root = pattern;
    mkdir((root + "/appdata").c_str(), 0755);
    mkdir((root + "/appdata/tracelogs").c_str(), 0755);
    mkdir((root + "/shared").c_str(), 0755);
    if (!ini.empty()) {
        FILE* file = fopen((root + "/appdata/tracelogs/logwell.ini").c_str(), "we");
        fprintf(file, "[Logwell]\n%s", ini.c_str());
        fclose(file);
    }
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the executed program. The copy dup2 makes as
    // descriptor 1 does not inherit the flag, so standard output survives.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        exit(1);
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        // The trailing slash matters: the loggers append their file names directly.
        setenv("OXPUBAPPDATADIR", (root + "/appdata/").c_str(), 1);
        setenv("OXKEMTMPSHAREDFILEDIR", (root + "/shared").c_str(), 1);
        setenv("LC_ALL", "C", 1);
        std::vector<std::string> all = {self, "--lib", library, "--child"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            // These pointers lead into the strings of all, which must not change between here and
            // execv.
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        // Reached only when execv fails. _exit avoids flushing stdio buffers copied from the
        // parent, and the nonzero status marks the run as failed.
        _exit(127);
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // output.
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Reads to the end before waiting: a child that filled the pipe would block, and a parent
    // already in waitpid would wait forever.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    RemoveTree(root);
    Figures figures;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string joined;
        for (const std::string& a : arguments) {
            joined += " " + a;
        }
        fprintf(stderr, "configuration%s failed (status %d)\n", joined.c_str(), status);
        // The empty map makes Get return NaN for every key, so a failed pass drops out of
        // SpreadOf.
        return figures;
    }
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            // "p99 41.5" becomes figures["p99"] = 41.5. A line without a space is skipped, and a
            // repeated key keeps its last value.
            figures[line.substr(0, space)] = atof(line.c_str() + space + 1);
        }
        start = end + 1;
    }
    return figures;
}

double Get(const Figures& figures, const char* key) {
    const auto found = figures.find(key);
    return found == figures.end() ? NAN : found->second;
}

Spread SpreadOf(std::vector<double> values) {
    // NaN has to go before the sort, because it compares false with everything and so breaks the
    // ordering std::sort requires.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    if (values.empty()) {
        return Spread{NAN, NAN, NAN, 0};
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count takes the mean of the middle two: 1, 2, 4, 9 gives 3, while 1, 2, 9 gives 2.
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return Spread{median, values.front(), values.back(), n};
}

std::string Ratio(double a, double b) {
    char text[32];
    // A zero divisor also gives "-", so no infinity is printed; 150 against 60 gives "2.50".
    if (std::isnan(a) || std::isnan(b) || b == 0) {
        return "-";
    }
    snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

std::string Number(double value, int precision) {
    char text[32];
    if (std::isnan(value)) {
        return "-";
    }
    snprintf(text, sizeof text, "%.*f", precision, value);
    return text;
}

}  // namespace bench
