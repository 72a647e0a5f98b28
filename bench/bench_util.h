// Shared bits of the end-to-end benchmarks: loopback host set-up and small statistics.
#pragma once

#include <time.h>
#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "control/vaxo_host_adapter.h"
#include "control/vaxo_scan.h"
#include "protocol/vaxo_protocol.h"
#include "sim/vaxo_sim.h"

#ifndef _WIN32
extern char** environ;
#endif

#ifdef QT_CORE_LIB
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#endif

namespace bench {

using Clock = std::chrono::steady_clock;

inline const uint8_t kHostIp[4] = {127, 0, 0, 1};
inline const uint8_t kHostMask[4] = {255, 0, 0, 0};
inline const uint8_t kBroadcast[4] = {127, 255, 255, 255};
inline const uint8_t kFirstDeviceIp[4] = {127, 0, 0, 2};

// The host transport on loopback, with the trace silenced so it does not weigh on the figures.
inline void StartHost() {
    VaxoSetTraceSink(VaxoTraceDiscard, nullptr);
    VaxoStartHost(kHostIp, kHostMask, kBroadcast);
}

// A sample matrix of `devices` (half of each kind) on 127.0.0.2 onwards, started; false (and
// a line on stderr) when its ports cannot be bound.
inline bool StartMatrix(vaxosim::Simulator& sim, int devices) {
    sim.core().addSampleMatrix(devices / 2, devices - devices / 2, kFirstDeviceIp);
    if (sim.start() == 0) return true;
    std::fprintf(stderr, "the simulator could not bind its ports\n");
    return false;
}

// As StartMatrix, but the devices answer in no order the lists are sorted by: each kind's
// identities (group, device ID, name, MAC) are dealt out at random over its addresses, as on a
// site installed over years. Seeded, so that runs compare.
inline bool StartShuffledMatrix(vaxosim::Simulator& sim, int devices, unsigned seed = 1) {
    vaxosim::SimCore& core = sim.core();
    core.addSampleMatrix(devices / 2, devices - devices / 2, kFirstDeviceIp);
    std::vector<vaxosim::Device> all;
    all.reserve(static_cast<size_t>(core.deviceCount()));
    for (int i = 0; i < core.deviceCount(); ++i) all.push_back(core.device(i));
    std::mt19937 random(seed);
    for (const uint8_t type : {uint8_t{1}, uint8_t{0}}) {
        std::vector<size_t> ofType;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].type == type) ofType.push_back(i);
        std::vector<size_t> dealt = ofType;
        std::shuffle(dealt.begin(), dealt.end(), random);
        const std::vector<vaxosim::Device> before = all;
        for (size_t k = 0; k < ofType.size(); ++k) {
            vaxosim::Device& to = all[ofType[k]];
            const vaxosim::Device& from = before[dealt[k]];
            to.groupId = from.groupId;
            to.deviceId = from.deviceId;
            std::memcpy(to.name, from.name, sizeof to.name);
            std::memcpy(to.mac, from.mac, sizeof to.mac);
        }
    }
    for (size_t i = 0; i < all.size(); ++i) core.setDevice(static_cast<int>(i), all[i]);
    if (sim.start() == 0) return true;
    std::fprintf(stderr, "the simulator could not bind its ports\n");
    return false;
}

// A mode file of `modes` modes, each with `rows` rows split between the two lists, written in
// one go (adding them one by one would rewrite the file each time). The groups repeat every 100
// modes; with `distinct` the device IDs move with the mode too, so that no two of the first
// 6,400 modes are equal.
inline bool WriteModeFile(const std::string& path, int modes, int rows, bool distinct = false) {
    std::string text = "<ROOT ID=\"12345\">";
    char node[160];
    for (int m = 0; m < modes; ++m) {
        text += "<MODE NAME=\"Mode " + std::to_string(m) + "\">";
        for (int list = 0; list < 2; ++list) {
            text += list == 0 ? "<TX>" : "<RX>";
            for (int r = list; r < rows; r += 2) {
                std::snprintf(node, sizeof node,
                              "<NODE id=\"%d\" name=\"Device %03d\" chanel=\"%d\" "
                              "mac=\"00AA%08X\"/>",
                              (distinct ? r + m : r) % 256, r, (r + m) % 100,
                              static_cast<unsigned>(r));
                text += node;
            }
            text += list == 0 ? "</TX>" : "</RX>";
        }
        text += "</MODE>";
    }
    text += "</ROOT>";
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

// CPU time the calling thread has used, in milliseconds: beside a wall-clock figure it tells
// the work from the waiting on a busy machine.
inline double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value below which `share` (0..1) of the values lie, by nearest rank: Percentile(v, 0.99)
// is the p99.
inline double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(share * static_cast<double>(values.size()));
    const size_t at = static_cast<size_t>(std::max(rank, 1.0)) - 1;
    return values[std::min(at, values.size() - 1)];
}

struct ExchangeTimes {
    double median = 0;
    double mean = 0;
};

// `count` single by-MAC exchanges with the receivers found by a scan: the baseline an
// Update's time is measured against, taken in the same run. The mean shows the exchanges' own
// spread, which a run of many of them pays in full.
inline ExchangeTimes ByMacExchangeTimes(int count) {
    tDeviceArray rx{};
    VaxoGetDeviceArray(0, &rx);
    std::vector<double> times;
    for (int i = 0; i < count && rx.entryCount > 0; ++i) {
        const tDeviceInfo& d = rx.pEntries[i % rx.entryCount];
        const auto start = Clock::now();
        VaxoRxSetGroupId(kBroadcast, d.groupId, d.macAddress);
        times.push_back(Seconds(Clock::now() - start));
    }
    VaxoFreeDeviceArray(&rx);
    ExchangeTimes result;
    if (times.empty()) return result;
    double sum = 0;
    for (const double t : times) sum += t;
    result.mean = sum / static_cast<double>(times.size());
    result.median = Median(std::move(times));
    return result;
}

inline double MedianByMacExchange(int count) {
    return ByMacExchangeTimes(count).median;
}

inline const char* Verdict(bool met) {
    return met ? "met" : "NOT met";
}

// Whether "--name" is on the command line.
inline bool Flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// "--name value" from the command line, or the default. 64 bits on every platform (a long is
// 32 on Windows), so a time in milliseconds since 1970 fits.
inline long long Option(int argc, char** argv, const char* name, long long fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::strtoll(argv[i + 1], nullptr, 10);
    return fallback;
}

#ifndef _WIN32
// A program built next to this one (vaxo-sim, vaxoctl).
inline std::string SiblingProgram(const char* name) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

// A program built next to this one, started with `args` as a process of its own (so this
// process's figures are its own alone) and left running once it printed its "Ready." line.
// Returns its process id, or -1 when it could not start or ended before it was ready.
inline pid_t StartSiblingUntilReady(const char* name, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> words = {SiblingProgram(name)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[512];
    bool ready = false;
    while (pid > 0 && !ready && std::fgets(line, sizeof line, out))
        ready = std::strncmp(line, "Ready.", 6) == 0;
    std::fclose(out);
    if (ready || pid <= 0) return ready ? pid : -1;
    waitpid(pid, nullptr, 0);
    return -1;
}

// Stops a program started by StartSiblingUntilReady and waits for its end.
inline void StopSibling(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Processor time (user and system) this process has used so far, all its threads together
// and none of its children.
inline double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
#endif

#ifdef QT_CORE_LIB
// The longest time the user-interface thread could not react: the widest gap between two
// ticks of a 5 ms timer. `onTick` runs at each tick, for a benchmark that looks for a dialog.
class StallMeter {
  public:
    explicit StallMeter(std::function<void()> onTick = {}) : m_onTick(std::move(onTick)) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) m_longestNs = std::max(m_longestNs, now - m_last);
            m_last = now;
            if (m_onTick) m_onTick();
        });
    }
    // A new measure: the longest gap seen so far is forgotten.
    void start() {
        m_last = -1;
        m_longestNs = 0;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return static_cast<double>(m_longestNs) / 1e6; }
    // How long since the last tick: asked from inside a long piece of UI-thread work (or a
    // signal at its end), the stall that work has made so far.
    double sinceLastTickMs() const {
        return m_last < 0 ? 0 : static_cast<double>(m_clock.nsecsElapsed() - m_last) / 1e6;
    }

  private:
    std::function<void()> m_onTick;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longestNs = 0;
};
#endif

}  // namespace bench
