// The Tx Setup Page against the in-process simulator on loopback: reading and showing one
// transmitter, the combos both ways, Update's order and its refusals, the status poll, and the
// Reboot and Factory Reset workers (their countdowns, their ends, and closing the page on them),
// and what a screen reader reads.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "../trace_capture.h"
#include "loopback_matrix.h"
#include "modal_operator.h"
#include "read_aloud.h"
#include "setup_page_fixture.h"
#include "vaxo_command_codes.h"
#include "vaxo_dialogs.h"
#include "vaxo_discovery.h"
#include "vaxo_scan.h"
#include "vaxo_sim.h"
#include "vaxo_tx_setup.h"

namespace {

constexpr int kTx = 0;  // simulator device 0, first in the page's list

}  // namespace

class TxSetupTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void readsAndShowsEveryField();
    void combosMapBothWays_data();
    void combosMapBothWays();
    void updateSendsOnlyWhatChanged();
    void failingSetterStopsTheRunWithItsCause();
    void macEditFillsMissingDigitsWithZero();
    void bitrateAbove16BitsIsRefused();
    void netmaskThatIsNoRunOfOnesIsRefused();
    void statusFollowsTheLink();
    void screenReaderReadsTheValues();
    void rebootWithDhcpOffMovesToTheTypedAddress();
    void firmwareUpgradeHoldsThePollWhileOpen();
    void factoryResetRereadsOrGivesUpAfterTheBound();
    void closingDuringACountdownEndsTheWorkers();
    void reopeningRefreshesTheList();

  private:
    vaxosim::Device device(int index = kTx) const { return matrix_.sim().core().device(index); }
    std::unique_ptr<VAXO_Tx_SetupDlg> openOnFirst() { return OpenOnFirst<VAXO_Tx_SetupDlg>(); }
    std::vector<int> commandCodes() const { return matrix_.commandCodes(kTx, kPollCodes); }
    QByteArray lastData(int code) const { return matrix_.lastData(code); }
    void clickUpdate(VAXO_Tx_SetupDlg* page) {
        matrix_.sim().core().clearRequests();
        QTest::mouseClick(Find<QPushButton>(page, "1055"), Qt::LeftButton);
    }

    SetupPageMatrix matrix_;
    TraceCapture trace_;
};

void TxSetupTest::initTestCase() {
    StartLoopbackHost();
    QCOMPARE(VaxoNetIsBound(0), 1);
}

void TxSetupTest::cleanupTestCase() {
    VaxoNetClose();
}

void TxSetupTest::init() {
    matrix_.start(2, 1, 2);
    trace_.Clear();
}

void TxSetupTest::cleanup() {
    CloseAllOnFailure();
    matrix_.stop();
}

void TxSetupTest::readsAndShowsEveryField() {
    vaxosim::Device d = device();
    d.setName("Studio \xC3\x9C Camera");
    d.dhcp = true;
    d.streamingMode = 1;
    d.baudRate = 19200;
    d.bitrateKbps[0] = 12345;
    d.bitrateKbps[1] = 6000;
    d.bitrateKbps[2] = 65535;
    d.fullHdTarget = 2;
    d.hdTarget = 2;
    d.outputPath = 2;
    d.groupId = 4321;
    const uint8_t mac[6] = {0x0A, 0xBC, 0x12, 0xEF, 0x00, 0x7F};
    std::memcpy(d.mac, mac, 6);
    const uint8_t block[12] = {127, 0, 0, 2, 255, 255, 0, 0, 127, 0, 0, 254};
    std::memcpy(d.staticIp, block, 4);
    std::memcpy(d.staticMask, block + 4, 4);
    std::memcpy(d.staticGateway, block + 8, 4);
    d.setFirmwareVersion("TX 2.14.7");
    d.setEncoderVersion("ENC 1.0.3");
    d.videoLock = 0;
    d.hdcpStatus = 1;
    matrix_.sim().core().setDevice(kTx, d);

    auto page = std::make_unique<VAXO_Tx_SetupDlg>();
    page->show();
    QCOMPARE(page->windowTitle(), QStringLiteral("Tx Setup Page"));
    auto* combo = Find<QComboBox>(page.get(), "1034");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentIndex(), -1);
    for (const char* id : {"1067", "1057", "1065", "1061", "1063", "1095", "1096"})
        QCOMPARE(Text(page.get(), id), QStringLiteral("-----"));
    for (const char* id : {"1055", "1088", "1102", "1124"})
        QVERIFY(!Find<QPushButton>(page.get(), id)->isEnabled());

    QSignalSpy polled(page.get(), &VaxoSetupPageBase::statusPolled);
    page->SelectDevice(0);
    const QString name = QStringLiteral("Studio \u00DC Camera");
    QCOMPARE(Text(page.get(), "1067"), name);
    QCOMPARE(combo->itemText(0), name);  // the list entry takes the name the device has now
    QCOMPARE(Text(page.get(), "1057"), QStringLiteral("127.0.0.2"));
    QCOMPARE(Text(page.get(), "1095"), QStringLiteral("TX 2.14.7"));
    QCOMPARE(Text(page.get(), "1096"), QStringLiteral("ENC 1.0.3"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1089")->text(), name);
    QVERIFY(Find<QCheckBox>(page.get(), "1042")->isChecked());
    QCOMPARE(Find<QLineEdit>(page.get(), "1037")->text(), QStringLiteral("127.0.0.2"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1038")->text(), QStringLiteral("255.255.0.0"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1039")->text(), QStringLiteral("127.0.0.254"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1043")->text(), QStringLiteral("12345"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1044")->text(), QStringLiteral("6000"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1045")->text(), QStringLiteral("65535"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1068")->text(), QStringLiteral("4321"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1066")->text(), QStringLiteral("0ABC12EF007F"));
    QCOMPARE(Find<QComboBox>(page.get(), "1046")->currentText(), QStringLiteral("Full HD -> SD"));
    QCOMPARE(Find<QComboBox>(page.get(), "1047")->currentText(), QStringLiteral("HD -> SD"));
    QCOMPARE(Find<QComboBox>(page.get(), "1050")->currentText(),
             QStringLiteral("Disable Loopthrough Output"));
    QCOMPARE(Find<QComboBox>(page.get(), "1054")->currentText(), QStringLiteral("19200"));
    QCOMPARE(Find<QComboBox>(page.get(), "1094")->currentText(), QStringLiteral("Multicast"));
    QVERIFY(page->StatusLine().isEmpty());

    QTRY_VERIFY(polled.count() > 0);
    QCOMPARE(Text(page.get(), "1065"), QStringLiteral("Link Up"));
    QCOMPARE(Text(page.get(), "1061"), QStringLiteral("Unlock"));
    QCOMPARE(Text(page.get(), "1063"), QStringLiteral("On"));

    // Choosing the device already shown reads nothing.
    matrix_.sim().core().clearRequests();
    page->SelectDevice(0);
    QVERIFY(trace_.Has("OnCbnSelendokComboTxDeviceList  selIndex:0, deviceIndex:0 \n"));
    QVERIFY(commandCodes().empty());
}

void TxSetupTest::combosMapBothWays_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("deviceValue");
    QTest::addColumn<int>("shownItem");
    QTest::addColumn<int>("chosenItem");
    QTest::addColumn<int>("setter");
    QTest::addColumn<QByteArray>("data");  // the setter's data bytes
    QTest::addColumn<int>("newValue");     // what the device holds afterwards

    const int path = VAXO_CMD_TX_SET_STREAM_OUTPUT_PATH;
    const int downscale = VAXO_CMD_TX_SET_DOWNSCALE;
    const int streaming = VAXO_CMD_SET_STREAMING_MODE;
    QTest::newRow("output path 3 <-> item 3") << "1050" << 3 << 3 << 1 << path << Bytes({1}) << 1;
    QTest::newRow("output path 7 shows item 0") << "1050" << 7 << 0 << 2 << path << Bytes({2}) << 2;
    QTest::newRow("baud 9600 <-> item 5")
        << "1054" << 9600 << 5 << 7 << VAXO_CMD_SET_BAUD_RATE << QByteArray() << 2400;
    QTest::newRow("baud 1200 shows 115200")
        << "1054" << 1200 << 0 << 0 << VAXO_CMD_SET_BAUD_RATE << QByteArray() << 115200;
    QTest::newRow("Full HD -> SD") << "1046" << 2 << 2 << 1 << downscale << Bytes({0, 1}) << 1;
    QTest::newRow("Full HD 5 shows Full HD")
        << "1046" << 5 << 0 << 2 << downscale << Bytes({0, 2}) << 2;
    QTest::newRow("HD -> SD sends 2 with selector 1")
        << "1047" << 1 << 0 << 1 << downscale << Bytes({1, 2}) << 2;
    QTest::newRow("HD 2 shows HD -> SD, HD sends 1")
        << "1047" << 2 << 1 << 0 << downscale << Bytes({1, 1}) << 1;
    QTest::newRow("Multicast") << "1094" << 0 << 0 << 1 << streaming << QByteArray() << 1;
    QTest::newRow("Unicast") << "1094" << 1 << 1 << 0 << streaming << QByteArray() << 0;
}

void TxSetupTest::combosMapBothWays() {
    QFETCH(QString, id);
    QFETCH(int, deviceValue);
    QFETCH(int, shownItem);
    QFETCH(int, chosenItem);
    QFETCH(int, setter);
    QFETCH(QByteArray, data);
    QFETCH(int, newValue);
    // The device field behind each combo.
    auto set = [&](vaxosim::Device& d, int v) {
        if (id == QLatin1String("1050")) d.outputPath = static_cast<uint8_t>(v);
        if (id == QLatin1String("1054")) d.baudRate = static_cast<uint32_t>(v);
        if (id == QLatin1String("1046")) d.fullHdTarget = static_cast<uint8_t>(v);
        if (id == QLatin1String("1047")) d.hdTarget = static_cast<uint8_t>(v);
        if (id == QLatin1String("1094")) d.streamingMode = static_cast<uint8_t>(v);
    };
    auto get = [&](const vaxosim::Device& d) -> int {
        if (id == QLatin1String("1050")) return d.outputPath;
        if (id == QLatin1String("1054")) return static_cast<int>(d.baudRate);
        if (id == QLatin1String("1046")) return d.fullHdTarget;
        if (id == QLatin1String("1047")) return d.hdTarget;
        return d.streamingMode;
    };
    vaxosim::Device d = device();
    set(d, deviceValue);
    matrix_.sim().core().setDevice(kTx, d);

    auto page = openOnFirst();
    auto* combo = page->findChild<QComboBox*>(id);
    QVERIFY(combo);
    QCOMPARE(combo->currentIndex(), shownItem);

    combo->setCurrentIndex(chosenItem);
    clickUpdate(page.get());
    const std::vector<int> codes = commandCodes();
    QVERIFY(!codes.empty());
    QCOMPARE(codes.front(), setter);
    QCOMPARE(std::count(codes.begin(), codes.end(), setter), 1);
    if (!data.isEmpty()) QCOMPARE(lastData(setter), data);
    QCOMPARE(get(device()), newValue);
    QVERIFY(page->StatusLine().isEmpty());
}

void TxSetupTest::updateSendsOnlyWhatChanged() {
    auto page = openOnFirst();
    clickUpdate(page.get());
    QVERIFY(commandCodes().empty());
    QVERIFY(Find<QPushButton>(page.get(), "1055")->isEnabled());

    // A new name is sent, filed in the device database and the combo, then everything is
    // read again.
    Find<QLineEdit>(page.get(), "1089")->setText(QStringLiteral("Stage Left"));
    Find<QLineEdit>(page.get(), "1068")->setText(QStringLiteral("77"));
    clickUpdate(page.get());
    const std::vector<int> codes = commandCodes();
    QCOMPARE(std::vector<int>(codes.begin(), codes.begin() + 2),
             (std::vector<int>{VAXO_CMD_SET_GROUP_ID_BY_IP, VAXO_CMD_SET_DEVICE_NAME_BY_IP}));
    QCOMPARE(codes[2], VAXO_CMD_GET_DEVICE_NAME_BY_IP);  // the re-read
    QCOMPARE(QString::fromStdString(device().nameText()), QStringLiteral("Stage Left"));
    QCOMPARE(device().groupId, 77);
    QCOMPARE(Find<QComboBox>(page.get(), "1034")->itemText(0), QStringLiteral("Stage Left"));
    QCOMPARE(Find<QComboBox>(page.get(), "1034")->currentIndex(), 0);
    QCOMPARE(DeviceNameToCString(VaxoCopyDeviceList(1)[0]), QStringLiteral("Stage Left"));
}

void TxSetupTest::failingSetterStopsTheRunWithItsCause() {
    auto page = openOnFirst();
    const vaxosim::Device before = device();
    Find<QCheckBox>(page.get(), "1042")->setChecked(true);
    Find<QComboBox>(page.get(), "1050")->setCurrentIndex(3);
    Find<QComboBox>(page.get(), "1054")->setCurrentIndex(5);
    Find<QLineEdit>(page.get(), "1068")->setText(QStringLiteral("99"));
    matrix_.sim().core().setAnswer(kTx, VAXO_CMD_SET_BAUD_RATE, {0}, kErrorReply);
    clickUpdate(page.get());

    // DHCP and output path went through; the refused baud rate ends the run, nothing is read.
    QCOMPARE(commandCodes(),
             (std::vector<int>{VAXO_CMD_SET_DHCP_MODE_BY_IP, VAXO_CMD_TX_SET_STREAM_OUTPUT_PATH,
                               VAXO_CMD_SET_BAUD_RATE}));
    QVERIFY(device().dhcp);
    QCOMPARE(device().outputPath, 3);
    QCOMPARE(device().groupId, before.groupId);
    const QString line = page->StatusLine();
    QVERIFY2(line.contains(QStringLiteral("uartBaudrate")) &&
                 line.contains(QStringLiteral("answered with its error code")),
             qPrintable(line));
    QVERIFY(Find<QPushButton>(page.get(), "1055")->isEnabled());
    // The record was not re-read, so the same controls send the same again.
    QCOMPARE(page->settings().dhcpMode, 0);
}

void TxSetupTest::macEditFillsMissingDigitsWithZero() {
    struct Case {
        QString typed;
        QByteArray sent;
    };
    const Case cases[] = {{QString(), Bytes({0, 0, 0, 0, 0, 0})},
                          {QStringLiteral("a1B"), Bytes({0xA1, 0xB0, 0, 0, 0, 0})}};
    auto page = openOnFirst();
    for (const Case& c : cases) {
        Find<QLineEdit>(page.get(), "1066")->setText(c.typed);
        clickUpdate(page.get());
        QCOMPARE(commandCodes().front(), VAXO_CMD_SET_MAC_ADDRESS);
        QCOMPARE(lastData(VAXO_CMD_SET_MAC_ADDRESS), c.sent);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(device().mac), 6), c.sent);
    }
}

void TxSetupTest::bitrateAbove16BitsIsRefused() {
    auto page = openOnFirst();
    Find<QLineEdit>(page.get(), "1043")->setText(QStringLiteral("70000"));
    Find<QLineEdit>(page.get(), "1068")->setText(QStringLiteral("12"));
    QString message;
    WhenModalAppears(page.get(), this, [&](QDialog* box) {
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
        for (QLabel* label : box->findChildren<QLabel*>()) message += label->text();
        box->accept();
    });
    clickUpdate(page.get());
    QVERIFY2(message.contains(QStringLiteral("70000")) && message.contains(QStringLiteral("65535")),
             qPrintable(message));
    QVERIFY(commandCodes().empty());
    QVERIFY(Find<QPushButton>(page.get(), "1055")->isEnabled());

    Find<QLineEdit>(page.get(), "1043")->setText(QStringLiteral("65535"));
    clickUpdate(page.get());
    QCOMPARE(lastData(VAXO_CMD_TX_SET_VIDEO_BITRATE), Bytes({0, 0xFF, 0xFF}));
    QCOMPARE(device().bitrateKbps[0], 65535);
}

void TxSetupTest::netmaskThatIsNoRunOfOnesIsRefused() {
    auto page = openOnFirst();
    auto* mask = Find<QLineEdit>(page.get(), "1038");
    mask->setText(QStringLiteral("255.0.255.0"));
    Find<QLineEdit>(page.get(), "1068")->setText(QStringLiteral("12"));
    QString title, message;
    WhenModalAppears(page.get(), this, [&](QDialog* box) {
        QVERIFY(box);
        title = box->windowTitle();
        message = Find<QLabel>(box, "1142")->text();
        box->accept();
    });
    clickUpdate(page.get());
    QCOMPARE(title, QStringLiteral("warning"));
    QCOMPARE(message, QStringLiteral("Netmask must be a run of ones followed by zeros (for example "
                                     "255.255.255.0). Nothing was sent."));
    QVERIFY(commandCodes().empty());  // neither the address block nor the group before it
    QVERIFY(Find<QPushButton>(page.get(), "1055")->isEnabled());
}

void TxSetupTest::statusFollowsTheLink() {
    auto page = openOnFirst();
    auto* update = Find<QPushButton>(page.get(), "1055");
    const char* const buttons[] = {"1055", "1088", "1102", "1124"};
    QCOMPARE(Text(page.get(), "1065"), QStringLiteral("Link Up"));
    QCOMPARE(Text(page.get(), "1061"), QStringLiteral("Lock"));
    QCOMPARE(Text(page.get(), "1063"), QStringLiteral("Off"));
    for (const char* id : buttons) QVERIFY(Find<QPushButton>(page.get(), id)->isEnabled());

    vaxosim::Device d = device();
    d.linkStatus = 0;
    d.hdcpStatus = 1;
    matrix_.sim().core().setDevice(kTx, d);
    QTRY_COMPARE(Text(page.get(), "1065"), QStringLiteral("Link Down"));
    QTRY_COMPARE(Text(page.get(), "1063"), QStringLiteral("On"));
    for (const char* id : buttons) QVERIFY(!Find<QPushButton>(page.get(), id)->isEnabled());

    d.linkStatus = 1;
    matrix_.sim().core().setDevice(kTx, d);
    QTRY_VERIFY(update->isEnabled());
    QCOMPARE(Text(page.get(), "1065"), QStringLiteral("Link Up"));

    // A query the device refuses counts as everything off.
    matrix_.sim().core().setAnswer(kTx, VAXO_CMD_GET_VIDEO_LOCK_STATUS, {0}, kErrorReply);
    QTRY_COMPARE(Text(page.get(), "1061"), QStringLiteral("Unlock"));
    QTRY_COMPARE(Text(page.get(), "1065"), QStringLiteral("Link Down"));
    QCOMPARE(Text(page.get(), "1063"), QStringLiteral("Off"));
    QVERIFY(!update->isEnabled());
}

void TxSetupTest::screenReaderReadsTheValues() {
    auto page = openOnFirst();
    const ValueText values[] = {{"1065", "Lan Status"},     {"1061", "Video Lock"},
                                {"1063", "HDCP"},           {"1067", "Device Name"},
                                {"1057", "Device IP"},      {"1095", "Tx Version"},
                                {"1096", "Encoder Version"}};
    CheckReadAloud(page.get(), matrix_, kTx, values, "1042", "1055");
}

void TxSetupTest::rebootWithDhcpOffMovesToTheTypedAddress() {
    auto page = openOnFirst();
    auto* reboot = Find<QPushButton>(page.get(), "1088");
    Find<QLineEdit>(page.get(), "1037")->setText(QStringLiteral("127.0.0.20"));
    clickUpdate(page.get());
    QCOMPARE(commandCodes().front(), VAXO_CMD_SET_IP_ADDRESS_BY_IP);

    QSignalSpy ended(page.get(), &VaxoSetupPageBase::rebootEnded);
    QStringList captions;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (captions.isEmpty() || captions.back() != reboot->text()) captions << reboot->text();
    });
    watch.start(1);
    matrix_.sim().core().clearRequests();
    QTest::mouseClick(reboot, Qt::LeftButton);
    // An upgrade or a reset started now would cut the countdown short.
    for (const char* id : {"1055", "1088", "1102", "1124"})
        QVERIFY(!Find<QPushButton>(page.get(), id)->isEnabled());
    QVERIFY(!page->IsStatusPolling());
    // The device choice is held until the countdown of this one has ended.
    QVERIFY(!Find<QComboBox>(page.get(), "1034")->isEnabled());
    page->SelectDevice(1);
    QCOMPARE(page->shownDeviceIndex(), 0);
    QCOMPARE(Find<QComboBox>(page.get(), "1034")->currentIndex(), 0);
    QTRY_COMPARE(ended.count(), 1);
    QVERIFY(Find<QComboBox>(page.get(), "1034")->isEnabled());
    watch.stop();
    QCOMPARE(reboot->text(), QStringLiteral("Reboot"));
    QVERIFY2(captions.contains(QStringLiteral("Reboot(10)")) &&
                 captions.contains(QStringLiteral("Reboot(0)")),
             qPrintable(captions.join(u',')));
    QCOMPARE(commandCodes().front(), VAXO_CMD_REBOOT_BY_IP);

    // The device came back on its static address; the poll and later commands go there.
    const uint8_t moved[4] = {127, 0, 0, 20};
    QCOMPARE(Dotted(device().ip), Dotted(moved));
    QTRY_VERIFY(reboot->isEnabled());
    Find<QLineEdit>(page.get(), "1068")->setText(QStringLiteral("31"));
    clickUpdate(page.get());
    QCOMPARE(commandCodes().front(), VAXO_CMD_SET_GROUP_ID_BY_IP);
    QCOMPARE(device().groupId, 31);

    // A refused reboot: its cause is shown and the countdown still runs.
    matrix_.sim().core().setAnswer(kTx, VAXO_CMD_REBOOT_BY_IP, {0}, kErrorReply);
    QTest::mouseClick(reboot, Qt::LeftButton);
    QTRY_COMPARE(ended.count(), 2);
    QVERIFY(trace_.Has("reboot is failed\n"));
    QVERIFY2(page->StatusLine().startsWith(QStringLiteral("Reboot was not accepted: ")) &&
                 page->StatusLine().endsWith(QStringLiteral("answered with its error code")),
             qPrintable(page->StatusLine()));
}

void TxSetupTest::firmwareUpgradeHoldsThePollWhileOpen() {
    auto page = openOnFirst();
    bool pollingDuring = true;
    QString title;
    WhenModalAppears(page.get(), this, [&](QDialog* dialog) {
        QVERIFY(dialog);
        title = dialog->windowTitle();
        pollingDuring = page->IsStatusPolling();
        dialog->reject();
    });
    QTest::mouseClick(Find<QPushButton>(page.get(), "1102"), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Tx Upgrade"));
    QVERIFY(!pollingDuring);
    QVERIFY(page->IsStatusPolling());
}

void TxSetupTest::factoryResetRereadsOrGivesUpAfterTheBound() {
    auto page = openOnFirst();
    auto* reset = Find<QPushButton>(page.get(), "1124");
    QSignalSpy ended(page.get(), &VaxoSetupPageBase::factoryResetEnded);

    // The device returns with its factory settings, which the page reads and shows.
    vaxosim::Device renamed = device();
    renamed.setName("Renamed");
    matrix_.sim().core().setDevice(kTx, renamed);
    QTest::mouseClick(reset, Qt::LeftButton);
    for (const char* id : {"1055", "1088", "1102", "1124"})
        QVERIFY(!Find<QPushButton>(page.get(), id)->isEnabled());
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(reset->text(), QStringLiteral("Factory Reset"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1089")->text(),
             QString::fromStdString(matrix_.sim().core().factoryDefaults(kTx).nameText()));
    QVERIFY(page->StatusLine().isEmpty());
    QTRY_VERIFY(reset->isEnabled());

    // A device that never brings its link back: the page stops waiting and says so.
    VaxoSetupPageBase::SetLinkWaitLimitMs(300);
    vaxosim::Device away = matrix_.sim().core().factoryDefaults(kTx);
    away.linkStatus = 0;
    matrix_.sim().core().setFactoryDefaults(kTx, away);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(reset, Qt::LeftButton);
    QTRY_COMPARE(ended.count(), 2);
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(page->StatusLine().contains(QStringLiteral("did not bring its link back within")),
             qPrintable(page->StatusLine()));
    QVERIFY(page->IsStatusPolling());
    QVERIFY(!reset->isEnabled());
}

void TxSetupTest::closingDuringACountdownEndsTheWorkers() {
    struct Case {
        const char* button;
        const char* closing;
    };
    for (const Case& c : {Case{"1088", "reject"}, Case{"1124", "reject"}, Case{"1088", "delete"}}) {
        VaxoSetupPageBase::SetTickMs(1000);
        auto page = openOnFirst();
        auto* button = Find<QPushButton>(page.get(), c.button);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(button->text().endsWith(QStringLiteral("(10)")));
        QVERIFY(page->IsActionRunning());
        QElapsedTimer clock;
        clock.start();
        if (std::strcmp(c.closing, "reject") == 0) {
            QTest::keyClick(page.get(), Qt::Key_Escape);
            QVERIFY(!page->isVisible());
            QVERIFY(!page->IsActionRunning());
            QVERIFY(!page->IsStatusPolling());
            QVERIFY(!button->text().contains(u'('));
            QVERIFY(trace_.Has("OnCancel \n"));
        }
        page.reset();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // Whatever the workers posted goes with the page.
        QCoreApplication::processEvents();
    }
}

void TxSetupTest::reopeningRefreshesTheList() {
    auto page = openOnFirst();
    auto* combo = Find<QComboBox>(page.get(), "1034");
    page->reject();
    QVERIFY(!page->IsStatusPolling());

    // The same list: the shown device stays and its poll runs again, nothing is re-read.
    matrix_.sim().core().clearRequests();
    page->show();
    QVERIFY(page->IsStatusPolling());
    QCOMPARE(page->shownDeviceIndex(), 0);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(combo->count(), 2);
    QVERIFY(commandCodes().empty());
    page->reject();

    // A scan that renamed a transmitter: the operator chooses again.
    tDeviceInfo entry = VaxoCopyDeviceList(1)[1];
    std::memcpy(entry.deviceName, "Elsewhere", 10);
    VaxoUpdateDeviceInfo(1, 1, &entry);
    page->show();
    QVERIFY(!page->IsStatusPolling());
    QCOMPARE(page->shownDeviceIndex(), -1);
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(combo->itemText(1), QStringLiteral("Elsewhere"));
    QCOMPARE(Text(page.get(), "1065"), QStringLiteral("-----"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1037")->text(), QStringLiteral("0.0.0.0"));
    QVERIFY(!Find<QPushButton>(page.get(), "1055")->isEnabled());
}

QTEST_MAIN(TxSetupTest)
#include "tx_setup_test.moc"
