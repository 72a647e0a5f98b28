// The scan page's Update with a large matrix: every row changed, sent through the "Update"
// dialog, against the commands' own cost measured in the same run, and whether the window
// keeps answering meanwhile.
//   scan_update [--devices 1000] [--baseline 300] [--rounds 5]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <thread>

#include "bench/bench_util.h"
#include "pages/vaxo_control_centerdlg.h"
#include "widgets/vaxo_update_dialog.h"

namespace {

constexpr double kRatioTarget = 1.2;
constexpr double kGapTargetMs = 50;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int devices = static_cast<int>(bench::Option(argc, argv, "--devices", 1000));
    const int baselineCount = static_cast<int>(bench::Option(argc, argv, "--baseline", 300));
    const int rounds = static_cast<int>(bench::Option(argc, argv, "--rounds", 5));

    vaxosim::Simulator sim;
    if (!bench::StartMatrix(sim, devices)) return 1;
    bench::StartHost();
    VaxoPrepareScan();
    VaxoScanDevices(2, 1000);

    QTemporaryDir modeDir;
    CVaxo_Control_CenterDlg page(
        nullptr, ZD_Xml_Parse(modeDir.filePath(QStringLiteral("XMLTEST.XML")).toStdString()));
    page.show();
    QCoreApplication::processEvents();
    auto* txList = page.findChild<QTableWidget*>(QStringLiteral("1129"));
    auto* rxList = page.findChild<QTableWidget*>(QStringLiteral("1130"));
    auto* update = page.findChild<QPushButton*>(QStringLiteral("1143"));
    if (!txList || !rxList || !update) {
        std::fprintf(stderr, "the scan page lacks control 1129, 1130 or 1143\n");
        return 1;
    }
    const int rowCount = txList->rowCount() + rxList->rowCount();

    QElapsedTimer clock;
    // The heartbeat measures the longest time the window could not react, and finds the
    // dialog once it is up; the Update's end is taken from the dialog's signal.
    double updateSeconds = 0;
    size_t commands = 0;
    int failed = 0;
    bool watching = false;
    double longestGapMs = 0;
    bench::StallMeter heartbeat([&] {
        auto* dialog = qobject_cast<VaxoUpdateDialog*>(QApplication::activeModalWidget());
        if (!dialog || watching) return;
        watching = true;
        QObject::connect(dialog, &VaxoUpdateDialog::updateEnded, dialog, [&, dialog] {
            updateSeconds = clock.nsecsElapsed() / 1e9;
            commands = dialog->commands().size();
            for (const auto& c : dialog->commands()) failed += c.result != 0;
            QTimer::singleShot(0, dialog, &VaxoUpdateDialog::reject);
        });
    });

    {
        // What the click costs before the first command: planning on the rows the lists show.
        tDeviceArray tx{}, rx{};
        VaxoGetDeviceArray(1, &tx);
        VaxoGetDeviceArray(0, &rx);
        std::vector<tListRow> txRows = VaxoRowsOf(tx), rxRows = VaxoRowsOf(rx);
        for (auto& row : rxRows) row.group += "0";
        QElapsedTimer t;
        t.start();
        const size_t planned = VaxoPlanUpdate(txRows, rxRows, tx, rx).commandCount();
        std::printf("planning an Update of %zu commands: %.2f ms\n", planned,
                    t.nsecsElapsed() / 1e6);
        VaxoFreeDeviceArray(&tx);
        VaxoFreeDeviceArray(&rx);
    }

    std::vector<double> ratios, meanRatios;
    for (int round = 0; round < rounds; ++round) {
        // Every row gets a new group, up in one round and back down in the next: one command
        // a row.
        const int step = round % 2 == 0 ? 100 : -100;
        for (QTableWidget* list : {txList, rxList})
            for (int row = 0; row < list->rowCount(); ++row)
                list->item(row, 2)->setText(
                    QString::number(list->item(row, 2)->text().toInt() + step));
        // The Update runs its exchanges on a worker thread; the baseline is taken on one too,
        // so both meet the same thread placement.
        bench::ExchangeTimes baseline;
        std::thread([&] { baseline = bench::ByMacExchangeTimes(baselineCount); }).join();
        const double median = baseline.median;
        watching = false;
        commands = 0;
        clock.start();
        heartbeat.start();
        update->click();  // returns when the dialog has been closed
        heartbeat.stop();
        longestGapMs = std::max(longestGapMs, heartbeat.longestMs());
        const double ratio =
            commands ? updateSeconds / (static_cast<double>(commands) * median) : 0;
        ratios.push_back(ratio);
        if (commands)
            meanRatios.push_back(updateSeconds / (static_cast<double>(commands) * baseline.mean));
        std::printf(
            "round %d: %zu commands in %.1f ms from the click; by-MAC exchange median %.1f us, "
            "mean %.1f us; ratio %.2f\n",
            round + 1, commands, updateSeconds * 1e3, median * 1e6, baseline.mean * 1e6, ratio);
    }

    VaxoNetClose();
    sim.stop();

    const double ratio = bench::Median(ratios);
    const double gapMs = longestGapMs;
    std::printf("rows changed a round: %d; commands failed: %d\n", rowCount, failed);
    std::printf("median ratio to commands x median exchange: %.2f; target <= %.1f: %s\n", ratio,
                kRatioTarget, bench::Verdict(commands > 0 && ratio <= kRatioTarget && failed == 0));
    // What the window adds to the exchanges themselves: the same time against their mean.
    std::printf("median ratio to commands x mean exchange: %.2f\n", bench::Median(meanRatios));
    std::printf(
        "longest UI-thread stall during the Updates (5 ms timer): %.1f ms; target < %.0f "
        "ms: %s\n",
        gapMs, kGapTargetMs, bench::Verdict(gapMs < kGapTargetMs));
    return 0;
}
