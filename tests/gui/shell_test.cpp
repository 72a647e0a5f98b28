// The main window (title, tabs, no button row, close box) and the command line.
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <memory>

#include "app/vaxo_main_window.h"
#include "app/vaxo_startup.h"
#include "control/vaxo_host_adapter.h"
#include "control/vaxo_scan.h"
#include "pages/vaxo_control_centerdlg.h"
#include "pages/vaxo_control_centerdlg_mode.h"
#include "pages/vaxo_rx_setup.h"
#include "pages/vaxo_tx_setup.h"
#include "protocol/vaxo_protocol.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/modal_operator.h"
#include "widgets/vaxo_dialog_units.h"

// Runs the main window as a user would and feeds the command-line parser rows of good and bad
// arguments. Each window test builds its own sheet on a mode file in one temporary directory, then
// checks it shown, or drives it from zero-delay timers that fire once a nested event loop (the
// dialog's exec or a popup menu) is running. The argument tests are table driven: a _data slot
// supplies rows and the slot of the same name runs once per row. Two tests also open the
// process-wide network host, and they close it again before they end.
class ShellTest : public QObject {
    Q_OBJECT

  private:
    // Every sheet reads its modes from a private file, never the user's.
    QTemporaryDir m_dir;
    // Each call builds a new parser on the same path, so the sheets of different tests share one
    // file in m_dir.
    ZD_Xml_Parse store() const {
        return ZD_Xml_Parse(m_dir.filePath(QStringLiteral("XMLTEST.XML")).toStdString());
    }
    using Arguments = CVaxo_Control_CenterApp::Arguments;
    // Forwards to the application's own parser, so the tests need no running application object. A
    // false return goes with a reason in error, a true return with values in out.
    static bool parse(const QStringList& arguments, Arguments* out, QString* error) {
        return CVaxo_Control_CenterApp::parseArguments(arguments, out, error);
    }

  private Q_SLOTS:
    // When initTestCase fails, Qt Test runs none of the tests, so no sheet is ever built without
    // the private directory.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Checks the tabs by label and by page pointer, so that labels swapped without their pages, or
    // the reverse, would fail too.
    void sheetIsTitledWithTwoTabsInOrder() {
        CMyPropertySheet sheet(nullptr, store());
        QCOMPARE(sheet.windowTitle(), QStringLiteral("Norvane Matrix Control center"));
        QTabWidget* tabs = sheet.tabs();
        // A null pointer ends the test here, before the lines below dereference it.
        QVERIFY(tabs);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Device Scan Page"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Pre edit mode"));
        QCOMPARE(tabs->widget(0), static_cast<QWidget*>(sheet.scanPage()));
        QCOMPARE(tabs->widget(1), static_cast<QWidget*>(sheet.modePage()));
        QCOMPARE(tabs->currentIndex(), 0);
    }

    void sheetHasNoButtonRowAndOpensAtTheTemplateSize() {
        CMyPropertySheet sheet(nullptr, store());
        sheet.show();
        // Layouts settle the geometry when the window is shown, so sizes are compared only after
        // it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));

        QVERIFY(sheet.findChildren<QDialogButtonBox*>().isEmpty());
        // A button can stand in the window without a QDialogButtonBox, so the captions are
        // searched as well. The ampersand that marks a shortcut key is removed first: "&Help" is
        // compared as "Help".
        const QStringList standard = {QStringLiteral("OK"), QStringLiteral("Cancel"),
                                      QStringLiteral("Apply"), QStringLiteral("Apply Now"),
                                      QStringLiteral("Help")};
        for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
            const QString text = button->text().remove(QLatin1Char('&'));
            QVERIFY2(!standard.contains(text), qPrintable(text));
        }

        // At its default size the window shows the page at the template's size, no larger.
        QCOMPARE(sheet.size(), sheet.defaultSize());
        // 487 by 285 are dialog units. They go through DialogUnitsToPixels, so the test holds no
        // pixel count of its own.
        QCOMPARE(sheet.scanPage()->size(), DialogUnitsToPixels(0, 0, 487, 285).size());
        // Every control of the scan page is inside the page, and the page inside the window.
        CVaxo_Control_CenterDlg* page = sheet.scanPage();
        // Without this check a page that had lost its controls would leave nothing for the
        // containment check to measure.
        QVERIFY(!page->childrenRect().isEmpty());
        QVERIFY2(page->rect().contains(page->childrenRect()),
                 qPrintable(QStringLiteral("page %1x%2, controls reach %3,%4")
                                .arg(page->width())
                                .arg(page->height())
                                .arg(page->childrenRect().right())
                                .arg(page->childrenRect().bottom())));
        // The page is nested inside the tab widget and its own rectangle starts at 0,0, so its
        // origin is mapped to sheet coordinates before the two are compared.
        const QRect pageInSheet(page->mapTo(&sheet, QPoint(0, 0)), page->size());
        QVERIFY(sheet.rect().contains(pageInSheet));
    }

    void closeBoxRejects() {
        CMyPropertySheet sheet(nullptr, store());
        // Queued before exec() and run by exec()'s own event loop, when the dialog is shown and
        // has a native window handle. exec() blocks, so a close written after it would never be
        // reached.
        QTimer::singleShot(0, &sheet, [&sheet] {
            QVERIFY(sheet.windowHandle());
            sheet.windowHandle()->close();  // as the window system's close box does
        });
        QCOMPARE(sheet.exec(), static_cast<int>(QDialog::Rejected));
        QVERIFY(!sheet.isVisible());
    }

    // Closed during a 20-second scan, the window stops the scan: the sheet is gone, and with
    // it the reply ports may close, within about a second.
    void closingDuringALongScanEndsPromptly() {
        const uint8_t ip[4] = {127, 0, 0, 1};
        const uint8_t mask[4] = {255, 0, 0, 0};
        const uint8_t broadcast[4] = {127, 255, 255, 255};
        VaxoStartHost(ip, mask, broadcast);
        QVERIFY(VaxoNetIsBound(0));

        // Held by pointer so that the sheet can be destroyed inside the timed span.
        auto sheet = std::make_unique<CMyPropertySheet>(nullptr, store());
        QElapsedTimer clock;
        bool scanning = false;
        QTimer::singleShot(0, sheet.get(), [&sheet, &clock, &scanning] {
            CVaxo_Control_CenterDlg* page = sheet->scanPage();
            auto* scanTime = page->findChild<QLineEdit*>(QStringLiteral("1001"));
            // Typed keys are added to what the field holds: with a 5 left in it, the scan time
            // could become 520 instead of 20.
            scanTime->clear();
            QTest::keyClicks(scanTime, QStringLiteral("20"));
            QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("1002")),
                              Qt::LeftButton);
            // Sampled just before the close and checked after exec(). If the scan had not started,
            // a quick close would prove nothing.
            scanning = page->isScanning();
            clock.start();
            sheet->windowHandle()->close();  // the close box
        });
        QCOMPARE(sheet->exec(), static_cast<int>(QDialog::Rejected));
        QVERIFY(scanning);
        // The destructor counts in the measured time, so a sheet that waited out its scan here
        // would take about 20 seconds and fail the 1500 ms bound.
        sheet.reset();
        const qint64 elapsed = clock.elapsed();
        // Closed before the time is checked, because a failing QVERIFY2 returns at once and would
        // leave the ports open for the tests that follow.
        VaxoNetClose();
        QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));
    }

    void acceptsHostArgument_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");  // "" when no --host was given

        const QString program = QStringLiteral("vaxo-control-center");
        QTest::newRow("none") << QStringList{program} << QString();
        QTest::newRow("loopback") << QStringList{program, QStringLiteral("--host"),
                                                 QStringLiteral("127.0.0.1/8")}
                                  << QStringLiteral("127.0.0.1 255.0.0.0 127.255.255.255");
        QTest::newRow("joined with =")
            << QStringList{program, QStringLiteral("--host=192.168.1.10/24")}
            << QStringLiteral("192.168.1.10 255.255.255.0 192.168.1.255");
    }
    void acceptsHostArgument() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        Arguments out;
        QString error;
        QVERIFY2(parse(arguments, &out, &error), qPrintable(error));
        QVERIFY(!out.help);
        // An empty expected string stands for a command line without --host, which is accepted but
        // leaves hostGiven false. The addresses are then not looked at.
        QCOMPARE(out.hostGiven, !expected.isEmpty());
        if (out.hostGiven) {
            QCOMPARE(Dotted(out.ip) + QLatin1Char(' ') + Dotted(out.mask) + QLatin1Char(' ') +
                         Dotted(out.broadcast),
                     expected);
        }
    }

    // Each row holds a command line and a fragment its refusal must contain, so the rest of the
    // wording may change freely.
    void refusesBadArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reasonHas");

        const QString program = QStringLiteral("vaxo-control-center");
        const QString host = QStringLiteral("--host");
        QTest::newRow("no value") << QStringList{program, host} << QStringLiteral("--host");
        QTest::newRow("no prefix") << QStringList{program, host, QStringLiteral("127.0.0.1")}
                                   << QStringLiteral("e.g. 192.168.1.10/24");
        // 300 does not fit in one byte of an address. The prefix is valid here, so the address is
        // what gets refused.
        QTest::newRow("not an address") << QStringList{program, host, QStringLiteral("300.1.2.3/8")}
                                        << QStringLiteral("'300.1.2.3' is not an IPv4 address");
        // An IPv4 prefix has at most 32 bits, so 33 is the first length past the range.
        QTest::newRow("bad prefix") << QStringList{program, host, QStringLiteral("127.0.0.1/33")}
                                    << QStringLiteral("'33' is not a prefix length");
        // Both values are valid by themselves; the repetition is the error, and neither value wins
        // silently.
        QTest::newRow("given twice") << QStringList{program, host, QStringLiteral("127.0.0.1/8"),
                                                    host, QStringLiteral("10.0.0.1/8")}
                                     << QStringLiteral("--host given 2 times");
        QTest::newRow("single dash")
            << QStringList{program, QStringLiteral("-host"), QStringLiteral("127.0.0.1/8")}
            << QStringLiteral("Unknown option");
        QTest::newRow("unknown option")
            << QStringList{program, QStringLiteral("--bogus")} << QStringLiteral("bogus");
        // A well-formed address without --host before it is refused, not taken as the host.
        QTest::newRow("stray argument") << QStringList{program, QStringLiteral("127.0.0.1/8")}
                                        << QStringLiteral("unexpected argument '127.0.0.1/8'");
    }
    void refusesBadArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reasonHas);
        Arguments out;
        QString error;
        QVERIFY(!parse(arguments, &out, &error));
        // A refused command line must not leave a host marked as given, even where a valid value
        // came before the error, as in "given twice".
        QVERIFY(!out.hostGiven);
        QVERIFY2(error.contains(reasonHas), qPrintable(error));
        // Printed as one line on standard error.
        QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
    }

    // A device row's context menu, from the mouse and from the menu key, offers "Device
    // Setup…", which opens the Tx or Rx setup page as a dialog with that device shown.
    void deviceSetupOpensFromARowsContextMenu() {
        // The device database is filled straight from the simulator's four devices before the
        // sheet is built, so the rows are there without running a scan.
        StartLoopbackHost();
        vaxosim::Simulator sim;
        sim.core().addSampleMatrix(2, 2, kFirstDeviceIp);
        QCOMPARE(sim.start(), 0);
        VaxoPrepareScan();
        for (int i = 0; i < 4; ++i) AddToDb(sim.core().device(i));

        CMyPropertySheet sheet(nullptr, store());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));

        // tx selects the transmitter table 1129 instead of the receiver table 1130, keyboard
        // selects how the menu is asked for, and row is the row it is asked on.
        struct Case {
            bool tx;
            bool keyboard;
            int row;
        };
        for (const Case c : {Case{true, false, 1}, Case{true, true, 0}, Case{false, false, 1}}) {
            auto* list = sheet.scanPage()->findChild<QTableWidget*>(c.tx ? QStringLiteral("1129")
                                                                         : QStringLiteral("1130"));
            QCOMPARE(list->rowCount(), 2);
            // A copy of the records in database order. The setup page reports an index into this
            // order, which is turned into a MAC address below.
            const std::vector<tDeviceInfo> records = VaxoCopyDeviceList(c.tx ? 1 : 0);
            QStringList offered;
            // Starts at a value the setup page does not report, so a dialog that never appeared
            // fails the check below.
            int shown = -2;
            // The menu is a popup, not a dialog: take its action with the keyboard.
            QTimer::singleShot(0, &sheet, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY2(menu, "no context menu");
                QAction* setup = nullptr;
                for (QAction* action : menu->actions()) {
                    offered << action->text();
                    if (action->text() == QStringLiteral("Device Setup\u2026")) setup = action;
                }
                QVERIFY(setup);
                // Armed before Return is pressed, because the dialog may open inside the key event
                // and block until it is closed.
                WhenModalAppears(&sheet, &sheet, [&](QDialog* box) {
                    // Just one of the two casts succeeds, depending on which page was opened; the
                    // other pointer is null.
                    auto* tx = qobject_cast<VAXO_Tx_SetupDlg*>(box);
                    auto* rx = qobject_cast<VAXO_Rx_SetupDlg*>(box);
                    QVERIFY2(c.tx ? tx != nullptr : rx != nullptr, "not the right setup page");
                    auto index = [&] {
                        return tx ? tx->shownDeviceIndex() : rx->shownDeviceIndex();
                    };
                    // The page may choose its device after it has opened, so this keeps processing
                    // events until the index is valid.
                    QTRY_VERIFY(index() >= 0);
                    shown = index();
                    box->reject();
                });
                menu->setActiveAction(setup);
                QTest::keyClick(menu, Qt::Key_Return);
            });
            if (c.keyboard) {
                list->setCurrentCell(c.row, 1);
                list->setFocus();
                // A keyboard request carries the position 0,0, so the intended row is the current
                // cell set just above. It goes to the table itself, while a mouse request goes to
                // the viewport.
                QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(),
                                        list->mapToGlobal(QPoint()));
                QApplication::sendEvent(list, &event);
            } else {
                // The cell rectangle is in viewport coordinates, so the viewport is also the
                // widget that maps the point to the screen.
                const QPoint at = list->visualItemRect(list->item(c.row, 1)).center();
                QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                        list->viewport()->mapToGlobal(at));
                QApplication::sendEvent(list->viewport(), &event);
            }
            // Relies on sendEvent returning only after the menu has closed, by which time the
            // timer has filled offered and shown. The comparison fixes the order of the entries
            // too.
            QCOMPARE(offered,
                     QStringList({QStringLiteral("Rename"), QStringLiteral("Setup Ip"),
                                  QStringLiteral("Device Setup\u2026"), QStringLiteral("Copy MAC"),
                                  QStringLiteral("Copy IP"), QStringLiteral("Revert")}));
            QVERIFY(shown >= 0);
            // Row number and database index need not agree, so the device is identified by its MAC
            // address, shown in column 3.
            QCOMPARE(QString::fromStdString(VaxoMacText(records[shown].macAddress)),
                     list->item(c.row, 3)->text());
        }
        sim.stop();
        VaxoNetClose();
        VaxoPrepareScan();
    }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
