// Changes made in the scan page's lists and not sent yet, and the rows of a mode whose device
// did not answer: marked on the cells, told on the window's status line, asked about before
// they are lost, and named by Update.
#include <QHelpEvent>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>
#include <cstring>
#include <memory>
#include <string>

#include "app/vaxo_main_window.h"
#include "control/vaxo_scan.h"
#include "pages/vaxo_control_centerdlg.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/scan_page_fixture.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_status_line.h"
#include "widgets/vaxo_update_dialog.h"

namespace {

// Transmitters are simulator devices 0 and 1, receivers 2, 3 and 4.
constexpr int kTxCount = 2;
constexpr int kRxCount = 3;

bool Changed(const QTableWidget* list, int row, int column) {
    return list->item(row, column)->data(Qt::FontRole).isValid();
}

bool Greyed(const QTableWidget* list, int row) {
    return list->item(row, 1)->data(Qt::BackgroundRole).isValid();
}

QString TooltipOf(QTableWidget* list, int row, int column) {
    const QPoint at = QRect(list->columnViewportPosition(column), list->rowViewportPosition(row),
                            list->columnWidth(column), list->rowHeight(row))
                          .center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

}  // namespace

class PendingTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void anEditIsMarkedCountedAndUnmarkedOnceSent();
    void escAndRevertPutBackWhatTheRowHeld();
    void aMarkFollowsItsDeviceWhenTheRowsAreMadeAgain();
    void unsentChangesAreAskedAboutFirst_data();
    void unsentChangesAreAskedAboutFirst();
    void devicesOfAModeThatDidNotAnswerAreGreyedAndNamed();
    void unsentWorkStaysAcrossATabSwitch();

  private:
    CVaxo_Control_CenterDlg* page() const { return sheet_->scanPage(); }
    QTableWidget* list(bool tx) const {
        return page()->findChild<QTableWidget*>(tx ? QStringLiteral("1129")
                                                   : QStringLiteral("1130"));
    }
    QString statusLine() const { return sheet_->findChild<VaxoStatusLine*>()->noticeText(); }
    // What the page last told the status line of its pending changes.
    QString pending() const { return pending_; }
    int rowOf(bool tx, int device) { return RowOfMac(list(tx), MacOf(sim_.core().device(device))); }
    // Presses Update and closes its box once the Update has ended; returns what the box said.
    QString runUpdate();
    // Three changes: two receivers' groups and a transmitter's name.
    void editThree();

    QTemporaryDir dir_;
    vaxosim::Simulator sim_;
    std::vector<vaxosim::Device> initial_;
    std::unique_ptr<CMyPropertySheet> sheet_;
    QString pending_;
};

void PendingTest::initTestCase() {
    QVERIFY(dir_.isValid());
    StartSite(sim_, kTxCount, kRxCount, initial_);
}

void PendingTest::cleanupTestCase() {
    StopSite(sim_);
}

// Every test starts from a fresh scan shown in a fresh window.
void PendingTest::init() {
    QFile::remove(dir_.filePath(QStringLiteral("XMLTEST.XML")));
    RestoreAndScan(sim_, initial_);
    sheet_ = std::make_unique<CMyPropertySheet>(
        nullptr, ZD_Xml_Parse(dir_.filePath(QStringLiteral("XMLTEST.XML")).toStdString()));
    sheet_->show();
    QVERIFY(QTest::qWaitForWindowExposed(sheet_.get()));
    pending_.clear();
    connect(page(), &CVaxo_Control_CenterDlg::pendingNotice, this,
            [this](const QString& text) { pending_ = text; });
    QCOMPARE(list(false)->rowCount(), kRxCount);
    QCOMPARE(page()->pendingCount(), 0);
    sim_.core().clearRequests();
}

void PendingTest::cleanup() {
    CloseAllOnFailure();
    sheet_.reset();
}

QString PendingTest::runUpdate() {
    return PressUpdate(sheet_.get(), page()->findChild<QPushButton*>(QStringLiteral("1143")));
}

void PendingTest::editThree() {
    list(false)->item(rowOf(false, 2), 2)->setText(QStringLiteral("7"));
    list(false)->item(rowOf(false, 3), 2)->setText(QStringLiteral("7"));
    list(true)->item(rowOf(true, 0), 1)->setText(QStringLiteral("Renamed"));
}

// Marked by the device's MAC and column, beside the routing's own mark; an Update unmarks what
// the device took and keeps the mark where its command failed.
void PendingTest::anEditIsMarkedCountedAndUnmarkedOnceSent() {
    QTableWidget* rx = list(false);
    QTableWidget* tx = list(true);
    const int r2 = rowOf(false, 2);
    const int r3 = rowOf(false, 3);
    const int t0 = rowOf(true, 0);
    const QString group2 = rx->item(r2, 2)->text();
    const QString group3 = rx->item(r3, 2)->text();
    const QString name0 = tx->item(t0, 1)->text();
    QVERIFY(group2 != QStringLiteral("7") && group3 != QStringLiteral("7"));

    editThree();
    QVERIFY(Changed(rx, r2, 2) && Changed(rx, r3, 2) && Changed(tx, t0, 1));
    QVERIFY(!Changed(rx, r2, 1) && !Changed(tx, rowOf(true, 1), 1));
    QCOMPARE(TooltipOf(tx, t0, 1), QStringLiteral("Renamed\nnot sent yet: was %1").arg(name0));
    QCOMPARE(TooltipOf(rx, r2, 2),
             QStringLiteral("no transmitter on group 7\nnot sent yet: was %1").arg(group2));
    QCOMPARE(pending(), QStringLiteral("3 changes to send"));
    QVERIFY2(statusLine().contains(pending()), qPrintable(statusLine()));
    // Back to what it held: no longer a change.
    rx->item(r3, 2)->setText(group3);
    QVERIFY(!Changed(rx, r3, 2));
    QCOMPARE(pending(), QStringLiteral("2 changes to send"));
    rx->item(r3, 2)->setText(QStringLiteral("7"));
    QCOMPARE(pending(), QStringLiteral("3 changes to send"));
    // Group 7 has no transmitter: the routing marks the cell too, and neither mark goes.
    QTRY_VERIFY(rx->item(r2, 2)->data(Qt::ForegroundRole).isValid());
    QVERIFY(Changed(rx, r2, 2));

    vaxosim::Faults corrupt;
    corrupt.corruptNext = 1;
    sim_.core().setFaults(3, corrupt);
    const QString said = runUpdate();
    // The failure names the device by name beside its MAC.
    const QString name3 = rx->item(r3, 1)->text();
    QVERIFY2(said.contains(
                 QStringLiteral("%1, rx %2 group 7: ").arg(name3, MacOf(sim_.core().device(3)))),
             qPrintable(said));
    QVERIFY(!Changed(rx, r2, 2) && !Changed(tx, t0, 1));
    QVERIFY(Changed(rx, r3, 2));
    QVERIFY(rx->item(r2, 2)->data(Qt::ForegroundRole).isValid());
    QCOMPARE(TooltipOf(tx, t0, 1), QStringLiteral("Renamed"));
    QVERIFY2(pending().contains(QStringLiteral("1 change to send")), qPrintable(pending()));

    sim_.core().setFaults(3, vaxosim::Faults{});
    QCOMPARE(runUpdate(), QStringLiteral("1 of 1 commands accepted."));
    QVERIFY(!Changed(rx, r3, 2));
    QCOMPARE(page()->pendingCount(), 0);
    QVERIFY2(!pending().contains(QStringLiteral("to send")), qPrintable(pending()));
}

void PendingTest::escAndRevertPutBackWhatTheRowHeld() {
    QTableWidget* rx = list(false);
    const QStringList before = RowTexts(rx, 0);
    rx->item(0, 2)->setText(QStringLiteral("9"));
    rx->item(0, 1)->setText(QStringLiteral("Elsewhere"));
    QCOMPARE(page()->pendingCount(), 2);

    rx->setFocus(Qt::OtherFocusReason);
    rx->setCurrentCell(0, 2);
    QTest::keyClick(rx, Qt::Key_Escape);
    QCOMPARE(rx->item(0, 2)->text(), before[2]);
    QVERIFY(!Changed(rx, 0, 2));
    QCOMPARE(page()->pendingCount(), 1);
    QCOMPARE(pending(), QStringLiteral("1 change to send"));
    // On a cell not changed, Esc changes nothing.
    QTest::keyClick(rx, Qt::Key_Escape);
    QCOMPARE(rx->item(0, 1)->text(), QStringLiteral("Elsewhere"));

    rx->item(0, 0)->setText(QStringLiteral("77"));
    QVERIFY(page()->rowChanged(rx, 0) && !page()->rowChanged(rx, 1));
    QVERIFY(page()->revertRow(rx, 0));
    QVERIFY(!page()->rowChanged(rx, 0));
    QCOMPARE(RowTexts(rx, 0), before);
    QVERIFY(!Changed(rx, 0, 0) && !Changed(rx, 0, 1));
    QVERIFY(!page()->revertRow(rx, 0));
    QCOMPARE(page()->pendingCount(), 0);
    QCOMPARE(pending(), QString());
    QVERIFY(sim_.core().requests().empty());
}

// Rows made afresh in another order keep each change on its device's row; a row made again
// with what the device holds is no change any more.
void PendingTest::aMarkFollowsItsDeviceWhenTheRowsAreMadeAgain() {
    QTableWidget* rx = list(false);
    const int rows = rx->rowCount();
    rx->item(0, 2)->setText(QStringLiteral("9"));
    const QString was = TooltipOf(rx, 0, 2).section(QLatin1Char('\n'), 1);
    QVector<QStringList> shown;
    for (int row = 0; row < rows; ++row) shown.prepend(RowTexts(rx, row));
    auto refill = [&] {
        VaxoFillListRows(rx, rows, [&shown](int i) {
            const QStringList& t = shown[i];
            return VaxoRowTexts{t[0], t[1], t[2], t[3], QVariant(), QString()};
        });
    };
    refill();
    QCOMPARE(rx->item(rows - 1, 2)->text(), QStringLiteral("9"));
    QVERIFY(Changed(rx, rows - 1, 2));
    for (int row = 0; row < rows - 1; ++row) QVERIFY(!Changed(rx, row, 2));
    QCOMPARE(TooltipOf(rx, rows - 1, 2).section(QLatin1Char('\n'), 1), was);
    QCOMPARE(page()->pendingCount(), 1);

    shown.last()[2] = was.section(QStringLiteral("was "), 1);
    refill();
    QVERIFY(!Changed(rx, rows - 1, 2));
    QCOMPARE(page()->pendingCount(), 0);
    QCOMPARE(pending(), QString());
}

void PendingTest::unsentChangesAreAskedAboutFirst_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("ok");
    for (const char* action : {"close", "Start Scan", "Select Mode"})
        for (bool ok : {false, true})
            QTest::addRow("%s, %s", action, ok ? "OK" : "Cancel")
                << QString::fromLatin1(action) << ok;
}

// Closing the window, Start Scan and Select Mode ask before the changes go; Cancel leaves
// everything as it was, OK goes on.
void PendingTest::unsentChangesAreAskedAboutFirst() {
    QFETCH(QString, action);
    QFETCH(bool, ok);
    MemoryModeTable tx, rx;
    tx.addRow({"1", "Kamera", "42", MacOf(sim_.core().device(0)).toStdString()});
    QCOMPARE(ZD_Xml_Parse(dir_.filePath(QStringLiteral("XMLTEST.XML")).toStdString())
                 .addXmlModeNode("Morning", tx, rx),
             VAXO_MODE_OK);
    page()->initCmbModeList(QString());
    const Controls c(page());
    c.scanTime->setText(QStringLiteral("1"));
    editThree();
    const QStringList txRow = RowTexts(c.tx, rowOf(true, 0));
    QSignalSpy finished(page(), &CVaxo_Control_CenterDlg::scanFinished);

    ConfirmationAnswerer answer(ok);
    if (action == QLatin1String("close")) {
        sheet_->reject();
    } else if (action == QLatin1String("Start Scan")) {
        QTest::mouseClick(c.startScan, Qt::LeftButton);
    } else {
        c.mode->setCurrentIndex(c.mode->findText(QStringLiteral("Morning")));
        page()->OnCbnCloseupCmbMode();
    }
    QCOMPARE(answer.texts,
             QStringList{QStringLiteral("3 changes have not been sent. Discard them?")});
    QCOMPARE(answer.titles, QStringList{QStringLiteral("warning")});

    if (!ok) {
        QVERIFY(sheet_->isVisible());
        QVERIFY(!page()->isScanning());
        QCOMPARE(c.mode->currentIndex(), -1);
        QCOMPARE(RowTexts(c.tx, rowOf(true, 0)), txRow);
        QCOMPARE(page()->pendingCount(), 3);
        QCOMPARE(pending(), QStringLiteral("3 changes to send"));
        QVERIFY(sim_.core().requests().empty());
        return;
    }
    if (action == QLatin1String("close")) {
        QVERIFY(!sheet_->isVisible());
    } else if (action == QLatin1String("Start Scan")) {
        QVERIFY(finished.wait(10000));
        QCOMPARE(c.rx->rowCount(), kRxCount);
        QCOMPARE(page()->pendingCount(), 0);
        QCOMPARE(pending(), QString());
    } else {
        QCOMPARE(c.tx->rowCount(), 1);
        QCOMPARE(c.tx->item(0, 2)->text(), QStringLiteral("42"));
        QVERIFY(!Changed(c.tx, 0, 2));
        QCOMPARE(page()->pendingCount(), 0);
        QCOMPARE(pending(), QStringLiteral("Showing mode Morning: not sent yet"));
    }
}

// Rows of a mode whose device did not answer the scan are greyed and say so; Update skips them
// and names them, also when it has nothing else to send.
void PendingTest::devicesOfAModeThatDidNotAnswerAreGreyedAndNamed() {
    const vaxosim::Device tx0 = sim_.core().device(0);
    const vaxosim::Device rx2 = sim_.core().device(2);
    MemoryModeTable tx, rx;
    tx.addRow({std::to_string(tx0.deviceId), tx0.nameText(), "42", MacOf(tx0).toStdString()});
    tx.addRow({"2", "Lobby Wall", "43", "00AABBCCDD01"});
    rx.addRow({std::to_string(rx2.deviceId), rx2.nameText(), "42", MacOf(rx2).toStdString()});
    rx.addRow({"5", "Bar Left", "43", "00AABBCCDD02"});
    QCOMPARE(ZD_Xml_Parse(dir_.filePath(QStringLiteral("XMLTEST.XML")).toStdString())
                 .addXmlModeNode("Morning", tx, rx),
             VAXO_MODE_OK);
    const Controls c(page());
    page()->initCmbModeList(QStringLiteral("Morning"));
    page()->OnCbnCloseupCmbMode();
    QCOMPARE(c.tx->rowCount(), 2);
    QCOMPARE(pending(), QStringLiteral("Showing mode Morning: not sent yet"));
    QVERIFY2(statusLine().contains(pending()), qPrintable(statusLine()));

    QVERIFY(!Greyed(c.tx, 0) && Greyed(c.tx, 1));
    QVERIFY(!Greyed(c.rx, 0) && Greyed(c.rx, 1));
    QCOMPARE(TooltipOf(c.tx, 1, 1), QStringLiteral("Lobby Wall\nnot on the network"));
    QCOMPARE(TooltipOf(c.rx, 0, 1), QString::fromStdString(rx2.nameText()));
    // The captions keep the scan's counts.
    QCOMPARE(c.txBox->title(), QStringLiteral("Tx Device: %1").arg(kTxCount));
    QCOMPARE(c.rxBox->title(), QStringLiteral("Rx Device: %1").arg(kRxCount));
    // A missing device's edit stays a change after Update: nothing was sent to it.
    c.rx->item(1, 2)->setText(QStringLiteral("44"));

    const QString missing =
        QStringLiteral("2 devices of the mode did not answer: Lobby Wall, Bar Left");
    QString said = runUpdate();
    QVERIFY2(said.startsWith(QStringLiteral("2 of 2 commands accepted.")) && said.endsWith(missing),
             qPrintable(said));
    QCOMPARE(sim_.core().device(0).groupId, 42);
    QCOMPARE(pending(), QStringLiteral("1 change to send"));
    QVERIFY2(statusLine().startsWith(missing + QStringLiteral("; ")), qPrintable(statusLine()));
    QVERIFY(Changed(c.rx, 1, 2));

    // Nothing left to send but the skipped rows: still said.
    said = runUpdate();
    QCOMPARE(said, QStringLiteral("Nothing to send.\n") + missing);
    QVERIFY2(statusLine().startsWith(missing + QStringLiteral("; ")), qPrintable(statusLine()));
}

// Another tab and back: the page shows the database afresh, dropping edits not sent, only
// once the operator agrees.
void PendingTest::unsentWorkStaysAcrossATabSwitch() {
    editThree();
    QTabWidget* tabs = sheet_->tabs();
    QVERIFY(tabs);
    {
        ConfirmationAnswerer keep(false);
        tabs->setCurrentIndex(1);
        tabs->setCurrentIndex(0);
        QCOMPARE(keep.texts,
                 QStringList{QStringLiteral("3 changes have not been sent. Discard them?")});
    }
    QCOMPARE(page()->pendingCount(), 3);
    QCOMPARE(list(true)->item(rowOf(true, 0), 1)->text(), QStringLiteral("Renamed"));
    QVERIFY(Changed(list(true), rowOf(true, 0), 1));

    for (const bool tx : {false, true})
        for (int row = 0; row < list(tx)->rowCount(); ++row) page()->revertRow(list(tx), row);
    QCOMPARE(page()->pendingCount(), 0);
    // Nothing waiting: a device renamed meanwhile shows once the page is chosen again.
    vaxosim::Device renamed = sim_.core().device(0);
    std::memset(renamed.name, 0, sizeof renamed.name);
    std::memcpy(renamed.name, "From elsewhere", 14);
    sim_.core().setDevice(0, renamed);
    VaxoPrepareScan();
    VaxoScanDevices(2, 0);
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    QVERIFY(list(true)->findItems(QStringLiteral("From elsewhere"), Qt::MatchExactly).size() == 1);
}

QTEST_MAIN(PendingTest)
#include "pending_test.moc"
