/*
 * Spawns the child with its standard output on a pipe and returns once its first line, or the end
 * of its output, has been read. An empty device tells the caller that the start failed. The caller
 * hands the Sim to StopSim, which terminates the child and reaps it.
 */
#pragma once
// brisel-drive-sim as a child process for the benchmarks: started with the given
// options, its device taken from its first line ("ready: PATH").

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct Sim
{
    pid_t pid = -1;
    std::string device;
};

inline Sim StartSim(const std::string& program, std::vector<std::string> options)
{
    Sim sim;
    int out[2];
    if (::pipe(out) != 0)
        return sim;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    options.insert(options.begin(), program);
    std::vector<char*> argv;
    for (std::string& o : options)
        argv.push_back(o.data());
    argv.push_back(nullptr);
    if (posix_spawn(&sim.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        sim.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now, so a child that exits without printing a line ends
    // the loop instead of blocking it.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    if (line.rfind("ready: ", 0) == 0)
        sim.device = line.substr(7);
    return sim;
}

inline void StopSim(Sim& sim)
{
    if (sim.pid > 0) {
        ::kill(sim.pid, SIGTERM);
        ::waitpid(sim.pid, nullptr, 0);
        sim.pid = -1;
    }
}
