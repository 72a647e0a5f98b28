// The vaxo-sim program as a person runs it: start, scan it from the host, interrupt it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/net/net_fixture.h"

// Handed to posix_spawn so that the child gets the same environment as the test.
extern char** environ;

namespace {

// Runs the simulator as a child process, not inside the test. Start launches it and reads its
// output, StopAndWait ends it and collects the status, and TearDown cleans up whatever a failed
// test left running.
class SimProgramTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Only a child that has not been collected has a positive pid. The check matters because
        // kill with -1 would signal every process the user may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output) fclose(output);
        VaxoNetClose();
        VaxoClearDeviceDb(0);
        VaxoClearDeviceDb(1);
    }

    // Starts the program with its standard output on a pipe; returns what it printed up to
    // and including "Ready.".
    std::string Start(std::vector<std::string> args) {
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        args.insert(args.begin(), VAXO_SIM_PROGRAM);
        // The pointers refer to the strings in args, so args must not change between here and the
        // spawn.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, VAXO_SIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Without closing the parent's copy of the write end, fgets would never see the end of the
        // output when the program exits before printing "Ready.".
        close(pipeFds[1]);
        // The pipe stays open until TearDown, so the program can go on printing without a broken
        // pipe.
        output = fdopen(pipeFds[0], "r");
        std::string printed;
        char line[512];
        while (fgets(line, sizeof line, output)) {
            printed += line;
            if (std::string(line).rfind("Ready.", 0) == 0) break;
        }
        return printed;
    }

    // Sends `signal` (0: none) and waits up to 5 s for the exit status; -1 if it did not end.
    int StopAndWait(int signal) {
        if (signal) kill(pid, signal);
        const auto until = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        // WNOHANG returns 0 while the child runs, which lets the loop check its deadline every 10
        // ms.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Marks the child as collected, so TearDown does not kill another process that got the
        // same number. After a timeout the pid stays, and TearDown kills the child.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    FILE* output = nullptr;
    TraceCapture trace;
};

TEST_F(SimProgramTest, SampleMatrixAnswersAScanAndStopsOnInterrupt) {
    const std::string printed = Start({"--tx", "4", "--rx", "8"});
    ASSERT_NE(printed.find("Ready."), std::string::npos) << printed;
    EXPECT_NE(printed.find("127.0.0.2"), std::string::npos) << printed;

    StartLoopbackHost();
    VaxoScanDevices(2, 0);
    tDeviceArray tx{}, rx{};
    VaxoGetDeviceArray(1, &tx);
    VaxoGetDeviceArray(0, &rx);
    EXPECT_EQ(tx.entryCount, 4);
    EXPECT_EQ(rx.entryCount, 8);
    for (int i = 0; i < tx.entryCount; ++i) {
        char mac[13];
        const uint8_t* m = tx.pEntries[i].macAddress;
        std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4],
                      m[5]);
        EXPECT_NE(printed.find(mac), std::string::npos) << "printed MAC " << mac;
    }
    VaxoFreeDeviceArray(&tx);
    VaxoFreeDeviceArray(&rx);

    // Status 0 needs an orderly exit, since a death by the signal itself would give -1.
    EXPECT_EQ(StopAndWait(SIGINT), 0);
}

TEST_F(SimProgramTest, RefusesAddressesOffLoopbackUnlessTold) {
    // The program ends without "Ready.", so Start returns at the end of the output. No signal is
    // needed, and the exit status must be 2.
    Start({"--first-ip", "192.0.2.10"});
    EXPECT_EQ(StopAndWait(0), 2);
}

}  // namespace
