// default_client: logs through DefaultClient() from the constructor and destructor of a static
// object, from main, and from the destructor of a static object made before the default client,
// which therefore runs after its release. Prints "KEY RESULT" lines for the test to judge.
#include <stdio.h>

#include "logwell/Client.h"

namespace {

using ox::logwell::LogResult;
using ox::logwell::LogResultName;

void Fact(const char* key, LogResult result) {
    printf("%s %s\n", key, LogResultName(result));
    fflush(stdout);
}

// Made before the default client's first use, so destroyed after its release.
struct LogsAfterTheRelease {
    ~LogsAfterTheRelease() { Fact("after-release", LOGWELL_ERROR("too late")); }
};

// Its constructor makes the default client, which is therefore released after its destructor.
struct LogsAroundMain {
    LogsAroundMain() { Fact("static-constructor", LOGWELL_INFO("from a static constructor")); }
    ~LogsAroundMain() { Fact("static-destructor", LOGWELL_WARNING("from a static destructor")); }
};

LogsAfterTheRelease gLogsAfterTheRelease;
LogsAroundMain gLogsAroundMain;

}  // namespace

int main() {
    Fact("main", LOGWELL_INFO("from main"));
    Fact("main-debug", LOGWELL_DEBUG("filtered"));
    printf("same-client %d\n", &ox::logwell::DefaultClient() == &ox::logwell::DefaultClient());
    return 0;
}
