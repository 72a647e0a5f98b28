// A 64 MiB firmware image through the "Tx Upgrade" dialog while two transmitter setup pages
// poll their devices' status, against the same upload through `vaxoctl upgrade` in the same
// run, and whether the window keeps answering meanwhile.
//   firmware_dialog [--mib 64] [--rounds 5]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. vaxoctl is taken from next to this
// program.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "bench/bench_util.h"
#include "pages/vaxo_tx_setup.h"
#include "pages/vaxo_upgrade_dialog.h"
#include "widgets/vaxo_session_signals.h"

extern char** environ;

namespace {

constexpr double kRatioTarget = 1.1;
constexpr double kStallTargetMs = 50;
constexpr int kTarget = 2;  // the third transmitter; the pages watch the first two

// The dialog with its file picked without the native file dialog.
class BenchUpgradeDialog : public CTxUpgradeDialog {
  public:
    explicit BenchUpgradeDialog(QString path) : m_path(std::move(path)) {}

  protected:
    QString chooseFile(const QString&) override { return m_path; }

  private:
    QString m_path;
};

// The upload phase ends when the device's upgrade state leaves 0 ("uploading"): the
// simulator moves it to 1 as the last firmware byte lands. Both paths are timed from the
// simulator's side on this watcher thread, so neither depends on how its own side samples
// progress (the dialog every 500 ms, vaxoctl every 200 ms). A previous round leaves the
// state at 2; the new upload's first chunk puts it back to 0.
class UploadWatch {
  public:
    UploadWatch(vaxosim::SimCore& core, int index)
        : m_thread([this, &core, index] {
              bool uploading = false, before = false;
              while (!m_stop) {
                  const int state = core.upgradeState(index);
                  if (!uploading) {
                      uploading = state == 0;
                      // Seen leaving a previous upgrade's state: this is the first chunk.
                      if (uploading && before) m_first = bench::Clock::now();
                      before = true;
                  } else if (state != 0) {
                      m_end = bench::Clock::now();
                      m_seen = true;
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          }) {}
    ~UploadWatch() { finish(); }

    // Stops watching; true when the upload phase was seen to end, at `end`.
    bool finish() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_seen;
    }
    bench::Clock::time_point end() const { return m_end; }
    // When the first chunk landed; unknown (the epoch) before the device's first upload.
    bench::Clock::time_point first() const { return m_first; }

  private:
    std::atomic<bool> m_stop{false};
    bool m_seen = false;
    bench::Clock::time_point m_end{};
    bench::Clock::time_point m_first{};
    std::thread m_thread;
};

struct Round {
    double seconds = -1;  // the upload phase; negative when it was not seen to end
    double startup = -1;  // of it, until the first chunk landed; negative when not seen
    QString result;       // the result box's text, or vaxoctl's output
};

Round Timed(const UploadWatch& watch, bench::Clock::time_point start, QString result) {
    Round round;
    round.result = std::move(result);
    round.seconds = bench::Seconds(watch.end() - start);
    if (watch.first() != bench::Clock::time_point{})
        round.startup = bench::Seconds(watch.first() - start);
    return round;
}

// Waits (serving events) until `signal` of `sender` has been emitted, at most 5 s.
template <typename Sender, typename Signal>
void WaitFor(Sender* sender, Signal signal) {
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Both start edges are the moment the operator's order is given: the upgrade button's press,
// and vaxoctl's spawn. Each path reads the image file after that (the page cache holds it).
Round ThroughDialog(vaxosim::SimCore& core, const QString& path, const uint8_t ip[4],
                    bench::StallMeter& meter, QString* boxText) {
    BenchUpgradeDialog dialog(path);
    dialog.SetTargetIp(ip);
    auto* browse = dialog.findChild<QPushButton*>(QStringLiteral("1101"));
    auto* upgrade = dialog.findChild<QPushButton*>(QStringLiteral("1103"));
    if (!browse || !upgrade) {
        std::fprintf(stderr, "the upgrade dialog lacks button 1101 or 1103\n");
        return {};
    }
    // The dialog closes once its result box has been answered, as an operator would.
    QObject::connect(&dialog, &VaxoUpgradeDialog::upgradeEnded, &dialog, &QDialog::accept);
    std::unique_ptr<UploadWatch> watch;
    bench::Clock::time_point start{};
    QTimer::singleShot(0, &dialog, [&] {
        browse->click();
        if (!upgrade->isEnabled()) {
            std::fprintf(stderr, "the upgrade button stayed disabled after the file choice\n");
            dialog.reject();
            return;
        }
        watch = std::make_unique<UploadWatch>(core, kTarget);
        meter.start();
        start = bench::Clock::now();
        upgrade->click();
    });
    boxText->clear();
    dialog.exec();
    meter.stop();
    Round round;
    round.result = *boxText;
    if (watch && watch->finish()) round = Timed(*watch, start, std::move(round.result));
    return round;
}

Round ThroughVaxoctl(vaxosim::SimCore& core, const QString& path, const char* ipText) {
    const std::string program = bench::SiblingProgram("vaxoctl");
    std::vector<std::string> args = {program, "--host",           "127.0.0.1/8", "upgrade",
                                     ipText,  path.toStdString(), "--image",     "tx"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    UploadWatch watch(core, kTarget);
    pid_t pid = -1;
    const auto start = bench::Clock::now();
    const bool spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    Round round;
    if (!spawned) {
        close(out[0]);
        round.result = QStringLiteral("could not start %1").arg(QString::fromStdString(program));
        return round;
    }
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    round.result = QString::fromStdString(text).trimmed();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        round.result += QStringLiteral(" (exit status %1)").arg(status);
    if (watch.finish()) round = Timed(watch, start, std::move(round.result));
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long mib = bench::Option(argc, argv, "--mib", 64);
    const int rounds = static_cast<int>(bench::Option(argc, argv, "--rounds", 5));

    // Three transmitters and three receivers, with the simulator's own upgrade time: both
    // paths wait for it alike after their upload phase.
    vaxosim::Simulator sim;
    if (!bench::StartMatrix(sim, 6)) return 1;
    bench::StartHost();
    VaxoPrepareScan();
    VaxoScanDevices(2, 1000);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.pkg"));
    {
        std::vector<uint8_t> image(static_cast<size_t>(mib) << 20);
        std::mt19937 random(5);
        for (auto& b : image) b = static_cast<uint8_t>(random());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(image.data()),
                       static_cast<qint64>(image.size())) != static_cast<qint64>(image.size())) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    const vaxosim::Device target = sim.core().device(kTarget);
    char ipText[16];
    std::snprintf(ipText, sizeof ipText, "%d.%d.%d.%d", target.ip[0], target.ip[1], target.ip[2],
                  target.ip[3]);

    // Two setup pages on the other transmitters, polling once a second. Their reads go to the
    // window's session, whose one worker runs the upload too: while it does they wait behind it.
    VAXO_Tx_SetupDlg pages[2];
    int polls = 0;
    for (int i = 0; i < 2; ++i) {
        pages[i].show();
        pages[i].SelectDevice(i);
        QObject::connect(&pages[i], &VaxoSetupPageBase::statusPolled, &pages[i],
                         [&polls] { ++polls; });
    }

    // The heartbeat answers the result box as soon as it is up, with OK.
    QString boxText;
    QPointer<QMessageBox> answered;
    bench::StallMeter meter([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == answered || box->windowTitle() != QStringLiteral("Upgrade Result"))
            return;
        answered = box;
        boxText = box->text();
        QTimer::singleShot(0, box, &QMessageBox::accept);
    });

    std::vector<double> ratios;
    double longestStallMs = 0;
    int failures = 0;
    bool hostUp = true;
    for (int round = 0; round < rounds; ++round) {
        // Dialog then vaxoctl, then the other way round, so that a slower stretch of the
        // machine weighs on both alike.
        Round dialog, cli;
        int roundPolls = 0;
        double stallMs = 0;
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == (round % 2 == 0)) {
                if (!hostUp) bench::StartHost();
                hostUp = true;
                for (auto& page : pages) {
                    page.StartStatusPolling();
                    WaitFor(&page, &VaxoSetupPageBase::statusPolled);
                }
                const int before = polls;
                dialog = ThroughDialog(sim.core(), path, target.ip, meter, &boxText);
                stallMs = meter.longestMs();
                roundPolls = polls - before;
                for (auto& page : pages) page.StopStatusPolling();
            } else {
                // vaxoctl binds the host's reply ports itself: this process lets them go, once
                // the reads the pages asked for before they stopped have run.
                if (hostUp) {
                    VaxoWindowSession().session().call([] {});
                    VaxoNetClose();
                }
                hostUp = false;
                cli = ThroughVaxoctl(sim.core(), path, ipText);
            }
        }
        longestStallMs = std::max(longestStallMs, stallMs);
        const bool ok = dialog.seconds > 0 && cli.seconds > 0;
        failures += !ok;
        const double ratio = ok ? dialog.seconds / cli.seconds : 0;
        if (ok) ratios.push_back(ratio);
        std::printf(
            "round %d: upload phase through the dialog %.2f s (%.1f MiB/s), through vaxoctl "
            "%.2f s (%.1f MiB/s), ratio %.3f; longest stall %.1f ms; status polls meanwhile "
            "%d\n",
            round + 1, dialog.seconds, static_cast<double>(mib) / dialog.seconds, cli.seconds,
            static_cast<double>(mib) / cli.seconds, ratio, stallMs, roundPolls);
        // The first upload of the run starts from a device that never had one: unseen.
        auto startup = [](const Round& r) {
            return r.startup < 0 ? QStringLiteral("unseen")
                                 : QStringLiteral("%1 ms").arg(r.startup * 1e3, 0, 'f', 0);
        };
        std::printf("  until the first chunk: dialog %s, vaxoctl %s\n", qPrintable(startup(dialog)),
                    qPrintable(startup(cli)));
        std::printf("  dialog: \"%s\"; vaxoctl: \"%s\"\n", qPrintable(dialog.result),
                    qPrintable(cli.result));
    }
    sim.stop();

    const double ratio = bench::Median(ratios);
    std::printf("image: %ld MiB; rounds without a measure: %d\n", mib, failures);
    std::printf("median ratio dialog / vaxoctl: %.3f; target <= %.1f: %s\n", ratio, kRatioTarget,
                bench::Verdict(failures == 0 && !ratios.empty() && ratio <= kRatioTarget));
    std::printf(
        "longest UI-thread stall during the uploads (5 ms timer): %.1f ms; target < %.0f ms: "
        "%s\n",
        longestStallMs, kStallTargetMs, bench::Verdict(longestStallMs < kStallTargetMs));
    return 0;
}
