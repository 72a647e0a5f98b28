// The Rx Setup Page against the in-process simulator on loopback: reading and showing one
// receiver, the combos both ways, Update's order, the transmitter address of the status poll,
// what a screen reader reads, and closing the page on a running countdown.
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

#include "loopback_matrix.h"
#include "modal_operator.h"
#include "read_aloud.h"
#include "setup_page_fixture.h"
#include "vaxo_command_codes.h"
#include "vaxo_dialogs.h"
#include "vaxo_discovery.h"
#include "vaxo_rx_setup.h"
#include "vaxo_scan.h"
#include "vaxo_sim.h"

namespace {

// Two transmitters (groups 1 and 2) then two receivers; the first receiver leads the list.
constexpr int kRx = 2;

}  // namespace

class RxSetupTest : public QObject {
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
    void txAddressFollowsOnlyWhileTheLinkIsUp();
    void screenReaderReadsTheValues();
    void firmwareUpgradeHoldsThePollWhileOpen();
    void closingDuringACountdownEndsTheWorkers();

  private:
    vaxosim::Device device(int index = kRx) const { return matrix_.sim().core().device(index); }
    std::unique_ptr<VAXO_Rx_SetupDlg> openOnFirst() { return OpenOnFirst<VAXO_Rx_SetupDlg>(); }
    std::vector<int> commandCodes() const { return matrix_.commandCodes(kRx, kRxPollCodes); }
    QByteArray lastData(int code) const { return matrix_.lastData(code); }
    void clickUpdate(VAXO_Rx_SetupDlg* page) {
        matrix_.sim().core().clearRequests();
        QTest::mouseClick(Find<QPushButton>(page, "1077"), Qt::LeftButton);
    }

    SetupPageMatrix matrix_;
};

void RxSetupTest::initTestCase() {
    StartLoopbackHost();
    QCOMPARE(VaxoNetIsBound(0), 1);
}

void RxSetupTest::cleanupTestCase() {
    VaxoNetClose();
}

void RxSetupTest::init() {
    matrix_.start(2, 2, 4);
}

void RxSetupTest::cleanup() {
    CloseAllOnFailure();
    matrix_.stop();
}

void RxSetupTest::readsAndShowsEveryField() {
    vaxosim::Device d = device();
    d.setName("Lobby \xC3\x9C Screen");
    d.dhcp = true;
    d.streamingMode = 1;
    d.baudRate = 38400;
    d.screenMode = 0;
    d.infoDisplayMode = 2;
    d.groupId = 2;  // the second transmitter's group
    const uint8_t mac[6] = {0x0A, 0xBC, 0x12, 0xEF, 0x00, 0x7F};
    std::memcpy(d.mac, mac, 6);
    const uint8_t block[12] = {127, 0, 0, 4, 255, 255, 0, 0, 127, 0, 0, 254};
    std::memcpy(d.staticIp, block, 4);
    std::memcpy(d.staticMask, block + 4, 4);
    std::memcpy(d.staticGateway, block + 8, 4);
    d.setFirmwareVersion("RX 3.1.4");
    d.videoLock = 0;
    d.hdcpStatus = 1;
    matrix_.sim().core().setDevice(kRx, d);

    auto page = std::make_unique<VAXO_Rx_SetupDlg>();
    page->show();
    QCOMPARE(page->windowTitle(), QStringLiteral("Rx Setup Page"));
    auto* combo = Find<QComboBox>(page.get(), "1035");
    QCOMPARE(combo->count(), 2);  // receivers only
    QCOMPARE(combo->currentIndex(), -1);
    for (const char* id : {"1069", "1070", "1093", "1072", "1074", "1076"})
        QCOMPARE(Text(page.get(), id), QStringLiteral("-----"));
    for (const char* id : {"1077", "1092", "1111", "1123"})
        QVERIFY(!Find<QPushButton>(page.get(), id)->isEnabled());
    QCOMPARE(Find<QComboBox>(page.get(), "1126")->currentIndex(), -1);

    QSignalSpy polled(page.get(), &VaxoSetupPageBase::statusPolled);
    page->SelectDevice(0);
    const QString name = QStringLiteral("Lobby \u00DC Screen");
    QCOMPARE(Text(page.get(), "1069"), name);
    QCOMPARE(combo->itemText(0), name);
    QCOMPARE(Text(page.get(), "1070"), QStringLiteral("127.0.0.4"));
    QCOMPARE(Text(page.get(), "1097"), QStringLiteral("RX 3.1.4"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1091")->text(), name);
    QVERIFY(Find<QCheckBox>(page.get(), "1081")->isChecked());
    QCOMPARE(Find<QLineEdit>(page.get(), "1078")->text(), QStringLiteral("127.0.0.4"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1079")->text(), QStringLiteral("255.255.0.0"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1080")->text(), QStringLiteral("127.0.0.254"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1082")->text(), QStringLiteral("2"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1086")->text(), QStringLiteral("0ABC12EF007F"));
    QCOMPARE(Find<QComboBox>(page.get(), "1085")->currentText(), QStringLiteral("Screen Off"));
    QCOMPARE(Find<QComboBox>(page.get(), "1094")->currentText(),
             QStringLiteral("Info Display Off Mode"));
    QCOMPARE(Find<QComboBox>(page.get(), "1087")->currentText(), QStringLiteral("38400"));
    QCOMPARE(Find<QComboBox>(page.get(), "1126")->currentText(), QStringLiteral("Multicast"));
    QCOMPARE(page->settings().txIpAddress[3], 3);  // read, though only the poll shows it
    QVERIFY(page->StatusLine().isEmpty());

    QTRY_VERIFY(polled.count() > 0);
    QCOMPARE(Text(page.get(), "1072"), QStringLiteral("Link Up"));
    QCOMPARE(Text(page.get(), "1074"), QStringLiteral("Unlock"));
    QCOMPARE(Text(page.get(), "1076"), QStringLiteral("On"));
    QCOMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.3"));
    for (const char* id : {"1077", "1092", "1111", "1123"})
        QVERIFY(Find<QPushButton>(page.get(), id)->isEnabled());
}

void RxSetupTest::combosMapBothWays_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("deviceValue");
    QTest::addColumn<int>("shownItem");
    QTest::addColumn<int>("chosenItem");
    QTest::addColumn<int>("setter");
    QTest::addColumn<QByteArray>("data");  // the setter's data bytes
    QTest::addColumn<int>("newValue");     // what the device holds afterwards

    const int screen = VAXO_CMD_RX_SET_SCREEN_MODE;
    const int osd = VAXO_CMD_RX_SET_INFO_DISPLAY_MODE;
    const int streaming = VAXO_CMD_SET_STREAMING_MODE;
    QTest::newRow("screen 0 shows Off, On sends 1")
        << "1085" << 0 << 1 << 0 << screen << Bytes({1}) << 1;
    QTest::newRow("screen 7 shows On, Off sends 0")
        << "1085" << 7 << 0 << 1 << screen << Bytes({0}) << 0;
    QTest::newRow("OSD 5 shows Auto, Off sends 2")
        << "1094" << 5 << 0 << 2 << osd << Bytes({2}) << 2;
    QTest::newRow("OSD 1 shows On, Auto sends 0")
        << "1094" << 1 << 1 << 0 << osd << Bytes({0}) << 0;
    QTest::newRow("OSD 2 shows Off, On sends 1") << "1094" << 2 << 2 << 1 << osd << Bytes({1}) << 1;
    QTest::newRow("baud 9600 <-> item 5")
        << "1087" << 9600 << 5 << 7 << VAXO_CMD_SET_BAUD_RATE << QByteArray() << 2400;
    QTest::newRow("baud 1200 shows 115200")
        << "1087" << 1200 << 0 << 0 << VAXO_CMD_SET_BAUD_RATE << QByteArray() << 115200;
    QTest::newRow("Multicast") << "1126" << 0 << 0 << 1 << streaming << QByteArray() << 1;
    QTest::newRow("Unicast") << "1126" << 1 << 1 << 0 << streaming << QByteArray() << 0;
}

void RxSetupTest::combosMapBothWays() {
    QFETCH(QString, id);
    QFETCH(int, deviceValue);
    QFETCH(int, shownItem);
    QFETCH(int, chosenItem);
    QFETCH(int, setter);
    QFETCH(QByteArray, data);
    QFETCH(int, newValue);
    // The device field behind each combo.
    auto set = [&](vaxosim::Device& d, int v) {
        if (id == QLatin1String("1085")) d.screenMode = static_cast<uint8_t>(v);
        if (id == QLatin1String("1094")) d.infoDisplayMode = static_cast<uint8_t>(v);
        if (id == QLatin1String("1087")) d.baudRate = static_cast<uint32_t>(v);
        if (id == QLatin1String("1126")) d.streamingMode = static_cast<uint8_t>(v);
    };
    auto get = [&](const vaxosim::Device& d) -> int {
        if (id == QLatin1String("1085")) return d.screenMode;
        if (id == QLatin1String("1094")) return d.infoDisplayMode;
        if (id == QLatin1String("1087")) return static_cast<int>(d.baudRate);
        return d.streamingMode;
    };
    vaxosim::Device d = device();
    set(d, deviceValue);
    matrix_.sim().core().setDevice(kRx, d);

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

void RxSetupTest::updateSendsOnlyWhatChanged() {
    auto page = openOnFirst();
    clickUpdate(page.get());
    QVERIFY(commandCodes().empty());
    QVERIFY(Find<QPushButton>(page.get(), "1077")->isEnabled());

    // The group edit takes its leading digits; a name beyond 32 bytes is cut there, filed in
    // the device database and the combo, then everything is read again.
    const QString longName = QStringLiteral("Conference Room \u00DC North Wall Display");
    QVERIFY(longName.toUtf8().size() > 32);
    const QByteArray cut = longName.toUtf8().left(32);
    Find<QLineEdit>(page.get(), "1091")->setText(longName);
    Find<QLineEdit>(page.get(), "1082")->setText(QStringLiteral("12ab"));
    clickUpdate(page.get());
    const std::vector<int> codes = commandCodes();
    QVERIFY(codes.size() > 2);
    QCOMPARE(std::vector<int>(codes.begin(), codes.begin() + 2),
             (std::vector<int>{VAXO_CMD_SET_GROUP_ID_BY_IP, VAXO_CMD_SET_DEVICE_NAME_BY_IP}));
    QCOMPARE(codes[2], VAXO_CMD_GET_DHCP_MODE_BY_IP);  // the re-read
    QCOMPARE(lastData(VAXO_CMD_SET_DEVICE_NAME_BY_IP), cut);
    QCOMPARE(QByteArray::fromStdString(device().nameText()), cut);
    QCOMPARE(device().groupId, 12);
    QCOMPARE(Find<QLineEdit>(page.get(), "1082")->text(), QStringLiteral("12"));
    const QString shown = QString::fromUtf8(cut);
    QCOMPARE(Find<QComboBox>(page.get(), "1035")->itemText(0), shown);
    QCOMPARE(Find<QComboBox>(page.get(), "1035")->currentIndex(), 0);
    QCOMPARE(DeviceNameToCString(VaxoCopyDeviceList(0)[0]), shown);
    QVERIFY(page->StatusLine().isEmpty());
}

void RxSetupTest::failingSetterStopsTheRunWithItsCause() {
    auto page = openOnFirst();
    const vaxosim::Device before = device();
    Find<QCheckBox>(page.get(), "1081")->setChecked(true);
    Find<QComboBox>(page.get(), "1085")->setCurrentIndex(1);
    Find<QComboBox>(page.get(), "1087")->setCurrentIndex(5);
    Find<QLineEdit>(page.get(), "1082")->setText(QStringLiteral("99"));
    matrix_.sim().core().setAnswer(kRx, VAXO_CMD_SET_BAUD_RATE, {0}, kErrorReply);
    clickUpdate(page.get());

    // DHCP and screen mode went through; the refused baud rate ends the run, nothing is read.
    QCOMPARE(commandCodes(),
             (std::vector<int>{VAXO_CMD_SET_DHCP_MODE_BY_IP, VAXO_CMD_RX_SET_SCREEN_MODE,
                               VAXO_CMD_SET_BAUD_RATE}));
    QVERIFY(device().dhcp);
    QCOMPARE(device().screenMode, 0);
    QCOMPARE(device().groupId, before.groupId);
    const QString line = page->StatusLine();
    QVERIFY2(line.contains(QStringLiteral("uartBaudrate")) &&
                 line.contains(QStringLiteral("answered with its error code")),
             qPrintable(line));
    QVERIFY(Find<QPushButton>(page.get(), "1077")->isEnabled());
    QCOMPARE(page->settings().dhcpMode, 0);
}

void RxSetupTest::txAddressFollowsOnlyWhileTheLinkIsUp() {
    auto page = openOnFirst();
    QSignalSpy polled(page.get(), &VaxoSetupPageBase::statusPolled);
    QCOMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.2"));  // group 1

    // Link down, then the receiver watches group 2: the text keeps the last address. The two
    // changes are made apart, so a poll under way cannot read the new group with the old link.
    vaxosim::Device d = device();
    d.linkStatus = 0;
    matrix_.sim().core().setDevice(kRx, d);
    QTRY_COMPARE(Text(page.get(), "1072"), QStringLiteral("Link Down"));
    d.groupId = 2;
    matrix_.sim().core().setDevice(kRx, d);
    polled.clear();
    QTRY_VERIFY(polled.count() >= 2);
    QCOMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.2"));
    QVERIFY(!Find<QPushButton>(page.get(), "1077")->isEnabled());

    d.linkStatus = 1;
    matrix_.sim().core().setDevice(kRx, d);
    QTRY_COMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.3"));
    QTRY_VERIFY(Find<QPushButton>(page.get(), "1077")->isEnabled());

    // A refused address query counts as everything off, the address too.
    matrix_.sim().core().setAnswer(kRx, VAXO_CMD_RX_GET_TX_IP_ADDRESS, {0}, kErrorReply);
    QTRY_COMPARE(Text(page.get(), "1072"), QStringLiteral("Link Down"));
    QCOMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.3"));
}

void RxSetupTest::screenReaderReadsTheValues() {
    auto page = openOnFirst();
    const ValueText values[] = {{"1072", "Lan Status"},  {"1074", "Video Lock"},
                                {"1076", "HDCP"},        {"1069", "Device Name"},
                                {"1070", "Device IP"},   {"1097", "Rx Version"},
                                {"1093", "Tx Device IP"}};
    CheckReadAloud(page.get(), matrix_, kRx, values, "1081", "1077");
}

void RxSetupTest::firmwareUpgradeHoldsThePollWhileOpen() {
    auto page = openOnFirst();
    bool pollingDuring = true;
    QString title;
    WhenModalAppears(page.get(), this, [&](QDialog* dialog) {
        QVERIFY(dialog);
        title = dialog->windowTitle();
        pollingDuring = page->IsStatusPolling();
        dialog->reject();
    });
    QTest::mouseClick(Find<QPushButton>(page.get(), "1111"), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Rx Upgrade"));
    QVERIFY(!pollingDuring);
    QVERIFY(page->IsStatusPolling());
}

void RxSetupTest::closingDuringACountdownEndsTheWorkers() {
    struct Case {
        const char* button;
        const char* closing;
    };
    for (const Case& c : {Case{"1092", "reject"}, Case{"1123", "reject"}, Case{"1123", "delete"}}) {
        VaxoSetupPageBase::SetTickMs(1000);
        auto page = openOnFirst();
        auto* button = Find<QPushButton>(page.get(), c.button);
        QTest::mouseClick(button, Qt::LeftButton);
        for (const char* id : {"1077", "1092", "1111", "1123"})
            QVERIFY(!Find<QPushButton>(page.get(), id)->isEnabled());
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
        }
        page.reset();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // Whatever the workers posted goes with the page.
        QCoreApplication::processEvents();
    }
}

QTEST_MAIN(RxSetupTest)
#include "rx_setup_test.moc"
