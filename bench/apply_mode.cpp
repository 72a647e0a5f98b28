// Applying a 500-row mode that changes every field of every device (what `vaxoctl modes
// apply` does after its scan): the Update's time against the time of the same exchanges sent
// on their own.
//   apply_mode [--devices 500] [--rounds 5]
// Rounds alternate two modes that differ in every field. The baseline is interleaved with the
// apply: as each command of the Update ends, the same command (same device, field and value)
// is sent again on its own and timed, and that time is taken out of the apply's. Drift in the
// machine's speed hits both alike, command by command. The older figure, commands times the
// median of 300 separate exchanges measured before the round, is printed beside it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "control/vaxo_routing.h"
#include "control/vaxo_text.h"
#include "presets/vaxo_mode_store.h"
#include "protocol/vaxo_address.h"
#include "sim/vaxo_sim.h"

namespace {

std::vector<tListRow> RowsOf(const MemoryModeTable& table) {
    std::vector<tListRow> rows;
    for (const auto& r : table.rows()) rows.push_back({r[0], r[1], r[2], r[3]});
    return rows;
}

// Sends `command` again by MAC, as the Update sent it; the device already holds the value.
int SendAgain(const tUpdateCommand& command) {
    uint8_t mac[6];
    if (!VaxoParseMac(command.mac, mac)) return -1;
    switch (command.field) {
        case UpdateField::Name: {
            uint8_t name[32] = {};
            std::copy_n(command.value.begin(), std::min<size_t>(command.value.size(), 32), name);
            return command.tx ? VaxoTxSetDeviceName(bench::kBroadcast, name, mac)
                              : VaxoRxSetDeviceName(bench::kBroadcast, name, mac);
        }
        case UpdateField::Group: {
            const int group = static_cast<int>(VaxoReadDecimal(command.value));
            return command.tx ? VaxoTxSetGroupId(bench::kBroadcast, group, mac)
                              : VaxoRxSetGroupId(bench::kBroadcast, group, mac);
        }
        case UpdateField::Id: {
            const int id = static_cast<int>(VaxoReadDecimal(command.value));
            return command.tx ? VaxoTxSetDeviceId(bench::kBroadcast, id, mac)
                              : VaxoRxSetDeviceId(bench::kBroadcast, id, mac);
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = static_cast<int>(bench::Option(argc, argv, "--devices", 500));
    const int rounds = static_cast<int>(bench::Option(argc, argv, "--rounds", 5));
    vaxosim::Simulator sim;
    if (!bench::StartMatrix(sim, devices)) return 1;
    bench::StartHost();
    VaxoPrepareScan();
    VaxoScanDevices(2, 0);

    // Mode "B" is the matrix as found; mode "A" differs from it in every name, group and ID.
    char folder[] = "/tmp/vaxo_apply_modeXXXXXX";
    if (!mkdtemp(folder)) return 1;
    const ZD_Xml_Parse store(std::string(folder) + "/XMLTEST.XML");
    MemoryModeTable txA, rxA, txB, rxB;
    for (int isTx : {1, 0}) {
        tDeviceArray list{};
        VaxoGetDeviceArray(isTx, &list);
        for (const tListRow& row : VaxoRowsOf(list)) {
            (isTx ? txB : rxB).addRow({row.id, row.name, row.group, row.mac});
            (isTx ? txA : rxA)
                .addRow({std::to_string((VaxoReadDecimal(row.id) + 7) % 256), row.name + " B",
                         std::to_string(VaxoReadDecimal(row.group) + 1000), row.mac});
        }
        VaxoFreeDeviceArray(&list);
    }
    store.addXmlModeNode("A", txA, rxA);
    store.addXmlModeNode("B", txB, rxB);

    // Without the network: loading the mode and planning the Update.
    {
        MemoryModeTable tx, rx;
        const auto start = bench::Clock::now();
        store.loadXmlModeNode("A", tx, rx);
        const auto loaded = bench::Clock::now();
        tDeviceArray txCopy{}, rxCopy{};
        VaxoGetDeviceArray(1, &txCopy);
        VaxoGetDeviceArray(0, &rxCopy);
        VaxoRunUpdate(RowsOf(tx), RowsOf(rx), &txCopy, &rxCopy, true);
        std::printf("without the network: loading the mode %.1f ms, planning the Update %.1f ms\n",
                    bench::Seconds(loaded - start) * 1e3,
                    bench::Seconds(bench::Clock::now() - loaded) * 1e3);
        VaxoFreeDeviceArray(&txCopy);
        VaxoFreeDeviceArray(&rxCopy);
    }

    std::vector<double> ratios;
    double worst = 0;
    int failed = 0;
    int baselineFailed = 0;
    size_t commandCount = 0;
    for (int round = 0; round < rounds; ++round) {
        const double median = bench::MedianByMacExchange(300);
        const char* mode = round % 2 == 0 ? "A" : "B";
        double baseline = 0;  // the same exchanges, each sent again on its own
        double aside = 0;     // all the time spent in the observer, taken out of the apply
        const UpdateObserver interleave = [&](const tUpdateCommand& command) {
            const auto enter = bench::Clock::now();
            const int result = SendAgain(command);
            const auto sent = bench::Clock::now();
            baselineFailed += result != 0;
            baseline += bench::Seconds(sent - enter);
            aside += bench::Seconds(bench::Clock::now() - enter);
        };
        const auto start = bench::Clock::now();
        MemoryModeTable tx, rx;
        store.loadXmlModeNode(mode, tx, rx);
        tDeviceArray txCopy{}, rxCopy{};
        VaxoGetDeviceArray(1, &txCopy);
        VaxoGetDeviceArray(0, &rxCopy);
        const auto commands =
            VaxoRunUpdate(RowsOf(tx), RowsOf(rx), &txCopy, &rxCopy, false, interleave);
        const double total = bench::Seconds(bench::Clock::now() - start) - aside;
        VaxoFreeDeviceArray(&txCopy);
        VaxoFreeDeviceArray(&rxCopy);
        for (const auto& c : commands) failed += c.result != 0;
        commandCount = commands.size();
        const double ratio = total / baseline;
        ratios.push_back(ratio);
        worst = std::max(worst, ratio);
        std::printf(
            "round %d (mode %s): %zu commands in %.1f ms, the same exchanges alone %.1f ms: "
            "ratio %.3f (against commands x median of separate exchanges, %.1f us: %.2f)\n",
            round + 1, mode, commands.size(), total * 1e3, baseline * 1e3, ratio, median * 1e6,
            total / (static_cast<double>(commands.size()) * median));
    }
    sim.stop();
    VaxoNetClose();
    std::remove(store.path().c_str());
    rmdir(folder);

    const double ratio = bench::Median(ratios);
    std::printf(
        "mode of %d rows, %zu commands a round, %d failed (%d of the baseline's); ratio median "
        "%.3f, worst %.3f\n",
        txA.rowCount() + rxA.rowCount(), commandCount, failed, baselineFailed, ratio, worst);
    std::printf("target: apply within 1.2 x the same exchanges alone in each round: %s\n",
                bench::Verdict(worst <= 1.2 && failed == 0 && baselineFailed == 0));
    return 0;
}
