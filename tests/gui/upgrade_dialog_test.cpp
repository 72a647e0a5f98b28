// The "Rx Upgrade" and "Tx Upgrade" dialogs against the in-process simulator on loopback: the
// file choice, the status line through an upload, the result box for each outcome, the
// buttons while an upload runs, and closing during an upload.
#include <QAbstractButton>
#include <QAccessible>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "pages/vaxo_upgrade_dialog.h"
#include "sim/vaxo_sim.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/session_hold.h"

namespace {

// One transmitter (simulator device 0) and one receiver (device 1).
constexpr int kTx = 0;
constexpr int kRx = 1;

// Compared in full with the filter the dialog passes to chooseFile. The Rx dialog is expected to
// ask with the same filter as the transmitter image; only the encoder image has its own.
const QString kTxFilter = QStringLiteral("Tx FW Files (*.pkg);;All Files (*.*)");
const QString kEncoderFilter = QStringLiteral("Encoder FW Files (*.bin);;All Files (*.*)");

// A dialog whose file choice answers with the path the test sets, and remembers the filters
// it was asked with.
template <class Dialog>
class Picking : public Dialog {
  public:
    // An empty path stands for a cancelled choice, which is what fileChoice uses it for.
    QString next;
    QStringList filters;

  protected:
    // Answers in place of a real file dialog, whose own event loop would hold up the test's click.
    // One filter is added per call, so the list also shows how often the dialog asked.
    QString chooseFile(const QString& filter) override {
        filters << filter;
        return next;
    }
};

// A missing control gives a warning with its id and a null pointer. Callers that use the result at
// once rely on the control being there, so read the warning first when a test crashes after an id
// has changed.
template <class W>
W* Find(QWidget* dialog, const char* id) {
    W* widget = dialog->findChild<W*>(QString::fromLatin1(id));
    if (!widget) qWarning("no control %s", id);
    return widget;
}

// Every text the status line shows, in order, each once, as a screen reader reads it (its
// accessible name): it changes only on the dialog's 500 ms samples, far slower than this looks.
class StatusLog : public QObject {
  public:
    // Polls the label every 2 ms. The timer is a child of the log and stops with it, but the label
    // belongs to the dialog, so the log has to be destroyed before the dialog is.
    StatusLog(QWidget* dialog, const char* statusId) : label_(Find<QLabel>(dialog, statusId)) {
        auto* timer = new QTimer(this);
        timer->setInterval(2);
        connect(timer, &QTimer::timeout, this, [this] {
            const QString text =
                QAccessible::queryAccessibleInterface(label_)->text(QAccessible::Name);
            // Only a repeat of the last logged text is dropped. "Upgrading" is therefore logged a
            // second time when the dots start over, which busyTextWraps depends on. The empty text
            // of an idle dialog is not logged at all.
            if (text.isEmpty() || (!texts.isEmpty() && texts.last() == text)) return;
            texts << text;
            // Runs after the text is in the list and from the timer's own call, so the handler may
            // arm an answer for a box that is still to come.
            if (onText) onText(text);
        });
        timer->start();
    }
    QStringList texts;
    std::function<void(const QString&)> onText;

  private:
    QLabel* label_;
};

// `seen` stays false when no box came up, which tells that case from a box with empty texts.
struct ResultBox {
    bool seen = false;
    QString title;
    QString text;
    QString cause;  // the box's informative text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Reads the result box once it comes up and closes it with its button.
void AnswerResultBox(QWidget* dialog, ResultBox* result) {
    // Arm this before the event loop can bring the box up. Only the pointer is captured, so
    // `result` must outlive the box.
    WhenModalAppears(dialog, dialog, [result](QDialog* top) {
        auto* box = qobject_cast<QMessageBox*>(top);
        // A failed check here leaves only the lambda, not the test. `seen` then stays false, and
        // the callers that check it fail there as well.
        QVERIFY(box);
        result->seen = true;
        result->title = box->windowTitle();
        result->text = box->text();
        result->cause = box->informativeText();
        result->icon = box->icon();
        box->buttons().first()->click();
    });
}

// A byte sequence that can be recomputed, starting at the seed: seed 1 gives 1, 8, 15 and so on,
// wrapped to 8 bits, so byte 37 is 260 & 0xFF = 4. Different seeds give images that differ in
// every byte, so a leftover image cannot pass for the new one.
QByteArray Pattern(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

// Brings the image into the element type that firmwareImage() is compared in; a negative char
// becomes its value from 128 to 255.
std::vector<uint8_t> Bytes(const QByteArray& bytes) {
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Both ends are included: Busy(0, 2) is "Upgrading", "Upgrading." and "Upgrading..". With `from`
// above `to` the list is empty.
QStringList Busy(int from, int to) {
    QStringList texts;
    for (int dots = from; dots <= to; ++dots)
        texts << QStringLiteral("Upgrading") + QString(dots, QLatin1Char('.'));
    return texts;
}

}  // namespace

// Drives the upgrade dialogs through their real buttons and checks both what the operator sees and
// what the simulator received. The network binding is shared by the whole run, while the simulator
// and the image directory are new for each test and each data row, so request counts start at zero
// and no fault carries over. Most uploads follow one order: set the target, choose a file, arm the
// answer to the result box, click, then wait for upgradeEnded.
class UpgradeDialogTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void rxUploadShowsOffsetsThenUpgradingThenResult();
    // Qt Test calls a slot ending in _data first and then runs the test of the same name once for
    // each row.
    void resultForEachOutcome_data();
    void resultForEachOutcome();
    void txButtonsSendTheirImageType_data();
    void txButtonsSendTheirImageType();
    void fileChoice();
    void fileGoneAtUpgradeSendsNothing();
    void upgradeOfANamedDeviceAsksFirst_data();
    void upgradeOfANamedDeviceAsksFirst();
    void failureOfANamedDeviceNamesIt();
    void busyTextWraps_data();
    void busyTextWraps();
    void closingDuringUploadStopsIt_data();
    void closingDuringUploadStopsIt();
    void stoppedUploadEndsSoonAndTheDialogUpgradesAgain();

  private:
    QString writeImage(const QString& name, const QByteArray& bytes) {
        const QString path = dir_->filePath(name);
        QFile file(path);
        // The write is tried only if the open worked. A failure is just a warning and the path is
        // returned all the same, so it shows up later as a failed check in the test.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qWarning("cannot write %s", qPrintable(path));
        // The file object closes on return, which flushes its buffer, so the dialog finds the
        // complete image on disk.
        return path;
    }
    // Chooses `path` with the "..." button `browseId`.
    template <class Dialog>
    void choose(Picking<Dialog>& dialog, const char* browseId, const QString& path) {
        // Has to be set before the click, because the dialog calls chooseFile while it handles the
        // click.
        dialog.next = path;
        QTest::mouseClick(Find<QPushButton>(&dialog, browseId), Qt::LeftButton);
    }
    void setFaults(int index, const std::function<void(vaxosim::Faults&)>& change) {
        // Starts from the device's current faults, so that a change to one field keeps those set
        // earlier in the test.
        vaxosim::Faults faults = sim_->core().device(index).faults;
        change(faults);
        sim_->core().setFaults(index, faults);
    }
    int requests(int code) const {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& r : sim_->core().requests()) n += r.code == code;
        return n;
    }
    // Presses `button` and answers the result box into `result`; false when the upgrade has not
    // ended within 10 s.
    static bool upgradeAnswered(VaxoUpgradeDialog& dialog, QPushButton* button, ResultBox* result) {
        // The answer and the spy are both in place before the click, so neither the box nor the
        // signal can slip by.
        AnswerResultBox(&dialog, result);
        QSignalSpy ended(&dialog, &VaxoUpgradeDialog::upgradeEnded);
        QTest::mouseClick(button, Qt::LeftButton);
        // wait() reports only a signal emitted while it waits, so the upgrade must still be
        // running when the click returns.
        return ended.wait(10000);
    }
    void targetOf(VaxoUpgradeDialog& dialog, int index) {
        dialog.SetTargetIp(sim_->core().device(index).ip);
    }

    std::unique_ptr<vaxosim::Simulator> sim_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void UpgradeDialogTest::initTestCase() {
    StartLoopbackHost();
    QCOMPARE(VaxoNetIsBound(0), 1);
}

void UpgradeDialogTest::cleanupTestCase() {
    VaxoNetClose();
}

void UpgradeDialogTest::init() {
    // A new simulator drops the requests, faults, forced answers and received images of the test
    // before.
    sim_ = std::make_unique<vaxosim::Simulator>();
    // One transmitter and one receiver, matching the indexes kTx and kRx.
    sim_->core().addSampleMatrix(1, 1, kFirstDeviceIp);
    // A short upgrade keeps the tests quick; those that watch the "Upgrading" phase set a longer
    // time themselves.
    sim_->core().setUpgradeMs(-1, 100);
    QCOMPARE(sim_->start(), 0);
    // Tests reuse names such as rx.pkg; with a directory of its own, none finds a file left by
    // another.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void UpgradeDialogTest::cleanup() {
    CloseAllOnFailure();
    // The dialogs are locals of their tests, so they are already destroyed here, even after a
    // failed check, and no upload of theirs is still using the simulator.
    sim_->stop();
    sim_.reset();
    dir_.reset();
}

// Each answer takes 600 ms, so the 500 ms samples catch every chunk's offset; then the
// device upgrades for 2.5 s. A second upgrade in the same dialog starts from state 0 again.
void UpgradeDialogTest::rxUploadShowsOffsetsThenUpgradingThenResult() {
    Picking<CRxUpgradeDialog> dialog;
    targetOf(dialog, kRx);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Rx Upgrade"));
    auto* upgrade = Find<QPushButton>(&dialog, "1119");
    auto* browse = Find<QPushButton>(&dialog, "1118");
    auto* bar = Find<QProgressBar>(&dialog, "1120");
    QVERIFY(upgrade && browse && bar);
    QCOMPARE(upgrade->text(), QStringLiteral("Upgrade Rx FW"));
    // Without a chosen file there is nothing to upload, so the button starts disabled.
    QVERIFY(!upgrade->isEnabled());

    // 20000 bytes go as three chunks of 8192, 8192 and 3616 bytes, which gives the offsets 0, 8192
    // and 16384 expected below.
    const QByteArray first = Pattern(20000, 1);
    const QString path = writeImage(QStringLiteral("rx.pkg"), first);
    choose(dialog, "1118", path);
    QCOMPARE(dialog.filters, QStringList{kTxFilter});
    QCOMPARE(Find<QLineEdit>(&dialog, "1117")->text(), path);
    QVERIFY(upgrade->isEnabled());

    setFaults(kRx, [](auto& f) { f.delayMs = 600; });
    // At one sample every 500 ms, 2.5 s gives about five "Upgrading" texts, enough for the minimum
    // of three checked below.
    sim_->core().setUpgradeMs(kRx, 2500);
    // Created before the click so that the text for offset 0 is caught, and declared after the
    // dialog so that it is destroyed first.
    StatusLog log(&dialog, "1121");
    ResultBox result;
    log.onText = [&](const QString& text) {
        // The match is exact, so only the text without dots arms the answer. That text comes once
        // here, since 2.5 s is too short for the 17 dots of this dialog to start over.
        if (text == QStringLiteral("Upgrading")) AnswerResultBox(&dialog, &result);
    };
    QSignalSpy ended(&dialog, &VaxoUpgradeDialog::upgradeEnded);
    QTest::mouseClick(upgrade, Qt::LeftButton);
    // One upload at a time: nothing to press until it has ended.
    QVERIFY(dialog.isUpgrading());
    QVERIFY(!upgrade->isEnabled());
    QVERIFY(!browse->isEnabled());
    // The bar's range becomes the image size in bytes some time after the click, hence the
    // retrying check.
    QTRY_COMPARE(bar->maximum(), 20000);
    QVERIFY(ended.wait(20000));

    const QStringList uploading{QStringLiteral("Uploading - (0 Byte)"),
                                QStringLiteral("Uploading - (8192 Byte)"),
                                QStringLiteral("Uploading - (16384 Byte)")};
    QCOMPARE(log.texts.mid(0, 3), uploading);
    QVERIFY2(log.texts.size() >= 6, qPrintable(log.texts.join(u'|')));
    // Three of the n texts were upload offsets, so the last one has n - 4 dots: with 8 texts, the
    // five left run from 0 to 4 dots. A skipped or repeated step fails the comparison.
    QCOMPARE(log.texts.mid(3), Busy(0, static_cast<int>(log.texts.size()) - 4));
    QVERIFY(result.seen);
    QCOMPARE(result.title, QStringLiteral("Upgrade Result"));
    QCOMPARE(result.text, QStringLiteral("Firmware Upgrade Is Success!"));
    QCOMPARE(result.icon, QMessageBox::Information);
    QVERIFY(Bytes(first) == sim_->core().firmwareImage(kRx));
    // Each image kind has its own type: 0 for the receiver here, 1 and 2 for the two images of the
    // Tx dialog.
    QCOMPARE(sim_->core().firmwareImageType(kRx), 0);
    // Once the box is closed the dialog is idle again: bar at zero, status empty, both buttons
    // enabled.
    QCOMPARE(bar->value(), 0);
    QVERIFY(Find<QLabel>(&dialog, "1121")->text().isEmpty());
    QVERIFY(upgrade->isEnabled());
    QVERIFY(browse->isEnabled());

    // Again with another image: the status starts over at offset 0, not at the last result.
    const QByteArray second = Pattern(9000, 2);
    choose(dialog, "1118", writeImage(QStringLiteral("rx2.pkg"), second));
    // At 300 ms per answer a 500 ms sample can miss an offset, so only the first text is checked
    // this time.
    setFaults(kRx, [](auto& f) { f.delayMs = 300; });
    sim_->core().setUpgradeMs(kRx, 100);
    log.texts.clear();
    // The handler would arm a second answer at "Upgrading"; this short run arms its one answer
    // directly.
    log.onText = nullptr;
    AnswerResultBox(&dialog, &result);
    // Clears the first run's success text, which would otherwise satisfy the check below even if
    // no box came up. The box cannot appear before the click, so resetting after arming loses
    // nothing.
    result = ResultBox{};
    QTest::mouseClick(upgrade, Qt::LeftButton);
    QVERIFY(ended.wait(20000));
    QVERIFY(!log.texts.isEmpty());
    QCOMPARE(log.texts.first(), QStringLiteral("Uploading - (0 Byte)"));
    QCOMPARE(result.text, QStringLiteral("Firmware Upgrade Is Success!"));
    QVERIFY(Bytes(second) == sim_->core().firmwareImage(kRx));
}

void UpgradeDialogTest::resultForEachOutcome_data() {
    QTest::addColumn<int>("chunkAnswer");  // 0: the built-in answers
    QTest::addColumn<bool>("failUpgrade");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chunks");  // chunk requests the device saw

    // All three chunks of the 20000 bytes are accepted here and the failure comes from the upgrade
    // that follows.
    QTest::newRow("device fails its upgrade")
        << 0 << true << QStringLiteral("Firmware Upgrade Is Failed!") << 3;
    // A refusal answers the first chunk and ends the upload, so the device sees one chunk request
    // instead of three.
    QTest::newRow("240") << 240 << false << QStringLiteral("Invalid Firmware Type!") << 1;
    QTest::newRow("241") << 241 << false << QStringLiteral("Invalid Firmware Size!") << 1;
    QTest::newRow("242") << 242 << false << QStringLiteral("Wrong Upload Position!") << 1;
    QTest::newRow("243") << 243 << false << QStringLiteral("Invalid Write Size!") << 1;
    QTest::newRow("255") << 255 << false
                         << QStringLiteral("Target Device Memory Allocation Is Failed!") << 1;
    // A code no table knows still ends the upload with a box.
    QTest::newRow("unknown code 7")
        << 7 << false << QStringLiteral("Firmware Upload Is Failed! The device answered code 7.")
        << 1;
}

void UpgradeDialogTest::resultForEachOutcome() {
    QFETCH(int, chunkAnswer);
    QFETCH(bool, failUpgrade);
    QFETCH(QString, text);
    QFETCH(int, chunks);
    // Forces the one-byte answer to chunk requests, which have code 37. With 0 nothing is forced
    // and the upload runs to its end.
    if (chunkAnswer) sim_->core().setAnswer(kRx, 37, {static_cast<uint8_t>(chunkAnswer)});
    setFaults(kRx, [&](auto& f) { f.failUpgrade = failUpgrade; });

    Picking<CRxUpgradeDialog> dialog;
    targetOf(dialog, kRx);
    dialog.show();
    choose(dialog, "1118", writeImage(QStringLiteral("rx.pkg"), Pattern(20000, 3)));
    ResultBox result;
    QVERIFY(upgradeAnswered(dialog, Find<QPushButton>(&dialog, "1119"), &result));
    QVERIFY(result.seen);
    QCOMPARE(result.title, QStringLiteral("Upgrade Result"));
    QCOMPARE(result.text, text);
    QCOMPARE(result.icon, QMessageBox::Critical);
    QCOMPARE(requests(37), chunks);
    // Request 39 belongs after the upload: it must be seen when the chunks were accepted and must
    // not be seen after a refused chunk.
    QCOMPARE(requests(39) > 0, chunkAnswer == 0);
    // A failed upgrade keeps the chosen file, so the operator can try again at once.
    QVERIFY(Find<QPushButton>(&dialog, "1119")->isEnabled());
}

void UpgradeDialogTest::txButtonsSendTheirImageType_data() {
    QTest::addColumn<QByteArray>("browse");
    QTest::addColumn<QByteArray>("edit");
    QTest::addColumn<QByteArray>("upgrade");
    QTest::addColumn<QByteArray>("other");  // the other image's upgrade button
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("imageType");
    // The two rows mirror each other: the "other" button of one is the upgrade button of the next.
    // Each image is thus checked for leaving its neighbour alone.
    QTest::newRow("transmitter firmware")
        << QByteArray("1101") << QByteArray("1098") << QByteArray("1103") << QByteArray("1104")
        << QStringLiteral("Upgrade Tx FW") << kTxFilter << 1;
    QTest::newRow("encoder firmware")
        << QByteArray("1100") << QByteArray("1099") << QByteArray("1104") << QByteArray("1103")
        << QStringLiteral("Upgrade Encoder FW") << kEncoderFilter << 2;
}

void UpgradeDialogTest::txButtonsSendTheirImageType() {
    QFETCH(QByteArray, browse);
    QFETCH(QByteArray, edit);
    QFETCH(QByteArray, upgrade);
    QFETCH(QByteArray, other);
    QFETCH(QString, caption);
    QFETCH(QString, filter);
    QFETCH(int, imageType);

    Picking<CTxUpgradeDialog> dialog;
    targetOf(dialog, kTx);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tx Upgrade"));
    QVERIFY(Find<QProgressBar>(&dialog, "1110") && Find<QLabel>(&dialog, "1122"));
    auto* button = Find<QPushButton>(&dialog, upgrade.constData());
    QVERIFY(button);
    QCOMPARE(button->text(), caption);

    // The image type doubles as the seed, so the two rows upload different bytes.
    const QByteArray image = Pattern(20000, imageType);
    const QString path = writeImage(QStringLiteral("image"), image);
    choose(dialog, browse.constData(), path);
    QCOMPARE(dialog.filters, QStringList{filter});
    QCOMPARE(Find<QLineEdit>(&dialog, edit.constData())->text(), path);
    QVERIFY(button->isEnabled());
    // Each image has its own file, and choosing one must not enable the button of the other.
    QVERIFY(!Find<QPushButton>(&dialog, other.constData())->isEnabled());

    ResultBox result;
    QVERIFY(upgradeAnswered(dialog, button, &result));
    QCOMPARE(result.text, QStringLiteral("Firmware Upgrade Is Success!"));
    QCOMPARE(sim_->core().firmwareImageType(kTx), imageType);
    QVERIFY(Bytes(image) == sim_->core().firmwareImage(kTx));
    // The other image still has no file: its button stays off after the upgrade too.
    QVERIFY(!Find<QPushButton>(&dialog, other.constData())->isEnabled());
}

// Cancelling changes nothing; a file that cannot be opened is said so and cannot be upgraded.
void UpgradeDialogTest::fileChoice() {
    // No target address is set, because this test never presses Upgrade.
    Picking<CRxUpgradeDialog> dialog;
    dialog.show();
    auto* edit = Find<QLineEdit>(&dialog, "1117");
    auto* upgrade = Find<QPushButton>(&dialog, "1119");

    choose(dialog, "1118", QString());
    QVERIFY(edit->text().isEmpty());
    QVERIFY(!upgrade->isEnabled());

    const QString path = writeImage(QStringLiteral("rx.pkg"), Pattern(10, 0));
    choose(dialog, "1118", path);
    QVERIFY(upgrade->isEnabled());
    choose(dialog, "1118", QString());
    // Cancelling after a good choice keeps both the path and the enabled button.
    QCOMPARE(edit->text(), path);
    QVERIFY(upgrade->isEnabled());

    const QString missing = dir_->filePath(QStringLiteral("missing.pkg"));
    QString warning;
    // Armed before the choice, since the warning comes up while the click is still being handled.
    WhenModalAppears(&dialog, &dialog, [&](QDialog* top) {
        auto* box = qobject_cast<QMessageBox*>(top);
        QVERIFY(box);
        warning = box->text();
        box->buttons().first()->click();
    });
    choose(dialog, "1118", missing);
    QVERIFY2(warning.contains(missing), qPrintable(warning));
    // The path that could not be opened stays visible in the field, replacing the earlier good
    // one, while the button goes off.
    QCOMPARE(edit->text(), missing);
    QVERIFY(!upgrade->isEnabled());
    QCOMPARE(requests(37), 0);
}

void UpgradeDialogTest::fileGoneAtUpgradeSendsNothing() {
    Picking<CRxUpgradeDialog> dialog;
    targetOf(dialog, kRx);
    dialog.show();
    const QString path = writeImage(QStringLiteral("rx.pkg"), Pattern(20000, 4));
    choose(dialog, "1118", path);
    // The file could be opened when it was chosen, so the button is enabled; the failure can be
    // found only when Upgrade is pressed.
    QVERIFY(QFile::remove(path));

    ResultBox result;
    AnswerResultBox(&dialog, &result);
    QSignalSpy ended(&dialog, &VaxoUpgradeDialog::upgradeEnded);
    QTest::mouseClick(Find<QPushButton>(&dialog, "1119"), Qt::LeftButton);
    // upgradeEnded comes for an upgrade that never sent anything too, so whoever waits for it is
    // not left hanging.
    QVERIFY(ended.wait(5000));
    QVERIFY(result.seen);
    QCOMPARE(result.icon, QMessageBox::Critical);
    QVERIFY2(result.text.contains(path) &&
                 result.text.contains(QStringLiteral("cannot be opened")) &&
                 result.text.contains(QStringLiteral("Nothing was sent")),
             qPrintable(result.text));
    // No request of any kind may have gone out, not just no chunk.
    QVERIFY(sim_->core().requests().empty());
    QVERIFY(!dialog.isUpgrading());
}

void UpgradeDialogTest::upgradeOfANamedDeviceAsksFirst_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK: the image goes") << true;
    QTest::newRow("Cancel: nothing is sent") << false;
}

// Opened on a setup page's device, the dialog names it, its versions and the chosen file
// before anything goes out.
void UpgradeDialogTest::upgradeOfANamedDeviceAsksFirst() {
    QFETCH(bool, ok);
    Picking<CRxUpgradeDialog> dialog;
    targetOf(dialog, kRx);
    // Naming the device is what brings up the question. With only an address set, as in the first
    // test, the click starts the upload straight away.
    dialog.SetTargetDevice(QStringLiteral("Lobby Wall (MAC 00:11:22:33:44:55)"),
                           QStringLiteral("Rx 2.1.0"));
    dialog.show();
    const QString path = writeImage(QStringLiteral("rx.pkg"), Pattern(20000, 5));
    choose(dialog, "1118", path);
    sim_->core().clearRequests();

    // Must exist before the click, because the question is asked and answered while the click is
    // being handled.
    ConfirmationAnswerer confirm(ok);
    QSignalSpy ended(&dialog, &VaxoUpgradeDialog::upgradeEnded);
    QTest::mouseClick(Find<QPushButton>(&dialog, "1119"), Qt::LeftButton);
    // Comparing whole lists also proves that the question was asked exactly once.
    QCOMPARE(confirm.titles, QStringList{QStringLiteral("warning")});
    QCOMPARE(confirm.texts, QStringList{QStringLiteral("Lobby Wall (MAC 00:11:22:33:44:55), now "
                                                       "running Rx 2.1.0, is upgraded with the "
                                                       "receiver firmware file %1.")
                                            .arg(path)});
    if (!ok) {
        QVERIFY(!dialog.isUpgrading());
        // Gives an upload started by mistake time to send something before the check.
        QTest::qWait(200);
        QVERIFY(sim_->core().requests().empty());
        return;
    }
    ResultBox result;
    // Armed only after the question has been answered, so that it cannot take the confirmation for
    // the result. The result box needs the event loop, which next runs in the wait below.
    AnswerResultBox(&dialog, &result);
    QVERIFY(ended.wait(10000));
    QVERIFY(result.seen);
    QVERIFY(!sim_->core().requests().empty());
}

// A device that stops answering mid-upload: the cause names it by name and MAC, not only by
// the address the exchange used.
void UpgradeDialogTest::failureOfANamedDeviceNamesIt() {
    Picking<CRxUpgradeDialog> dialog;
    targetOf(dialog, kRx);
    dialog.SetTargetDevice(QStringLiteral("Lobby Wall (MAC 001122334455)"),
                           QStringLiteral("Rx 2.1.0"));
    dialog.show();
    choose(dialog, "1118", writeImage(QStringLiteral("rx.pkg"), Pattern(20000, 6)));
    // Set after the file is chosen, so the upload starts normally and then gets no answers.
    setFaults(kRx, [](auto& f) { f.silent = true; });
    ConfirmationAnswerer confirm;
    // The box comes up only once the upload has given up on the device: watched for as long.
    ResultBox result;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &dialog, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        // Stopped before the click, so that one box is recorded and a later tick cannot overwrite
        // it.
        watch.stop();
        result.seen = true;
        result.icon = box->icon();
        result.cause = box->informativeText();
        box->buttons().first()->click();
    });
    watch.start(10);
    QSignalSpy ended(&dialog, &VaxoUpgradeDialog::upgradeEnded);
    QTest::mouseClick(Find<QPushButton>(&dialog, "1119"), Qt::LeftButton);
    // Allows far more time than the other tests, because the upload ends only after it has given
    // up waiting for answers.
    QVERIFY(ended.wait(60000));
    QVERIFY(result.seen);
    QCOMPARE(result.icon, QMessageBox::Critical);
    QVERIFY2(result.cause.startsWith(QStringLiteral("Lobby Wall (MAC 001122334455): no answer")),
             qPrintable(result.cause));
}

void UpgradeDialogTest::busyTextWraps_data() {
    QTest::addColumn<bool>("tx");
    QTest::addColumn<int>("dots");
    QTest::newRow("Rx") << false << 17;
    QTest::newRow("Tx") << true << 9;
}

// The device stays in its upgrade: the dots grow to the dialog's longest run, then start over.
void UpgradeDialogTest::busyTextWraps() {
    QFETCH(bool, tx);
    QFETCH(int, dots);
    // Ten minutes, far longer than the test runs, so no result can interrupt the dots.
    sim_->core().setUpgradeMs(-1, 600000);
    std::unique_ptr<VaxoUpgradeDialog> dialog;
    const QString path = writeImage(QStringLiteral("image"), Pattern(100, 5));
    if (tx) {
        // choose() needs the Picking type, so the file is chosen through `d`, while `dialog` owns
        // the object through the common base for the shared steps below.
        auto* d = new Picking<CTxUpgradeDialog>;
        dialog.reset(d);
        targetOf(*d, kTx);
        choose(*d, "1101", path);
    } else {
        auto* d = new Picking<CRxUpgradeDialog>;
        dialog.reset(d);
        targetOf(*d, kRx);
        choose(*d, "1118", path);
    }
    dialog->show();
    // Declared after the dialog, so its timer is gone before the label it reads.
    StatusLog log(dialog.get(), tx ? "1122" : "1121");
    QTest::mouseClick(Find<QPushButton>(dialog.get(), tx ? "1103" : "1119"), Qt::LeftButton);
    // One full run and the first two texts of the next. For Tx that is 0 to 9 dots, then 0 and 1:
    // twelve texts.
    const QStringList expected = Busy(0, dots) + Busy(0, 1);
    // Waits for one text more than expected, as upload texts may come first. The limit is in
    // samples of 500 ms: for Tx (9 + 6) * 500 = 7500 ms, a little over the 6 s that twelve texts
    // take.
    QTRY_VERIFY_WITH_TIMEOUT(log.texts.size() > expected.size(), (dots + 6) * 500);
    // Finds the first text without dots and so skips the upload offsets before it.
    const int start = static_cast<int>(log.texts.indexOf(QStringLiteral("Upgrading")));
    QVERIFY2(start >= 0, qPrintable(log.texts.join(u'|')));
    QCOMPARE(log.texts.mid(start, expected.size()), expected);
    // The device is still upgrading; closing must end the dialog's wait for it at once.
    dialog->reject();
    QVERIFY(!dialog->isUpgrading());
}

void UpgradeDialogTest::closingDuringUploadStopsIt_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Esc") << 0;
    QTest::newRow("close box") << 1;
    QTest::newRow("destroyed") << 2;
}

// The worker is joined before the dialog goes, well within a second; no chunk follows and no
// result box comes up for the stopped upload.
void UpgradeDialogTest::closingDuringUploadStopsIt() {
    QFETCH(int, how);
    auto dialog = std::make_unique<Picking<CRxUpgradeDialog>>();
    targetOf(*dialog, kRx);
    dialog->show();
    // Forty chunks at 100 ms each take about four seconds, so the upload is still far from done
    // when the dialog is closed.
    choose(*dialog, "1118", writeImage(QStringLiteral("rx.pkg"), Pattern(40 * 8192, 6)));
    setFaults(kRx, [](auto& f) { f.delayMs = 100; });
    QTest::mouseClick(Find<QPushButton>(dialog.get(), "1119"), Qt::LeftButton);
    // Two chunk requests prove that the upload is under way, not merely started.
    QTRY_VERIFY(requests(37) >= 2);

    QElapsedTimer closing;
    closing.start();
    if (how == 0) QTest::keyClick(dialog.get(), Qt::Key_Escape);
    if (how == 1) dialog->close();
    // Runs the destructor with the upload still active. `dialog` is null afterwards, which is why
    // the checks below are guarded.
    if (how == 2) dialog.reset();
    QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));
    if (dialog) {
        QVERIFY(!dialog->isVisible());
        QVERIFY(!dialog->isUpgrading());
    }
    // A box for the stopped upload would block here: note it and close it.
    bool boxShown = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&boxShown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxShown = true;
            box->buttons().first()->click();
        }
    });
    watch.start(5);
    // Counted after the close, so a chunk already received is included. The 300 ms that follow are
    // three answer times, enough for a further chunk to show.
    const int sent = requests(37);
    QTest::qWait(300);
    QCOMPARE(requests(37), sent);
    QVERIFY(sent < 40);
    // A stopped upload must not reach the step that follows its last chunk.
    QCOMPARE(requests(39), 0);
    QVERIFY(!boxShown);
}

// A stopped upload leaves the session's worker within about a second. The dialog, opened again
// while a stopped upload is still ending, uploads its next image at once: that one is the
// device's, and the stopped one sent no more than the chunk it had in flight.
void UpgradeDialogTest::stoppedUploadEndsSoonAndTheDialogUpgradesAgain() {
    Picking<CRxUpgradeDialog> dialog;
    targetOf(dialog, kRx);
    dialog.show();
    const QString large = writeImage(QStringLiteral("rx.pkg"), Pattern(40 * 8192, 7));
    choose(dialog, "1118", large);
    setFaults(kRx, [](auto& f) { f.delayMs = 100; });
    auto* upgrade = Find<QPushButton>(&dialog, "1119");
    QTest::mouseClick(upgrade, Qt::LeftButton);
    QTRY_VERIFY(requests(37) >= 2);
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // The dialog counts as idle right after Esc, even if the worker is still finishing its chunk.
    QVERIFY(!dialog.isUpgrading());
    DrainSession();
    // The clock covers both the close and the drain, so the limit applies to the worker leaving
    // the session, not just to the window going away.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    dialog.show();
    // No file is chosen again: the dialog keeps its choice when it is closed and reopened.
    QTest::mouseClick(upgrade, Qt::LeftButton);
    const int before = requests(37);
    // The count was taken after the click, so two more requests show the second upload moving.
    QTRY_VERIFY(requests(37) >= before + 2);
    // There is no drain after this Esc, on purpose: the next upload has to start while this one
    // may still be ending.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    const int stopped = requests(37);
    // 5000 bytes fit in a single chunk, which keeps the count below simple.
    const QByteArray next = Pattern(5000, 8);
    dialog.show();
    choose(dialog, "1118", writeImage(QStringLiteral("rx2.pkg"), next));
    QVERIFY(upgrade->isEnabled());
    ResultBox result;
    QVERIFY(upgradeAnswered(dialog, upgrade, &result));
    QCOMPARE(result.text, QStringLiteral("Firmware Upgrade Is Success!"));
    QVERIFY(Bytes(next) == sim_->core().firmwareImage(kRx));
    // Allows two requests after the stop: the one chunk of the new image and at most one that the
    // stopped upload had in flight. A third would mean the stopped upload went on sending.
    QVERIFY2(requests(37) <= stopped + 2, qPrintable(QString::number(requests(37) - stopped)));
    QVERIFY(upgrade->isEnabled());
}

QTEST_MAIN(UpgradeDialogTest)
#include "upgrade_dialog_test.moc"
