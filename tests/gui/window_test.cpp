// The main window as an operator meets it: the keyboard, the group frames, a window that
// grows and remembers its size, the status line, tooltips and the empty-list hint.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/vaxo_main_window.h"
#include "control/vaxo_scan.h"
#include "pages/vaxo_control_centerdlg.h"
#include "pages/vaxo_control_centerdlg_mode.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/scan_page_fixture.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_dialog_units.h"
#include "widgets/vaxo_group_box.h"
#include "widgets/vaxo_status_line.h"

namespace {

const QString kNothingAnswered = QStringLiteral(
    "No devices answered \u2014 check IP Address and Subnet Mask, or the network cable");

// A name that fills the device's 32 bytes: the fixed name column cuts it.
const char kLongName[] = "Conference Room North Wall Left.";

}  // namespace

// Drives real main windows against one simulated device matrix on the loopback network. The
// simulator, the host and the temporary directory live for the whole run, while each window is
// built inside a test and destroyed with it. Qt Test runs the private slots in declaration order,
// and a slot whose name ends in _data feeds rows to the slot of the same name without the suffix.
// A device changed or added by one test therefore stays changed for those declared after it;
// cleanup resets only the faults and the scan state.
class WindowTest : public QObject {
    Q_OBJECT

  private:
    // Holds the XML store and the ini files, so the tests leave the operator's own settings alone;
    // the directory is removed when the object is destroyed.
    QTemporaryDir m_dir;
    vaxosim::Simulator m_sim;

    // Builds a new object over the same path at each call, so windows in different tests are given
    // the same store file.
    ZD_Xml_Parse store() const {
        return ZD_Xml_Parse(m_dir.filePath(QStringLiteral("XMLTEST.XML")).toStdString());
    }
    // Returns null when the window is not exposed in time. QVERIFY returns without a value and so
    // cannot be used in a function with a result; callers must check the pointer themselves before
    // using it.
    std::unique_ptr<CMyPropertySheet> shownSheet() {
        auto sheet = std::make_unique<CMyPropertySheet>(nullptr, store());
        sheet->show();
        if (!QTest::qWaitForWindowExposed(sheet.get())) return nullptr;
        return sheet;
    }
    // Shown as on the first run, at no stored size; it opens within the screen.
    void openAsFirstRun(CMyPropertySheet& sheet) {
        QSettings settings(m_dir.filePath(QStringLiteral("none.ini")), QSettings::IniFormat);
        // An earlier call may have left values in the same ini file; clearing it makes
        // restoreWindowSize find no stored size.
        settings.clear();
        sheet.restoreWindowSize(settings);
        sheet.show();
        // A failing QVERIFY leaves only this helper, not the test that called it, which is why
        // callers ask QTest::currentTestFailed() right afterwards.
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        const QSize room = sheet.screen()->availableGeometry().size();
        // The window is never fitted below 320 x 240, so on a screen smaller than that it may
        // exceed the room, and the bound has to allow for it.
        QVERIFY(sheet.width() <= std::max(room.width(), 320));
        QVERIFY(sheet.height() <= std::max(room.height(), 240));
    }
    // Gives each simulated device a fresh Faults with only the silent flag chosen, so faults set
    // before are dropped too. silence(true, false) leaves just the receivers answering, and
    // silence(false, false) brings all of them back.
    void silence(bool transmitters, bool receivers) {
        for (int i = 0; i < m_sim.core().deviceCount(); ++i) {
            vaxosim::Faults faults;
            // Type 1 follows the transmitters flag; every other type, including the type 2 that
            // one test assigns, follows the receivers flag.
            faults.silent = m_sim.core().device(i).type == 1 ? transmitters : receivers;
            m_sim.core().setFaults(i, faults);
        }
    }
    // Runs one whole scan as the operator would, through the edit and the button, and returns
    // false if it has not ended within 10 seconds. The lists and the status line can be compared
    // as soon as it returns true.
    static bool scan(CMyPropertySheet& sheet) {
        const Controls c(sheet.scanPage());
        c.scanTime->setText(QStringLiteral("1"));
        // The spy has to exist before the click, and wait() counts only a signal that arrives
        // while it is waiting, so this relies on the scan running on after the click returns.
        QSignalSpy finished(sheet.scanPage(), &CVaxo_Control_CenterDlg::scanFinished);
        QTest::mouseClick(c.startScan, Qt::LeftButton);
        return finished.wait(10000);
    }
    // Every page control that a frame line of `box` runs through, named.
    static QStringList controlsCrossing(const QWidget* page, const VaxoGroupBox* box);

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_sim.core().addSampleMatrix(2, 3, kFirstDeviceIp);
        // This is a copy: the new name reaches the simulator only through setDevice below. The
        // matrix is complete before start(), so the first scan already sees the long name.
        vaxosim::Device first = m_sim.core().device(0);
        first.setName(kLongName);
        m_sim.core().setDevice(0, first);
        QCOMPARE(m_sim.start(), 0);
        StartLoopbackHost();
    }
    void cleanupTestCase() {
        m_sim.stop();
        VaxoNetClose();
        VaxoPrepareScan();
    }
    // Runs after each test function and each data row, also after a failed one, so devices
    // silenced by a test that stopped halfway answer again in the next.
    void cleanup() {
        silence(false, false);
        VaxoPrepareScan();
    }

    // Enter and Esc wherever the focus is on the page neither scan (which would wipe the
    // lists) nor close the window.
    void enterAndEscapeNeitherScanNorClose_data() {
        // The column holds object names, which the test passes to findChild; a control whose name
        // changes fails there at QVERIFY(target), not in the key checks.
        QTest::addColumn<QString>("focus");
        QTest::newRow("selected row") << QStringLiteral("1129");
        QTest::newRow("Scan Time") << QStringLiteral("1001");
        QTest::newRow("IP Address") << QStringLiteral("1155");
        QTest::newRow("Subnet Mask") << QStringLiteral("1156");
        QTest::newRow("Start Scan") << QStringLiteral("1002");
        QTest::newRow("Update") << QStringLiteral("1143");
    }
    void enterAndEscapeNeitherScanNorClose() {
        QFETCH(QString, focus);
        // Fills the device data directly, before the window is built, so the list opens with two
        // rows without a scan. Those rows are what an unwanted scan would wipe, which the row
        // count at the end would show.
        for (int i = 0; i < 2; ++i) AddToDb(m_sim.core().device(i));
        auto sheet = shownSheet();
        QVERIFY(sheet);
        const Controls c(sheet->scanPage());
        QCOMPARE(c.tx->rowCount(), 2);
        c.tx->selectRow(1);
        auto* target = sheet->scanPage()->findChild<QWidget*>(focus);
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        // Focus is granted only once the window is active, which can come later than the call, so
        // this polls instead of checking once.
        QTRY_VERIFY(target->hasFocus());
        // A QDialog makes its push buttons auto-default unless told otherwise, and Enter then
        // clicks one of them even from another control. Checking each button catches a newly added
        // one that the focus rows do not cover.
        for (QPushButton* button : sheet->findChildren<QPushButton*>())
            QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->text()));

        QSignalSpy started(sheet->scanPage(), &CVaxo_Control_CenterDlg::scanStarted);
        QSignalSpy finished(sheet.get(), &QDialog::finished);
        // The focus widget is looked up again for each key, so if one key moves the focus the next
        // goes where real typing would go.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(QApplication::focusWidget(), key);
        // Lets the event loop run, so that a scan or a close that was merely queued by the keys
        // still shows up in the counts below.
        QTest::qWait(50);
        QCOMPARE(started.count(), 0);
        QCOMPARE(finished.count(), 0);
        QVERIFY(sheet->isVisible());
        QCOMPARE(c.tx->rowCount(), 2);
        // A message box opened by one of the keys would leave both signal counts at 0, so it is
        // looked for separately.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void escapeDuringAScanLeavesItRunning() {
        auto sheet = shownSheet();
        QVERIFY(sheet);
        const Controls c(sheet->scanPage());
        c.scanTime->setText(QStringLiteral("1"));
        QSignalSpy finished(sheet->scanPage(), &CVaxo_Control_CenterDlg::scanFinished);
        QTest::mouseClick(c.startScan, Qt::LeftButton);
        QVERIFY(sheet->scanPage()->isScanning());
        // The focus is moved off the button and onto the list, so Esc is tried from a control that
        // has no part in starting the scan.
        c.tx->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(c.tx, Qt::Key_Escape);
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->scanPage()->isScanning());
        QVERIFY(finished.wait(10000));
        // Two transmitters and three receivers make 5: the scan not only ended but collected the
        // full matrix after Esc.
        QCOMPARE(c.tx->rowCount() + c.rx->rowCount(), 5);
    }

    // No frame line runs through a control, on either page, at the default size and enlarged
    // (and, through the scaled runs of this test, at 1.5x and 2x).
    void frameLinesCrossNoControl() {
        auto sheet = shownSheet();
        QVERIFY(sheet);
        for (const QSize size : {sheet->defaultSize(), QSize(1400, 1000)}) {
            sheet->resize(size);
            for (int tab = 0; tab < 2; ++tab) {
                sheet->tabs()->setCurrentIndex(tab);
                QWidget* page = sheet->tabs()->widget(tab);
                // controlsCrossing skips controls that are not visible, so on a page not yet shown
                // it would find nothing and the check would pass without testing anything.
                QTRY_VERIFY(page->isVisible());
                const auto boxes = page->findChildren<VaxoGroupBox*>();
                // Guards against an empty loop as well: with no boxes found, no crossing could
                // ever be reported.
                QCOMPARE(boxes.size(), 3);
                for (const VaxoGroupBox* box : boxes) {
                    const QStringList crossed = controlsCrossing(page, box);
                    QVERIFY2(crossed.isEmpty(), qPrintable(QStringLiteral("%1 at %2x%3: %4")
                                                               .arg(box->title())
                                                               .arg(size.width())
                                                               .arg(size.height())
                                                               .arg(crossed.join(u' '))));
                }
            }
        }
    }

    // Enlarged to 1,400 x 1,000, the window gives the extra room to the two lists; the row
    // under them moves down, and the columns fill the wider lists.
    void theListsTakeTheRoomOfALargerWindow() {
        for (int i = 0; i < m_sim.core().deviceCount(); ++i)
            if (m_sim.core().device(i).type <= 1) AddToDb(m_sim.core().device(i));
        auto sheet = shownSheet();
        QVERIFY(sheet);
        const Controls c(sheet->scanPage());
        auto* scroll = sheet->findChild<QScrollArea*>();
        QVERIFY(scroll);
        // The measurements that follow are the baseline at the default size. They hold only if the
        // whole page fits, so both scroll bars must be absent.
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        const QRect tx = c.tx->geometry();
        const QRect rx = c.rx->geometry();
        const QRect update = c.update->geometry();
        const QSize page = sheet->scanPage()->size();
        QCOMPARE(page, DialogUnitsToPixels(0, 0, 487, 285).size());

        sheet->resize(1400, 1000);
        // The window system may apply a resize later, and the page is laid out after that, so the
        // size is polled before anything is measured.
        QTRY_COMPARE(sheet->size(), QSize(1400, 1000));
        // All the growth is measured on the page, not the window, so the borders and the tab bar
        // drop out of the sums.
        const QSize extra = sheet->scanPage()->size() - page;
        QVERIFY(extra.width() > 600 && extra.height() > 400);
        // The lists share the extra width, so only their sum is fixed: if the page gains 650
        // pixels, the two widths together gain 650. In height each list takes the full gain, as
        // the next two lines check.
        QCOMPARE(c.tx->width() + c.rx->width(), tx.width() + rx.width() + extra.width());
        QCOMPARE(c.tx->height(), tx.height() + extra.height());
        QCOMPARE(c.rx->height(), rx.height() + extra.height());
        QCOMPARE(c.tx->geometry().topLeft(), tx.topLeft());
        QCOMPARE(c.update->y(), update.y() + extra.height());
        // The sums alone would also hold for lists that overlap or run off the page; these two
        // checks rule that out.
        QVERIFY(c.rx->geometry().right() < sheet->scanPage()->width());
        QVERIFY(c.tx->geometry().right() < c.rx->x());
        // The receivers' Shows column is among them.
        for (const QTableWidget* list : {c.tx, c.rx}) {
            int visible = 0;
            // Qt reports a width of 0 for a hidden column, so hidden ones add nothing and the sum
            // must match the inside of the list's frame exactly, with no gap and no overhang.
            for (int col = 0; col < list->columnCount(); ++col) visible += list->columnWidth(col);
            QCOMPARE(visible, list->contentsRect().width());
        }
        // The Pre edit mode page grows the same way.
        sheet->tabs()->setCurrentIndex(1);
        auto* modeTx = sheet->modePage()->findChild<QTableWidget*>(QStringLiteral("1133"));
        // Polled, since the second page gets its layout when its tab is shown. The expected height
        // comes from the scan page's list, so both pages must start from the same list height.
        QTRY_COMPARE(modeTx->height(), tx.height() + extra.height());
    }

    // The expected sizes follow one rule: at most the available width less 16 and the height less
    // 40, but at least 320 x 240. For 533 x 400 that gives 517 x 360; for 960 x 510 the width of
    // 747 fits within 944 and only the height is cut, to 470. For 200 x 100 the limits would be
    // 184 x 60, so the minimum wins.
    void windowSizeIsRememberedAndBoundedToTheScreen_data() {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("opens");
        QTest::newRow("fits") << QSize(747, 517) << QSize(1920, 1040) << QSize(747, 517);
        QTest::newRow("1.5x of 800x600") << QSize(747, 517) << QSize(533, 400) << QSize(517, 360);
        QTest::newRow("2x of 1920x1080") << QSize(747, 517) << QSize(960, 510) << QSize(747, 470);
        QTest::newRow("stored larger than the screen")
            << QSize(5000, 5000) << QSize(1920, 1040) << QSize(1904, 1000);
        QTest::newRow("tiny screen") << QSize(747, 517) << QSize(200, 100) << QSize(320, 240);
    }
    void windowSizeIsRememberedAndBoundedToTheScreen() {
        QFETCH(QSize, wanted);
        QFETCH(QSize, available);
        QFETCH(QSize, opens);
        // The function is called without a window and gets the screen size as an argument, so
        // these rows give the same result on any machine.
        QCOMPARE(CMyPropertySheet::FitToScreen(wanted, available), opens);
    }

    void sizeIsKeptBetweenRuns() {
        QSettings settings(m_dir.filePath(QStringLiteral("window.ini")), QSettings::IniFormat);
        settings.clear();
        const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
        {
            CMyPropertySheet sheet(nullptr, store());
            sheet.restoreWindowSize(settings);
            QCOMPARE(sheet.size(), CMyPropertySheet::FitToScreen(sheet.defaultSize(), room));
            // The saved size must differ from the default, or a window that ignored the settings
            // would pass as well.
            sheet.resize(sheet.size() - QSize(30, 20));
            sheet.saveWindowSize(settings);
        }
        CMyPropertySheet again(nullptr, store());
        // Read under its literal key, which ties the test to the name that saveWindowSize stores.
        const QSize kept = settings.value(QStringLiteral("window/size")).toSize();
        again.restoreWindowSize(settings);
        QCOMPARE(again.size(), CMyPropertySheet::FitToScreen(kept, room));
    }

    // On a screen too small for the template (a 2x-scaled one), the window opens within it and
    // the tabs scroll; the page itself keeps the template's size.
    void aSmallScreenScrollsTheTabs() {
        CMyPropertySheet sheet(nullptr, store());
        openAsFirstRun(sheet);
        // Without this the test would go on with a window that was not exposed or does not fit.
        if (QTest::currentTestFailed()) return;
        // The screen decides which case is tested: at the full default size no scroll bar may
        // show, and at any smaller size at least one must.
        const bool fits = sheet.size() == sheet.defaultSize();
        auto* scroll = sheet.findChild<QScrollArea*>();
        QTRY_COMPARE(
            scroll->verticalScrollBar()->isVisible() || scroll->horizontalScrollBar()->isVisible(),
            !fits);
        QCOMPARE(sheet.scanPage()->size(), DialogUnitsToPixels(0, 0, 487, 285).size());
    }

    // Whatever the screen, every control of the scan page can be scrolled into view whole, and
    // the window stays on the screen. Where the screen is as wide as the page and a scroll bar
    // (a 1920 x 1080 one at 2x), the tabs scroll only up and down: nothing is cut at the side.
    void everyScanPageControlCanBeScrolledIntoView() {
        CMyPropertySheet sheet(nullptr, store());
        openAsFirstRun(sheet);
        if (QTest::currentTestFailed()) return;
        const QSize room = sheet.screen()->availableGeometry().size();
        auto* scroll = sheet.findChild<QScrollArea*>();
        QVERIFY(scroll);
        const int bar = sheet.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
        const QSize page = DialogUnitsToPixels(0, 0, 487, 285).size();
        // The 16 is the margin that FitToScreen keeps free in width. With a default width of 747
        // and a 14-pixel bar, say, a screen of 777 or more leaves room for the page beside a
        // vertical bar; a narrower one may need sideways scrolling, so nothing is checked there.
        if (room.width() >= sheet.defaultSize().width() + bar + 16) {
            QTRY_VERIFY(scroll->widget()->width() <= scroll->viewport()->width());
            QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        }
        int checked = 0;
        for (QWidget* control : sheet.scanPage()->findChildren<QWidget*>()) {
            // findChildren also returns the inner parts of controls, such as a list's viewport and
            // headers. Only direct children of the page count, since the inner parts may be
            // scrolled out of view inside their own control.
            if (control->parentWidget() != sheet.scanPage() || !control->isVisible()) continue;
            const QString name = control->objectName().isEmpty()
                                     ? QString::fromLatin1(control->metaObject()->className())
                                     : control->objectName();
            // Scrolled to as the operator drags the bars (an edit's own wish is only its cursor).
            const QRect inTabs(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
            const QSize viewSize = scroll->viewport()->size();
            // Moves a bar only as far as needed. With the bar at 0 and a view of 360, a control at
            // 400 with length 20 ends at 420, so the bar goes to 420 - 360 = 60; a control already
            // in view leaves it alone. The bar itself limits the value to its range, so a control
            // beyond that range stays outside the view and fails below.
            auto bring = [](QScrollBar* scrollBar, int start, int length, int extent) {
                if (start < scrollBar->value())
                    scrollBar->setValue(start);
                else if (start + length > scrollBar->value() + extent)
                    scrollBar->setValue(start + length - extent);
            };
            bring(scroll->horizontalScrollBar(), inTabs.x(), inTabs.width(), viewSize.width());
            bring(scroll->verticalScrollBar(), inTabs.y(), inTabs.height(), viewSize.height());
            QCoreApplication::processEvents();
            // Mapped again, this time to the viewport, to see where the control really ended up
            // after the scrolling.
            const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
            const QRect view = scroll->viewport()->rect();
            if (control->width() > view.width() || control->height() > view.height()) {
                // Larger than a tiny screen's view: it is reached, if not whole.
                QVERIFY2(view.intersects(shown), qPrintable(name));
                continue;
            }
            QVERIFY2(view.contains(shown),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside the view %6x%7")
                                    .arg(name)
                                    .arg(shown.x())
                                    .arg(shown.y())
                                    .arg(shown.width())
                                    .arg(shown.height())
                                    .arg(view.width())
                                    .arg(view.height())));
            ++checked;
        }
        // Controls too large for the view are not counted. The minimum ensures that the loop did
        // test a fair number of them and did not skip nearly all.
        QVERIFY(checked > 10);
        QCOMPARE(sheet.scanPage()->size(), page);
    }

    void statusLineTellsTheHostTheLastScanAndWhatIsWrong() {
        auto sheet = shownSheet();
        QVERIFY(sheet);
        VaxoStatusLine* status = sheet->statusLine();
        QCOMPARE(status->hostText(), QStringLiteral("Host 127.0.0.1, broadcast 127.255.255.255"));
        QCOMPARE(status->scanText(), QStringLiteral("No scan yet"));
        // A freshly opened window must carry no notice, or the notice checks further down would
        // start from a mixed state.
        QCOMPARE(status->noticeText(), QString());

        QSignalSpy started(sheet->scanPage(), &CVaxo_Control_CenterDlg::scanStarted);
        QVERIFY(scan(*sheet));
        QCOMPARE(started.count(), 1);
        // The pattern is anchored at both ends and leaves only the time of day open; the captured
        // group is the duration in seconds with one decimal.
        const QRegularExpression last(QStringLiteral("^Last scan .+, (\\d+\\.\\d) s: 2 Tx, 3 Rx$"));
        const QRegularExpressionMatch match = last.match(status->scanText());
        QVERIFY2(match.hasMatch(), qPrintable(status->scanText()));
        // A one-second scan runs two query passes.
        QVERIFY2(match.captured(1).toDouble() >= 1.9, qPrintable(status->scanText()));

        // Each source keeps its own notice; both show until each is cleared.
        Q_EMIT sheet->scanPage()->updateNotice(
            QStringLiteral("Last Update: 1 of 2 commands failed"));
        Q_EMIT sheet->scanPage()->notice(QStringLiteral("Reply port 9012/UDP held"));
        // The order in the text goes by source, not by time: the page's notice comes first
        // although it was emitted second.
        QCOMPARE(status->noticeText(),
                 QStringLiteral("Reply port 9012/UDP held; Last Update: 1 of 2 commands failed"));
        // An empty string clears only the notice of the source that sent it.
        Q_EMIT sheet->scanPage()->notice(QString());
        QCOMPARE(status->noticeText(), QStringLiteral("Last Update: 1 of 2 commands failed"));
    }

    // A second sender answering as a listed receiver's MAC is named on the status line, and a
    // scan that no longer hears it clears the notice.
    void aMacHeardFromTwoSendersIsOnTheStatusLine() {
        // The copy keeps the receiver's MAC and changes only one byte of the address, so the same
        // MAC is heard from two senders.
        vaxosim::Device impostor = m_sim.core().device(2);
        impostor.ip[3] = 50;
        const int index = m_sim.core().addDevice(impostor);
        auto sheet = shownSheet();
        QVERIFY(sheet);
        QVERIFY(scan(*sheet));
        QCOMPARE(sheet->statusLine()->noticeText(),
                 QStringLiteral("Two devices answer as MAC %1: commands to it are refused")
                     .arg(MacOf(impostor)));
        // Devices cannot be taken out of the simulator: this one stops answering as anything.
        impostor.type = 2;
        impostor.mac[0] = 0x02;
        m_sim.core().setDevice(index, impostor);
        QVERIFY(scan(*sheet));
        QCOMPARE(sheet->statusLine()->noticeText(), QString());
    }

    void startupWithoutAWiredAdapterIsOnTheStatusLine() {
        CMyPropertySheet sheet(nullptr, store());
        // The outcome of the startup search is passed in directly, so the test does not depend on
        // the adapters of the machine; the window need not be shown for the notice to be set.
        sheet.reportStartupHost(false);
        QCOMPARE(sheet.statusLine()->noticeText(),
                 QStringLiteral("No wired Ethernet adapter found"));
    }

    void emptyListsSayWhy() {
        auto sheet = shownSheet();
        QVERIFY(sheet);
        const Controls c(sheet->scanPage());
        // The hint belongs to VaxoDeviceList, so the lists are cast to it; a plain table in their
        // place would give null and fail the check below.
        auto* tx = qobject_cast<VaxoDeviceList*>(c.tx);
        auto* rx = qobject_cast<VaxoDeviceList*>(c.rx);
        QVERIFY(tx && rx);
        QCOMPARE(tx->emptyHint(), QString());  // before any scan: nothing to explain

        silence(true, true);
        QVERIFY(scan(*sheet));
        QCOMPARE(tx->rowCount() + rx->rowCount(), 0);
        QCOMPARE(tx->emptyHint(), kNothingAnswered);
        QCOMPARE(rx->emptyHint(), kNothingAnswered);

        // Only the receivers answer: the transmitter list says which kind is missing.
        silence(true, false);
        QVERIFY(scan(*sheet));
        QCOMPARE(rx->rowCount(), 3);
        QCOMPARE(tx->emptyHint(), QStringLiteral("No transmitters answered"));

        // A scan that starts clears the hint until it has ended.
        silence(false, false);
        // Spelled out instead of calling scan(), because the hint has to be read between the start
        // and the end. The list is still empty from the previous scan, so the hint would show if
        // starting did not clear it.
        QSignalSpy finished(sheet->scanPage(), &CVaxo_Control_CenterDlg::scanFinished);
        QTest::mouseClick(c.startScan, Qt::LeftButton);
        QCOMPARE(tx->emptyHint(), QString());
        QVERIFY(finished.wait(10000));
        QCOMPARE(tx->rowCount(), 2);
    }

    void tooltipsNameCellsColumnsAndControls() {
        for (int i = 0; i < m_sim.core().deviceCount(); ++i)
            if (m_sim.core().device(i).type <= 1) AddToDb(m_sim.core().device(i));
        auto sheet = shownSheet();
        QVERIFY(sheet);
        const Controls c(sheet->scanPage());
        // The cell holds the full 32-character name even where the column cuts it on screen, so a
        // tooltip equal to the text shows the operator the rest.
        QCOMPARE(c.tx->item(0, 1)->text(), QString::fromLatin1(kLongName));
        for (const QTableWidget* list : {c.tx, c.rx})
            for (int row = 0; row < list->rowCount(); ++row)
                QCOMPARE(list->item(row, 1)->toolTip(), list->item(row, 1)->text());
        // A renamed cell's tooltip follows its text.
        c.tx->item(0, 1)->setText(QStringLiteral("Lobby"));
        QCOMPARE(c.tx->item(0, 1)->toolTip(), QStringLiteral("Lobby"));

        auto tip = [](const QTableWidget* list, int column) {
            return list->horizontalHeaderItem(column)->toolTip();
        };
        QVERIFY(tip(c.tx, 2).contains(QStringLiteral("group number")));
        QVERIFY(tip(c.rx, 0).contains(QStringLiteral("device ID")));
        QVERIFY(tip(c.rx, 2).contains(QStringLiteral("group number")));
        QVERIFY(!tip(c.tx, 1).isEmpty() && !tip(c.rx, 1).isEmpty());

        for (QWidget* page :
             {static_cast<QWidget*>(sheet->scanPage()), static_cast<QWidget*>(sheet->modePage())}) {
            QList<QWidget*> controls;
            for (auto* w : page->findChildren<QPushButton*>()) controls << w;
            for (auto* w : page->findChildren<QLineEdit*>())
                if (!qobject_cast<QComboBox*>(w->parentWidget())) controls << w;
            for (auto* w : page->findChildren<QComboBox*>()) controls << w;
            // Makes sure that controls were found on both pages, so the tooltip loop cannot pass
            // on an empty list.
            QVERIFY(controls.size() >= 3);
            for (const QWidget* control : controls)
                QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->objectName()));
        }
    }
};

// Works in page coordinates: the box and the controls are compared as siblings, so their
// geometry() values need no mapping. The result may hold "(caption)" as well as a control's name,
// and is empty when nothing is touched.
QStringList WindowTest::controlsCrossing(const QWidget* page, const VaxoGroupBox* box) {
    const QRect b = box->geometry();
    // The top line lies frameTop() below the upper edge of the box, so the side lines start there
    // too. For a box at y 20 with height 60 and a frameTop of 6, the line is at 26 and bottom() is
    // 79, as QRect counts the last pixel inside; the sides cover 26 to 78 and the bottom line
    // takes 79.
    const int line = b.top() + box->frameTop();
    // The four lines of the frame, one pixel wide.
    const QRect lines[] = {
        QRect(b.left(), line, b.width(), 1), QRect(b.left(), line, 1, b.bottom() - line),
        QRect(b.right(), line, 1, b.bottom() - line), QRect(b.left(), b.bottom(), b.width(), 1)};
    // captionRect() is relative to the box, so it is moved to page coordinates before it is
    // compared.
    const QRect caption = box->captionRect().translated(b.topLeft());
    QStringList crossed;
    for (const QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Other group boxes are not checked against this one, and hidden controls are passed over,
        // so the page must be visible when this is called.
        if (control == box || qobject_cast<const VaxoGroupBox*>(control) || !control->isVisible())
            continue;
        const QRect r = control->geometry();
        if (r.intersects(caption)) crossed << QStringLiteral("(caption)");
        for (const QRect& l : lines)
            if (r.intersects(l)) {
                crossed << (control->objectName().isEmpty()
                                ? QString::fromLatin1(control->metaObject()->className())
                                : control->objectName());
                // One hit is enough: a control lying over a corner meets two lines but is named
                // once.
                break;
            }
    }
    return crossed;
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
