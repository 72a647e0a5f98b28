// Runs the real vaxoctl program against the in-process simulator, for the tests of its
// commands.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/net/net_fixture.h"

// Starts the command-line program as a child process, drains its standard output and standard
// error through two descriptors, and hands back both texts with the exit status. Vaxoctl does the
// spawning, polling and reaping; the fixture supplies the simulator the program talks to and a
// mode file private to the test process. The simulator has to be started before a run, and the
// child is waited for before the result is returned.
extern char** environ;

struct ProgramRun {
    // Stays -1 unless the program exits by itself; death by a signal, such as the kill after a
    // timeout, also gives -1.
    int status = -1;
    std::string out, err;
};

// Runs vaxoctl with exactly `args` (no host given); gives up (and fails) after `timeoutS`
// seconds. `during`, when given, runs once the program has started, with its process id.
// `errOnTerminal`: standard error is a pseudo-terminal, as in an installer's shell.
// `typed`, when given: standard input is a pseudo-terminal on which that is typed (an operator
// answering a question); otherwise standard input is empty and not a terminal.
inline ProgramRun VaxoctlAsGiven(std::vector<std::string> args, int timeoutS = 20,
                                 const std::function<void(pid_t)>& during = {},
                                 bool errOnTerminal = false, const std::string* typed = nullptr) {
    args.insert(args.begin(), VAXOCTL_PROGRAM);
    int in[2] = {-1, -1};  // the terminal's two sides when `typed` is given
    if (typed) {
        EXPECT_EQ(openpty(&in[0], &in[1], nullptr, nullptr, nullptr), 0);
    }
    int outPipe[2], errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    // A terminal's reader gets EIO, not 0, once the program is gone: both end the read below.
    EXPECT_EQ(errOnTerminal ? openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr)
                            : pipe(errPipe),
              0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    if (typed) {
        posix_spawn_file_actions_adddup2(&actions, in[1], 0);
        posix_spawn_file_actions_addclose(&actions, in[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, VAXOCTL_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (typed) {
        close(in[1]);
        EXPECT_EQ(write(in[0], typed->data(), typed->size()), ssize_t(typed->size()));
    }
    if (during) during(pid);

    ProgramRun run;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    const auto until = Clock::now() + std::chrono::seconds(timeoutS);
    int open = 2;
    while (open > 0 && Clock::now() < until) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (open > 0) {
        ADD_FAILURE() << "vaxoctl did not finish within " << timeoutS << " s";
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outPipe[0]);
    close(errPipe[0]);
    if (typed) close(in[0]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The same on loopback.
inline ProgramRun Vaxoctl(std::vector<std::string> args, int timeoutS = 20,
                          const std::function<void(pid_t)>& during = {}, bool errOnTerminal = false,
                          const std::string* typed = nullptr) {
    args.insert(args.begin(), {"--host", "127.0.0.1/8"});
    return VaxoctlAsGiven(std::move(args), timeoutS, during, errOnTerminal, typed);
}

// The simulator alone: the program under test owns the host's reply ports.
class VaxoctlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim.core().addSampleMatrix(2, 3, kFirstDeviceIp);
        sim.core().setRebootMs(-1, 100);
        sim.core().setUpgradeMs(-1, 100);
        ASSERT_EQ(sim.start(), 0);
        // The process id keeps test processes running side by side off each other's file.
        modeFile = ::testing::TempDir() + "vaxoctl_modes_" + std::to_string(getpid()) + ".xml";
        std::remove(modeFile.c_str());
    }
    void TearDown() override {
        sim.stop();
        std::remove(modeFile.c_str());
        std::remove((modeFile + ".lock").c_str());
    }
    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(file.good()) << path;
    }
    ProgramRun WithModeFile(std::vector<std::string> args, int timeoutS = 20) {
        args.insert(args.begin(), {"--mode-file", modeFile});
        return Vaxoctl(args, timeoutS);
    }
    std::string Mac(int index) { return VaxoMacText(sim.core().device(index).mac); }
    std::string Ip(int index) { return VaxoIpText(sim.core().device(index).ip); }
    static std::string VaxoMacText(const uint8_t* m) {
        // Two hex digits for each of six bytes plus the terminating zero: 12 + 1.
        char text[13];
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4],
                      m[5]);
        return text;
    }
    static std::string VaxoIpText(const uint8_t* ip) {
        return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
               "." + std::to_string(ip[3]);
    }

    vaxosim::Simulator sim;
    std::string modeFile;
};
