// One scan of a large simulated matrix: are all devices heard, and how long does it take?
//   discovery_scale [--devices 2000] [--ms 1000]
// Baseline in the same run: the same scan with nobody answering, which costs exactly the
// scan's listening time.
#include <cstdio>

#include "bench_util.h"
#include "vaxo_sim.h"

int main(int argc, char** argv) {
    const int devices = static_cast<int>(bench::Option(argc, argv, "--devices", 2000));
    const int durationMs = static_cast<int>(bench::Option(argc, argv, "--ms", 1000));
    const int passes = durationMs / 1000 + 1;

    bench::StartHost();
    std::printf("UDP reply socket receive buffer: %d bytes\n", VaxoGetUdpReceiveBufferSize());

    // Baseline: an empty network.
    VaxoPrepareScan();
    auto start = bench::Clock::now();
    VaxoScanDevices(2, durationMs);
    const double empty = bench::Seconds(bench::Clock::now() - start);

    vaxosim::Simulator sim;
    if (!bench::StartMatrix(sim, devices)) return 1;
    VaxoPrepareScan();
    start = bench::Clock::now();
    VaxoScanDevices(2, durationMs);
    const double full = bench::Seconds(bench::Clock::now() - start);
    sim.stop();

    tDeviceArray tx{}, rx{};
    VaxoGetDeviceArray(1, &tx);
    VaxoGetDeviceArray(0, &rx);
    const int found = tx.entryCount + rx.entryCount;
    VaxoFreeDeviceArray(&tx);
    VaxoFreeDeviceArray(&rx);
    VaxoNetClose();

    const double limit = passes * 1.05;
    std::printf("devices found / expected: %d / %d%s\n", found, devices,
                found == devices ? "" : "  (MISSING)");
    std::printf(
        "scan of %d ms (%d passes): %.3f s with %d devices, %.3f s with none (ratio %.3f)\n",
        durationMs, passes, full, devices, empty, full / empty);
    std::printf("target: all found, within %.2f s: %s\n", limit,
                found == devices && full <= limit ? "met" : "NOT met");
    return 0;
}
