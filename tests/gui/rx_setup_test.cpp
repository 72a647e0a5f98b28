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

#include "control/vaxo_scan.h"
#include "pages/vaxo_rx_setup.h"
#include "protocol/vaxo_command_codes.h"
#include "protocol/vaxo_discovery.h"
#include "sim/vaxo_sim.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/read_aloud.h"
#include "tests/gui/setup_page_fixture.h"
#include "widgets/vaxo_dialogs.h"

namespace {

// Two transmitters (groups 1 and 2) then two receivers; the first receiver leads the list.
constexpr int kRx = 2;

}  // namespace

// Runs the receiver page against a simulated matrix. A test either changes the simulator's device
// and waits for the page's poll to show it, or edits the page's widgets, presses Update and looks
// at the commands and values that reached the device. Checks that take widget ids or device fields
// as arguments come from SetupPageTest; those written out here concern the receiver's own fields.
// QObject has to stay the first base, because moc requires it.
class RxSetupTest : public QObject, public SetupPageTest<VAXO_Rx_SetupDlg> {
    Q_OBJECT
  public:
    // The ids are plain strings told apart only by their position. "1081" is the DHCP box and
    // "1077" the Update button, the same two the screen reader test hands on.
    RxSetupTest() : SetupPageTest({kRx, &kRxPollCodes, "1081", "1077", "1092", "1111", "1123"}) {}

  private Q_SLOTS:
    // Qt Test finds the four fixture slots by these exact names: the TestCase pair runs once
    // around the whole class, init and cleanup around every test and every data row.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void readsAndShowsEveryField();
    void readWaitsOnTheSessionAndTheLaterChoiceWins();
    void updateOfASilentDeviceLeavesThePageResponsive();
    void aSilentDeviceIsToldNotAnsweringSince();
    void combosMapBothWays_data();
    void combosMapBothWays();
    void updateSendsOnlyWhatChanged();
    void failingSetterStopsTheRunWithItsCause();
    void txAddressFollowsOnlyWhileTheLinkIsUp();
    void screenReaderReadsTheValues();
    void firmwareUpgradeHoldsThePollWhileOpen();
    void closingDuringACountdownEndsTheWorkers();
};

void RxSetupTest::initTestCase() {
    StartHost();
}

void RxSetupTest::cleanupTestCase() {
    StopHost();
}

void RxSetupTest::init() {
    // The two transmitters take simulator indexes 0 and 1, so the first receiver is index 2, which
    // is kRx. Another transmitter count here would need another kRx.
    matrix_.start(2, 2, 4);
}

void RxSetupTest::cleanup() {
    endTest();
}

void RxSetupTest::readsAndShowsEveryField() {
    // The whole record is copied, changed and put back before the page exists, so the page's first
    // read already meets these values.
    vaxosim::Device d = device();
    // The two escaped bytes are the UTF-8 form of U+00DC; the page has to show them as one
    // character.
    d.setName("Lobby \xC3\x9C Screen");
    d.dhcp = true;
    d.streamingMode = 1;
    d.baudRate = 38400;
    d.screenMode = 0;
    d.infoDisplayMode = 2;
    d.groupId = 2;  // the second transmitter's group
    const uint8_t block[12] = {127, 0, 0, 4, 255, 255, 0, 0, 127, 0, 0, 254};
    SetMacAndBlock(d, block);
    d.setFirmwareVersion("RX 3.1.4");
    d.videoLock = 0;
    d.hdcpStatus = 1;
    setDevice(d);

    auto page = std::make_unique<VAXO_Rx_SetupDlg>();
    page->show();
    QCOMPARE(page->windowTitle(), QStringLiteral("Rx Setup Page"));
    auto* combo = Find<QComboBox>(page.get(), "1035");
    QCOMPARE(combo->count(), 2);  // receivers only
    // With no device chosen the value texts hold dashes and the action buttons stay off.
    QCOMPARE(combo->currentIndex(), -1);
    for (const char* id : {"1069", "1070", "1093", "1072", "1074", "1076"})
        QCOMPARE(Text(page.get(), id), QStringLiteral("-----"));
    expectActionButtons(page.get(), false);
    QCOMPARE(Find<QComboBox>(page.get(), "1126")->currentIndex(), -1);

    // The spy is connected before the device is chosen, so the first poll cannot be missed.
    QSignalSpy polled(page.get(), &VaxoSetupPageBase::statusPolled);
    // The argument is the row in the page's list of receivers, not the simulator index: row 0 is
    // device kRx.
    page->SelectDevice(0);
    WaitForDeviceWork(page.get());
    const QString name = QStringLiteral("Lobby \u00DC Screen");
    QCOMPARE(combo->itemText(0), name);
    QVERIFY(Find<QCheckBox>(page.get(), "1081")->isChecked());
    ExpectShown(page.get(), {{"1069", name},
                             {"1070", QStringLiteral("127.0.0.4")},
                             {"1097", QStringLiteral("RX 3.1.4")},
                             {"1091", name},
                             {"1078", QStringLiteral("127.0.0.4")},
                             {"1079", QStringLiteral("255.255.0.0")},
                             {"1080", QStringLiteral("127.0.0.254")},
                             {"1082", QStringLiteral("2")},
                             {"1086", QStringLiteral("0ABC12EF007F")},
                             {"1085", QStringLiteral("Screen Off")},
                             {"1094", QStringLiteral("Info Display Off Mode")},
                             {"1087", QStringLiteral("38400")},
                             {"1126", QStringLiteral("Multicast")}});
    QCOMPARE(page->settings().txIpAddress[3], 3);  // read, though only the poll shows it
    QVERIFY(page->StatusLine().isEmpty());

    QTRY_VERIFY(polled.count() > 0);
    QCOMPARE(Text(page.get(), "1072"), QStringLiteral("Link Up"));
    QCOMPARE(Text(page.get(), "1074"), QStringLiteral("Unlock"));
    QCOMPARE(Text(page.get(), "1076"), QStringLiteral("On"));
    QCOMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.3"));
    expectActionButtons(page.get(), true);
}

void RxSetupTest::readWaitsOnTheSessionAndTheLaterChoiceWins() {
    checkReadWaitsOnTheSession();
}

void RxSetupTest::updateOfASilentDeviceLeavesThePageResponsive() {
    checkUpdateOfASilentDevice();
}

void RxSetupTest::aSilentDeviceIsToldNotAnsweringSince() {
    checkSilenceIsToldWithItsTime("1072");
}

void RxSetupTest::combosMapBothWays_data() {
    AddComboColumns();

    // A data row's values must match the column types exactly, so the command codes are held as
    // int first.
    const int screen = VAXO_CMD_RX_SET_SCREEN_MODE;
    const int osd = VAXO_CMD_RX_SET_INFO_DISPLAY_MODE;
    // After the id come the device's value, the index shown for it, the index picked, the command,
    // its data and the resulting value. This combo lists On at 0 and Off at 1, the reverse of the
    // device's values, so an index cannot be sent as it is.
    QTest::newRow("screen 0 shows Off, On sends 1")
        << "1085" << 0 << 1 << 0 << screen << Bytes({1}) << 1;
    QTest::newRow("screen 7 shows On, Off sends 0")
        << "1085" << 7 << 0 << 1 << screen << Bytes({0}) << 0;
    // Here index and value agree: 0 Auto, 1 On, 2 Off. The out-of-range 5 falls back to Auto.
    QTest::newRow("OSD 5 shows Auto, Off sends 2")
        << "1094" << 5 << 0 << 2 << osd << Bytes({2}) << 2;
    QTest::newRow("OSD 1 shows On, Auto sends 0")
        << "1094" << 1 << 1 << 0 << osd << Bytes({0}) << 0;
    QTest::newRow("OSD 2 shows Off, On sends 1") << "1094" << 2 << 2 << 1 << osd << Bytes({1}) << 1;
    AddSharedComboRows("1087", "1126");
}

void RxSetupTest::combosMapBothWays() {
    using vaxosim::Device;
    // Each combo id is paired with the device member behind it; a data row for another combo needs
    // its pair here.
    checkComboBothWays({Field("1085", &Device::screenMode), Field("1094", &Device::infoDisplayMode),
                        Field("1087", &Device::baudRate), Field("1126", &Device::streamingMode)});
}

void RxSetupTest::updateSendsOnlyWhatChanged() {
    auto page = openOnFirst();
    clickUpdate(page.get());
    expectNothingSent(page.get());

    // The group edit takes its leading digits; a name beyond 32 bytes is cut there, filed in
    // the device database and the combo, then everything is read again.
    const QString longName = QStringLiteral("Conference Room \u00DC North Wall Display");
    // The name takes 37 bytes, as U+00DC counts for two. Cut at 32 it ends in "Wall Di", so the
    // cut does not split a character.
    QVERIFY(longName.toUtf8().size() > 32);
    const QByteArray cut = longName.toUtf8().left(32);
    Find<QLineEdit>(page.get(), "1091")->setText(longName);
    Find<QLineEdit>(page.get(), "1082")->setText(QStringLiteral("12ab"));
    clickUpdate(page.get());
    const std::vector<int> codes = commandCodes();
    // Guards the three indexed codes below. The name was edited first, yet the group command must
    // come first: the page's order counts, not the order of editing.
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

// Index 1 of "1085" is Screen Off, so the device must end with screen mode 0: a setter accepted
// before the refusal stays in effect.
void RxSetupTest::failingSetterStopsTheRunWithItsCause() {
    // DHCP and the screen mode go through before the refused baud rate; nothing is read.
    checkRefusedBaudRateEndsTheRun(
        "1085", 1, VAXO_CMD_RX_SET_SCREEN_MODE, "1087", "1082",
        [](const vaxosim::Device& d) -> int { return d.screenMode; }, 0);
}

void RxSetupTest::txAddressFollowsOnlyWhileTheLinkIsUp() {
    auto page = openOnFirst();
    QSignalSpy polled(page.get(), &VaxoSetupPageBase::statusPolled);
    QCOMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.2"));  // group 1

    // Link down, then the receiver watches group 2: the text keeps the last address. The two
    // changes are made apart, so a poll under way cannot read the new group with the old link.
    vaxosim::Device d = device();
    d.linkStatus = 0;
    setDevice(d);
    QTRY_COMPARE(Text(page.get(), "1072"), QStringLiteral("Link Down"));
    d.groupId = 2;
    setDevice(d);
    // The first poll counted may have begun before the group changed; the second began after it,
    // so two are awaited before the old address is checked.
    polled.clear();
    QTRY_VERIFY(polled.count() >= 2);
    QCOMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.2"));
    QVERIFY(!Find<QPushButton>(page.get(), "1077")->isEnabled());

    d.linkStatus = 1;
    setDevice(d);
    QTRY_COMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.3"));
    QTRY_VERIFY(Find<QPushButton>(page.get(), "1077")->isEnabled());

    // A refused address query counts as everything off, the address too.
    matrix_.sim().core().setAnswer(kRx, VAXO_CMD_RX_GET_TX_IP_ADDRESS, {0}, kErrorReply);
    // The device's own link status is still 1, so Link Down can come only from the refused query.
    QTRY_COMPARE(Text(page.get(), "1072"), QStringLiteral("Link Down"));
    QCOMPARE(Text(page.get(), "1093"), QStringLiteral("127.0.0.3"));
}

void RxSetupTest::screenReaderReadsTheValues() {
    auto page = openOnFirst();
    // The link state must come first, because the check takes entry 0 down and up again. Captions
    // go without their colon, which the check adds for the label.
    const ValueText values[] = {{"1072", "Lan Status"},  {"1074", "Video Lock"},
                                {"1076", "HDCP"},        {"1069", "Device Name"},
                                {"1070", "Device IP"},   {"1097", "Rx Version"},
                                {"1093", "Tx Device IP"}};
    CheckReadAloud(page.get(), matrix_, kRx, values, "1081", "1077");
}

void RxSetupTest::firmwareUpgradeHoldsThePollWhileOpen() {
    checkUpgradeHoldsThePoll(this, "Rx Upgrade");
}

void RxSetupTest::closingDuringACountdownEndsTheWorkers() {
    // Each pair names a control and the way the page is then closed, so "1123" is tried with both
    // reject and delete.
    checkClosingDuringACountdown(
        {{"1092", "reject"}, {"1123", "reject"}, {"1123", "delete"}},
        [this](VAXO_Rx_SetupDlg* page) { expectActionButtons(page, false); }, [] {});
}

// Supplies main with a QApplication. The moc file is included below because the Q_OBJECT class is
// declared in this source file, not in a header.
QTEST_MAIN(RxSetupTest)
#include "rx_setup_test.moc"
