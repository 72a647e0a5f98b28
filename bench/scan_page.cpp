// The Device Scan page with large matrices answering in random order: whether the window stays
// responsive while a scan fills the lists, and how long the final rebuild holds it.
//   scan_page [--devices N] [--repeat 5]
// Without --devices it runs 2,000, 10,000 and 20,000 devices in turn. Runs offscreen unless
// QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/vaxo_main_window.h"
#include "bench/bench_util.h"
#include "bench/scan_page_window.h"
#include "pages/vaxo_control_centerdlg.h"
#include "presets/vaxo_mode_store.h"
#include "sim/vaxo_sim.h"

namespace {

constexpr double kRebuildTargetMs = 100;
constexpr double kStallTargetMs = 50;

struct Figures {
    int devices = 0;
    int shown = 0;
    double scanSeconds = 0;
    double stallDuringScanMs = 0;  // longest gap before the final rebuild
    double finalRebuildStallMs = 0;
    std::vector<double> rebuildMs;  // refreshCListCtrl again, on full lists
    std::vector<double> rebuildCpuMs;
};

bool Run(int devices, int repeat, Figures& out) {
    out.devices = devices;
    vaxosim::Simulator sim;
    if (!bench::StartShuffledMatrix(sim, devices)) return false;
    bench::StartHost();

    bench::ScanPageWindow window;
    if (!window.open()) return false;
    CVaxo_Control_CenterDlg* page = window.page;
    QLineEdit* scanTime = window.scanTime;
    QPushButton* startScan = window.startScan;
    QTableWidget* txList = window.tx;
    QTableWidget* rxList = window.rx;

    bench::StallMeter meter;
    QEventLoop loop;
    // scanFinished comes at the end of the final rebuild, in the same event-loop turn: the
    // gaps closed before it are the scan's, the open one is the rebuild's.
    QObject::connect(page, &CVaxo_Control_CenterDlg::scanFinished, &loop, [&] {
        out.stallDuringScanMs = meter.longestMs();
        out.finalRebuildStallMs = meter.sinceLastTickMs();
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // bound: a scan of 1 s ends in seconds

    scanTime->setText(QStringLiteral("1"));
    QElapsedTimer clock;
    clock.start();
    meter.start();
    startScan->click();
    loop.exec();
    meter.stop();
    out.scanSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    out.shown = txList->rowCount() + rxList->rowCount();

    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        const double cpu = bench::ThreadCpuMs();
        t.start();
        page->refreshCListCtrl();
        out.rebuildMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        out.rebuildCpuMs.push_back(bench::ThreadCpuMs() - cpu);
        QCoreApplication::processEvents();  // let the lists lay out and paint in between
    }

    window.sheet.reset();
    VaxoNetClose();
    sim.stop();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    VaxoKeepParseMemory();  // as the program does at start-up
    QApplication app(argc, argv);
    const long one = bench::Option(argc, argv, "--devices", 0);
    const int repeat = static_cast<int>(bench::Option(argc, argv, "--repeat", 5));
    const std::vector<int> sizes =
        one > 0 ? std::vector<int>{static_cast<int>(one)} : std::vector<int>{2000, 10000, 20000};

    std::printf(
        "Device Scan page, scan of 1 s, devices answering in random order; UI-thread stalls "
        "by a 5 ms timer\n");
    bool allMet = true;
    for (const int devices : sizes) {
        Figures f;
        if (!Run(devices, repeat, f)) return 1;
        const double worst = *std::max_element(f.rebuildMs.begin(), f.rebuildMs.end());
        const double worstRebuild = std::max(worst, f.finalRebuildStallMs);
        const bool stallMet = f.stallDuringScanMs < kStallTargetMs;
        const bool rebuildMet = worstRebuild < kRebuildTargetMs;
        allMet = allMet && stallMet && rebuildMet;
        std::printf("%6d devices: shown %d%s, Start Scan to rebuilt lists %.2f s\n", devices,
                    f.shown, f.shown == devices ? "" : " (MISSING)", f.scanSeconds);
        std::printf("  longest stall during the scan: %6.1f ms (target < %.0f): %s\n",
                    f.stallDuringScanMs, kStallTargetMs, bench::Verdict(stallMet));
        std::printf(
            "  final rebuild: stall %6.1f ms; refreshCListCtrl again median %.1f ms, worst "
            "%.1f ms of %d (UI-thread CPU median %.1f ms) (target < %.0f): %s\n",
            f.finalRebuildStallMs, bench::Median(f.rebuildMs), worst, repeat,
            bench::Median(f.rebuildCpuMs), kRebuildTargetMs, bench::Verdict(rebuildMet));
    }
    std::printf("all targets: %s\n", bench::Verdict(allMet));
    return 0;
}
