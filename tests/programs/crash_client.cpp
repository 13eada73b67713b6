// crash_client: logs numbered lines and dies by the fatal signal its argument names (see
// CrashScenarios.h).
#include "CrashScenarios.h"

int main(int argc, char** argv) {
    return crash_scenarios::Run(argc, argv);
}
