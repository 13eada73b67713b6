// A program from outside the tree that uses the installed helper with {fmt}: it logs
// "I consumer says MESSAGE" at info through the default client, formatting with `{}`, and prints
// the trace log directory. Exit status 0 when the message was submitted, 1 when not, 2 for a usage
// error.
#include <stdint.h>
#include <stdio.h>

#include <string>

#include <fmt/format.h>
#include <logwell/Client.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MESSAGE\n", argv[0]);
        return 2;
    }
    const ox::logwell::Client& logwell = ox::logwell::DefaultClient();
    if (!logwell) {
        fprintf(stderr, "the engine did not start: status 0x%08X\n",
                static_cast<uint32_t>(logwell.Status()));
        return 1;
    }
    std::string directory;
    if (logwell.LogDirectory(&directory)) {
        printf("%s\n", directory.c_str());
    }
    const std::string message = argv[1];
    return ox::logwell::Submitted(LOGWELL_INFO("consumer says {}", message)) ? 0 : 1;
}
