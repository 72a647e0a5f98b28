#include "vaxo_tx_setup.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <string>

#include "vaxo_address.h"
#include "vaxo_dialogs.h"
#include "vaxo_discovery.h"
#include "vaxo_scan.h"
#include "vaxo_trace.h"
#include "vaxo_tx_commands.h"
#include "vaxo_upgrade_dialog.h"

namespace {

const char* const kOutputPaths[] = {"Loopthrough and Network Output", "Disable Network Output",
                                    "Disable Loopthrough Output", "Disable All Video Output"};
const char* const kFullHdDownscales[] = {"Full HD", "Full HD -> HD", "Full HD -> SD"};
const char* const kHdDownscales[] = {"HD", "HD -> SD"};
const char* const kStreamingModes[] = {"Unicast", "Multicast"};
const char* const kBitrateLabels[] = {"FHD", "HD", "SD"};
const char* const kAddressLabels[] = {"IP", "Netmask", "Gateway"};

QString Text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

// Combo item <-> device value.
int OutputPathItem(int value) {
    return value >= 1 && value <= 3 ? value : 0;
}
int FullHdDownscaleItem(int value) {
    return value == 1 || value == 2 ? value : 0;
}
int HdDownscaleItem(int value) {
    return value == 2 ? 1 : 0;
}

}  // namespace

VAXO_Tx_SetupDlg::VAXO_Tx_SetupDlg(QWidget* parent)
    : VaxoSetupPageBase(parent),
      m_deviceCombo(Combo("1034", "Tx Device Selection")),
      m_name(Value("1067", "Device Name")),
      m_ip(Value("1057", "Device IP")),
      m_txVersion(Value("1095", "Tx Version")),
      m_encoderVersion(Value("1096", "Encoder Version")),
      m_ipSetup{AddressEdit("1037", "IP"), AddressEdit("1038", "Netmask"),
                AddressEdit("1039", "Gateway")},
      m_dhcp(new QCheckBox(QStringLiteral("On"))),
      m_bitrate{Edit("1043", "FHD", 5, true), Edit("1044", "HD", 5, true),
                Edit("1045", "SD", 5, true)},
      m_fullHdDownscale(Combo("1046", "Full HD")),
      m_hdDownscale(Combo("1047", "HD")),
      m_groupId(Edit("1068", "Group ID", 4, true)),
      m_outputPath(Combo("1050", "Stream Output Path")),
      m_baudrate(Combo("1054", "Uart Baudrate")),
      m_mac(new CHexEdit),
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
    m_dhcp->setObjectName(QStringLiteral("1042"));
    m_mac->setObjectName(QStringLiteral("1066"));
    m_mac->setAccessibleName(QStringLiteral("Mac Address"));
    m_mac->setMaxLength(12);
    // Filled before the first show, so the page is laid out wide enough for every item.
    Fill(m_outputPath, kOutputPaths);
    FillBaudrates(m_baudrate);
    Fill(m_fullHdDownscale, kFullHdDownscales);
    Fill(m_hdDownscale, kHdDownscales);
    Fill(m_streamingMode, kStreamingModes);
    m_deviceCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_deviceCombo->setMinimumContentsLength(24);

    auto* selection = new QGroupBox(QStringLiteral("Tx Device Selection"));
    (new QVBoxLayout(selection))->addWidget(m_deviceCombo);

    auto* info = new QFormLayout;
    info->addRow(QStringLiteral("Device Name:"), m_name);
    info->addRow(QStringLiteral("Device IP:"), m_ip);
    info->addRow(QStringLiteral("Tx Version:"), m_txVersion);
    info->addRow(QStringLiteral("Encoder Version:"), m_encoderVersion);
    info->addRow(QStringLiteral("Lan Status:"), lan);
    info->addRow(QStringLiteral("Video Lock:"), lock);
    info->addRow(QStringLiteral("HDCP:"), hdcp);

    auto* ipBox = new QGroupBox(QStringLiteral("IP Setup"));
    auto* ipForm = new QFormLayout(ipBox);
    for (int i = 0; i < 3; ++i) ipForm->addRow(Text(kAddressLabels[i]) + u':', m_ipSetup[i]);
    ipForm->addRow(QStringLiteral("DHCP:"), m_dhcp);

    auto* bitrateBox = new QGroupBox(QStringLiteral("Video Bitrate"));
    auto* bitrateGrid = new QGridLayout(bitrateBox);
    for (int i = 0; i < 3; ++i) {
        bitrateGrid->addWidget(new QLabel(Text(kBitrateLabels[i]) + u':'), i, 0);
        bitrateGrid->addWidget(m_bitrate[i], i, 1);
        bitrateGrid->addWidget(new QLabel(QStringLiteral("Kbps")), i, 2);
    }

    auto* downscaleBox = new QGroupBox(QStringLiteral("Downscale Setup"));
    auto* downscaleForm = new QFormLayout(downscaleBox);
    downscaleForm->addRow(QStringLiteral("Full HD:"), m_fullHdDownscale);
    downscaleForm->addRow(QStringLiteral("HD:"), m_hdDownscale);

    auto* other = new QFormLayout;
    other->addRow(QStringLiteral("Group ID"), m_groupId);
    other->addRow(QStringLiteral("Stream Output Path"), m_outputPath);
    other->addRow(QStringLiteral("Uart Baudrate"), m_baudrate);
    other->addRow(QStringLiteral("Mac Address"), m_mac);
    other->addRow(QStringLiteral("Device Name"), m_deviceName);
    other->addRow(QStringLiteral("Streaming Mode"), m_streamingMode);

    auto* left = new QVBoxLayout;
    left->addWidget(selection);
    left->addLayout(info);
    left->addWidget(ipBox);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(bitrateBox);
    right->addWidget(downscaleBox);
    right->addLayout(other);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);

    LayOutPage(columns, {m_deviceCombo, m_update, reboot, upgrade, factoryReset, lan, lock, hdcp});

    connect(m_deviceCombo, &QComboBox::activated, this,
            [this] { OnCbnSelendokComboTxDeviceList(); });
    connect(m_update, &QPushButton::clicked, this, [this] { OnBnClickedButtonUpdate(); });
    connect(upgrade, &QPushButton::clicked, this, [this] { OnBnClickedButtonFirmwareUpgrade(); });
}

VAXO_Tx_SetupDlg::~VAXO_Tx_SetupDlg() {
    // The workers call this page's commands: they end before it does.
    StopWorkers();
}

bool VAXO_Tx_SetupDlg::OnInitDialog() {
    VaxoLog("OnInitDialog  deviceIndex %d\n", deviceIndex);
    VaxoLog("DoDataExchange \n");
    for (QComboBox* combo : {m_outputPath, m_baudrate, m_fullHdDownscale, m_hdDownscale})
        combo->setCurrentIndex(0);
    m_streamingMode->setCurrentIndex(-1);
    tTxDeviceArray.clear();
    SetActionButtonsEnabled(false);
    RefreshDeviceList();
    return true;
}

void VAXO_Tx_SetupDlg::RefreshDeviceList() {
    if (ReplaceDeviceList(tTxDeviceArray, VaxoCopyDeviceList(1))) {
        deviceIndex = -1;
        SetInitEntryDisplay();
    }
    if (deviceIndex >= 0) StartStatusPolling();
}

void VAXO_Tx_SetupDlg::SetInitEntryDisplay() {
    VaxoLog("SetInitEntryDisplay \n");
    for (QLabel* text : findChildren<QLabel*>()) {
        static const QStringList ids{QStringLiteral("1067"), QStringLiteral("1057"),
                                     QStringLiteral("1065"), QStringLiteral("1061"),
                                     QStringLiteral("1063"), QStringLiteral("1095"),
                                     QStringLiteral("1096")};
        if (ids.contains(text->objectName())) text->setText(NoValue());
    }
    for (QLineEdit* edit :
         {m_bitrate[0], m_bitrate[1], m_bitrate[2], m_groupId, static_cast<QLineEdit*>(m_mac)})
        edit->clear();
    for (QLineEdit* edit : m_ipSetup) edit->setText(QStringLiteral("0.0.0.0"));
    for (QComboBox* combo : {m_outputPath, m_baudrate, m_fullHdDownscale, m_hdDownscale})
        combo->setCurrentIndex(0);
    m_dhcp->setChecked(false);
}

void VAXO_Tx_SetupDlg::SelectDevice(int index) {
    m_deviceCombo->setCurrentIndex(index);
    OnCbnSelendokComboTxDeviceList();
}

void VAXO_Tx_SetupDlg::OnCbnSelendokComboTxDeviceList() {
    const int selIndex = m_deviceCombo->currentIndex();
    VaxoLog("OnCbnSelendokComboTxDeviceList  selIndex:%d, deviceIndex:%d \n", selIndex,
            deviceIndex);
    ChooseDevice(selIndex, &deviceIndex);
}

bool VAXO_Tx_SetupDlg::SelectedIp(uint8_t ip[4]) const {
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(tTxDeviceArray.size())) return false;
    std::memcpy(ip, tTxDeviceArray[static_cast<size_t>(deviceIndex)].deviceIp, 4);
    return true;
}

void VAXO_Tx_SetupDlg::ReadDeviceSetup() {
    ReadSetup([this](const uint8_t ip[4], const SetupStepObserver& observer) {
        return VaxoReadTxSetup(ip, &m_settings, observer);
    });
}

void VAXO_Tx_SetupDlg::ShowDeviceSetup(const tTxSetupInfo& settings) {
    m_dhcp->setChecked(settings.dhcpMode == 1);
    m_outputPath->setCurrentIndex(OutputPathItem(settings.streamOutputPath));
    m_baudrate->setCurrentIndex(BaudrateItem(settings.uartBaudrate));
    m_fullHdDownscale->setCurrentIndex(FullHdDownscaleItem(settings.fullHdDownscale));
    m_hdDownscale->setCurrentIndex(HdDownscaleItem(settings.hdDownscale));
    m_streamingMode->setCurrentIndex(settings.streamingMode == 1 ? 1 : 0);
    m_groupId->setText(QString::number(settings.groupId));
    m_bitrate[0]->setText(QString::number(settings.fHdBitrate));
    m_bitrate[1]->setText(QString::number(settings.hdBitrate));
    m_bitrate[2]->setText(QString::number(settings.sdBitrate));
    for (int i = 0; i < 3; ++i)
        m_ipSetup[i]->setText(QString::fromStdString(VaxoIpText(settings.ipSetup + 4 * i)));
    const uint8_t* m = settings.macAddress;
    m_mac->setText(
        QString::asprintf("%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]));
    m_deviceName->setText(Utf8Field(settings.deviceName, 32));
    if (deviceIndex < 0) return;
    tDeviceInfo& entry = tTxDeviceArray[static_cast<size_t>(deviceIndex)];
    const uint8_t* ip = entry.deviceIp;
    m_ip->setText(QString::asprintf("%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]));
    if (std::memcmp(entry.deviceName, settings.deviceName, 32) != 0) {
        std::memcpy(entry.deviceName, settings.deviceName, 32);
        ReplaceComboItem(m_deviceCombo, m_deviceCombo->currentIndex(), DeviceNameToCString(entry));
    }
    m_name->setText(DeviceNameToCString(entry));
    m_txVersion->setText(Utf8Field(settings.txFirmwareVersion, 32));
    m_encoderVersion->setText(Utf8Field(settings.encoderFirmwareVersion, 32));
}

bool VAXO_Tx_SetupDlg::WantedSetup(tTxSetupInfo* wanted) {
    *wanted = m_settings;
    wanted->dhcpMode = m_dhcp->isChecked() ? 1 : 0;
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
    if (!AddressBlock(m_ipSetup, kAddressLabels, m_settings.ipSetup + 4, wanted->ipSetup))
        return false;
    MacFromHexText(m_mac->text(), wanted->macAddress);
    NameField(m_deviceName->text(), wanted->deviceName);
    if (m_streamingMode->currentIndex() >= 0)
        wanted->streamingMode = m_streamingMode->currentIndex();
    return true;
}

void VAXO_Tx_SetupDlg::OnBnClickedButtonUpdate() {
    tTxSetupInfo wanted;
    const int selection = m_deviceCombo->currentIndex();
    RunUpdate([&] { return WantedSetup(&wanted); },
              [&](const uint8_t ip[4], int* sent, const SetupStepObserver& observer) {
                  return VaxoUpdateTxSetup(ip, m_settings, wanted, sent, observer);
              },
              [&](const tSetupStep& step) {
                  if (std::strcmp(step.field, "deviceName") != 0 || selection < 0) return;
                  FileDeviceName(tTxDeviceArray[static_cast<size_t>(deviceIndex)], 1, selection,
                                 wanted.deviceName, m_deviceName->text());
              });
}

void VAXO_Tx_SetupDlg::OnBnClickedButtonFirmwareUpgrade() {
    RunUpgradeDialog<CTxUpgradeDialog>();
}

void VAXO_Tx_SetupDlg::AfterRebootCountdown() {
    // With DHCP off the device comes back on the static address typed here.
    if (m_dhcp->isChecked() || deviceIndex < 0) return;
    uint8_t typed[4];
    if (VaxoParseIp(m_ipSetup[0]->text().toStdString(), typed))
        std::memcpy(tTxDeviceArray[static_cast<size_t>(deviceIndex)].deviceIp, typed, 4);
}

void VAXO_Tx_SetupDlg::ReadAndShowDevice() {
    ReadDeviceSetup();
    ShowDeviceSetup(m_settings);
}

void VAXO_Tx_SetupDlg::reject() {
    VaxoLog("OnCancel \n");
    VaxoSetupPageBase::reject();
}

int VAXO_Tx_SetupDlg::QueryStatus(const uint8_t ip[4], tSetupPageStatus* status) const {
    int result = VaxoTxGetLinkStatus(ip, &status->lanStatus);
    if (result == 0) result = VaxoTxGetVideoLockStatus(ip, &status->videoLock);
    if (result == 0) result = VaxoTxGetHdcpStatus(ip, &status->hdcp);
    return result;
}

int VAXO_Tx_SetupDlg::QueryLink(const uint8_t ip[4], int* link) const {
    return VaxoTxGetLinkStatus(ip, link);
}

int VAXO_Tx_SetupDlg::SendReboot(const uint8_t ip[4]) const {
    return VaxoTxRebootByIp(ip);
}

int VAXO_Tx_SetupDlg::SendFactoryReset(const uint8_t ip[4]) const {
    return VaxoTxFactoryResetByIp(ip);
}
