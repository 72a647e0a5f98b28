// The window as its user starts it: the program's own start-up (host, transport, main window)
// to the first paint, then Start Scan against the matrix already on the network to the rebuilt
// lists. Built for Linux and for Windows, so that bench/window-under-wine measures both in one
// run under the same display and against the same simulator.
//   window_start --launched-ms EPOCH_MS --devices N [--scan-seconds 1] [PROGRAM OPTIONS]
// EPOCH_MS is when the caller started the process (milliseconds since 1970), so the figure
// includes loading the program and its libraries; N is how many devices the matrix has. The
// rest goes to the program as its own command line (--host 127.0.0.1/8). Prints one line on
// standard error:
//   figures first-paint-ms A in-process-ms B scan-s C shown N stall-ms D rebuild-ms E
// and exits 1 when the window did not paint, the scan did not end or a device was missing.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/vaxo_main_window.h"
#include "app/vaxo_startup.h"
#include "bench/bench_util.h"
#include "pages/vaxo_control_centerdlg.h"

namespace {

struct Run {
    qint64 launchedMs = 0;
    int devices = 0;
    int scanSeconds = 1;
    QElapsedTimer sinceMain;
    double firstPaintMs = -1;
    double inProcessMs = -1;
    double scanTookSeconds = -1;
    int shown = -1;
    double stallMs = -1;
    double rebuildMs = -1;
    bool ended = false;
};

Run g_run;

// Watches the whole application from its construction: the first paint of the main window
// starts the scan, the scan's end closes the window, which ends the program as its user's
// closing would.
class Watcher : public QObject {
  public:
    explicit Watcher(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && g_run.firstPaintMs < 0) {
            if (auto* sheet = qobject_cast<CMyPropertySheet*>(watched)) {
                g_run.firstPaintMs =
                    static_cast<double>(QDateTime::currentMSecsSinceEpoch() - g_run.launchedMs);
                g_run.inProcessMs = static_cast<double>(g_run.sinceMain.nsecsElapsed()) / 1e6;
                QTimer::singleShot(0, this, [this, sheet] { startScan(sheet); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void startScan(CMyPropertySheet* sheet) {
        CVaxo_Control_CenterDlg* page = sheet->scanPage();
        auto* scanTime = page->findChild<QLineEdit*>(QStringLiteral("1001"));
        auto* start = page->findChild<QPushButton*>(QStringLiteral("1002"));
        auto* tx = page->findChild<QTableWidget*>(QStringLiteral("1129"));
        auto* rx = page->findChild<QTableWidget*>(QStringLiteral("1130"));
        if (!scanTime || !start || !tx || !rx) {
            std::fprintf(stderr, "the scan page lacks control 1001, 1002, 1129 or 1130\n");
            sheet->reject();
            return;
        }
        // scanFinished comes at the end of the final rebuild, in the same event-loop turn:
        // the gaps closed before it are the scan's, the open one is the rebuild's.
        connect(page, &CVaxo_Control_CenterDlg::scanFinished, this, [this, sheet, tx, rx] {
            g_run.scanTookSeconds = static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
            g_run.stallMs = m_meter.longestMs();
            g_run.rebuildMs = m_meter.sinceLastTickMs();
            g_run.shown = tx->rowCount() + rx->rowCount();
            g_run.ended = true;
            m_meter.stop();
            QTimer::singleShot(0, sheet, &QDialog::reject);
        });
        // A scan of seconds ends in seconds; this only keeps a broken run from hanging.
        QTimer::singleShot(120000, sheet, &QDialog::reject);
        scanTime->setText(QString::number(g_run.scanSeconds));
        m_clock.start();
        m_meter.start();
        start->click();
    }

    bench::StallMeter m_meter;
    QElapsedTimer m_clock;
};

void InstallWatcher() {
    qApp->installEventFilter(new Watcher(qApp));
}
Q_COREAPP_STARTUP_FUNCTION(InstallWatcher)

}  // namespace

int main(int argc, char** argv) {
    g_run.sinceMain.start();
    // The bench's own options are taken out; the program gets the rest.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const bool ours = std::strcmp(argv[i], "--launched-ms") == 0 ||
                          std::strcmp(argv[i], "--devices") == 0 ||
                          std::strcmp(argv[i], "--scan-seconds") == 0;
        if (ours && i + 1 < argc) {
            ++i;
            continue;
        }
        rest.push_back(argv[i]);
    }
    g_run.launchedMs = bench::Option(argc, argv, "--launched-ms", 0);
    g_run.devices = static_cast<int>(bench::Option(argc, argv, "--devices", 0));
    g_run.scanSeconds = static_cast<int>(bench::Option(argc, argv, "--scan-seconds", 1));
    if (g_run.launchedMs <= 0 || g_run.devices <= 0) {
        std::fprintf(stderr,
                     "usage: window_start --launched-ms EPOCH_MS --devices N [--scan-seconds S] "
                     "[PROGRAM OPTIONS]\n");
        return 2;
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    CVaxo_Control_CenterApp program(restCount, rest.data());
    const int status = program.InitInstance();
    std::fprintf(stderr,
                 "figures first-paint-ms %.0f in-process-ms %.0f scan-s %.2f shown %d stall-ms "
                 "%.1f rebuild-ms %.1f\n",
                 g_run.firstPaintMs, g_run.inProcessMs, g_run.scanTookSeconds, g_run.shown,
                 g_run.stallMs, g_run.rebuildMs);
    std::fflush(stderr);
    if (status != 0) return status;
    return g_run.ended && g_run.shown == g_run.devices ? 0 : 1;
}
