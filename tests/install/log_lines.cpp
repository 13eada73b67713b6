// logwell_log_lines: logs each of its arguments as one message through the liblogwell.so it is
// linked against, then releases the engine, which writes them. Used by the tests that follow a
// trace log with another program. Exit status 0 when every message was submitted, 1 when not.
#include <stdio.h>

#include "logwell/Client.h"

int main(int argc, char** argv) {
    const ox::logwell::Client logwell = ox::logwell::Client::Linked();
    if (!logwell) {
        fprintf(stderr, "the engine did not start: status %d\n", logwell.Status());
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (!ox::logwell::Submitted(logwell.Log(argv[i]))) {
            status = 1;
        }
    }
    return status;
}
