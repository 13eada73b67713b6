// A shared object that logs through the C++ helper, for the test of a library unloaded while its
// records are queued: its call sites, formats, tags and string arguments live in its own code and
// read-only data, which are gone once it is unloaded.
#include "logwell/WithFmt.h"  // first: before the helper

#include "logwell/Client.h"

using ox::logwell::Client;
using ox::logwell::LogResult;

namespace {

const char kGreeting[] = "from the plugin's read-only data";

int Logged(LogResult result) {
    return result == LogResult::kLogged ? 1 : 0;
}

}  // namespace

// Logs `count` numbered lines of each form through a Client of getInterface; the count of calls
// that said "logged".
extern "C" __attribute__((visibility("default"))) int LogFromPlugin(
    ox::logwell::GetInterfaceFunction getInterface, int count) {
    const Client client(getInterface);
    int logged = 0;
    for (int i = 0; i < count; ++i) {
#if CLIENT_TEST_WITH_FMT
        logged += Logged(
            LOGWELL_LOG_TO(client, kInfo, "plugin", "braces {} {:>5} {}", i, 2.5, kGreeting));
#endif
        logged +=
            Logged(LOGWELL_LOGF_HERE_TO(client, kWarning, "plugin", "printf %d %s", i, kGreeting));
    }
    return logged;
}
