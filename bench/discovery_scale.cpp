// Scans of large simulated sites: are all devices heard, how long does a scan take and how
// much processor time does the host spend on it?
//   discovery_scale [--devices N] [--ms 1000] [--jitter-ms 0] [--seed 1]
// Without --devices it runs 2,000, 10,000 and 20,000 devices. The simulator runs as its own
// process (vaxo-sim next to this program), answering each query in random order, all at once
// by default (the hardest case for the receive buffer) or spread over up to --jitter-ms, so the
// processor time printed is the host's alone. Baselines in the same
// run, around each scan: the same scan with nobody answering (its listening time alone), and
// the same answers read and counted but not filed (the listening time, the answers' spread and
// the simulator's pace), against which the scan's own work is judged.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

struct Scan {
    double seconds = 0;
    double cpuSeconds = 0;
};

Scan TimedScan(int durationMs) {
    VaxoPrepareScan();
    const double cpu = bench::ProcessCpuSeconds();
    const auto start = bench::Clock::now();
    VaxoScanDevices(2, durationMs);
    return {bench::Seconds(bench::Clock::now() - start), bench::ProcessCpuSeconds() - cpu};
}

// The scan's passes with none of its work: the same query, the answers read as the scan reads
// them and only counted, each pass ending after a second of silence. This is what the scan
// would take if filing the answers cost nothing, with the simulator's own pace included.
double ReadOnlyPasses(int durationMs) {
    constexpr int kSlot = 1500;
    constexpr int kBatch = 64;
    std::vector<uint8_t> buffers(kSlot * kBatch);
    int lengths[kBatch];
    tQueryRule rule{};
    const uint8_t everyone[4] = {255, 255, 255, 255};
    const auto start = bench::Clock::now();
    for (int pass = durationMs / 1000; pass >= 0; --pass) {
        VaxoSendQuery(everyone, &rule);
        auto silenceEnd = bench::Clock::now() + std::chrono::seconds(1);
        for (auto now = bench::Clock::now(); now < silenceEnd; now = bench::Clock::now()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(silenceEnd - now).count();
            if (VaxoReceiveDatagramsWithin(buffers.data(), kSlot, lengths, kBatch,
                                           static_cast<int>(left) + 1) > 0)
                silenceEnd = bench::Clock::now() + std::chrono::seconds(1);
        }
    }
    return bench::Seconds(bench::Clock::now() - start);
}

// Datagrams the system dropped because a receive buffer was full (Linux, this network
// namespace); -1 where the counter cannot be read.
long UdpReceiveBufferErrors() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && names.rfind("Udp:", 0) != 0) {
    }
    if (!std::getline(snmp, values)) return -1;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
        if (name == "RcvbufErrors") return std::stol(value);
    return -1;
}

// Milliseconds VaxoSortDeviceArray takes on a copy of one list, shuffled.
double SortMs(int isTx, uint32_t seed) {
    tDeviceArray list{};
    VaxoGetDeviceArray(isTx, &list);
    std::mt19937 random(seed);
    std::shuffle(list.pEntries, list.pEntries + list.entryCount, random);
    const auto start = bench::Clock::now();
    VaxoSortDeviceArray(&list);
    const double ms = bench::Seconds(bench::Clock::now() - start) * 1000;
    VaxoFreeDeviceArray(&list);
    return ms;
}

int Found() {
    tDeviceArray tx{}, rx{};
    VaxoGetDeviceArray(1, &tx);
    VaxoGetDeviceArray(0, &rx);
    const int found = tx.entryCount + rx.entryCount;
    VaxoFreeDeviceArray(&tx);
    VaxoFreeDeviceArray(&rx);
    return found;
}

// One site size; false when the simulator could not be started.
bool RunSite(int devices, int durationMs, int jitterMs, uint32_t seed) {
    const int passes = durationMs / 1000 + 1;
    const int tx = devices / 2;
    const Scan empty = TimedScan(durationMs);

    const pid_t sim = bench::StartSiblingUntilReady(
        "vaxo-sim",
        {"--tx", std::to_string(tx), "--rx", std::to_string(devices - tx), "--answer-order",
         "random", "--jitter-ms", std::to_string(jitterMs), "--seed", std::to_string(seed)});
    if (sim < 0) {
        std::fprintf(stderr, "could not start %s\n", bench::SiblingProgram("vaxo-sim").c_str());
        return false;
    }
    // The read-only baseline on both sides of the scan: the simulator's first answers cost it
    // more than later ones.
    const double readBefore = ReadOnlyPasses(durationMs);
    const long overflowsBefore = UdpReceiveBufferErrors();
    const Scan full = TimedScan(durationMs);
    const long overflowsAfter = UdpReceiveBufferErrors();
    const double readAfter = ReadOnlyPasses(durationMs);
    bench::StopSibling(sim);

    const int found = Found();
    const int missing = devices - found;
    // A pass ends a second after its last answer, so the answers' spread and the simulator's
    // pace lengthen any scan; the read-only passes carry both and nothing of the scan's work.
    const double readOnly = (readBefore + readAfter) / 2;
    const double over = full.seconds / readOnly - 1;
    const double cpu = full.cpuSeconds - empty.cpuSeconds;

    std::printf("\n%d devices (%d transmitters, %d receivers), random order, spread over %d ms\n",
                devices, tx, devices - tx, jitterMs);
    std::printf("  found / missing: %d / %d  (target 0 missing: %s)\n", found, missing,
                bench::Verdict(missing == 0));
    const double ratio = full.seconds / empty.seconds;
    std::printf(
        "  scan of %d ms (%d passes): %.3f s; empty scan %.3f s (ratio %.3f, target < 1.05: %s)\n",
        durationMs, passes, full.seconds, empty.seconds, ratio, bench::Verdict(ratio < 1.05));
    std::printf(
        "  the same answers only read: %.3f s before, %.3f s after; the scan %+.1f %% over "
        "(target < 5 %%: %s)\n",
        readBefore, readAfter, over * 100, bench::Verdict(over < 0.05));
    std::printf(
        "  host CPU in the scan: %.3f s beyond the empty scan's %.3f s  (target < 0.5 s: %s)\n",
        cpu, empty.cpuSeconds, bench::Verdict(cpu < 0.5));
    if (overflowsBefore >= 0 && overflowsAfter >= 0)
        std::printf("  datagrams lost to full receive buffers during the scan: %ld\n",
                    overflowsAfter - overflowsBefore);
    std::printf("  sort of the lists, shuffled: %.2f ms transmitters, %.2f ms receivers\n",
                SortMs(1, seed), SortMs(0, seed));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int one = static_cast<int>(bench::Option(argc, argv, "--devices", 0));
    const int durationMs = static_cast<int>(bench::Option(argc, argv, "--ms", 1000));
    const int jitterMs = static_cast<int>(bench::Option(argc, argv, "--jitter-ms", 0));
    const auto seed = static_cast<uint32_t>(bench::Option(argc, argv, "--seed", 1));
    const std::vector<int> sizes =
        one > 0 ? std::vector<int>{one} : std::vector<int>{2000, 10000, 20000};

    bench::StartHost();
    std::printf("UDP reply socket receive buffer granted: %d bytes\n",
                VaxoGetUdpReceiveBufferSize());
    bool ran = true;
    for (const int devices : sizes) ran = RunSite(devices, durationMs, jitterMs, seed) && ran;
    VaxoNetClose();
    return ran ? 0 : 1;
}
