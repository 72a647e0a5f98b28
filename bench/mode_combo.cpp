// Window start-up with many stored modes: from constructing the window to its first paint,
// with 100, 1,000 and 10,000 modes against none, measured interleaved in the same run, beside
// the mode store's own parse of the same file (getXmlModeList).
//   mode_combo [--rows 10] [--rounds 5]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/vaxo_main_window.h"
#include "bench/bench_util.h"
#include "pages/vaxo_control_centerdlg.h"
#include "presets/vaxo_mode_store.h"

namespace {

constexpr double kStartupFactor = 1.5;

// Notes the first paint of the widget it watches.
class FirstPaint : public QObject {
  public:
    bool painted = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

double Ms(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Constructs the window on `path`, shows it and runs the event loop until the Device Scan page
// (which lists the modes as it is shown) has painted; returns the time taken, or -1.
double StartUp(const std::string& path, int expectedModes) {
    QElapsedTimer timer;
    timer.start();
    auto sheet = std::make_unique<CMyPropertySheet>(nullptr, ZD_Xml_Parse(path));
    FirstPaint paint;
    sheet->scanPage()->installEventFilter(&paint);
    sheet->show();
    QElapsedTimer bound;
    bound.start();
    while (!paint.painted && bound.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double ms = Ms(timer);
    auto* combo = sheet->scanPage()->findChild<QComboBox*>(QStringLiteral("1094"));
    if (!paint.painted || !combo || combo->count() != expectedModes) {
        std::fprintf(stderr, "the window did not come up with %d modes listed\n", expectedModes);
        return -1;
    }
    sheet->scanPage()->removeEventFilter(&paint);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    VaxoKeepParseMemory();  // as the program does at start-up
    QApplication app(argc, argv);
    const int rows = static_cast<int>(bench::Option(argc, argv, "--rows", 10));
    const int rounds = static_cast<int>(bench::Option(argc, argv, "--rounds", 5));
    bench::StartHost();

    const std::vector<int> counts = {0, 100, 1000, 10000};
    QTemporaryDir dir;
    std::vector<std::string> paths;
    for (const int modes : counts) {
        paths.push_back(dir.filePath(QStringLiteral("modes-%1.xml").arg(modes)).toStdString());
        // No modes: no file, as on first start.
        if (modes > 0 && !bench::WriteModeFile(paths.back(), modes, rows)) {
            std::fprintf(stderr, "cannot write %s\n", paths.back().c_str());
            return 1;
        }
    }

    // One untimed start-up first: the first window of a process pays for fonts, styles and
    // the language's collation rules once, whatever the sizes.
    if (StartUp(paths[1], counts[1]) < 0) return 1;
    std::vector<std::vector<double>> startup(counts.size());
    std::vector<std::vector<double>> parse(counts.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < counts.size(); ++k) {
            // Each round starts with another size, so that no size always follows the same one.
            const size_t i = (k + static_cast<size_t>(round)) % counts.size();
            const double ms = StartUp(paths[i], counts[i]);
            if (ms < 0) return 1;
            startup[i].push_back(ms);
            QElapsedTimer timer;
            timer.start();
            std::vector<std::string> names;
            ZD_Xml_Parse(paths[i]).getXmlModeList(names);
            parse[i].push_back(Ms(timer));
        }
    }
    VaxoNetClose();

    std::printf(
        "window start-up (construction to first paint), %d rows a mode, median of %d "
        "interleaved rounds\n",
        rows, rounds);
    for (size_t i = 0; i < counts.size(); ++i)
        std::printf("%6d modes: start-up %7.1f ms (worst %7.1f); getXmlModeList alone %6.1f ms\n",
                    counts[i], bench::Median(startup[i]),
                    *std::max_element(startup[i].begin(), startup[i].end()),
                    bench::Median(parse[i]));
    const double none = bench::Median(startup[0]);
    const double most = bench::Median(startup.back());
    const double allowed = kStartupFactor * none + bench::Median(parse.back());
    std::printf(
        "target: start-up with %d modes <= %.1f x none + its parse = %.1f ms: %.1f ms, %s\n",
        counts.back(), kStartupFactor, allowed, most, bench::Verdict(most <= allowed));
    return 0;
}
