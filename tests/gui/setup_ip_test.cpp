// The Setup Ip dialog against the in-process simulator on loopback: its device list and reads,
// the DHCP box, Update's commands, pause and final box, the address fields, and the scan
// page's "tx_setup" and "rx_setup" buttons.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <cstring>
#include <memory>
#include <vector>

#include "control/vaxo_scan.h"
#include "pages/vaxo_control_centerdlg.h"
#include "pages/vaxo_setup_ip.h"
#include "protocol/vaxo_address.h"
#include "sim/vaxo_sim.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/session_hold.h"
#include "tests/trace_capture.h"
#include "widgets/vaxo_device_lists.h"

namespace {

// Transmitters are simulator devices 0 and 1, receivers 2, 3 and 4.
constexpr int kTx = 0;
constexpr int kRx = 2;
// init() switches DHCP on for this receiver, so choosing it shows a ticked box and address fields
// that are off.
constexpr int kRxDhcp = 3;
// The reply code a device answers a command it will not carry out with.
constexpr int kErrorReply = 0xFFFE;

// The controls of one dialog, found by number.
struct Controls {
    // Both the number and the widget type must match, otherwise findChild leaves that pointer
    // null.
    explicit Controls(QWidget* dialog)
        : combo(dialog->findChild<QComboBox*>(QStringLiteral("1094"))),
          ip(dialog->findChild<QLineEdit*>(QStringLiteral("1146"))),
          mask(dialog->findChild<QLineEdit*>(QStringLiteral("1147"))),
          gateway(dialog->findChild<QLineEdit*>(QStringLiteral("1148"))),
          dhcp(dialog->findChild<QCheckBox*>(QStringLiteral("1152"))),
          update(dialog->findChild<QPushButton*>(QStringLiteral("1151"))),
          reset(dialog->findChild<QPushButton*>(QStringLiteral("1154"))) {}
    // To be checked before the other methods are used: they dereference the pointers without a
    // test of their own.
    bool complete() const { return combo && ip && mask && gateway && dhcp && update && reset; }
    QStringList addresses() const { return {ip->text(), mask->text(), gateway->text()}; }
    bool addressEnabled() const {
        return ip->isEnabled() && mask->isEnabled() && gateway->isEnabled();
    }
    // Borrowed pointers: the widgets are children of the dialog and go with it, so a Controls must
    // not be used after its dialog is destroyed.
    QComboBox* combo;
    QLineEdit* ip;
    QLineEdit* mask;
    QLineEdit* gateway;
    QCheckBox* dhcp;
    QPushButton* update;
    QPushButton* reset;
};

// The position in the result is also the item's index in the combo, so an indexOf() on it can be
// handed straight to Choose().
QStringList ItemTexts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

// The dialog's status line, read as a screen reader reads it: described as the status, named
// by what it says.
QString StatusLine(const QWidget* dialog) {
    // Goes by the accessible description rather than an object name. A label with no accessible
    // interface is passed over.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
        if (read && read->text(QAccessible::Description) == QStringLiteral("Status"))
            return read->text(QAccessible::Name);
    }
    // A marker instead of an empty text, so that a failed comparison prints what went wrong.
    return QStringLiteral("<no status line>");
}

// Picks item `index` from the dropped list, as a click on it would; picking the item already
// shown is allowed.
void Choose(QComboBox* combo, int index) {
    // The choice has to go through the open list: Return there makes the combo report a user's
    // choice even for the item already shown, whereas setCurrentIndex() on the combo itself would
    // report no such choice.
    combo->showPopup();
    combo->view()->setCurrentIndex(combo->model()->index(index, 0));
    QTest::keyClick(combo->view(), Qt::Key_Return);
}

}  // namespace

// Qt Test runs initTestCase() and cleanupTestCase() once, and init() and cleanup() around each
// test and each data row. A "_data" slot runs before init() does, when sim_ is null, so the tables
// hold device numbers and the tests turn them into names and addresses.
class SetupIpTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void listsTheDevicesAndReadsTheChosenOne();
    void emptyListDisablesUpdateAndSendsNothing();
    void updateSendsWhatChangedThenTheFinalBox_data();
    void updateSendsWhatChangedThenTheFinalBox();
    void addressFieldsTakeWholeDottedAddressesOnly();
    void netmaskThatIsNoRunOfOnesIsRefused();
    void hiddenFactoryResetAsksFirst();
    void confirmationsTellWhatHappensAndCancelSendsNothing_data();
    void confirmationsTellWhatHappensAndCancelSendsNothing();
    void opensOnTheSelectedRowAndShowsItsMac_data();
    void opensOnTheSelectedRowAndShowsItsMac();
    void setupButtonsOpenTheDialogOnTheirList_data();
    void setupButtonsOpenTheDialogOnTheirList();
    void closedWhileItsReadWaitsOnTheSession();

  private:
    // Returns a copy. Changing it has no effect on the simulator until it is handed back with
    // setDevice(), as init() does.
    vaxosim::Device device(int index) const { return sim_->core().device(index); }
    QString name(int index) const { return QString::fromStdString(device(index).nameText()); }
    QString MacOf(int index) const {
        return QString::fromStdString(VaxoMacText(device(index).mac));
    }
    // Gives the addresses as they are at the time of the call. A test that needs the old ones
    // after an Update has to fetch them before the click.
    QStringList addressesOf(int index) const {
        const vaxosim::Device d = device(index);
        return {Dotted(d.ip), Dotted(d.mask), Dotted(d.gateway)};
    }
    // The codes the simulator received, oldest first, from `index` only unless it is -1.
    std::vector<int> codes(int index = -1) const {
        // Tests often compare codes() as well as codes(device): when both give the same list, no
        // other device was sent anything.
        std::vector<int> seen;
        for (const auto& r : sim_->core().requests())
            if (index < 0 || r.device == index) seen.push_back(r.code);
        return seen;
    }

    // Set from init() to cleanup() and null outside them; the helpers above use it unchecked.
    std::unique_ptr<vaxosim::Simulator> sim_;
    // Cleared as the last step of init(), so that traces from setting up do not satisfy a test's
    // Has().
    TraceCapture trace_;
};

void SetupIpTest::initTestCase() {
    // The network is opened once for the whole run and closed in cleanupTestCase(); between tests
    // just the simulator and the database are renewed.
    StartLoopbackHost();
    QCOMPARE(VaxoNetIsBound(0), 1);
}

void SetupIpTest::cleanupTestCase() {
    VaxoNetClose();
}

// A fresh matrix for every test: Updates reboot devices and move their addresses. The
// database lists the devices out of their order, as a scan may have filed them.
void SetupIpTest::init() {
    sim_ = std::make_unique<vaxosim::Simulator>();
    sim_->core().addSampleMatrix(2, 3, kFirstDeviceIp);
    sim_->core().setRebootMs(-1, 100);
    // Read, change, write back: the rest of the sample device stays as addSampleMatrix() made it.
    vaxosim::Device withDhcp = device(kRxDhcp);
    withDhcp.dhcp = true;
    sim_->core().setDevice(kRxDhcp, withDhcp);
    QCOMPARE(sim_->start(), 0);
    // Empties the device database, so the loop below alone decides what the dialog lists.
    VaxoPrepareScan();
    // This order fixes the item numbers used throughout: transmitters list as 1, 0 and receivers
    // as 4, 2, 3. For receivers, item 0 is thus device 4, item 1 is kRx and item 2 is kRxDhcp.
    for (int index : {1, 0, 4, 2, 3}) AddToDb(device(index));
    trace_.Clear();
}

void SetupIpTest::cleanup() {
    CloseAllOnFailure();
    sim_->stop();
    sim_.reset();
    // The database does not belong to the simulator, so the records of the devices just removed
    // have to be cleared separately.
    VaxoPrepareScan();
}

void SetupIpTest::listsTheDevicesAndReadsTheChosenOne() {
    // Held by pointer because the end of the test destroys the dialog in the middle of a read.
    auto dialog = std::make_unique<VAXO_SETUP_IP>();
    // Chooses which list the dialog shows, 0 being the receivers. It is called before show(),
    // which starts the first read.
    dialog->SetTx(0);
    const Controls c(dialog.get());
    QVERIFY(c.complete());
    dialog->show();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Setup Ip"));
    QVERIFY(c.reset->isHidden());

    // The receivers in database order; the first one is read at once.
    QCOMPARE(ItemTexts(c.combo), (QStringList{name(4), name(2), name(3)}));
    QCOMPARE(c.combo->currentIndex(), 0);
    // Keeps the event loop running until the read's result has arrived; the fields are not filled
    // before that.
    QTRY_VERIFY(!dialog->isBusy());
    QCOMPARE(codes(), (std::vector<int>{94, 96}));
    // Two codes in all and two from device 4: both reads went to the first item and none to
    // another receiver.
    QCOMPARE(codes(4).size(), size_t{2});
    QCOMPARE(c.addresses(), addressesOf(4));
    QVERIFY(!c.dhcp->isChecked());
    QVERIFY(c.addressEnabled());
    QVERIFY(c.update->isEnabled());
    QVERIFY(c.reset->isHidden());

    // Choosing the device already shown reads nothing.
    sim_->core().clearRequests();
    Choose(c.combo, 0);
    // Shows that the choice did reach the dialog. Without this, the empty code list below could
    // just mean that the click was lost.
    QVERIFY(trace_.Has("OnCbnSelendokComboDeviceList selIndex:0 \n"));
    QVERIFY(!dialog->isBusy());
    QVERIFY(codes().empty());

    // A device with DHCP on: the box is ticked and the address fields are off.
    Choose(c.combo, 2);
    QTRY_VERIFY(!dialog->isBusy());
    QCOMPARE(codes(), (std::vector<int>{94, 96}));
    QCOMPARE(codes(kRxDhcp).size(), size_t{2});
    QCOMPARE(c.addresses(), addressesOf(kRxDhcp));
    QVERIFY(c.dhcp->isChecked());
    QVERIFY(!c.addressEnabled());

    // The box alone switches the fields and sends nothing.
    sim_->core().clearRequests();
    QTest::mouseClick(c.dhcp, Qt::LeftButton);
    QVERIFY(!c.dhcp->isChecked());
    QVERIFY(c.addressEnabled());
    // The second click restores the tick. The refused reads further down expect the box and the
    // fields just as kRxDhcp left them.
    QTest::mouseClick(c.dhcp, Qt::LeftButton);
    QVERIFY(!c.addressEnabled());
    QVERIFY(codes().empty());

    // Reads the device refuses leave what was shown, and the status line says why.
    sim_->core().setAnswer(kRx, 94, {0}, kErrorReply);
    sim_->core().setAnswer(kRx, 96, {0}, kErrorReply);
    Choose(c.combo, 1);
    QTRY_VERIFY(!dialog->isBusy());
    // Both codes are expected although the first is refused too: one failed read does not keep the
    // other from being asked.
    QCOMPARE(codes(kRx), (std::vector<int>{94, 96}));
    QCOMPARE(c.addresses(), addressesOf(kRxDhcp));
    QVERIFY(c.dhcp->isChecked());
    const QString status = StatusLine(dialog.get());
    QVERIFY2(status.startsWith(
                 QStringLiteral("The settings of %1 could not be read: ").arg(name(kRx))) &&
                 status.endsWith(QStringLiteral(" answered with its error code")),
             qPrintable(status));

    // Closed while a slow device is being read: the dialog waits for the exchange in flight
    // and its result is dropped with it.
    vaxosim::Faults slow;
    // Applies to each answer of device 4, which gives the test time to destroy the dialog while it
    // is still busy.
    slow.delayMs = 300;
    sim_->core().setFaults(4, slow);
    Choose(c.combo, 0);
    // The point of the timing below: if the read had already ended, destroying the dialog would
    // prove nothing.
    QVERIFY(dialog->isBusy());
    QElapsedTimer clock;
    clock.start();
    dialog.reset();
    // Two answers at 300 ms come to about 600 ms, so the limit leaves a slow machine ample room
    // and still catches a wait that drags on.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // Delivers whatever was still posted when the dialog went, so a late result that reaches for
    // the destroyed dialog would do so inside this test.
    QCoreApplication::sendPostedEvents();
}

void SetupIpTest::emptyListDisablesUpdateAndSendsNothing() {
    // Throws away the five devices init() has just filed.
    VaxoPrepareScan();
    VAXO_SETUP_IP dialog;
    dialog.SetTx(1);
    const Controls c(&dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(c.combo->count(), 0);
    QCOMPARE(c.combo->currentIndex(), -1);
    QVERIFY(!c.update->isEnabled());
    QVERIFY(!c.reset->isEnabled());
    QVERIFY(!dialog.isBusy());
    // Tried although the button is off: with no item chosen, neither a click nor an arrow key may
    // start a read or an Update.
    QTest::mouseClick(c.update, Qt::LeftButton);
    QTest::keyClick(c.combo, Qt::Key_Down);
    // Gives handlers that were merely queued their turn, so that the checks for nothing happening
    // do not run too early.
    QCoreApplication::processEvents();
    QVERIFY(!dialog.isBusy());
    QVERIFY(codes().empty());
}

void SetupIpTest::updateSendsWhatChangedThenTheFinalBox_data() {
    const QString kRefusal = QStringLiteral("answered with its error code");
    QTest::addColumn<int>("device");
    QTest::addColumn<bool>("newAddress");
    QTest::addColumn<bool>("toggleDhcp");
    QTest::addColumn<int>("refused");  // the code the device refuses, 0 for none
    // The exact codes in order: 92 carries the address block, 98 the DHCP mode and 100 asks for
    // the reboot.
    QTest::addColumn<std::vector<int>>("sent");
    QTest::addColumn<bool>("pause");           // two seconds before the box
    QTest::addColumn<QStringList>("message");  // empty: "Update Success!"
    // An Update with nothing to send still ends in the success box, without a confirmation before
    // it.
    QTest::newRow("nothing changed")
        << kRx << false << false << 0 << std::vector<int>{} << false << QStringList{};
    QTest::newRow("DHCP alone: no reboot")
        << kRx << false << true << 0 << std::vector<int>{98} << false << QStringList{};
    QTest::newRow("address") << kRx << true << false << 0 << std::vector<int>{92, 100} << true
                             << QStringList{};
    // The reboot comes last, after both settings have been handed over.
    QTest::newRow("address and DHCP")
        << kRx << true << true << 0 << std::vector<int>{92, 98, 100} << true << QStringList{};
    QTest::newRow("transmitter: the same codes")
        << kTx << true << true << 0 << std::vector<int>{92, 98, 100} << true << QStringList{};
    // The steps do not all stop at the first refusal: the DHCP mode is still sent after the
    // address is turned down, but the reboot is left out and the box says so.
    QTest::newRow("address refused: no reboot")
        << kRx << true << true << 92 << std::vector<int>{92, 98} << false
        << QStringList{QStringLiteral("IP, netmask and gateway not set: "), kRefusal,
                       QStringLiteral("not rebooted")};
    QTest::newRow("DHCP refused") << kRx << false << true << 98 << std::vector<int>{98} << false
                                  << QStringList{QStringLiteral("DHCP mode not set: "), kRefusal};
    // The pause follows a reboot the device accepted, not one that was merely asked for, hence
    // false here.
    QTest::newRow("reboot refused")
        << kRx << true << false << 100 << std::vector<int>{92, 100} << false
        << QStringList{QStringLiteral("Reboot not accepted: "), kRefusal};
}

void SetupIpTest::updateSendsWhatChangedThenTheFinalBox() {
    QFETCH(int, device);
    QFETCH(bool, newAddress);
    QFETCH(bool, toggleDhcp);
    QFETCH(int, refused);
    QFETCH(std::vector<int>, sent);
    QFETCH(bool, pause);
    QFETCH(QStringList, message);

    VAXO_SETUP_IP dialog;
    // The fetched "device" hides the method of the same name, so the method needs "this->". The
    // device's own type selects the list it appears in.
    dialog.SetTx(this->device(device).type);
    const Controls c(&dialog);
    dialog.show();
    const int item = ItemTexts(c.combo).indexOf(name(device));
    QVERIFY(item >= 0);
    QTRY_VERIFY(!dialog.isBusy());
    // Item 0 has been read on opening, and choosing it again would read nothing.
    if (item != 0) {
        Choose(c.combo, item);
        QTRY_VERIFY(!dialog.isBusy());
    }
    // Done after the opening reads, so that codes() below holds just what Update sent. The refusal
    // is set after them too.
    sim_->core().clearRequests();
    if (refused != 0) sim_->core().setAnswer(device, refused, {0}, kErrorReply);

    const QStringList typed = {QStringLiteral("127.0.0.77"), QStringLiteral("255.255.0.0"),
                               QStringLiteral("127.0.0.254")};
    if (newAddress) {
        // The read has filled the fields, and typed keys would otherwise be added to the old
        // addresses.
        for (QLineEdit* edit : {c.ip, c.mask, c.gateway}) edit->clear();
        QTest::keyClicks(c.ip, typed[0]);
        QTest::keyClicks(c.mask, typed[1]);
        QTest::keyClicks(c.gateway, typed[2]);
        QCOMPARE(c.addresses(), typed);
    }
    // Comes after the typing because ticking the box switches the address fields off, and they
    // would then take no keys.
    if (toggleDhcp) QTest::mouseClick(c.dhcp, Qt::LeftButton);

    QElapsedTimer clock;
    // Stays -1 if no final box turns up. A failed QVERIFY2 in the handler leaves the handler
    // alone, so it is the wait below that then fails the test.
    qint64 boxAfter = -1;
    QString title;
    QString text;
    bool updateOffMeanwhile = false;
    QStringList confirmations;
    // Has to be set up before the click, since the boxes run while the click is being handled.
    // Confirmations are collected in the list, and the handler gets the box that ends the Update.
    WhenBoxAppears(&dialog, &dialog, &confirmations, [&](QDialog* box) {
        QVERIFY2(box, "no final box");
        boxAfter = clock.elapsed();
        title = box->windowTitle();
        text = box->findChild<QLabel*>(QStringLiteral("1142"))->text();
        updateOffMeanwhile = !c.update->isEnabled();
        box->accept();
    });
    clock.start();
    QTest::mouseClick(c.update, Qt::LeftButton);
    // Ten seconds cover the two-second pause, the exchanges and a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(boxAfter >= 0 && !dialog.isBusy(), 10000);
    QTRY_VERIFY(c.update->isEnabled());

    QCOMPARE(codes(), sent);
    QCOMPARE(codes(device), sent);
    // A new address or DHCP mode asks first, naming the device.
    QCOMPARE(confirmations.size(), newAddress || toggleDhcp ? 1 : 0);
    for (const QString& asked : confirmations)
        QVERIFY2(asked.startsWith(QStringLiteral("The address of %1 (MAC ").arg(name(device))),
                 qPrintable(asked));
    if (pause) {
        // A little under two seconds, to allow for timers that fire slightly early. The other
        // limit, 1500, stays clearly below the pause, so the two cases cannot be confused.
        QVERIFY2(boxAfter >= 1900, qPrintable(QString::number(boxAfter)));
    } else {
        QVERIFY2(boxAfter < 1500, qPrintable(QString::number(boxAfter)));
    }
    QCOMPARE(title, QStringLiteral("warning"));
    QVERIFY(updateOffMeanwhile);
    if (message.isEmpty()) {
        QCOMPARE(text, QStringLiteral("Update Success!"));
    } else {
        QVERIFY2(text.startsWith(QStringLiteral("Update of %1 failed.").arg(name(device))),
                 qPrintable(text));
        for (const QString& part : message) QVERIFY2(text.contains(part), qPrintable(text));
    }

    // What went out after the MAC: the typed block, the box's state.
    for (const auto& r : sim_->core().requests()) {
        if (r.code == 92) {
            const uint8_t* b = r.data.data() + 6;
            QCOMPARE((QStringList{Dotted(b), Dotted(b + 4), Dotted(b + 8)}), typed);
        }
        // Compared with the box after the Update, so this also requires the box to stay as it was
        // clicked, even where the device refused the mode.
        if (r.code == 98) QCOMPARE(int(r.data.at(6)), c.dhcp->isChecked() ? 1 : 0);
    }
}

void SetupIpTest::addressFieldsTakeWholeDottedAddressesOnly() {
    VAXO_SETUP_IP dialog;
    dialog.SetTx(0);
    const Controls c(&dialog);
    dialog.show();
    QTRY_VERIFY(!dialog.isBusy());
    QCOMPARE(c.ip->accessibleName(), QStringLiteral("IP"));
    QCOMPARE(c.mask->accessibleName(), QStringLiteral("Netmask"));
    QCOMPARE(c.gateway->accessibleName(), QStringLiteral("Gateway"));

    // A key that would break the address is dropped and typing goes on. In "10.300.2.3.x" the
    // second 0 would make 300, the fourth dot would start a fifth number and x is no digit, which
    // leaves 10.30.2.3. In "256" the 6 is dropped, as 256 is over 255.
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"10.300.2.3.x", "10.30.2.3"},
        {"1a2.-1 6.0.0", "12.16.0.0"},
        {"1000.1.1.1", "100.1.1.1"},
        {"256", "25"},
    };
    for (const auto& k : cases) {
        c.ip->clear();
        // Typed key by key, because setText() does not pass through the filter that is being
        // tested.
        QTest::keyClicks(c.ip, QString::fromLatin1(k.typed));
        QCOMPARE(c.ip->text(), QString::fromLatin1(k.shown));
    }

    // Short of a whole address: Update says which field and sends nothing.
    c.ip->setText(QStringLiteral("10.0.0.1"));
    c.mask->clear();
    // Allowed while typing, as it can still become an address, but it has two numbers of the four
    // when Update is pressed.
    QTest::keyClicks(c.mask, QStringLiteral("255.0."));
    sim_->core().clearRequests();
    QString warning;
    // The address check comes before the confirmation, so the first box to appear is the warning
    // itself.
    WhenModalAppears(&dialog, &dialog, [&](QDialog* box) {
        QVERIFY2(box, "no warning");
        QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
        warning = box->findChild<QLabel*>(QStringLiteral("1142"))->text();
        box->accept();
    });
    QTest::mouseClick(c.update, Qt::LeftButton);
    // Can be read right after the click: the click does not return until the box is closed.
    QCOMPARE(warning,
             QStringLiteral("Netmask needs four numbers from 0 to 255 separated by dots."));
    QVERIFY(c.update->isEnabled());
    QVERIFY(!dialog.isBusy());
    QVERIFY(codes().empty());
}

void SetupIpTest::netmaskThatIsNoRunOfOnesIsRefused() {
    // Receiver kRx holds an odd mask of its own: sending it back is no new input.
    vaxosim::Device odd = device(kRx);
    // Ones, zeros, ones, zeros: no typed mask of this shape would be taken.
    const uint8_t oddMask[4] = {255, 0, 255, 0};
    std::memcpy(odd.staticMask, oddMask, 4);  // what an address read reports
    sim_->core().setDevice(kRx, odd);
    VAXO_SETUP_IP dialog;
    dialog.SetTx(0);
    const Controls c(&dialog);
    dialog.show();
    QTRY_VERIFY(!dialog.isBusy());
    Choose(c.combo, 1);  // the database lists kRx second
    QTRY_VERIFY(!dialog.isBusy());
    QCOMPARE(c.mask->text(), QStringLiteral("255.0.255.0"));

    QStringList messages;
    QStringList confirmations;
    // Answers the boxes of one Update, so each case below calls it again before its click.
    auto answer = [&] {
        WhenBoxAppears(&dialog, &dialog, &confirmations, [&](QDialog* box) {
            QVERIFY2(box, "no box");
            QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
            messages << box->findChild<QLabel*>(QStringLiteral("1142"))->text();
            box->accept();
        });
    };
    const struct {
        const char* mask;
        const char* ip;
        std::vector<int> sent;
        const char* message;
    } cases[] = {
        {"255.255.0.255",
         "127.0.0.9",
         {},
         "Netmask must be a run of ones followed by zeros (for example 255.255.255.0)."},
        {"0.0.0.255",
         "127.0.0.9",
         {},
         "Netmask must be a run of ones followed by zeros (for example 255.255.255.0)."},
        // The device's own mask with a new address: the block goes, and the reboot after it.
        {"255.0.255.0", "127.0.0.9", {92, 100}, "Update Success!"},
    };
    for (const auto& k : cases) {
        c.mask->setText(QString::fromLatin1(k.mask));
        c.ip->setText(QString::fromLatin1(k.ip));
        sim_->core().clearRequests();
        messages.clear();
        answer();
        QTest::mouseClick(c.update, Qt::LeftButton);
        QTRY_VERIFY(!dialog.isBusy());
        // Waits as well, because the dialog may stop being busy before the handler has stored the
        // text.
        QTRY_COMPARE(messages, QStringList{QString::fromLatin1(k.message)});
        QCOMPARE(codes(), k.sent);
        // The next case clicks Update again, which would do nothing while the button is still off.
        QTRY_VERIFY(c.update->isEnabled());
    }
}

void SetupIpTest::hiddenFactoryResetAsksFirst() {
    VAXO_SETUP_IP dialog;
    dialog.SetTx(0);
    const Controls c(&dialog);
    dialog.show();
    QTRY_VERIFY(!dialog.isBusy());
    c.reset->show();  // never shown by the dialog itself
    sim_->core().clearRequests();

    // Cancel goes first because it leaves the dialog open for the second round; OK closes it.
    for (const bool confirm : {false, true}) {
        WhenModalAppears(&dialog, &dialog, [&](QDialog* box) {
            QVERIFY2(box, "no confirmation");
            QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
            QCOMPARE(box->findChild<QLabel*>(QStringLiteral("1141"))->text(),
                     QStringLiteral("are you sure Factory Reset\n\n%1 (MAC %2) returns to its "
                                    "factory settings: its name, group and address are lost.")
                         .arg(name(4), MacOf(4)));
            confirm ? box->accept() : box->reject();
        });
        QTest::mouseClick(c.reset, Qt::LeftButton);
        if (!confirm) {
            QVERIFY(trace_.Has("okCancleMessage cancle\n"));
            QVERIFY(dialog.isVisible());
            QVERIFY(codes().empty());
        }
    }
    // After an accepted reset the dialog closes by itself, with no final box to answer.
    QTRY_VERIFY(dialog.isHidden());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Just the reset is sent: no separate reboot and no fresh read follow it.
    QCOMPARE(codes(), (std::vector<int>{102}));
    QCOMPARE(codes(4).size(), size_t{1});
}

void SetupIpTest::confirmationsTellWhatHappensAndCancelSendsNothing_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<std::vector<int>>("received");
    QTest::newRow("factory reset, OK") << "reset" << true << std::vector<int>{102};
    QTest::newRow("factory reset, Cancel") << "reset" << false << std::vector<int>{};
    QTest::newRow("address, OK") << "address" << true << std::vector<int>{92, 100};
    QTest::newRow("address, Cancel") << "address" << false << std::vector<int>{};
    QTest::newRow("DHCP, OK") << "dhcp" << true << std::vector<int>{98};
    QTest::newRow("DHCP, Cancel") << "dhcp" << false << std::vector<int>{};
}

// Each step that cannot be undone asks in the "warning" box, naming the device by name and MAC
// and what will happen; Cancel leaves the device unasked.
void SetupIpTest::confirmationsTellWhatHappensAndCancelSendsNothing() {
    QFETCH(QString, action);
    QFETCH(bool, ok);
    QFETCH(std::vector<int>, received);
    VAXO_SETUP_IP dialog;
    dialog.SetTx(0);
    const Controls c(&dialog);
    dialog.show();
    QTRY_VERIFY(!dialog.isBusy());
    const int shown = 4;  // the database lists it first
    sim_->core().clearRequests();

    // Gives the same answer to the confirmation in every row and keeps its text and title for the
    // checks at the end.
    ConfirmationAnswerer confirm(ok);
    QString expected;
    if (action == QStringLiteral("reset")) {
        c.reset->show();
        expected = QStringLiteral(
                       "are you sure Factory Reset\n\n%1 (MAC %2) returns to its "
                       "factory settings: its name, group and address are lost.")
                       .arg(name(shown), MacOf(shown));
        QTest::mouseClick(c.reset, Qt::LeftButton);
    } else {
        // Taken before the click, as an accepted Update changes what the simulator reports.
        const QStringList a = addressesOf(shown);
        QString to =
            QStringLiteral("IP %1, netmask %2, gateway %3, DHCP off").arg(a[0], a[1], a[2]);
        if (action == QStringLiteral("address")) {
            // Just the IP is changed, yet the question must spell out the netmask and gateway too,
            // unchanged on both sides.
            c.ip->setText(QStringLiteral("127.0.0.77"));
            to = QStringLiteral("IP 127.0.0.77, netmask %1, gateway %2, DHCP off").arg(a[1], a[2]);
        } else {
            QTest::mouseClick(c.dhcp, Qt::LeftButton);
            to.replace(QStringLiteral("DHCP off"), QStringLiteral("DHCP on"));
        }
        expected = QStringLiteral(
                       "The address of %1 (MAC %2) changes from IP %3, netmask %4, "
                       "gateway %5, DHCP off to %6: it may no longer be reached at its "
                       "old address.")
                       .arg(name(shown), MacOf(shown), a[0], a[1], a[2], to);
        // The final box after an Update that went out.
        if (ok) {
            // Set up for OK alone: after Cancel no final box comes, and the handler would fail for
            // want of one.
            WhenBoxAppears(&dialog, &dialog, &confirm.texts, [](QDialog* box) {
                QVERIFY2(box, "no final box");
                box->accept();
            });
        }
        QTest::mouseClick(c.update, Qt::LeftButton);
    }
    // Waits for both: the dialog may be idle while a box is still open, and no box may be open
    // while codes are still going out.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isBusy() && !QApplication::activeModalWidget(), 10000);
    // Compared as a whole list, so a second question would fail the test as well.
    QCOMPARE(confirm.texts, QStringList{expected});
    QCOMPARE(confirm.titles, QStringList{QStringLiteral("warning")});
    QCOMPARE(codes(), received);
}

void SetupIpTest::opensOnTheSelectedRowAndShowsItsMac_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QList<int>>("rows");  // the devices the page's list shows, in its order
    QTest::addColumn<int>("selected");     // the row selected, -1 none
    QTest::addColumn<int>("opensOn");      // the device Setup Ip shows
    // The page lists 0, 1 but the database 1, 0. Row 0 must therefore open device 0, which is item
    // 1 in the dialog: the device counts, not the row number.
    QTest::newRow("tx, first row") << "1127"
                                   << "1129" << QList<int>{0, 1} << 0 << 0;
    QTest::newRow("rx, third row") << "1128"
                                   << "1130" << QList<int>{4, 2, 3} << 2 << 3;
    // Device 4 is not even on the page here. With no row selected, the dialog opens on its own
    // first item, which comes from the database.
    QTest::newRow("rx, none selected: the first") << "1128"
                                                  << "1130" << QList<int>{2, 3} << -1 << 4;
}

void SetupIpTest::opensOnTheSelectedRowAndShowsItsMac() {
    QFETCH(QString, button);
    QFETCH(QString, list);
    QFETCH(QList<int>, rows);
    QFETCH(int, selected);
    QFETCH(int, opensOn);
    CVaxo_Control_CenterDlg page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* table = page.findChild<QTableWidget*>(list);
    QVERIFY(table);
    // Fills the page's table directly, without a scan, so its rows can differ from the database in
    // order and content.
    VaxoFillListRows(table, int(rows.size()), [&](int i) {
        vaxosim::Device d = device(rows[i]);
        // Zeroed first, since just the MAC and the name are filled in.
        tDeviceInfo record{};
        std::memcpy(record.macAddress, d.mac, 6);
        std::memcpy(record.deviceName, d.name, 32);
        return VaxoRecordTexts(record);
    });
    if (selected >= 0) table->selectRow(selected);
    sim_->core().clearRequests();

    QString shownName;
    QString shownMac;
    // The dialog runs inside the button's click, so everything to be compared is copied out here
    // before reject() ends it.
    WhenModalAppears(&page, &page, [&](QDialog* shown) {
        auto* dialog = qobject_cast<VAXO_SETUP_IP*>(shown);
        QVERIFY2(dialog, "no Setup Ip dialog came up");
        QTRY_VERIFY(!dialog->isBusy());
        shownName = Controls(dialog).combo->currentText();
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
            if (read && read->text(QAccessible::Description) == QStringLiteral("MAC"))
                shownMac = read->text(QAccessible::Name);
        }
        dialog->reject();
    });
    QTest::mouseClick(page.findChild<QPushButton*>(button), Qt::LeftButton);
    // If the handler gave up early, both texts are still empty and these comparisons fail.
    QCOMPARE(shownName, name(opensOn));
    QCOMPARE(shownMac, MacOf(opensOn));
    // Its reads went to that device.
    QCOMPARE(codes(opensOn), (std::vector<int>{94, 96}));
}

void SetupIpTest::setupButtonsOpenTheDialogOnTheirList_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("devices");  // the list in database order
    // Database order, so the first number in each list is the device read on opening.
    QTest::newRow("tx_setup") << QStringLiteral("1127") << QList<int>{1, 0};
    QTest::newRow("rx_setup") << QStringLiteral("1128") << QList<int>{4, 2, 3};
}

void SetupIpTest::setupButtonsOpenTheDialogOnTheirList() {
    QFETCH(QString, button);
    QFETCH(QList<int>, devices);
    CVaxo_Control_CenterDlg page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* setup = page.findChild<QPushButton*>(button);
    QVERIFY(setup);
    // The first device answers slowly, so the read is seen running.
    vaxosim::Faults slow;
    slow.delayMs = 300;
    sim_->core().setFaults(devices[0], slow);
    sim_->core().clearRequests();

    QStringList expected;
    for (int index : devices) expected << name(index);
    // A failed check in the handler ends the handler but not the test, so this flag proves that it
    // got to its end.
    bool answered = false;
    WhenModalAppears(&page, &page, [&](QDialog* shown) {
        auto* dialog = qobject_cast<VAXO_SETUP_IP*>(shown);
        QVERIFY2(dialog, "no Setup Ip dialog came up");
        const Controls c(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Setup Ip"));
        QCOMPARE(ItemTexts(c.combo), expected);

        // While the read runs the controls are off and Esc waits for it.
        QVERIFY(dialog->isBusy());
        QVERIFY(!c.combo->isEnabled());
        // Closing is put off while a read is in flight; the same key closes the dialog at the end
        // of this handler.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QTRY_VERIFY(!dialog->isBusy());
        QCOMPARE(codes(devices[0]), (std::vector<int>{94, 96}));
        QCOMPARE(c.addresses(), addressesOf(devices[0]));

        // Enter closes nothing and sends nothing, wherever the focus is.
        sim_->core().clearRequests();
        // Return and the keypad's Enter are separate keys, and a dialog may pass either on to a
        // default button, so both are tried from each kind of control and from the dialog itself.
        for (QWidget* focus : std::initializer_list<QWidget*>{c.ip, c.combo, c.dhcp, dialog}) {
            focus->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(focus, Qt::Key_Return);
            QTest::keyClick(focus, Qt::Key_Enter);
            QVERIFY(dialog->isVisible());
            QVERIFY2(!dialog->isBusy(), "Enter pressed Update");
        }
        QCoreApplication::processEvents();
        QVERIFY(!dialog->isBusy());
        QVERIFY(codes().empty());
        answered = true;
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QTest::mouseClick(setup, Qt::LeftButton);
    QVERIFY(answered);
    QVERIFY(!QApplication::activeModalWidget());
}

// The dialog's read waits behind other work on the session (a scan in hand) with the dialog
// busy, and Esc waits for it as for any read in flight. Destroyed meanwhile, the dialog goes at
// once; the read still runs, and what it brings back goes nowhere.
void SetupIpTest::closedWhileItsReadWaitsOnTheSession() {
    auto dialog = std::make_unique<VAXO_SETUP_IP>();
    dialog->SetTx(0);
    // Taken before show(), so that the opening read has to queue behind the hold.
    SessionHold hold;
    dialog->show();
    QVERIFY(dialog->isBusy());
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QVERIFY(dialog->isVisible());
    // Time enough for a read that did not wait its turn to show up at the simulator.
    QTest::qWait(100);
    QVERIFY(codes().empty());
    QVERIFY(dialog->isBusy());
    hold.release();
    QTRY_VERIFY(!dialog->isBusy());
    QCOMPARE(codes(), (std::vector<int>{94, 96}));

    sim_->core().clearRequests();
    // The constructor returns once the worker is held again, so the read started by the next
    // choice cannot slip in ahead of it.
    SessionHold again;
    Choose(Controls(dialog.get()).combo, 1);
    QVERIFY(dialog->isBusy());
    QElapsedTimer clock;
    clock.start();
    // The hold is still on and is released further down on this same thread, so a destructor that
    // waited for the read could never return.
    dialog.reset();
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    again.release();
    // Queued behind the orphaned read, so that read has run in full when this returns. The event
    // loop then gets its turn to deliver anything meant for the destroyed dialog.
    DrainSession();
    QCoreApplication::processEvents();
    // The read was not cancelled along with the dialog: both codes still reached the simulator.
    QCOMPARE(codes(), (std::vector<int>{94, 96}));
}

// Supplies main() with the application object the widgets need. The include after it is required
// because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(SetupIpTest)
#include "setup_ip_test.moc"
