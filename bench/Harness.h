#pragma once

// What the benchmark and the measuring tool share: runs that nobody watches, and starting
// helper processes such as tools/vendor-server.

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// "  ratio NAME X (min-max A-B, n N; NOTE)": the line a figure is read from, the median of
// the ratios of pairs run side by side.
inline void printRatio(const char* name, const std::vector<double>& ratios, const std::string& note) {
    if (ratios.empty()) return;
    std::printf("  ratio %s %.2f (min-max %.2f-%.2f, n %zu; %s)\n", name, median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), ratios.size(), note.c_str());
}

}  // namespace tolvane
