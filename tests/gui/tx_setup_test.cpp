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

#include "control/vaxo_scan.h"
#include "pages/vaxo_tx_setup.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_command_codes.h"
#include "protocol/vaxo_discovery.h"
#include "sim/vaxo_sim.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/read_aloud.h"
#include "tests/gui/session_hold.h"
#include "tests/gui/setup_page_fixture.h"
#include "tests/trace_capture.h"
#include "widgets/vaxo_dialogs.h"

namespace {

// Opens the setup page on a simulated transmitter, works its controls by their numeric ids, and
// compares what the page shows with the commands the simulator received and the state its device
// ended in. Device work and polling run beside the test, so results are awaited with
// WaitForDeviceWork or the QTRY macros before they are checked. Requests pile up until
// clearRequests, so what a check sees depends on where the last clear stands. Tests that take no
// page-specific steps of their own pass control ids and commands to the check functions of the
// SetupPageTest base.
constexpr int kTx = 0;  // simulator device 0, first in the page's list

}  // namespace

// QObject has to be the first base class, as moc requires. The SetupPageTest base is a template on
// the page class and supplies the simulated matrix, the page opener and the shared checks.
class TxSetupTest : public QObject, public SetupPageTest<VAXO_Tx_SetupDlg> {
    Q_OBJECT
  public:
    // Tells the base which device and controls to work on. In the tests below 1055 is Update, 1088
    // Reboot and 1124 Factory Reset, and the check box 1042 shows the device's DHCP setting.
    TxSetupTest() : SetupPageTest({kTx, &kPollCodes, "1042", "1055", "1088", "1102", "1124"}) {}

  private Q_SLOTS:
    // Qt Test calls initTestCase and cleanupTestCase once for the whole run, and init and cleanup
    // around each test function and each of its data rows.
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
    void macEditFillsMissingDigitsWithZero();
    void bitrateAbove16BitsIsRefused();
    void netmaskThatIsNoRunOfOnesIsRefused();
    void statusFollowsTheLink();
    void screenReaderReadsTheValues();
    void rebootWithDhcpOffMovesToTheTypedAddress();
    void firmwareUpgradeHoldsThePollWhileOpen();
    void factoryResetRereadsOrGivesUpAfterTheBound();
    void confirmationsTellWhatHappensAndCancelSendsNothing_data();
    void confirmationsTellWhatHappensAndCancelSendsNothing();
    void closingDuringACountdownEndsTheWorkers();
    void reopeningRefreshesTheList();
    void pollAndCountdownTickOnThePageNotOnTheSession();

  private:
    // Cleared in init, so a Has() check cannot be met by a line that an earlier test left behind.
    TraceCapture trace_;
};

void TxSetupTest::initTestCase() {
    StartHost();
}

void TxSetupTest::cleanupTestCase() {
    StopHost();
}

// Starts the matrix for each test and each data row, so that a test does not depend on the
// settings an earlier one left on a device.
void TxSetupTest::init() {
    matrix_.start(2, 1, 2);
    trace_.Clear();
}

// Qt Test calls this after a failed test as well, so a check that returned early still gets its
// clean-up.
void TxSetupTest::cleanup() {
    endTest();
}

void TxSetupTest::readsAndShowsEveryField() {
    // d is a copy. The edits below reach the simulator only when setDevice hands it back.
    vaxosim::Device d = device();
    // The two escaped bytes are the UTF-8 form of U+00DC. The page must show that one character,
    // not two.
    d.setName("Studio \xC3\x9C Camera");
    d.dhcp = true;
    d.streamingMode = 1;
    d.baudRate = 19200;
    d.bitrateKbps[0] = 12345;
    d.bitrateKbps[1] = 6000;
    // The largest value 16 bits can hold, to show that it is neither cut nor read as negative.
    d.bitrateKbps[2] = 65535;
    d.fullHdTarget = 2;
    d.hdTarget = 2;
    d.outputPath = 2;
    d.groupId = 4321;
    const uint8_t block[12] = {127, 0, 0, 2, 255, 255, 0, 0, 127, 0, 0, 254};
    SetMacAndBlock(d, block);
    d.setFirmwareVersion("TX 2.14.7");
    d.setEncoderVersion("ENC 1.0.3");
    d.videoLock = 0;
    d.hdcpStatus = 1;
    setDevice(d);

    auto page = std::make_unique<VAXO_Tx_SetupDlg>();
    page->show();
    QCOMPARE(page->windowTitle(), QStringLiteral("Tx Setup Page"));
    auto* combo = Find<QComboBox>(page.get(), "1034");
    QCOMPARE(combo->count(), 2);
    // No device is chosen when the page opens. Until one is, the value texts hold dashes and the
    // action buttons stay disabled.
    QCOMPARE(combo->currentIndex(), -1);
    for (const char* id : {"1067", "1057", "1065", "1061", "1063", "1095", "1096"})
        QCOMPARE(Text(page.get(), id), QStringLiteral("-----"));
    expectActionButtons(page.get(), false);

    // Set up before the device is chosen, so that the first status poll cannot slip past
    // uncounted.
    QSignalSpy polled(page.get(), &VaxoSetupPageBase::statusPolled);
    page->SelectDevice(0);
    WaitForDeviceWork(page.get());
    const QString name = QStringLiteral("Studio \u00DC Camera");
    QCOMPARE(combo->itemText(0), name);  // the list entry takes the name the device has now
    QVERIFY(Find<QCheckBox>(page.get(), "1042")->isChecked());
    // Combos show an item's text for the raw device value: fullHdTarget 2 reads "Full HD -> SD",
    // outputPath 2 "Disable Loopthrough Output" and streamingMode 1 "Multicast".
    ExpectShown(page.get(), {{"1067", name},
                             {"1057", QStringLiteral("127.0.0.2")},
                             {"1095", QStringLiteral("TX 2.14.7")},
                             {"1096", QStringLiteral("ENC 1.0.3")},
                             {"1089", name},
                             {"1037", QStringLiteral("127.0.0.2")},
                             {"1038", QStringLiteral("255.255.0.0")},
                             {"1039", QStringLiteral("127.0.0.254")},
                             {"1043", QStringLiteral("12345")},
                             {"1044", QStringLiteral("6000")},
                             {"1045", QStringLiteral("65535")},
                             {"1068", QStringLiteral("4321")},
                             {"1066", QStringLiteral("0ABC12EF007F")},
                             {"1046", QStringLiteral("Full HD -> SD")},
                             {"1047", QStringLiteral("HD -> SD")},
                             {"1050", QStringLiteral("Disable Loopthrough Output")},
                             {"1054", QStringLiteral("19200")},
                             {"1094", QStringLiteral("Multicast")}});
    QVERIFY(page->StatusLine().isEmpty());

    // The three status texts are checked after a poll has finished, since they come from the poll
    // and not from the read above. videoLock 0 shows "Unlock" and hdcpStatus 1 shows "On".
    QTRY_VERIFY(polled.count() > 0);
    QCOMPARE(Text(page.get(), "1065"), QStringLiteral("Link Up"));
    QCOMPARE(Text(page.get(), "1061"), QStringLiteral("Unlock"));
    QCOMPARE(Text(page.get(), "1063"), QStringLiteral("On"));

    // Choosing the device already shown reads nothing.
    matrix_.sim().core().clearRequests();
    page->SelectDevice(0);
    // The trace line proves that the choice was handled, so the empty command list means the page
    // decided not to read.
    QVERIFY(trace_.Has("OnCbnSelendokComboTxDeviceList  selIndex:0, deviceIndex:0 \n"));
    QVERIFY(commandCodes().empty());
}

void TxSetupTest::readWaitsOnTheSessionAndTheLaterChoiceWins() {
    checkReadWaitsOnTheSession();
}

void TxSetupTest::updateOfASilentDeviceLeavesThePageResponsive() {
    checkUpdateOfASilentDevice();
}

// 1065 is the text that otherwise shows the link state.
void TxSetupTest::aSilentDeviceIsToldNotAnsweringSince() {
    checkSilenceIsToldWithItsTime("1065");
}

void TxSetupTest::combosMapBothWays_data() {
    AddComboColumns();

    const int path = VAXO_CMD_TX_SET_STREAM_OUTPUT_PATH;
    const int downscale = VAXO_CMD_TX_SET_DOWNSCALE;
    // Read a row as control, device value, item shown for it, item then chosen, command, data sent
    // and device value afterwards. Here path 3 shows item 3; choosing item 1 sends the byte 1 and
    // leaves path 1 on the device.
    QTest::newRow("output path 3 <-> item 3") << "1050" << 3 << 3 << 1 << path << Bytes({1}) << 1;
    // No item belongs to value 7, so the combo falls back to item 0. Item 2 is chosen next, so the
    // device ends on a known value.
    QTest::newRow("output path 7 shows item 0") << "1050" << 7 << 0 << 2 << path << Bytes({2}) << 2;
    // Both downscale combos use one command, whose first data byte tells them apart: 0 for Full
    // HD, 1 for HD. Choosing item 1 here sends 0, 1.
    QTest::newRow("Full HD -> SD") << "1046" << 2 << 2 << 1 << downscale << Bytes({0, 1}) << 1;
    QTest::newRow("Full HD 5 shows Full HD")
        << "1046" << 5 << 0 << 2 << downscale << Bytes({0, 2}) << 2;
    // The HD combo counts its values from 1, unlike Full HD, where item and value are equal. Value
    // 1 shows item 0, and choosing item 1 sends selector 1 with value 2.
    QTest::newRow("HD -> SD sends 2 with selector 1")
        << "1047" << 1 << 0 << 1 << downscale << Bytes({1, 2}) << 2;
    QTest::newRow("HD 2 shows HD -> SD, HD sends 1")
        << "1047" << 2 << 1 << 0 << downscale << Bytes({1, 1}) << 1;
    AddSharedComboRows("1054", "1094");
}

void TxSetupTest::combosMapBothWays() {
    using vaxosim::Device;
    // Ties each combo id to the device member behind it, so the check can set the value before the
    // page reads it and compare it after Update. A combo named in a data row needs its entry here.
    checkComboBothWays({Field("1050", &Device::outputPath), Field("1054", &Device::baudRate),
                        Field("1046", &Device::fullHdTarget), Field("1047", &Device::hdTarget),
                        Field("1094", &Device::streamingMode)});
}

void TxSetupTest::updateSendsOnlyWhatChanged() {
    auto page = openOnFirst();
    // Nothing has been edited since the page read the device, so this Update must stay silent.
    clickUpdate(page.get());
    expectNothingSent(page.get());

    // A new name is sent, filed in the device database and the combo, then everything is
    // read again.
    Find<QLineEdit>(page.get(), "1089")->setText(QStringLiteral("Stage Left"));
    Find<QLineEdit>(page.get(), "1068")->setText(QStringLiteral("77"));
    clickUpdate(page.get());
    const std::vector<int> codes = commandCodes();
    // The name was edited first, yet the group is sent first: the order is fixed by the page, not
    // by the edits.
    QCOMPARE(std::vector<int>(codes.begin(), codes.begin() + 2),
             (std::vector<int>{VAXO_CMD_SET_GROUP_ID_BY_IP, VAXO_CMD_SET_DEVICE_NAME_BY_IP}));
    QCOMPARE(codes[2], VAXO_CMD_GET_DEVICE_NAME_BY_IP);  // the re-read
    QCOMPARE(QString::fromStdString(device().nameText()), QStringLiteral("Stage Left"));
    QCOMPARE(device().groupId, 77);
    QCOMPARE(Find<QComboBox>(page.get(), "1034")->itemText(0), QStringLiteral("Stage Left"));
    QCOMPARE(Find<QComboBox>(page.get(), "1034")->currentIndex(), 0);
    // The name is kept in three places, the device, the combo entry and the device database, and
    // Update must bring all three into step.
    QCOMPARE(DeviceNameToCString(VaxoCopyDeviceList(1)[0]), QStringLiteral("Stage Left"));
}

// The lambda fetches from the simulated device the value that the setter before the refused one
// must have left there, output path 3. Control 1068, the group, stands for an edit that is never
// reached.
void TxSetupTest::failingSetterStopsTheRunWithItsCause() {
    // DHCP and the output path go through before the refused baud rate; nothing is read.
    checkRefusedBaudRateEndsTheRun(
        "1050", 3, VAXO_CMD_TX_SET_STREAM_OUTPUT_PATH, "1054", "1068",
        [](const vaxosim::Device& d) -> int { return d.outputPath; }, 3);
}

// Digits fill the six bytes from the left and zeros make up the rest: "a1B" becomes A1 B0 00 00 00
// 00, whatever the case of the letters. An empty field gives six zero bytes.
void TxSetupTest::macEditFillsMissingDigitsWithZero() {
    struct Case {
        QString typed;
        QByteArray sent;
    };
    const Case cases[] = {{QString(), Bytes({0, 0, 0, 0, 0, 0})},
                          {QStringLiteral("a1B"), Bytes({0xA1, 0xB0, 0, 0, 0, 0})}};
    auto page = openOnFirst();
    // Both cases run on the same page, so the second edit is compared with the zero address the
    // first one left.
    for (const Case& c : cases) {
        Find<QLineEdit>(page.get(), "1066")->setText(c.typed);
        clickUpdate(page.get());
        QCOMPARE(commandCodes().front(), VAXO_CMD_SET_MAC_ADDRESS);
        QCOMPARE(lastData(VAXO_CMD_SET_MAC_ADDRESS), c.sent);
        // The bytes sent and the address the device stored are checked separately, so a fault on
        // either side shows.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(device().mac), 6), c.sent);
    }
}

// 70000 does not fit the 16-bit field of the command and would arrive as 4464 if it were cut. The
// page must refuse it and send nothing, not even the valid group edit made beside it.
void TxSetupTest::bitrateAbove16BitsIsRefused() {
    auto page = openOnFirst();
    Find<QLineEdit>(page.get(), "1043")->setText(QStringLiteral("70000"));
    Find<QLineEdit>(page.get(), "1068")->setText(QStringLiteral("12"));
    QString message;
    // Armed before the click, because the warning box blocks clickUpdate until it is closed. The
    // message must name both the value typed and the limit.
    WhenModalAppears(page.get(), this, [&](QDialog* box) {
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
        for (QLabel* label : box->findChildren<QLabel*>()) message += label->text();
        box->accept();
    });
    clickUpdate(page.get());
    QVERIFY2(message.contains(QStringLiteral("70000")) && message.contains(QStringLiteral("65535")),
             qPrintable(message));
    expectNothingSent(page.get());

    Find<QLineEdit>(page.get(), "1043")->setText(QStringLiteral("65535"));
    clickUpdate(page.get());
    // The accepted limit goes out as the number 0 followed by the 16-bit value, and it lands in
    // bitrateKbps[0].
    QCOMPARE(lastData(VAXO_CMD_TX_SET_VIDEO_BITRATE), Bytes({0, 0xFF, 0xFF}));
    QCOMPARE(device().bitrateKbps[0], 65535);
}

void TxSetupTest::netmaskThatIsNoRunOfOnesIsRefused() {
    auto page = openOnFirst();
    auto* mask = Find<QLineEdit>(page.get(), "1038");
    // Every part is a valid byte, but the ones start again after a gap of zeros, so it is no
    // prefix mask.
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
    expectNothingSent(page.get());  // neither the address block nor the group before it
}

// Changes the device behind the page's back and waits for the poll to notice. The action buttons
// follow the link: they are enabled while it is up and disabled while it is down.
void TxSetupTest::statusFollowsTheLink() {
    auto page = openOnFirst();
    auto* update = Find<QPushButton>(page.get(), "1055");
    QCOMPARE(Text(page.get(), "1065"), QStringLiteral("Link Up"));
    QCOMPARE(Text(page.get(), "1061"), QStringLiteral("Lock"));
    QCOMPARE(Text(page.get(), "1063"), QStringLiteral("Off"));
    expectActionButtons(page.get(), true);

    vaxosim::Device d = device();
    d.linkStatus = 0;
    d.hdcpStatus = 1;
    setDevice(d);
    // The change shows only once a later poll has run, so the text is awaited. The buttons are
    // checked after it because they follow the same poll.
    QTRY_COMPARE(Text(page.get(), "1065"), QStringLiteral("Link Down"));
    QTRY_COMPARE(Text(page.get(), "1063"), QStringLiteral("On"));
    expectActionButtons(page.get(), false);

    d.linkStatus = 1;
    setDevice(d);
    QTRY_VERIFY(update->isEnabled());
    QCOMPARE(Text(page.get(), "1065"), QStringLiteral("Link Up"));

    // A query the device refuses counts as everything off.
    matrix_.sim().core().setAnswer(kTx, VAXO_CMD_GET_VIDEO_LOCK_STATUS, {0}, kErrorReply);
    // The device itself still reports linkStatus 1 and hdcpStatus 1, so "Link Down" and "Off" can
    // come only from the refused query.
    QTRY_COMPARE(Text(page.get(), "1061"), QStringLiteral("Unlock"));
    QTRY_COMPARE(Text(page.get(), "1065"), QStringLiteral("Link Down"));
    QCOMPARE(Text(page.get(), "1063"), QStringLiteral("Off"));
    QVERIFY(!update->isEnabled());
    // and ends the pass: a device that stops answering costs one exchange's wait, not three.
    matrix_.sim().core().clearRequests();
    QSignalSpy polled(page.get(), &VaxoSetupPageBase::statusPolled);
    // Two polls are awaited because the first may have begun before the requests were cleared; the
    // second lies wholly after it. HDCP is asked after the video lock, so a pass that ends at the
    // refusal never asks for it.
    QTRY_VERIFY(polled.count() >= 2);
    for (const auto& r : matrix_.sim().core().requests())
        QVERIFY(r.device != kTx || r.code != VAXO_CMD_GET_HDCP_STATUS);
}

void TxSetupTest::screenReaderReadsTheValues() {
    auto page = openOnFirst();
    // Pairs each value's control id with the label a screen reader should announce with it.
    const ValueText values[] = {{"1065", "Lan Status"},     {"1061", "Video Lock"},
                                {"1063", "HDCP"},           {"1067", "Device Name"},
                                {"1057", "Device IP"},      {"1095", "Tx Version"},
                                {"1096", "Encoder Version"}};
    CheckReadAloud(page.get(), matrix_, kTx, values, "1042", "1055");
}

void TxSetupTest::rebootWithDhcpOffMovesToTheTypedAddress() {
    auto page = openOnFirst();
    // Answers the confirmation boxes that Update and Reboot raise. It must outlive the clicks, or
    // a box would stay open and block the test.
    ConfirmationAnswerer confirm;
    auto* reboot = Find<QPushButton>(page.get(), "1088");
    Find<QLineEdit>(page.get(), "1037")->setText(QStringLiteral("127.0.0.20"));
    clickUpdate(page.get());
    // This sends the new address to the device, but the move is looked for only after the reboot
    // below.
    QCOMPARE(commandCodes().front(), VAXO_CMD_SET_IP_ADDRESS_BY_IP);

    QSignalSpy ended(page.get(), &VaxoSetupPageBase::rebootEnded);
    QStringList captions;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        // Keeps a caption only when it differs from the last one, so the list is the sequence of
        // captions and not one entry per sample.
        if (captions.isEmpty() || captions.back() != reboot->text()) captions << reboot->text();
    });
    // Samples far faster than the countdown ticks, so that no step is missed between two looks at
    // the button.
    watch.start(1);
    matrix_.sim().core().clearRequests();
    QTest::mouseClick(reboot, Qt::LeftButton);
    // An upgrade or a reset started now would cut the countdown short.
    expectActionButtons(page.get(), false);
    QVERIFY(!page->IsStatusPolling());
    // The device choice is held until the countdown of this one has ended.
    QVERIFY(!Find<QComboBox>(page.get(), "1034")->isEnabled());
    // Calls the page directly, past the disabled combo, so the page itself must refuse the change
    // during the countdown.
    page->SelectDevice(1);
    QCOMPARE(page->shownDeviceIndex(), 0);
    QCOMPARE(Find<QComboBox>(page.get(), "1034")->currentIndex(), 0);
    QTRY_COMPARE(ended.count(), 1);
    QVERIFY(Find<QComboBox>(page.get(), "1034")->isEnabled());
    watch.stop();
    QCOMPARE(reboot->text(), QStringLiteral("Reboot"));
    // Finding both ends, 10 and 0, shows that the countdown ran its full length and was not cut
    // short.
    QVERIFY2(captions.contains(QStringLiteral("Reboot(10)")) &&
                 captions.contains(QStringLiteral("Reboot(0)")),
             qPrintable(captions.join(u',')));
    QCOMPARE(commandCodes().front(), VAXO_CMD_REBOOT_BY_IP);

    // The device came back on its static address; the poll and later commands go there.
    const uint8_t moved[4] = {127, 0, 0, 20};
    QCOMPARE(Dotted(device().ip), Dotted(moved));
    // The button comes back only when a poll finds the link up, which shows that the poll has
    // followed the device to its new address.
    QTRY_VERIFY(reboot->isEnabled());
    Find<QLineEdit>(page.get(), "1068")->setText(QStringLiteral("31"));
    clickUpdate(page.get());
    QCOMPARE(commandCodes().front(), VAXO_CMD_SET_GROUP_ID_BY_IP);
    QCOMPARE(device().groupId, 31);

    // A refused reboot: its cause is shown and the countdown still runs.
    matrix_.sim().core().setAnswer(kTx, VAXO_CMD_REBOOT_BY_IP, {0}, kErrorReply);
    QTest::mouseClick(reboot, Qt::LeftButton);
    // The second rebootEnded proves that a refusal does not skip the countdown.
    QTRY_COMPARE(ended.count(), 2);
    QVERIFY(trace_.Has("reboot is failed\n"));
    QVERIFY2(page->StatusLine().startsWith(QStringLiteral("Reboot was not accepted: ")) &&
                 page->StatusLine().endsWith(QStringLiteral("answered with its error code")),
             qPrintable(page->StatusLine()));
    // The device is named by its name and MAC, not by its address alone.
    const QString named =
        QStringLiteral("%1 (MAC %2) at %3 answered")
            .arg(QString::fromStdString(device().nameText()),
                 QString::fromStdString(VaxoMacText(device().mac)), Dotted(moved));
    QVERIFY2(page->StatusLine().contains(named), qPrintable(page->StatusLine()));
}

void TxSetupTest::firmwareUpgradeHoldsThePollWhileOpen() {
    checkUpgradeHoldsThePoll(this, "Tx Upgrade");
}

// Covers both ends of the wait after a reset: the link comes back and the page reads the device
// again, or the limit passes and the page gives up. The limit is a static setting of the page
// base, not of this page alone.
void TxSetupTest::factoryResetRereadsOrGivesUpAfterTheBound() {
    auto page = openOnFirst();
    ConfirmationAnswerer confirm;
    auto* reset = Find<QPushButton>(page.get(), "1124");
    QSignalSpy ended(page.get(), &VaxoSetupPageBase::factoryResetEnded);

    // The device returns with its factory settings, which the page reads and shows.
    vaxosim::Device renamed = device();
    // Gives the device a name other than its factory one, so that the factory name in the edit
    // afterwards proves both the reset and the new read.
    renamed.setName("Renamed");
    setDevice(renamed);
    QTest::mouseClick(reset, Qt::LeftButton);
    expectActionButtons(page.get(), false);
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(reset->text(), QStringLiteral("Factory Reset"));
    QCOMPARE(Find<QLineEdit>(page.get(), "1089")->text(),
             QString::fromStdString(matrix_.sim().core().factoryDefaults(kTx).nameText()));
    QVERIFY(page->StatusLine().isEmpty());
    QTRY_VERIFY(reset->isEnabled());

    // A device that never brings its link back: the page stops waiting and says so.
    VaxoSetupPageBase::SetLinkWaitLimitMs(300);
    // The simulated device takes these defaults on a reset, so with linkStatus 0 it returns with
    // its link down and the wait can end only at the limit.
    vaxosim::Device away = matrix_.sim().core().factoryDefaults(kTx);
    away.linkStatus = 0;
    matrix_.sim().core().setFactoryDefaults(kTx, away);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(reset, Qt::LeftButton);
    QTRY_COMPARE(ended.count(), 2);
    // Only the lower bound is checked: the page must not give up before the 300 ms set above.
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(page->StatusLine().contains(QStringLiteral("did not bring its link back within")),
             qPrintable(page->StatusLine()));
    // Giving up ends the wait, not the watching. The poll goes on, so a link that returns later
    // can still be noticed, and until then the button stays disabled.
    QVERIFY(page->IsStatusPolling());
    QVERIFY(!reset->isEnabled());
}

void TxSetupTest::confirmationsTellWhatHappensAndCancelSendsNothing_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("address");  // typed into the IP edit first, empty: none
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("sent");       // the first command the device received, 0 none
    QTest::addColumn<QString>("asked");  // what the box says after the device, empty: no box
    const QString reset =
        QStringLiteral("returns to its factory settings: its name, group and address are lost.");
    const QString reboot = QStringLiteral("restarts: its video stops for a moment.");
    const QString address = QStringLiteral("changes from IP ");
    // Rows come in pairs, OK and Cancel for the same button and text. A cancelled row expects 0,
    // meaning that the device received no command at all.
    QTest::newRow("Factory Reset, OK") << "1124"
                                       << "" << true << VAXO_CMD_FACTORY_RESET_BY_IP << reset;
    QTest::newRow("Factory Reset, Cancel") << "1124"
                                           << "" << false << 0 << reset;
    QTest::newRow("Reboot, OK") << "1088"
                                << "" << true << VAXO_CMD_REBOOT_BY_IP << reboot;
    QTest::newRow("Reboot, Cancel") << "1088"
                                    << "" << false << 0 << reboot;
    QTest::newRow("Update of the address, OK")
        << "1055"
        << "127.0.0.20" << true << VAXO_CMD_SET_IP_ADDRESS_BY_IP << address;
    QTest::newRow("Update of the address, Cancel") << "1055"
                                                   << "127.0.0.20" << false << 0 << address;
    // With no edit there is nothing to confirm, so the row expects neither a box nor a command.
    QTest::newRow("Update of nothing: no box") << "1055"
                                               << "" << false << 0 << "";
}

void TxSetupTest::confirmationsTellWhatHappensAndCancelSendsNothing() {
    QFETCH(QString, button);
    QFETCH(QString, address);
    QFETCH(bool, ok);
    QFETCH(int, sent);
    QFETCH(QString, asked);
    auto page = openOnFirst();
    // Only the Update rows with an address type one; this is the change their box has to describe.
    if (!address.isEmpty()) Find<QLineEdit>(page.get(), "1037")->setText(address);
    matrix_.sim().core().clearRequests();
    ConfirmationAnswerer confirm(ok);
    auto* pressed = Find<QPushButton>(page.get(), qPrintable(button));
    // The buttons wait for a poll that finds the link up, and a click on a disabled button would
    // do nothing.
    QTRY_VERIFY(pressed->isEnabled());
    QTest::mouseClick(pressed, Qt::LeftButton);
    WaitForDeviceWork(page.get());
    // An accepted action may send its command a little later, so rows that expect one wait for it.
    // For the other rows the condition is true at once.
    QTRY_VERIFY(!ok || sent == 0 || !commandCodes().empty());

    const vaxosim::Device d = device();
    const QString title =
        QStringLiteral("%1 (MAC %2)")
            .arg(QString::fromStdString(d.nameText()), QString::fromStdString(VaxoMacText(d.mac)));
    if (asked.isEmpty()) {
        QVERIFY(confirm.texts.isEmpty());
    } else {
        QCOMPARE(confirm.titles, QStringList{QStringLiteral("warning")});
        QCOMPARE(confirm.texts.size(), 1);
        const QString text = confirm.texts.front();
        // The box must name the device by name and MAC directly before saying what happens to it,
        // so the operator can tell which device is meant.
        QVERIFY2(text.contains(title + u' ' + asked), qPrintable(text));
        if (!address.isEmpty())
            QVERIFY2(text.contains(QStringLiteral(" to IP %1, ").arg(address)), qPrintable(text));
    }
    const std::vector<int> codes = commandCodes();
    if (sent == 0) {
        QVERIFY(codes.empty());
        // Cancel must also leave no countdown or wait running, which an empty command list alone
        // would not show.
        QVERIFY(!page->IsActionRunning());
    } else {
        QVERIFY(!codes.empty());
        QCOMPARE(codes.front(), sent);
    }
    // The accepted Reboot and Factory Reset rows can still be counting down here, so the workers
    // are stopped before the page is destroyed.
    page->StopWorkers();
}

void TxSetupTest::closingDuringACountdownEndsTheWorkers() {
    checkClosingDuringACountdown(
        {{"1088", "reject"}, {"1124", "reject"}, {"1088", "delete"}}, [](VAXO_Tx_SetupDlg*) {},
        [this] { QVERIFY(trace_.Has("OnCancel \n")); });
}

void TxSetupTest::reopeningRefreshesTheList() {
    auto page = openOnFirst();
    auto* combo = Find<QComboBox>(page.get(), "1034");
    // Rejecting a dialog hides it without destroying it, so the same page object, with the device
    // it was showing, is shown again below.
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
    // Ten bytes are the nine letters of the name and its closing zero, which ends the text before
    // anything left of the old name.
    std::memcpy(entry.deviceName, "Elsewhere", 10);
    VaxoUpdateDeviceInfo(1, 1, &entry);
    page->show();
    QVERIFY(!page->IsStatusPolling());
    // The renamed entry is the second one, not the one shown, and the choice is still dropped: a
    // changed list as a whole makes the page start over.
    QCOMPARE(page->shownDeviceIndex(), -1);
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(combo->itemText(1), QStringLiteral("Elsewhere"));
    QCOMPARE(Text(page.get(), "1065"), QStringLiteral("-----"));
    // The edits are emptied along with the status texts, so no value of the former device could be
    // sent to the next one.
    QCOMPARE(Find<QLineEdit>(page.get(), "1037")->text(), QStringLiteral("0.0.0.0"));
    QVERIFY(!Find<QPushButton>(page.get(), "1055")->isEnabled());
}

// The poll asks for one status read a tick and never for a second while one waits behind other
// work (a scan in hand); a countdown holds nothing of the session; a closed page asks nothing.
void TxSetupTest::pollAndCountdownTickOnThePageNotOnTheSession() {
    VaxoSetupPageBase::SetTickMs(100);
    auto page = openOnFirst();
    // Counts link-status queries to this device, adding 1 for each match. One status read asks for
    // the link once, so the result is the number of reads since the last clear.
    auto reads = [this] {
        int n = 0;
        for (const auto& r : matrix_.sim().core().requests())
            n += r.device == kTx && r.code == VAXO_CMD_GET_LINK_STATUS;
        return n;
    };
    matrix_.sim().core().clearRequests();
    QTest::qWait(1000);
    // 1000 ms at 100 ms a tick allows about ten reads. The lower bound leaves room for a slow
    // machine, and the upper one would catch two reads a tick.
    QVERIFY2(reads() >= 5 && reads() <= 12, qPrintable(QString::number(reads())));

    {
        SessionHold hold;
        matrix_.sim().core().clearRequests();
        // About five ticks pass while the session is held. The page goes on polling, but none of
        // its reads can reach the device.
        QTest::qWait(500);
        QCOMPARE(reads(), 0);
        QVERIFY(page->IsStatusPolling());
        hold.release();
        DrainSession();
        // One read had been waiting and runs on release. Had each tick queued its own, about five
        // would arrive here.
        QCOMPARE(reads(), 1);
    }

    auto* reboot = Find<QPushButton>(page.get(), "1088");
    QTRY_VERIFY(reboot->isEnabled());
    ConfirmationAnswerer confirm;
    QTest::mouseClick(reboot, Qt::LeftButton);
    // Waits for the step from 10 to 9, so the measurement below starts in a countdown that is
    // surely running.
    QTRY_VERIFY(reboot->text().endsWith(QStringLiteral("(9)")));
    QElapsedTimer clock;
    clock.start();
    DrainSession();
    // Nine steps of 100 ms, about 900 ms, are still to come. A countdown that occupied the session
    // would keep the drain waiting past the 500 ms bound.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    // Confirms that the countdown had not ended during the drain, which would have made the short
    // time meaningless.
    QVERIFY(page->IsActionRunning());

    page->reject();
    // Lets work queued before the close finish first, and the requests are cleared after it. What
    // is counted over the next three ticks can then come only from a page that went on asking.
    DrainSession();
    matrix_.sim().core().clearRequests();
    QTest::qWait(300);
    QVERIFY(matrix_.sim().core().requests().empty());
}

QTEST_MAIN(TxSetupTest)
#include "tx_setup_test.moc"
