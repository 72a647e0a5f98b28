// The "Pre edit mode" page with a large mode file: activating the page, picking a mode and
// saving one, each timed on the user-interface thread, beside the mode store's own list, load
// and save times measured in the same run.
//   mode_page [--modes 1000] [--rows 100] [--rounds 5] [--fresh-memory]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "pages/vaxo_control_centerdlg_mode.h"
#include "presets/vaxo_mode_store.h"

namespace {

constexpr double kTargetMs = 100;

double Ms(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

struct Figures {
    std::vector<double> page;
    std::vector<double> store;
};

void Print(const char* what, const Figures& f, bool& allMet) {
    const double worst = *std::max_element(f.page.begin(), f.page.end());
    const bool met = worst < kTargetMs;
    allMet = allMet && met;
    std::printf(
        "%-10s page median %6.1f ms, worst %6.1f ms; store alone median %6.1f ms; "
        "target < %.0f ms: %s\n",
        what, bench::Median(f.page), worst, bench::Median(f.store), kTargetMs, bench::Verdict(met));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does at start-up; --fresh-memory leaves it out, for comparison.
    const bool keep = !bench::Flag(argc, argv, "--fresh-memory");
    if (keep) VaxoKeepParseMemory();
    QApplication app(argc, argv);
    const int modes = static_cast<int>(bench::Option(argc, argv, "--modes", 1000));
    const int rows = static_cast<int>(bench::Option(argc, argv, "--rows", 100));
    const int rounds = static_cast<int>(bench::Option(argc, argv, "--rounds", 5));

    // The device lists the page starts from: a scanned matrix of as many devices as a mode
    // has rows.
    vaxosim::Simulator sim;
    if (!bench::StartMatrix(sim, rows)) return 1;
    bench::StartHost();
    VaxoPrepareScan();
    VaxoScanDevices(2, 1000);
    sim.stop();

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("XMLTEST.XML")).toStdString();
    if (!bench::WriteModeFile(path, modes, rows)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    const ZD_Xml_Parse store(path);
    std::ifstream sized(path, std::ios::binary | std::ios::ate);
    std::printf("mode file: %d modes x %d rows, %.1f MB; freed parse memory %s\n", modes, rows,
                static_cast<double>(sized.tellg()) / 1e6,
                keep ? "kept for the next parse" : "returned to the system (--fresh-memory)");

    CVaxo_Control_CenterDlg_MODE page(nullptr, store);
    page.show();
    QCoreApplication::processEvents();
    auto* combo = page.findChild<QComboBox*>(QStringLiteral("1094"));
    auto* save = page.findChild<QPushButton*>(QStringLiteral("1134"));
    if (!combo || !save) {
        std::fprintf(stderr, "the page lacks control 1094 or 1134\n");
        return 1;
    }

    Figures activation, picking, saving;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        page.OnSetActive();
        activation.page.push_back(Ms(timer));
        timer.start();
        std::vector<std::string> names;
        store.getXmlModeList(names);
        activation.store.push_back(Ms(timer));

        // A mode from the middle of the file, as the operator picks it.
        const int index = (round * 397 + modes / 2) % combo->count();
        combo->setCurrentIndex(index);
        timer.start();
        page.OnCbnCloseupCmbMode();
        picking.page.push_back(Ms(timer));
        MemoryModeTable tx, rx;
        timer.start();
        store.loadXmlModeNode(combo->itemText(index).toStdString(), tx, rx);
        picking.store.push_back(Ms(timer));

        // Saved under a new name: from the click on "OK" until the page has listed it.
        const QString name = QStringLiteral("Saved %1").arg(round);
        QTimer::singleShot(0, &page, [&, name] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                std::fprintf(stderr, "no Save Mode dialog came up\n");
                std::exit(1);
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("1140"))->setText(name);
            timer.start();
            dialog->findChild<QPushButton*>(QStringLiteral("1"))->click();
        });
        save->click();
        saving.page.push_back(Ms(timer));
        if (page.currentModeName() != name) {
            std::fprintf(stderr, "the save of \"%s\" did not end as saved\n", qPrintable(name));
            return 1;
        }
        timer.start();
        store.addXmlModeNode("Store " + std::to_string(round), tx, rx);
        saving.store.push_back(Ms(timer));
    }
    VaxoNetClose();

    bool allMet = true;
    Print("activation", activation, allMet);
    Print("picking", picking, allMet);
    Print("saving", saving, allMet);
    std::printf("all three under %.0f ms on the UI thread: %s\n", kTargetMs,
                bench::Verdict(allMet));
    return 0;
}
