// The scan page's filter with large sites listed: how long one typed character holds the
// user-interface thread until both lists are filtered, laid out and painted, against filling
// the lists and reading every row in the same run.
//   list_filter [--devices 20000] [--repeat 5]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/vaxo_main_window.h"
#include "bench/bench_util.h"
#include "bench/scan_page_window.h"
#include "pages/vaxo_control_centerdlg.h"
#include "presets/vaxo_mode_store.h"
#include "sim/vaxo_sim.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_list_filter.h"

namespace {

constexpr double kKeystrokeTargetMs = 50;

double Ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// The time from the change to both lists painted again: the change itself, then the event
// loop's layout and paint it caused.
template <class Change>
double Timed(Change change) {
    QElapsedTimer t;
    t.start();
    change();
    QCoreApplication::processEvents();
    return Ms(t);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    VaxoKeepParseMemory();
    QApplication app(argc, argv);
    const int devices = static_cast<int>(bench::Option(argc, argv, "--devices", 20000));
    const int repeat = static_cast<int>(bench::Option(argc, argv, "--repeat", 5));

    vaxosim::Simulator sim;
    if (!bench::StartShuffledMatrix(sim, devices)) return 1;
    bench::StartHost();
    bench::ScanPageWindow window;
    if (!window.open()) return 1;
    CVaxo_Control_CenterDlg* page = window.page;
    QTableWidget* tx = window.tx;
    QTableWidget* rx = window.rx;
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("listFilter"));
    if (!field) {
        std::fprintf(stderr, "the scan page has no filter field\n");
        return 1;
    }
    QEventLoop loop;
    QObject::connect(page, &CVaxo_Control_CenterDlg::scanFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    window.scanTime->setText(QStringLiteral("1"));
    window.startScan->click();
    loop.exec();
    const int listed = tx->rowCount() + rx->rowCount();
    std::printf("Scan page filter, %d devices listed (%d Tx, %d Rx)%s\n", listed, tx->rowCount(),
                rx->rowCount(), listed == devices ? "" : " (MISSING)");

    // What one character typed does, from a prefix to the next: a name narrowed letter by
    // letter, a MAC typed with separators, then the field emptied again (every row back).
    const std::vector<std::string> steps = {
        "S",     "St",          "Stu",           "Stud", "Studio", "Studio B", "",
        "00:1a", "00:1a:2b:20", "00:1a:2b:20:0", "1",    "12",     "127.0.1",  ""};
    std::vector<double> fill, read, keystroke, keystrokeCpu, perRow;
    for (int round = 0; round < repeat; ++round) {
        // Baselines: the lists filled afresh, and every row of both read as Update reads them.
        fill.push_back(Timed([&] { page->refreshCListCtrl(); }));
        read.push_back(Timed([&] {
            volatile size_t rows = VaxoListRows(tx).size() + VaxoListRows(rx).size();
            (void)rows;
        }));
        for (const std::string& text : steps) {
            const double cpu = bench::ThreadCpuMs();
            keystroke.push_back(Timed([&] { field->setText(QString::fromStdString(text)); }));
            keystrokeCpu.push_back(bench::ThreadCpuMs() - cpu);
        }
        // The same first character hidden row by row with the lists updating, as a plain loop
        // over setRowHidden does it.
        perRow.push_back(Timed([&] {
            for (QTableWidget* list : {tx, rx})
                for (int row = 0; row < list->rowCount(); ++row)
                    list->setRowHidden(row, !VaxoRowMatchesFilter(list, row, QStringLiteral("S")));
        }));
        Timed([&] {
            for (QTableWidget* list : {tx, rx})
                for (int row = 0; row < list->rowCount(); ++row) list->setRowHidden(row, false);
        });
    }
    const double worst = *std::max_element(keystroke.begin(), keystroke.end());
    std::printf("  baseline: lists filled afresh median %.1f ms; every row read median %.1f ms\n",
                bench::Median(fill), bench::Median(read));
    std::printf(
        "  one character typed, both lists filtered and painted: median %.1f ms, p90 %.1f ms, "
        "worst %.1f ms of %zu (UI-thread CPU median %.1f ms) = %.2fx the fill (target < %.0f "
        "ms): %s\n",
        bench::Median(keystroke), bench::Percentile(keystroke, 0.9), worst, keystroke.size(),
        bench::Median(keystrokeCpu), bench::Median(keystroke) / bench::Median(fill),
        kKeystrokeTargetMs, bench::Verdict(worst < kKeystrokeTargetMs));
    std::printf("  for comparison, setRowHidden row by row with updates on: median %.1f ms\n",
                bench::Median(perRow));
    // The receivers' Shows column in a wider window: made for every receiver, then written again
    // after one edit (the routing pass that follows every change to the lists).
    const QSize classic = window.sheet->size();
    const double showsMade = Timed([&] {
        window.sheet->resize(classic.width() + 400, classic.height());
        QCoreApplication::processEvents();
    });
    std::vector<double> showsEdit;
    for (int round = 0; round < repeat; ++round) {
        showsEdit.push_back(Timed([&] {
            tx->item(round, 2)->setText(QString::number(round % 2 ? 1 : 2));
            QCoreApplication::processEvents();
        }));
    }
    std::printf(
        "  Shows column of %d receivers: made %.1f ms as the window widens; after one edit median "
        "%.1f ms (target < %.0f ms): %s\n",
        rx->rowCount(), showsMade, bench::Median(showsEdit), kKeystrokeTargetMs,
        bench::Verdict(bench::Median(showsEdit) < kKeystrokeTargetMs));
    window.sheet.reset();
    VaxoNetClose();
    sim.stop();
    return 0;
}
