// The installer's commands on a large site: how much longer than the scan they rest on do they
// take, output included?
//   check_scale [--devices 2000] [--seconds 1] [--rounds 5] [--seed 1]
// The simulator runs as its own process (vaxo-sim next to this program), answering in random
// order; the real vaxoctl (next to it too) runs each command with --json, its output read to
// the end. The baseline is `vaxoctl scan --json` with the same --seconds, measured in the same
// rounds, interleaved with the commands and in alternating order, so a slower stretch of the
// machine weighs on both. Medians over the rounds.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

// A command measured against the scan: its name and its words after "vaxoctl --host ...".
struct Measured {
    const char* name;
    std::vector<std::string> args;
};

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // the program's own, user and system
    int status = -1;
    size_t outputBytes = 0;
};

// Runs vaxoctl with `args` on the loopback host, its standard output read and counted.
Run Vaxoctl(std::vector<std::string> args) {
    args.insert(args.begin(), {bench::SiblingProgram("vaxoctl"), "--host", "127.0.0.1/8"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Run run;
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const auto start = bench::Clock::now();
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buffer[65536];
    for (ssize_t n; spawned && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        run.outputBytes += static_cast<size_t>(n);
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (spawned) wait4(pid, &status, 0, &usage);
    run.seconds = bench::Seconds(bench::Clock::now() - start);
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.status = spawned && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = static_cast<int>(bench::Option(argc, argv, "--devices", 2000));
    const std::string seconds = std::to_string(bench::Option(argc, argv, "--seconds", 1));
    const int rounds = static_cast<int>(bench::Option(argc, argv, "--rounds", 5));
    const long seed = bench::Option(argc, argv, "--seed", 1);

    const std::string csv = "/tmp/check_scale-" + std::to_string(getpid()) + ".csv";
    const Measured scan = {"scan", {"scan", "--seconds", seconds, "--json"}};
    // One line per command measured against the scan.
    const std::vector<Measured> commands = {
        {"check", {"check", "--seconds", seconds, "--json"}},
        {"export", {"export", csv, "--seconds", seconds, "--json"}},
    };

    const int tx = devices / 2;
    const pid_t sim = bench::StartSiblingUntilReady(
        "vaxo-sim", {"--tx", std::to_string(tx), "--rx", std::to_string(devices - tx),
                     "--answer-order", "random", "--seed", std::to_string(seed)});
    if (sim < 0) {
        std::fprintf(stderr, "could not start %s\n", bench::SiblingProgram("vaxo-sim").c_str());
        return 1;
    }
    std::printf(
        "%d devices (%d transmitters, %d receivers), random order, scans of %s s, "
        "%d rounds\n",
        devices, tx, devices - tx, seconds.c_str(), rounds);

    bool ran = true;
    for (const Measured& command : commands) {
        std::vector<double> scanTimes, commandTimes, scanCpu, commandCpu;
        Run last;
        size_t scanBytes = 0;
        for (int round = 0; round < rounds; ++round) {
            // Scan first in even rounds, the command first in odd ones.
            for (int k = 0; k < 2; ++k) {
                const bool scanNow = (k == 0) == (round % 2 == 0);
                const Run r = Vaxoctl(scanNow ? scan.args : command.args);
                if (scanNow) {
                    scanTimes.push_back(r.seconds);
                    scanCpu.push_back(r.cpuSeconds);
                    scanBytes = r.outputBytes;
                    ran = ran && r.status == 0;
                } else {
                    commandTimes.push_back(r.seconds);
                    commandCpu.push_back(r.cpuSeconds);
                    last = r;
                    // Exit 1 is a check that found an error on the site: still a complete run.
                    ran = ran && (r.status == 0 || r.status == 1);
                }
            }
        }
        const double scanMedian = bench::Median(scanTimes);
        const double commandMedian = bench::Median(commandTimes);
        const double beyond = commandMedian - scanMedian;
        const double share = beyond / scanMedian;
        std::printf(
            "\n%s: median %.3f s (exit %d, %zu bytes of JSON); scan alone %.3f s (%zu "
            "bytes)\n",
            command.name, commandMedian, last.status, last.outputBytes, scanMedian, scanBytes);
        std::printf(
            "  beyond the scan: %+.1f ms, %+.2f %% of the scan time (target under 5 %%: "
            "%s)\n",
            beyond * 1000, share * 100, bench::Verdict(share < 0.05));
        // Less noisy than the wall clock: the work the program did, waiting excluded.
        std::printf("  processor time of the program: %.1f ms, the scan alone %.1f ms (%+.1f ms)\n",
                    bench::Median(commandCpu) * 1000, bench::Median(scanCpu) * 1000,
                    (bench::Median(commandCpu) - bench::Median(scanCpu)) * 1000);
    }
    bench::StopSibling(sim);
    std::remove(csv.c_str());
    if (!ran) std::fprintf(stderr, "a run of vaxoctl failed; the figures above are not valid\n");
    return ran ? 0 : 1;
}
