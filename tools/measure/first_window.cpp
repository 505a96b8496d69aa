// Measures how long a program takes from its start until its window is on screen, as the X
// display sees it: the map of a top-level window with the given title. For programs that
// another layer starts, such as Windows programs under Wine.
//
//   first-window TITLE COMMAND [ARGS...]
//
// Prints the milliseconds, then ends the program's process; exits 1 when no such window came
// within 30 s.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "MapWatch.h"

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first-window TITLE COMMAND [ARGS...]\n");
        return 2;
    }
    tolvane::MapWatch watch;
    if (!watch.ok()) {
        std::fprintf(stderr, "first-window: cannot connect to the X display\n");
        return 2;
    }
    watch.drain();
    const auto started = std::chrono::steady_clock::now();
    pid_t child = -1;
    if (posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::fprintf(stderr, "first-window: cannot start %s\n", argv[2]);
        return 2;
    }
    const bool mapped = watch.waitMapped(argv[1], 30000);
    const auto seen = std::chrono::steady_clock::now();
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!mapped) {
        std::fprintf(stderr, "first-window: no window \"%s\" within 30 s\n", argv[1]);
        return 1;
    }
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(seen - started).count());
    return 0;
}
