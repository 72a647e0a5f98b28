// The device lists from the keyboard (F2, Enter and Space on a number, Tab, the focused cell)
// and a row's context menu on the scan page: each does what the click it stands for does.
#include <QAction>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "pages/vaxo_control_centerdlg_mode.h"
#include "pages/vaxo_setup_ip.h"
#include "presets/vaxo_mode_store.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/scan_page_fixture.h"
#include "tests/trace_capture.h"

namespace {

constexpr int kDevices = 6;  // transmitters 0..2, receivers 3..5

// What an entry of the menu did.
enum class Outcome { ChangeName, SetupIp, DeviceSetup, ClipboardMac, ClipboardIp };

struct Offered {
    QStringList texts;
    QStringList enabled;
};

}  // namespace

Q_DECLARE_METATYPE(Outcome)

class KeyboardTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void f2RenamesTheCurrentRow();
    void enterOrSpaceOpensThePicker_data();
    void enterOrSpaceOpensThePicker();
    void otherCellsOpenNoPicker();
    void tabLeavesTheList();
    void preEditModeListsTakeTheSameKeys();
    void currentCellIsFramedWhileTheListHasFocus();
    void rowMenuEntries_data();
    void rowMenuEntries();
    void rowWithoutADeviceOffersOnlyRowEntries();
    void revertPutsBackTheRowsUnsentEdits();

  private:
    QTableWidget* list(bool tx) const { return tx ? controls_->tx : controls_->rx; }
    vaxosim::Device deviceOfRow(bool tx, int row);
    // Opens the row's context menu (from the mouse, or from the keyboard on the current row)
    // and chooses `choose` in it (nothing when empty); `afterwards` answers a dialog it opens.
    Offered openRowMenu(bool tx, int row, bool keyboard, const QString& choose,
                        Operator afterwards = {});

    QTemporaryDir dir_;
    std::unique_ptr<ZD_Xml_Parse> store_;
    vaxosim::Simulator sim_;
    TraceCapture trace_;
    std::unique_ptr<CVaxo_Control_CenterDlg> page_;
    std::unique_ptr<Controls> controls_;
};

void KeyboardTest::initTestCase() {
    QVERIFY(dir_.isValid());
    store_ =
        std::make_unique<ZD_Xml_Parse>(dir_.filePath(QStringLiteral("XMLTEST.XML")).toStdString());
    sim_.core().addSampleMatrix(3, 3, kFirstDeviceIp);
    QCOMPARE(sim_.start(), 0);
    StartLoopbackHost();
}

void KeyboardTest::cleanupTestCase() {
    sim_.stop();
    VaxoNetClose();
    VaxoPrepareScan();
}

void KeyboardTest::init() {
    VaxoPrepareScan();
    for (int i = 0; i < kDevices; ++i) AddToDb(sim_.core().device(i));
    page_ = std::make_unique<CVaxo_Control_CenterDlg>(nullptr, *store_);
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    page_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(page_.get()));
    controls_ = std::make_unique<Controls>(page_.get());
    QVERIFY(controls_->complete());
    QCOMPARE(controls_->tx->rowCount(), 3);
    QCOMPARE(controls_->rx->rowCount(), 3);
    trace_.Clear();
}

void KeyboardTest::cleanup() {
    CloseAllOnFailure();
    controls_.reset();
    page_.reset();
}

vaxosim::Device KeyboardTest::deviceOfRow(bool tx, int row) {
    const QString mac = list(tx)->item(row, 3)->text();
    for (int i = 0; i < kDevices; ++i)
        if (MacOf(sim_.core().device(i)) == mac) return sim_.core().device(i);
    qFatal("no simulated device has the row's MAC");
}

Offered KeyboardTest::openRowMenu(bool tx, int row, bool keyboard, const QString& choose,
                                  Operator afterwards) {
    QTableWidget* l = list(tx);
    Offered offered;
    // The menu is a popup run by exec(): it is read and answered from the event loop.
    QTimer::singleShot(0, page_.get(), [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY2(menu, "no context menu");
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            offered.texts << action->text();
            if (action->isEnabled()) offered.enabled << action->text();
            if (action->text() == choose) chosen = action;
        }
        if (afterwards) WhenModalAppears(page_.get(), page_.get(), afterwards);
        if (!chosen || !chosen->isEnabled()) {
            menu->close();
            return;
        }
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    if (keyboard) {
        l->setFocus();
        l->setCurrentCell(row, 2);
#ifdef Q_OS_WIN
        // There the system makes the menu key and Shift+F10 into this event.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(l, &event);
#else
        // Shift+F10, which the list turns into the menu the menu key asks for.
        QTest::keyClick(l, Qt::Key_F10, Qt::ShiftModifier);
#endif
    } else {
        const QPoint at = l->visualItemRect(l->item(row, 1)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, l->viewport()->mapToGlobal(at));
        QApplication::sendEvent(l->viewport(), &event);
    }
    return offered;
}

// F2 opens the Change Name dialog of the current row, whichever of its cells is current, as a
// double-click on its name does; a name taken there changes only that cell.
void KeyboardTest::f2RenamesTheCurrentRow() {
    for (const bool tx : {true, false}) {
        QTableWidget* l = list(tx);
        const QString before = l->item(2, 1)->text();
        const QString renamed = QStringLiteral("Keyed %1").arg(tx ? 1 : 0);
        bool opened = false;
        WhenModalAppears(page_.get(), page_.get(), [&](QDialog* dialog) {
            QVERIFY2(dialog, "Change Name did not come up");
            opened = true;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Change Name"));
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("1131"));
            QVERIFY(edit);
            QCOMPARE(edit->text(), before);
            edit->insert(renamed);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        l->setFocus();
        l->setCurrentCell(2, 2);
        QTest::keyClick(l, Qt::Key_F2);
        QVERIFY(opened);
        QCOMPARE(l->item(2, 1)->text(), renamed);
        QVERIFY(trace_.Has(tx ? "OnNMDblclkListTx \n" : "OnNMDblclkListRx \n"));
        QVERIFY(trace_.Has("change name , name is Keyed"));
    }
}

void KeyboardTest::enterOrSpaceOpensThePicker_data() {
    QTest::addColumn<bool>("tx");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("downs");  // entries moved down before Return; -1: left with Esc
    QTest::addColumn<int>("moved");  // how far the written number is from the cell's own

    QTest::newRow("tx group, Return, two down") << true << 2 << int(Qt::Key_Return) << 2 << 2;
    QTest::newRow("tx group, Space, Esc") << true << 2 << int(Qt::Key_Space) << -1 << 0;
    QTest::newRow("rx id, keypad Enter, one down") << false << 0 << int(Qt::Key_Enter) << 1 << 1;
    QTest::newRow("rx group, Space, three down") << false << 2 << int(Qt::Key_Space) << 3 << 3;
    QTest::newRow("rx group, Return, Esc") << false << 2 << int(Qt::Key_Return) << -1 << 0;
}

// The picker comes up over the current number cell as a click brings it, its list dropped with
// the cell's own number chosen; the arrow keys and Enter take another, Esc leaves the cell as it
// was, and the keyboard is back in the list.
void KeyboardTest::enterOrSpaceOpensThePicker() {
    QFETCH(bool, tx);
    QFETCH(int, column);
    QFETCH(int, key);
    QFETCH(int, downs);
    QFETCH(int, moved);
    QTableWidget* l = list(tx);
    const int row = 1;
    const QString own = l->item(row, column)->text();
    const QStringList otherRow = RowTexts(l, 0);
    l->setFocus();
    l->setCurrentCell(row, column);
    const Qt::KeyboardModifiers modifiers =
        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(l, static_cast<Qt::Key>(key), modifiers);

    auto* picker = page_->findChild<QComboBox*>(tx ? QStringLiteral("754") : QStringLiteral("756"));
    QVERIFY(picker);
    QVERIFY(picker->isVisible());
    QVERIFY(picker->view()->isVisible());
    QCOMPARE(picker->parentWidget(), l->viewport());
    QCOMPARE(picker->x(), l->columnViewportPosition(column));
    QCOMPARE(picker->currentText(), own);
    QVERIFY(trace_.Has("OnNMClickList1 \n"));
    const int ownIndex = picker->currentIndex();

    QAbstractItemView* entries = picker->view();
    if (downs < 0) {
        QTest::keyClick(entries, Qt::Key_Escape);
    } else {
        for (int i = 0; i < downs; ++i) QTest::keyClick(entries, Qt::Key_Down);
        QTest::keyClick(entries, Qt::Key_Return);
    }
    QTRY_VERIFY(!picker->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(l->item(row, column)->text(), picker->itemText(ownIndex + moved));
    if (moved == 0) QCOMPARE(l->item(row, column)->text(), own);
    QCOMPARE(RowTexts(l, 0), otherRow);
    QVERIFY(trace_.Has(tx ? "OnCbnCloseUp\n" : "OnListCbnRxCloseUp\n"));
    // The window's focus (the dropped list was a window of its own, which had the keyboard).
    QCOMPARE(page_->focusWidget(), l);
}

// Enter on a name, or on a transmitter's device ID (kept but never shown), opens nothing; Space
// there opens nothing either.
void KeyboardTest::otherCellsOpenNoPicker() {
    struct Case {
        bool tx;
        int column;
    };
    for (const Case c : {Case{true, 1}, Case{true, 0}, Case{false, 1}}) {
        QTableWidget* l = list(c.tx);
        const QStringList before = RowTexts(l, 0);
        l->setFocus();
        l->setCurrentCell(0, c.column);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            QTest::keyClick(l, key);
            const auto* picker =
                page_->findChild<QComboBox*>(c.tx ? QStringLiteral("754") : QStringLiteral("756"));
            QVERIFY(!picker || !picker->isVisible());
            QVERIFY(!qobject_cast<QDialog*>(QApplication::activeModalWidget()));
        }
        QCOMPARE(RowTexts(l, 0), before);
    }
    QVERIFY(!trace_.Has("OnNMClickList1 \n"));
}

// Tab takes the focus on to the next control instead of walking the cells; the current cell
// stays where it was.
void KeyboardTest::tabLeavesTheList() {
    for (const bool tx : {true, false}) {
        QTableWidget* l = list(tx);
        l->setFocus();
        l->setCurrentCell(0, 1);
        QCOMPARE(QApplication::focusWidget(), l);
        QTest::keyClick(l, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != l);
        QVERIFY(!l->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(l->currentRow(), 0);
        QCOMPARE(l->currentColumn(), 1);
    }
}

// The Pre edit mode page's lists are edited with the same keys: F2, Enter on a number, Tab.
void KeyboardTest::preEditModeListsTakeTheSameKeys() {
    CVaxo_Control_CenterDlg_MODE modePage(nullptr, *store_);
    modePage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&modePage));
    modePage.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&modePage));
    auto* rx = modePage.findChild<QTableWidget*>(QStringLiteral("1132"));
    QVERIFY(rx);
    QCOMPARE(rx->rowCount(), 3);
    rx->setFocus();
    rx->setCurrentCell(0, 0);
    QVERIFY(rx->hasFocus());
    QTest::keyClick(rx, Qt::Key_Tab);
    QVERIFY(!rx->hasFocus());
    QCOMPARE(rx->currentRow(), 0);

    const QString name = rx->item(0, 1)->text();
    QString shown;
    WhenModalAppears(&modePage, &modePage, [&](QDialog* dialog) {
        QVERIFY2(dialog, "Change Name did not come up");
        shown = dialog->findChild<QLineEdit*>(QStringLiteral("1131"))->text();
        dialog->reject();
    });
    rx->setFocus();
    rx->setCurrentCell(0, 0);
    QTest::keyClick(rx, Qt::Key_F2);
    QCOMPARE(shown, name);

    QTest::keyClick(rx, Qt::Key_Return);
    auto* picker = modePage.findChild<QComboBox*>(QStringLiteral("1012"));
    QVERIFY(picker && picker->view()->isVisible());
    QTest::keyClick(picker->view(), Qt::Key_Escape);
    QTRY_VERIFY(!picker->isVisible());
}

// The current cell is drawn framed, in clear contrast with the rest of its selected row, while
// the list has the focus, and like them once the focus has gone.
void KeyboardTest::currentCellIsFramedWhileTheListHasFocus() {
    QTableWidget* l = controls_->rx;
    l->setFocus();
    l->setCurrentCell(1, 2);
    QVERIFY(l->item(1, 1)->isSelected() && l->item(1, 2)->isSelected());
    // How far the lightness of a column's cell edge, inside the grid line, where a frame is
    // drawn and the text never is, stands from that of its neighbour's edge.
    auto contrast = [l] {
        const QImage shot = l->viewport()->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        auto edge = [&](int column) {
            const QRect cell = l->visualRect(l->model()->index(1, column));
            return shot.pixelColor(
                QPoint(qRound((cell.left() + 2) * ratio), qRound(cell.center().y() * ratio)));
        };
        return qAbs(edge(2).lightness() - edge(1).lightness());
    };
    // A faint style mark a glance misses does not count.
    QVERIFY2(contrast() >= 64, qPrintable(QString::number(contrast())));
    controls_->startScan->setFocus();
    QTRY_VERIFY(!l->hasFocus());
    QCOMPARE(contrast(), 0);
}

void KeyboardTest::rowMenuEntries_data() {
    QTest::addColumn<bool>("tx");
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("Rename, rx, mouse")
        << false << false << QStringLiteral("Rename") << Outcome::ChangeName;
    QTest::newRow("Rename, tx, keyboard")
        << true << true << QStringLiteral("Rename") << Outcome::ChangeName;
    QTest::newRow("Setup Ip, tx, mouse")
        << true << false << QStringLiteral("Setup Ip") << Outcome::SetupIp;
    QTest::newRow("Setup Ip, rx, keyboard")
        << false << true << QStringLiteral("Setup Ip") << Outcome::SetupIp;
    QTest::newRow("Device Setup, rx, mouse")
        << false << false << QStringLiteral("Device Setup\u2026") << Outcome::DeviceSetup;
    QTest::newRow("Copy MAC, tx, keyboard")
        << true << true << QStringLiteral("Copy MAC") << Outcome::ClipboardMac;
    QTest::newRow("Copy IP, rx, mouse")
        << false << false << QStringLiteral("Copy IP") << Outcome::ClipboardIp;
    QTest::newRow("Copy IP, tx, keyboard")
        << true << true << QStringLiteral("Copy IP") << Outcome::ClipboardIp;
}

// Each entry of a row's menu works on that row's device: the dialog its click opens, opened on
// that device; the setup page asked for with its MAC; the texts on the clipboard.
void KeyboardTest::rowMenuEntries() {
    QFETCH(bool, tx);
    QFETCH(bool, keyboard);
    QFETCH(QString, entry);
    QFETCH(Outcome, outcome);
    const int row = 2;
    QTableWidget* l = list(tx);
    const vaxosim::Device device = deviceOfRow(tx, row);
    const QString mac = MacOf(device);
    const QString name = l->item(row, 1)->text();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy setupAsked(page_.get(), &CVaxo_Control_CenterDlg::deviceSetupRequested);

    QString dialogTitle;
    QString dialogShows;  // the name Change Name holds, or the MAC Setup Ip shows
    Operator answer;
    if (outcome == Outcome::ChangeName || outcome == Outcome::SetupIp) {
        answer = [&](QDialog* dialog) {
            QVERIFY2(dialog, "no dialog came up");
            dialogTitle = dialog->windowTitle();
            if (auto* setupIp = qobject_cast<VAXO_SETUP_IP*>(dialog)) {
                QTRY_VERIFY(!setupIp->isBusy());
                for (const QLabel* label : dialog->findChildren<QLabel*>())
                    if (label->text() == mac) dialogShows = mac;
            } else if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("1131"))) {
                dialogShows = edit->text();
            }
            dialog->reject();
        };
    }
    const Offered offered = openRowMenu(tx, row, keyboard, entry, answer);
    const QStringList all = {QStringLiteral("Rename"), QStringLiteral("Setup Ip"),
                             QStringLiteral("Device Setup\u2026"), QStringLiteral("Copy MAC"),
                             QStringLiteral("Copy IP")};
    // Revert has nothing to put back on a row nobody edited.
    QCOMPARE(offered.texts, all + QStringList{QStringLiteral("Revert")});
    QCOMPARE(offered.enabled, all);
    // The row is selected; a current cell the keyboard chose stays where it was.
    QVERIFY(l->item(row, 1)->isSelected());
    QCOMPARE(l->currentRow(), row);
    if (keyboard) QCOMPARE(l->currentColumn(), 2);

    switch (outcome) {
        case Outcome::ChangeName:
            QTRY_COMPARE(dialogTitle, QStringLiteral("Change Name"));
            QCOMPARE(dialogShows, name);
            QVERIFY(trace_.Has(tx ? "OnNMDblclkListTx \n" : "OnNMDblclkListRx \n"));
            QCOMPARE(l->item(row, 1)->text(), name);
            break;
        case Outcome::SetupIp:
            QTRY_COMPARE(dialogTitle, QStringLiteral("Setup Ip"));
            QCOMPARE(dialogShows, mac);
            break;
        case Outcome::DeviceSetup:
            QCOMPARE(setupAsked.count(), 1);
            QCOMPARE(setupAsked.first().at(0).toBool(), tx);
            QCOMPARE(setupAsked.first().at(1).toString(), mac);
            break;
        case Outcome::ClipboardMac:
            QCOMPARE(QApplication::clipboard()->text(), mac);
            break;
        case Outcome::ClipboardIp:
            QCOMPARE(QApplication::clipboard()->text(), Dotted(device.ip));
            break;
    }
    if (outcome != Outcome::DeviceSetup) QCOMPARE(setupAsked.count(), 0);
}

// A row whose device did not answer the last scan (a stored mode's row, here a MAC nobody has)
// can be renamed and its MAC copied; what needs the device itself is offered greyed.
void KeyboardTest::rowWithoutADeviceOffersOnlyRowEntries() {
    for (const bool tx : {true, false}) {
        QTableWidget* l = list(tx);
        l->item(1, 3)->setText(QStringLiteral("0A00000000FE"));
        for (const bool keyboard : {false, true}) {
            QApplication::clipboard()->setText(QStringLiteral("before"));
            const Offered offered = openRowMenu(tx, 1, keyboard, QStringLiteral("Copy IP"));
            QCOMPARE(offered.texts.size(), 6);
            QCOMPARE(offered.enabled,
                     QStringList({QStringLiteral("Rename"), QStringLiteral("Copy MAC")}));
            QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        }
        // The row beside it still has its device.
        QCOMPARE(openRowMenu(tx, 0, false, QString()).enabled.size(), 5);
    }
}

// The menu's Revert is offered once the row holds an edit not sent, and puts every edited cell
// of that row back.
void KeyboardTest::revertPutsBackTheRowsUnsentEdits() {
    QTableWidget* l = list(false);
    const QString name = l->item(2, 1)->text();
    const QString group = l->item(2, 2)->text();
    l->item(2, 1)->setText(QStringLiteral("Edited"));
    l->item(2, 2)->setText(group == QStringLiteral("7") ? QStringLiteral("8")
                                                        : QStringLiteral("7"));
    l->item(1, 1)->setText(QStringLiteral("Other row"));
    const Offered offered = openRowMenu(false, 2, false, QStringLiteral("Revert"));
    QVERIFY(offered.enabled.contains(QStringLiteral("Revert")));
    QTRY_COMPARE(l->item(2, 1)->text(), name);
    QCOMPARE(l->item(2, 2)->text(), group);
    QCOMPARE(l->item(1, 1)->text(), QStringLiteral("Other row"));
}

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
