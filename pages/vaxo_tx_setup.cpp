#include "pages/vaxo_tx_setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "pages/vaxo_upgrade_dialog.h"
#include "protocol/vaxo_address.h"
#include "trace/vaxo_trace.h"
#include "widgets/vaxo_dialogs.h"

namespace {

const char* const kOutputPaths[] = {"Loopthrough and Network Output", "Disable Network Output",
                                    "Disable Loopthrough Output", "Disable All Video Output"};
const char* const kFullHdDownscales[] = {"Full HD", "Full HD -> HD", "Full HD -> SD"};
const char* const kHdDownscales[] = {"HD", "HD -> SD"};
const char* const kStreamingModes[] = {"Unicast", "Multicast"};
const char* const kBitrateLabels[] = {"FHD", "HD", "SD"};

QString Text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

// Combo item <-> device value.
int OutputPathItem(int value) {
    // Item and value are the same number here, so WantedSetup uses this in the other direction
    // too. An empty selection (-1) and unknown values become 0.
    return value >= 1 && value <= 3 ? value : 0;
}
int FullHdDownscaleItem(int value) {
    return value == 1 || value == 2 ? value : 0;
}
int HdDownscaleItem(int value) {
    // This list has no entry for value 1 of its own: value 2 is item 1 and everything else is item
    // 0. WantedSetup goes back with item + 1, so item 0 is sent as 1 and item 1 as 2.
    return value == 2 ? 1 : 0;
}

}  // namespace

VAXO_Tx_SetupDlg::VAXO_Tx_SetupDlg(QWidget* parent)
    : VaxoSetupPageBase(parent, true),
      m_deviceCombo(Combo("1034", "Tx Device Selection")),
      m_name(Value("1067", "Device Name")),
      m_ip(Value("1057", "Device IP")),
      m_txVersion(Value("1095", "Tx Version")),
      m_encoderVersion(Value("1096", "Encoder Version")),
      m_ipSetup{AddressEdit("1037", "IP"), AddressEdit("1038", "Netmask"),
                AddressEdit("1039", "Gateway")},
      m_dhcp(DhcpBox("1042")),
      m_bitrate{Edit("1043", "FHD", 5, true), Edit("1044", "HD", 5, true),
                Edit("1045", "SD", 5, true)},
      m_fullHdDownscale(Combo("1046", "Full HD")),
      m_hdDownscale(Combo("1047", "HD")),
      m_groupId(Edit("1068", "Group ID", 4, true)),
      m_outputPath(Combo("1050", "Stream Output Path")),
      m_baudrate(Combo("1054", "Uart Baudrate")),
      m_mac(MacEdit("1066")),
      m_deviceName(Edit("1089", "Device Name", 32, false)),
      m_streamingMode(Combo("1094", "Streaming Mode")),
      m_update(Button("1055", "Update")) {
    setWindowTitle(QStringLiteral("Tx Setup Page"));
    auto* reboot = Button("1088", "Reboot");
    auto* upgrade = Button("1102", "Firmware Upgrade");
    auto* factoryReset = Button("1124", "Factory Reset");
    QLabel* lan = Value("1065", "Lan Status");
    QLabel* lock = Value("1061", "Video Lock");
    QLabel* hdcp = Value("1063", "HDCP");
    // Filled before the first show, so the page is laid out wide enough for every item.
    Fill(m_outputPath, kOutputPaths);
    FillBaudrates(m_baudrate);
    Fill(m_fullHdDownscale, kFullHdDownscales);
    Fill(m_hdDownscale, kHdDownscales);
    Fill(m_streamingMode, kStreamingModes);

    auto* bitrateBox = new QGroupBox(QStringLiteral("Video Bitrate"));
    auto* bitrateGrid = new QGridLayout(bitrateBox);
    for (int i = 0; i < 3; ++i) {
        bitrateGrid->addWidget(new QLabel(Text(kBitrateLabels[i]) + u':'), i, 0);
        bitrateGrid->addWidget(m_bitrate[i], i, 1);
        bitrateGrid->addWidget(new QLabel(QStringLiteral("Kbps")), i, 2);
    }
    auto* downscaleBox = new QGroupBox(QStringLiteral("Downscale Setup"));
    downscaleBox->setLayout(Form({{"Full HD:", m_fullHdDownscale}, {"HD:", m_hdDownscale}}));

    QFormLayout* info = Form({{"Device Name:", m_name},
                              {"Device IP:", m_ip},
                              {"Tx Version:", m_txVersion},
                              {"Encoder Version:", m_encoderVersion},
                              {"Lan Status:", lan},
                              {"Video Lock:", lock},
                              {"HDCP:", hdcp}});
    QFormLayout* other = Form({{"Group ID", m_groupId},
                               {"Stream Output Path", m_outputPath},
                               {"Uart Baudrate", m_baudrate},
                               {"Mac Address", m_mac},
                               {"Device Name", m_deviceName},
                               {"Streaming Mode", m_streamingMode}});
    QLayout* columns = Columns(
        {SelectionBox("Tx Device Selection", m_deviceCombo), info, IpSetupBox(m_ipSetup, m_dhcp)},
        {bitrateBox, downscaleBox, other});
    LayOutPage(columns, {m_deviceCombo, m_update, reboot, upgrade, factoryReset, lan, lock, hdcp,
                         m_name, m_ip, m_ipSetup, m_dhcp, m_mac, m_deviceName, m_streamingMode});

    connect(m_deviceCombo, &QComboBox::activated, this,
            [this] { OnCbnSelendokComboTxDeviceList(); });
}

VAXO_Tx_SetupDlg::~VAXO_Tx_SetupDlg() = default;

bool VAXO_Tx_SetupDlg::OnInitDialog() {
    VaxoLog("OnInitDialog  deviceIndex %d\n", deviceIndex);
    VaxoLog("DoDataExchange \n");
    for (QComboBox* combo : {m_outputPath, m_baudrate, m_fullHdDownscale, m_hdDownscale})
        combo->setCurrentIndex(0);
    // Filling the combo selected its first item. Clearing that leaves the mode open until a device
    // is read, and WantedSetup then keeps the mode it has.
    m_streamingMode->setCurrentIndex(-1);
    // An empty list always compares as changed, so the refresh below fills the combo and resets
    // the fields whatever the scan found.
    tTxDeviceArray.clear();
    SetActionButtonsEnabled(false);
    RefreshDeviceList();
    return true;
}

void VAXO_Tx_SetupDlg::RefreshDeviceList() {
    RefreshList(tTxDeviceArray, 1, &deviceIndex);
}

void VAXO_Tx_SetupDlg::SetInitEntryDisplay() {
    VaxoLog("SetInitEntryDisplay \n");
    ResetSharedEntryDisplay({"1067", "1057", "1065", "1061", "1063", "1095", "1096"});
    for (QLineEdit* edit : {m_bitrate[0], m_bitrate[1], m_bitrate[2], m_groupId}) edit->clear();
    for (QComboBox* combo : {m_outputPath, m_baudrate, m_fullHdDownscale, m_hdDownscale})
        combo->setCurrentIndex(0);
}

// Setting the index in code does not emit `activated`, so the handler is called directly to read
// the device and start its poll.
void VAXO_Tx_SetupDlg::SelectDevice(int index) {
    m_deviceCombo->setCurrentIndex(index);
    OnCbnSelendokComboTxDeviceList();
}

void VAXO_Tx_SetupDlg::OnCbnSelendokComboTxDeviceList() {
    // deviceIndex still holds the previous choice here; ChooseDevice compares the two and moves
    // deviceIndex only if it accepts the new one.
    const int selIndex = m_deviceCombo->currentIndex();
    VaxoLog("OnCbnSelendokComboTxDeviceList  selIndex:%d, deviceIndex:%d \n", selIndex,
            deviceIndex);
    ChooseDevice(selIndex, &deviceIndex);
}

bool VAXO_Tx_SetupDlg::SelectedIp(uint8_t ip[4]) const {
    return EntryIp(tTxDeviceArray, deviceIndex, ip);
}

bool VAXO_Tx_SetupDlg::SelectedDevice(tDeviceInfo* device) const {
    return Entry(tTxDeviceArray, deviceIndex, device);
}

QString VAXO_Tx_SetupDlg::ShownVersions() const {
    return QStringLiteral("Tx %1, encoder %2").arg(m_txVersion->text(), m_encoderVersion->text());
}

void VAXO_Tx_SetupDlg::ShowDeviceSetup(const tTxSetupInfo& settings) {
    ShowSharedSetup(settings);
    m_outputPath->setCurrentIndex(OutputPathItem(settings.streamOutputPath));
    m_baudrate->setCurrentIndex(BaudrateItem(settings.uartBaudrate));
    m_fullHdDownscale->setCurrentIndex(FullHdDownscaleItem(settings.fullHdDownscale));
    m_hdDownscale->setCurrentIndex(HdDownscaleItem(settings.hdDownscale));
    m_groupId->setText(QString::number(settings.groupId));
    m_bitrate[0]->setText(QString::number(settings.fHdBitrate));
    m_bitrate[1]->setText(QString::number(settings.hdBitrate));
    m_bitrate[2]->setText(QString::number(settings.sdBitrate));
    if (deviceIndex < 0) return;
    ShowEntry(tTxDeviceArray[static_cast<size_t>(deviceIndex)], settings.deviceName);
    m_txVersion->setText(Utf8Field(settings.txFirmwareVersion, 32));
    m_encoderVersion->setText(Utf8Field(settings.encoderFirmwareVersion, 32));
}

bool VAXO_Tx_SetupDlg::WantedSetup(tTxSetupInfo* wanted) {
    *wanted = m_settings;
    wanted->streamOutputPath = OutputPathItem(m_outputPath->currentIndex());
    const int baudItem = m_baudrate->currentIndex();
    wanted->uartBaudrate = BaudrateOfItem(baudItem);
    wanted->groupId = static_cast<uint16_t>(m_groupId->text().toUInt());
    wanted->fullHdDownscale = m_fullHdDownscale->currentIndex();
    wanted->hdDownscale = m_hdDownscale->currentIndex() + 1;
    uint16_t* bitrates[3] = {&wanted->fHdBitrate, &wanted->hdBitrate, &wanted->sdBitrate};
    for (int i = 0; i < 3; ++i) {
        // Five digits reach 99999, the wire field only 65535: refuse rather than send a
        // different bitrate.
        const uint value = m_bitrate[i]->text().toUInt();
        if (value > 65535) {
            WarningBox(QStringLiteral("The %1 bitrate %2 Kbps is too high: a transmitter "
                                      "takes at most 65535 Kbps. Nothing was sent.")
                           .arg(Text(kBitrateLabels[i]))
                           .arg(value));
            m_bitrate[i]->setFocus(Qt::OtherFocusReason);
            return false;
        }
        *bitrates[i] = static_cast<uint16_t>(value);
    }
    return WantedSharedSetup(m_settings, wanted);
}

void VAXO_Tx_SetupDlg::OnBnClickedButtonUpdate() {
    const int index = deviceIndex;
    const QString name = m_deviceName->text();
    UpdateSetup<tTxSetupInfo>(
        VaxoUpdateTxSetup, m_settings, [this](tTxSetupInfo* wanted) { return WantedSetup(wanted); },
        [this, index, name](const tTxSetupInfo& wanted, int selection) {
            FileDeviceName(tTxDeviceArray[static_cast<size_t>(index)], 1, selection,
                           wanted.deviceName, name);
        });
}

void VAXO_Tx_SetupDlg::OnBnClickedButtonFirmwareUpgrade() {
    RunUpgradeDialog<CTxUpgradeDialog>();
}

// Changes the list entry and sends nothing. The poll that starts right afterwards takes its
// address from that entry.
void VAXO_Tx_SetupDlg::AfterRebootCountdown() {
    // With DHCP off the device comes back on the static address typed here.
    if (m_dhcp->isChecked() || deviceIndex < 0) return;
    // Parsed into a local first, so text that is not an address leaves the known one in place.
    uint8_t typed[4];
    if (VaxoParseIp(m_ipSetup[0]->text().toStdString(), typed))
        std::memcpy(tTxDeviceArray[static_cast<size_t>(deviceIndex)].deviceIp, typed, 4);
}

void VAXO_Tx_SetupDlg::ReadAndShowDevice(std::function<void()> after) {
    ReadSetup<tTxSetupInfo>(
        VaxoReadTxSetup, m_lastRead, &m_settings, [this] { ShowDeviceSetup(m_settings); },
        std::move(after));
}

void VAXO_Tx_SetupDlg::reject() {
    VaxoLog("OnCancel \n");
    VaxoSetupPageBase::reject();
}
