// Finding the stored mode the routing equals among 1,000 modes of a large site, after a change
// to the lists: the index kept between changes against a compare with every mode and against
// loading one mode, measured interleaved in the same run; then the Device Scan page with
// 20,000 devices listed, the UI thread's pass after an edit against the routing marks alone.
//   active_mode [--modes 1000] [--rows 2000] [--listed 20000] [--rounds 15]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "control/vaxo_active_mode.h"
#include "control/vaxo_device_ops.h"
#include "pages/vaxo_control_centerdlg.h"
#include "presets/vaxo_mode_store.h"
#include "widgets/vaxo_active_mode_mark.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_session_signals.h"

namespace {

constexpr double kTargetMs = 50;

double Ms(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

struct Routing {
    std::vector<tListRow> tx, rx;
};

// The lists as an operator's edits leave them: the rows of `mode` in another order, and in
// odd rounds one receiver on another group (so that no mode equals them).
Routing ListsAfterChange(const Routing& mode, int round, std::mt19937& random) {
    Routing lists = mode;
    std::shuffle(lists.tx.begin(), lists.tx.end(), random);
    std::shuffle(lists.rx.begin(), lists.rx.end(), random);
    if (round % 2 && !lists.rx.empty()) lists.rx[0].group = "65000";
    return lists;
}

void Line(const char* what, const std::vector<double>& ms) {
    std::printf("  %-44s median %8.2f ms, worst %8.2f ms\n", what, bench::Median(ms),
                *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    VaxoKeepParseMemory();  // as the program does at start-up
    QApplication app(argc, argv);
    const int modes = static_cast<int>(bench::Option(argc, argv, "--modes", 1000));
    const int rows = static_cast<int>(bench::Option(argc, argv, "--rows", 2000));
    const int listed = static_cast<int>(bench::Option(argc, argv, "--listed", 20000));
    const int rounds = static_cast<int>(bench::Option(argc, argv, "--rounds", 15));
    VaxoSetTraceSink(VaxoTraceDiscard, nullptr);

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("XMLTEST.XML")).toStdString();
    if (!bench::WriteModeFile(path, modes, rows, true)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    const ZD_Xml_Parse store(path);
    // Every mode in memory, for the compare with each of them; the lists start as the last.
    std::vector<std::pair<std::string, Routing>> stored;
    store.forEachXmlMode(
        [&](const std::string& name, const MemoryModeTable& tx, const MemoryModeTable& rx) {
            stored.push_back({name, {VaxoRowsOfTable(tx), VaxoRowsOfTable(rx)}});
        });
    const std::string last = stored.back().first;
    std::printf("mode file: %d modes x %d rows\n", modes, rows);

    VaxoActiveModeFinder finder{store};
    QElapsedTimer timer;
    timer.start();
    finder.find(stored.back().second.tx, stored.back().second.rx);
    const double indexMs = Ms(timer);

    std::vector<double> indexed, naive, loadOne;
    std::mt19937 random(7);
    for (int round = 0; round < rounds; ++round) {
        const Routing lists = ListsAfterChange(stored.back().second, round, random);
        const std::string expected = round % 2 ? std::string() : last;
        // Each round another order of the three, so that none always runs on a warm cache.
        for (int k = 0; k < 3; ++k) {
            const int which = (k + round) % 3;
            std::string found;
            timer.restart();
            if (which == 0) {
                found = finder.find(lists.tx, lists.rx).value_or(std::string());
                indexed.push_back(Ms(timer));
            } else if (which == 1) {
                const tRoutingKey key = VaxoRoutingKey(lists.tx, lists.rx);
                for (const auto& [name, routing] : stored)
                    if (VaxoRoutingKey(routing.tx, routing.rx) == key) {
                        found = name;
                        break;
                    }
                naive.push_back(Ms(timer));
            } else {
                MemoryModeTable tx, rx;
                store.loadXmlModeNode(last, tx, rx);
                loadOne.push_back(Ms(timer));
                found = expected;
            }
            if (found != expected) {
                std::fprintf(stderr, "round %d found \"%s\", not \"%s\"\n", round, found.c_str(),
                             expected.c_str());
                return 1;
            }
        }
    }
    std::printf(
        "after a change, %d interleaved rounds (half equal to the last mode, half to none)\n",
        rounds);
    Line("indexed (the lists' digest, lookup, confirm)", indexed);
    Line("baseline: compare with every mode in memory", naive);
    Line("baseline: load one mode from the file", loadOne);
    std::printf("  index built once per file change: %.1f ms\n", indexMs);
    const double worst = *std::max_element(indexed.begin(), indexed.end());
    std::printf("  indexed / compare with every mode: %.3f; / load one mode: %.3f\n",
                bench::Median(indexed) / bench::Median(naive),
                bench::Median(indexed) / bench::Median(loadOne));
    std::printf("target: after a change within %.0f ms: worst %.2f ms, %s\n", kTargetMs, worst,
                bench::Verdict(worst <= kTargetMs));

    // The window: the same file plus a mode of `listed` devices, shown with Select Mode.
    {
        MemoryModeTable tx, rx;
        for (int i = 0; i < listed; ++i) {
            char mac[16];
            std::snprintf(mac, sizeof mac, "00BB%08X", static_cast<unsigned>(i));
            (i % 2 ? rx : tx)
                .addRow({std::to_string(i % 256), "Device " + std::to_string(i),
                         std::to_string(i % 2 ? (i / 2) % 1000 + 1 : i / 2 + 1), mac});
        }
        if (store.saveXmlModeNode("Site", tx, rx, VAXO_SAVE_REPLACE) != VAXO_MODE_OK) {
            std::fprintf(stderr, "cannot save the site's mode\n");
            return 1;
        }
    }
    CVaxo_Control_CenterDlg page(nullptr, store);
    page.show();
    auto* combo = page.findChild<QComboBox*>(QStringLiteral("1094"));
    auto* txList = page.findChild<QTableWidget*>(QStringLiteral("1129"));
    auto* rxList = page.findChild<QTableWidget*>(QStringLiteral("1130"));
    QSignalSpy changed(&page, &CVaxo_Control_CenterDlg::activeModeChanged);
    double stallMs = 0;  // the longest turn of the event loop while waiting
    const auto settle = [&](int before, const QString& wanted) {
        QElapsedTimer bound, turn;
        bound.start();
        while ((changed.count() == before || page.activeMode() != wanted) &&
               bound.elapsed() < 60000) {
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            stallMs = std::max(stallMs, Ms(turn));
        }
        return page.activeMode() == wanted;
    };
    // The page's first reading of the file, asked for as it is shown, is in; then the file
    // counts as changed, as after a save on the other page.
    QCoreApplication::processEvents();
    VaxoWindowSession().session().call([] { return 0; });
    QCoreApplication::processEvents();
    page.modesChanged();
    combo->setCurrentIndex(combo->findText(QStringLiteral("Site")));
    timer.restart();
    page.OnCbnCloseupCmbMode();
    const double selectMs = Ms(timer);
    // The first pass after the mode file changed has it read on the session's worker.
    stallMs = 0;
    if (!settle(changed.count(), QStringLiteral("Site"))) {
        std::fprintf(stderr, "the page did not find the shown mode\n");
        return 1;
    }
    const double shownMs = Ms(timer);

    std::vector<double> pass, activeAlone, marksAlone;
    VaxoActiveModeFinder pageFinder{store};
    pageFinder.adopt(VaxoActiveModeFinder::read(store));  // its index, built untimed
    QTableWidgetItem* cell = rxList->item(0, 2);
    const QString group = cell->text();
    for (int round = 0; round < rounds; ++round) {
        const int before = changed.count();
        timer.restart();
        cell->setText(round % 2 ? group : QStringLiteral("65000"));
        if (!settle(before, round % 2 ? QStringLiteral("Site") : QString())) {
            std::fprintf(stderr, "the edit was not followed\n");
            return 1;
        }
        pass.push_back(Ms(timer));
        timer.restart();
        VaxoActiveModeOfLists(pageFinder, txList, rxList);
        activeAlone.push_back(Ms(timer));
        timer.restart();
        VaxoMarkRoutingProblems(txList, rxList);
        marksAlone.push_back(Ms(timer));
    }
    std::printf("Device Scan page, %d devices listed, %d + 1 modes stored, UI thread\n",
                txList->rowCount() + rxList->rowCount(), modes);
    std::printf(
        "  Select Mode: the call %.1f ms (the mode loaded and shown), to the mark %.1f ms (the "
        "file indexed on the session's worker), longest UI-thread turn meanwhile %.1f ms\n",
        selectMs, shownMs, stallMs);
    Line("an edit to the mark (the whole pass)", pass);
    Line("the active mode alone (rows read, found)", activeAlone);
    Line("baseline: the routing marks alone", marksAlone);
    std::printf("  the active mode's share of the pass: %.2f of the routing marks\n",
                bench::Median(activeAlone) / bench::Median(marksAlone));
    return 0;
}
