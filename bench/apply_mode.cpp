// Applying a 500-row mode that changes every field of every device (what `vaxoctl modes
// apply` does after its scan): the Update's time against the number of commands times the
// median by-MAC exchange measured in the same run.
//   apply_mode [--devices 500] [--rounds 5]
// Rounds alternate two modes that differ in every field, each round measuring its own
// baseline right before its apply, so that drift in the machine's speed hits both alike.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vaxo_mode_store.h"
#include "vaxo_routing.h"
#include "vaxo_sim.h"
#include "vaxo_text.h"

namespace {

std::vector<tListRow> RowsOf(const MemoryModeTable& table) {
    std::vector<tListRow> rows;
    for (const auto& r : table.rows()) rows.push_back({r[0], r[1], r[2], r[3]});
    return rows;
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
    int failed = 0;
    size_t commandCount = 0;
    for (int round = 0; round < rounds; ++round) {
        const double median = bench::MedianByMacExchange(300);
        const char* mode = round % 2 == 0 ? "A" : "B";
        const auto start = bench::Clock::now();
        MemoryModeTable tx, rx;
        store.loadXmlModeNode(mode, tx, rx);
        tDeviceArray txCopy{}, rxCopy{};
        VaxoGetDeviceArray(1, &txCopy);
        VaxoGetDeviceArray(0, &rxCopy);
        const auto commands = VaxoRunUpdate(RowsOf(tx), RowsOf(rx), &txCopy, &rxCopy, false);
        const double total = bench::Seconds(bench::Clock::now() - start);
        VaxoFreeDeviceArray(&txCopy);
        VaxoFreeDeviceArray(&rxCopy);
        for (const auto& c : commands) failed += c.result != 0;
        commandCount = commands.size();
        const double ratio = total / (static_cast<double>(commands.size()) * median);
        ratios.push_back(ratio);
        std::printf(
            "round %d (mode %s): %zu commands in %.1f ms; median by-MAC exchange %.1f us; ratio "
            "%.2f\n",
            round + 1, mode, commands.size(), total * 1e3, median * 1e6, ratio);
    }
    sim.stop();
    VaxoNetClose();
    std::remove(store.path().c_str());
    rmdir(folder);

    const double ratio = bench::Median(ratios);
    std::printf("mode of %d rows, %zu commands a round, %d failed; median ratio %.2f\n",
                txA.rowCount() + rxA.rowCount(), commandCount, failed, ratio);
    std::printf("target: apply within 1.2 x commands x median exchange: %s\n",
                ratio <= 1.2 && failed == 0 ? "met" : "NOT met");
    return 0;
}
