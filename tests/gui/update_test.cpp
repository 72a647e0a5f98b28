// The scan page's Update with its progress dialog, against the in-process simulator.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "control/vaxo_text.h"
#include "pages/vaxo_control_centerdlg_mode.h"
#include "protocol/vaxo_command_codes.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/scan_page_fixture.h"
#include "widgets/vaxo_update_dialog.h"

namespace {

// Transmitters are simulator devices 0 and 1, receivers 2, 3 and 4.
constexpr int kTxCount = 2;
constexpr int kRxCount = 3;

}  // namespace

class UpdateTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void oneChangedGroupSendsOneCommandThenNothing();
    void failuresAreNamedWithTheirCause();
    void cancelStopsAfterTheCommandInFlightAndTheWindowAnswers();
    void longNameGoesAsItsFirst32BytesNameBeforeGroup();
    void selectedModeSendsOnlyWhatDiffers();

  private:
    // Presses Update and answers its dialog once the Update has ended; returns its summary.
    QString runUpdate();
    // The row of `list` showing the device with this MAC, or -1.
    static int RowOf(const QTableWidget* list, const QString& mac);
    QTableWidget* rxList() const { return page_->findChild<QTableWidget*>(QStringLiteral("1130")); }
    QPushButton* updateButton() const {
        return page_->findChild<QPushButton*>(QStringLiteral("1143"));
    }
    std::vector<vaxosim::ReceivedRequest> setRequests();
    void setGroup(int device, int group);

    QTemporaryDir dir_;
    vaxosim::Simulator sim_;
    std::unique_ptr<CVaxo_Control_CenterDlg> page_;
    std::vector<vaxosim::Device> initial_;  // the matrix every test starts from
};

void UpdateTest::initTestCase() {
    QVERIFY(dir_.isValid());
    StartSite(sim_, kTxCount, kRxCount, initial_);
}

void UpdateTest::cleanupTestCase() {
    StopSite(sim_);
}

// Every test starts from a fresh scan shown on a fresh page.
void UpdateTest::init() {
    RestoreAndScan(sim_, initial_);
    page_ = std::make_unique<CVaxo_Control_CenterDlg>(
        nullptr, ZD_Xml_Parse(dir_.filePath(QStringLiteral("XMLTEST.XML")).toStdString()));
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    QCOMPARE(rxList()->rowCount(), kRxCount);
    sim_.core().clearRequests();
}

void UpdateTest::cleanup() {
    CloseAllOnFailure();
    page_.reset();
}

int UpdateTest::RowOf(const QTableWidget* list, const QString& mac) {
    return RowOfMac(list, mac);
}

std::vector<vaxosim::ReceivedRequest> UpdateTest::setRequests() {
    std::vector<vaxosim::ReceivedRequest> sets;
    for (const auto& request : sim_.core().requests())
        if (request.code != VAXO_CMD_QUERY) sets.push_back(request);
    return sets;
}

// Types a group into a receiver's "TX Connected" cell as the picker leaves it.
void UpdateTest::setGroup(int device, int group) {
    const int row = RowOf(rxList(), MacOf(sim_.core().device(device)));
    QVERIFY(row >= 0);
    rxList()->item(row, 2)->setText(QString::number(group));
}

void UpdateTest::oneChangedGroupSendsOneCommandThenNothing() {
    const vaxosim::Device receiver = sim_.core().device(2);
    const int group = receiver.groupId + 1;
    setGroup(2, group);

    QString summary;
    WhenModalAppears(page_.get(), page_.get(), [&](QDialog* box) {
        auto* progress = qobject_cast<VaxoUpdateDialog*>(box);
        QVERIFY2(progress, "no Update dialog came up");
        QCOMPARE(progress->windowTitle(), QStringLiteral("Update"));
        QTRY_VERIFY(!progress->isRunning());
        summary = progress->findChild<QLabel*>(QStringLiteral("result"))->text();
        QTest::keyClick(progress, Qt::Key_Return);  // Close is the default once it has ended
    });
    QTest::mouseClick(updateButton(), Qt::LeftButton);
    QCOMPARE(summary, QStringLiteral("1 of 1 commands accepted."));

    const auto sets = setRequests();
    QCOMPARE(sets.size(), size_t{1});
    QCOMPARE(sets[0].code, VAXO_CMD_SET_GROUP_ID);
    QCOMPARE(sets[0].device, 2);
    QVERIFY(!sets[0].tcp);
    QCOMPARE(sim_.core().device(2).groupId, group);
    // The list keeps what it showed.
    QCOMPARE(rxList()->item(RowOf(rxList(), MacOf(receiver)), 2)->text(), QString::number(group));

    // Nothing differs any more: nothing is sent and no dialog comes up.
    sim_.core().clearRequests();
    QTest::mouseClick(updateButton(), Qt::LeftButton);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(setRequests().empty());
}

void UpdateTest::failuresAreNamedWithTheirCause() {
    setGroup(2, 7);
    setGroup(3, 7);
    vaxosim::Faults corrupt;
    corrupt.corruptNext = 1;
    sim_.core().setFaults(2, corrupt);
    // What the window's status line keeps after each Update.
    QSignalSpy notices(page_.get(), &CVaxo_Control_CenterDlg::updateNotice);

    const QString summary = runUpdate();
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices[0][0].toString(),
             QStringLiteral("Last Update: 1 of 2 commands failed (Update again to resend)"));
    const QString mac = MacOf(sim_.core().device(2));
    QVERIFY2(summary.startsWith(QStringLiteral("1 of 2 commands accepted.\nFailed")),
             qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("rx %1 group 7: ").arg(mac)), qPrintable(summary));
    QCOMPARE(sim_.core().device(3).groupId, 7);

    // The failed command is sent again by the next Update, and only it.
    sim_.core().setFaults(2, vaxosim::Faults{});
    sim_.core().clearRequests();
    QCOMPARE(runUpdate(), QStringLiteral("1 of 1 commands accepted."));
    QCOMPARE(setRequests().size(), size_t{1});
    QCOMPARE(sim_.core().device(2).groupId, 7);
    QCOMPARE(notices.count(), 2);
    QCOMPARE(notices[1][0].toString(), QString());
}

// A slow matrix: every answer takes 400 ms. The event loop keeps turning while the commands go
// out, and Cancel ends the Update after the command in flight.
void UpdateTest::cancelStopsAfterTheCommandInFlightAndTheWindowAnswers() {
    vaxosim::Faults slow;
    slow.delayMs = 400;
    for (int device = 2; device < 2 + kRxCount; ++device) {
        sim_.core().setFaults(device, slow);
        setGroup(device, 9);
        const int row = RowOf(rxList(), MacOf(sim_.core().device(device)));
        rxList()->item(row, 0)->setText(QStringLiteral("42"));
    }

    qint64 longestGap = 0;
    QString summary;
    int sentAtCancel = -1;
    WhenModalAppears(page_.get(), page_.get(), [&](QDialog* box) {
        auto* progress = qobject_cast<VaxoUpdateDialog*>(box);
        QVERIFY(progress);
        QCOMPARE(progress->findChild<QLabel*>(QStringLiteral("count"))->text(),
                 QStringLiteral("Command 1 of 6"));
        // Measures how long the event loop goes without turning while the first two answers
        // come in.
        QElapsedTimer clock, gap;
        clock.start();
        gap.start();
        while (setRequests().size() < 2 && clock.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longestGap = std::max(longestGap, gap.restart());
        }
        QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("button")),
                          Qt::LeftButton);
        sentAtCancel = static_cast<int>(setRequests().size());
        QVERIFY2(progress->isVisible(), "the dialog waits for the command in flight");
        QTRY_VERIFY_WITH_TIMEOUT(!progress->isRunning(), 5000);
        summary = progress->summary();
        progress->reject();
    });
    QTest::mouseClick(updateButton(), Qt::LeftButton);
    QCOMPARE(sentAtCancel, 2);
    // Nothing goes out after the command in flight.
    QCOMPARE(static_cast<int>(setRequests().size()), sentAtCancel);
    QCOMPARE(summary, QStringLiteral("2 of 6 commands accepted. Stopped: 4 not sent; the next "
                                     "Update sends them."));
    // A window that waited on the exchanges would stand still for a whole answer.
    QVERIFY2(longestGap < 300, qPrintable(QString::number(longestGap)));
}

QString UpdateTest::runUpdate() {
    return PressUpdate(page_.get(), updateButton());
}

// Twenty 3-byte characters are 60 bytes of UTF-8: the device gets the first ten whole
// characters (30 bytes, zero-padded: the eleventh would cross byte 32), and the name goes
// before the group of the same transmitter.
void UpdateTest::longNameGoesAsItsFirst32BytesNameBeforeGroup() {
    const vaxosim::Device transmitter = sim_.core().device(0);
    QTableWidget* list = Controls(page_.get()).tx;
    const int row = RowOf(list, MacOf(transmitter));
    QVERIFY(row >= 0);
    const QString name = QString(20, QChar(0x5927));
    list->item(row, 1)->setText(name);
    list->item(row, 2)->setText(QString::number(transmitter.groupId + 1));
    QCOMPARE(runUpdate(), QStringLiteral("2 of 2 commands accepted."));

    const auto sets = setRequests();
    QCOMPARE(sets.size(), size_t{2});
    QCOMPARE(sets[0].code, VAXO_CMD_SET_DEVICE_NAME);
    QCOMPARE(sets[1].code, VAXO_CMD_SET_GROUP_ID);
    const QByteArray utf8 = name.toUtf8();
    QCOMPARE(utf8.size(), 60);
    QVERIFY(sets[0].data.size() >= 6 + 32);
    const QByteArray kept = utf8.left(30) + QByteArray(2, '\0');
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(sets[0].data.data()) + 6, 32), kept);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(sim_.core().device(0).name), 32), kept);
}

// A stored mode that differs from the matrix in one receiver's group: after Select Mode,
// Update sends that one command.
// The operator's round trip: a routing edited and saved on the Pre edit mode page, then
// selected on the scan page and sent.
void UpdateTest::selectedModeSendsOnlyWhatDiffers() {
    const ZD_Xml_Parse store(dir_.filePath(QStringLiteral("XMLTEST.XML")).toStdString());
    CVaxo_Control_CenterDlg_MODE modePage(nullptr, store);
    modePage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&modePage));
    auto* modeRx = modePage.findChild<QTableWidget*>(QStringLiteral("1132"));
    const int row = RowOf(modeRx, MacOf(sim_.core().device(3)));
    QVERIFY(row >= 0);
    const int expected = sim_.core().device(3).groupId + 4;
    modeRx->item(row, 2)->setText(QString::number(expected));
    WhenModalAppears(&modePage, &modePage, [](QDialog* box) {
        QVERIFY2(box, "no Save Mode dialog");
        box->findChild<QLineEdit*>(QStringLiteral("1140"))->setText(QStringLiteral("Evening"));
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(modePage.findChild<QPushButton*>(QStringLiteral("1134")), Qt::LeftButton);
    QCOMPARE(modePage.currentModeName(), QStringLiteral("Evening"));
    QVERIFY(setRequests().empty());  // saving sends nothing

    page_->initCmbModeList(QStringLiteral("Evening"));
    page_->OnCbnCloseupCmbMode();
    QTRY_COMPARE(rxList()->rowCount(), kRxCount);
    QCOMPARE(runUpdate(), QStringLiteral("1 of 1 commands accepted."));
    const auto sets = setRequests();
    QCOMPARE(sets.size(), size_t{1});
    QCOMPARE(sets[0].device, 3);
    QCOMPARE(sets[0].code, VAXO_CMD_SET_GROUP_ID);
    QCOMPARE(sim_.core().device(3).groupId, expected);
}

QTEST_MAIN(UpdateTest)
#include "update_test.moc"
