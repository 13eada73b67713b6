// recover_client: a client of liblogwell.so (linked against it) for the tests of lines recovered
// after a process dies. Scenarios:
//   die COUNT NAME     logs COUNT numbered lines (queued: the tests' options keep them so), prints
//                      "submitted COUNT" and kills itself with SIGKILL
//   start NAME         logs "NAME own line" and ends normally (its engine recovers at start)
//   wait COUNT NAME    as die, but waits for a file "release" in its working directory first
//   fork-die COUNT     forks; the child logs COUNT lines and is killed; the parent waits for it,
//                      logs "parent line" and is killed too
// Exit status 0 when the scenario ran, 2 for a usage error.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "logwell/Client.h"

namespace {

using ox::logwell::Client;
using ox::logwell::LogResult;

const ox::logwell::GetInterfaceFunction getInterface = &::GetInterface;

// Numbered lines, every third one with a tag and a level of its site; a line that finds no block
// is tried again (the tests' bound holds every line).
int LogNumbered(const Client& client, const char* name, int count) {
    int accepted = 0;
    for (int i = 0; i < count; ++i) {
        char text[128];
        snprintf(text, sizeof text, "%s line %04d", name, i);
        const LogResult result =
            i % 3 == 2 ? LOGWELL_LOG_TO(client, kWarning, "net", text) : client.Log(text);
        accepted += result == LogResult::kLogged ? 1 : 0;
    }
    return accepted;
}

[[noreturn]] void DieUnwritten() {
    fflush(stdout);
    kill(getpid(), SIGKILL);
    for (;;) {
        pause();
    }
}

// die and wait: COUNT lines of NAME, then (for wait, once "release" exists) SIGKILL.
int LogAndDie(int argc, char** argv, bool waitForRelease) {
    if (argc != 5) {
        return 2;
    }
    Client client(getInterface);
    const int accepted = LogNumbered(client, argv[4], atoi(argv[3]));
    printf("submitted %d\n", accepted);
    fflush(stdout);
    while (waitForRelease && access("release", F_OK) != 0) {
        usleep(1000);
    }
    DieUnwritten();
}

int ScenarioDie(int argc, char** argv) {
    return LogAndDie(argc, argv, false);
}

int ScenarioWait(int argc, char** argv) {
    return LogAndDie(argc, argv, true);
}

int ScenarioStart(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    Client client(getInterface);
    const std::string text = std::string(argv[3]) + " own line";
    client.Log(text.c_str());
    printf("logged\n");
    return 0;
}

int ScenarioForkDie(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    Client client(getInterface);
    client.Log("parent before fork");
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        Client own(getInterface);
        LogNumbered(own, "child", atoi(argv[3]));
        DieUnwritten();
    }
    int status = 0;
    waitpid(child, &status, 0);
    client.Log("parent after fork");
    printf("child-killed %s\n", WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "yes" : "no");
    DieUnwritten();
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::map<std::string, int (*)(int, char**)> scenarios = {
        {"die", ScenarioDie},
        {"start", ScenarioStart},
        {"wait", ScenarioWait},
        {"fork-die", ScenarioForkDie},
    };
    const auto scenario = argc >= 3 ? scenarios.find(argv[2]) : scenarios.end();
    if (scenario == scenarios.end() || getenv("OXPUBAPPDATADIR") == nullptr ||
        getenv("OXKEMTMPSHAREDFILEDIR") == nullptr) {
        fprintf(stderr,
                "usage: %s LIBRARY SCENARIO ARGS, with both directories in the environment\n",
                argv[0]);
        return 2;
    }
    const int status = scenario->second(argc, argv);
    if (status == 2) {
        fprintf(stderr, "wrong arguments for %s\n", argv[2]);
    }
    return status;
}
