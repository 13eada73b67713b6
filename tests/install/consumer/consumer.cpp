// A program from outside the tree that uses the installed package: it includes the client helper,
// logs "consumer says MESSAGE" through the liblogwell.so it is linked against, and prints the trace
// log directory. Exit status 0 when the message was submitted, 1 when not, 2 for a usage error.
#include <stdio.h>

#include <string>

#include <logwell/Client.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MESSAGE\n", argv[0]);
        return 2;
    }
    // One reference for the life of the program; its release at the end writes the queued lines.
    const ox::logwell::Client logwell = ox::logwell::Client::Linked();
    if (!logwell) {
        fprintf(stderr, "the engine did not start: status %d\n", logwell.Status());
        return 1;
    }
    std::string directory;
    if (logwell.LogDirectory(&directory)) {
        printf("%s\n", directory.c_str());
    }
    return ox::logwell::Submitted(logwell.Logf("consumer says %s", argv[1])) ? 0 : 1;
}
