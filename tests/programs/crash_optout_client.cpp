// crash_optout_client: crash_client with the helper's compile-time opt-out of the engine's crash
// handler.
#define LOGWELL_NO_WRITE_ON_CRASH 1
#include "CrashScenarios.h"

int main(int argc, char** argv) {
    return crash_scenarios::Run(argc, argv);
}
