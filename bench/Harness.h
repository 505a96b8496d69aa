#pragma once

// What the benchmark and the measuring tool share: runs that nobody watches, and starting
// helper processes such as tools/vendor-server.

#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Unattended.h"

extern char** environ;

namespace tolvane {

struct Spawned {
    pid_t pid = -1;
    int out = -1;
};

inline Spawned spawn(const std::vector<std::string>& args, bool captureOut) {
    int fds[2] = {-1, -1};
    if (captureOut && pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOut) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Spawned s;
    int rc = posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (captureOut) close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    s.out = fds[0];
    return s;
}

inline std::string readLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

}  // namespace tolvane
