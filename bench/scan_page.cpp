// The Device Scan page with a large matrix: how long the lists take to rebuild, and whether
// the window stays responsive while a scan fills them.
//   scan_page [--devices 2000] [--repeat 5]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "bench_util.h"
#include "vaxo_control_centerdlg.h"
#include "vaxo_main_window.h"
#include "vaxo_sim.h"

namespace {

constexpr double kRebuildTargetMs = 100;
constexpr double kGapTargetMs = 50;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int devices = static_cast<int>(bench::Option(argc, argv, "--devices", 2000));
    const int repeat = static_cast<int>(bench::Option(argc, argv, "--repeat", 5));

    vaxosim::Simulator sim;
    if (!bench::StartMatrix(sim, devices)) return 1;
    bench::StartHost();

    QTemporaryDir modeDir;  // an empty mode file: "Select Mode" lists nothing
    auto sheet = std::make_unique<CMyPropertySheet>(
        nullptr, ZD_Xml_Parse(modeDir.filePath(QStringLiteral("XMLTEST.XML")).toStdString()));
    sheet->show();
    QCoreApplication::processEvents();

    CVaxo_Control_CenterDlg* page = sheet->scanPage();
    auto* scanTime = page->findChild<QLineEdit*>(QStringLiteral("1001"));
    auto* startScan = page->findChild<QPushButton*>(QStringLiteral("1002"));
    auto* txList = page->findChild<QTableWidget*>(QStringLiteral("1129"));
    auto* rxList = page->findChild<QTableWidget*>(QStringLiteral("1130"));
    if (!scanTime || !startScan || !txList || !rxList) {
        std::fprintf(stderr, "the scan page lacks control 1001, 1002, 1129 or 1130\n");
        return 1;
    }

    // The UI thread's heartbeat: a 5 ms timer; the longest gap between its ticks is the
    // longest time the window could not react.
    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 longestGapNs = 0;
    qint64 longestGapEndNs = 0;  // when it ended: tells the progress appends from the rebuild
    auto tick = [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0 && now - lastTick > longestGapNs) {
            longestGapNs = now - lastTick;
            longestGapEndNs = now;
        }
        lastTick = now;
    };
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, tick);

    QEventLoop loop;
    QObject::connect(page, &CVaxo_Control_CenterDlg::scanFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // bound: a scan of 1 s takes ~2 s

    scanTime->setText(QStringLiteral("1"));
    clock.start();
    heartbeat.start();
    startScan->click();
    loop.exec();
    // One more tick, so a stall in the final rebuild itself is counted.
    QTimer::singleShot(0, &heartbeat, tick);
    QCoreApplication::processEvents();
    heartbeat.stop();
    const double scanSeconds = clock.nsecsElapsed() / 1e9;
    const int shown = txList->rowCount() + rxList->rowCount();

    std::vector<double> rebuildMs;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer t;
        t.start();
        page->refreshCListCtrl();
        rebuildMs.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();  // let the lists lay out and paint in between
    }
    const double worstRebuild = *std::max_element(rebuildMs.begin(), rebuildMs.end());
    const double longestGapMs = longestGapNs / 1e6;

    sheet.reset();
    VaxoNetClose();
    sim.stop();

    std::printf("devices simulated / shown after the scan: %d / %d%s\n", devices, shown,
                shown == devices ? "" : "  (MISSING)");
    std::printf("scan of 1 s: %.2f s from Start Scan to the rebuilt lists\n", scanSeconds);
    std::printf("refreshCListCtrl with %d rows: median %.1f ms, worst %.1f ms of %d\n", shown,
                bench::Median(rebuildMs), worstRebuild, repeat);
    std::printf("  target: < %.0f ms: %s\n", kRebuildTargetMs,
                bench::Verdict(worstRebuild < kRebuildTargetMs));
    std::printf(
        "longest UI-thread stall during the scan (5 ms timer): %.1f ms, ending %.2f s "
        "after Start Scan\n",
        longestGapMs, longestGapEndNs / 1e9);
    std::printf("  target: never > %.0f ms: %s\n", kGapTargetMs,
                bench::Verdict(longestGapMs <= kGapTargetMs));
    return 0;
}
