#include "vaxo_rx_setup.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <string>

#include "vaxo_address.h"
#include "vaxo_dialogs.h"
#include "vaxo_discovery.h"
#include "vaxo_rx_commands.h"
#include "vaxo_scan.h"
#include "vaxo_upgrade_dialog.h"

namespace {

const char* const kScreenModes[] = {"Screen On", "Screen Off"};
const char* const kOsdModes[] = {"Info Display Auto Mode", "Info Display On Mode",
                                 "Info Display Off Mode"};
const char* const kStreamingModes[] = {"Unicast", "Multicast"};
const char* const kAddressLabels[] = {"IP", "Netmask", "Gateway"};

// Combo item <-> device value.
int ScreenModeItem(int value) {
    return value == 0 ? 1 : 0;
}
int ScreenModeOfItem(int item) {
    return item == 1 ? 0 : 1;
}
int OsdModeItem(int value) {
    return value == 1 || value == 2 ? value : 0;
}
int OsdModeOfItem(int item) {
    return item == 1 || item == 2 ? item : 0;
}

// The leading decimal digits of `text` (0 when there are none), kept to the wire's 16 bits.
uint16_t LeadingNumber(const QString& text) {
    unsigned value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') break;
        value = (value * 10 + static_cast<unsigned>(c.unicode() - u'0')) & 0xFFFFu;
    }
    return static_cast<uint16_t>(value);
}

QString Dotted(const uint8_t ip[4]) {
    return QString::asprintf("%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
}

}  // namespace

VAXO_Rx_SetupDlg::VAXO_Rx_SetupDlg(QWidget* parent)
    : VaxoSetupPageBase(parent),
      m_deviceCombo(Combo("1035", "Rx Device Selection")),
      m_name(Value("1069", "Device Name")),
      m_ip(Value("1070", "Device IP")),
      m_rxVersion(Value("1097", "Rx Version")),
      m_txIp(Value("1093", "Tx Device IP")),
      m_ipSetup{AddressEdit("1078", "IP"), AddressEdit("1079", "Netmask"),
                AddressEdit("1080", "Gateway")},
      m_dhcp(new QCheckBox(QStringLiteral("On"))),
      m_screenMode(Combo("1085", "Screen Mode")),
      m_osdMode(Combo("1094", "OSD Information")),
      m_baudrate(Combo("1087", "Uart Baudrate")),
      m_groupId(Edit("1082", "Group ID", 4, false)),
      m_mac(new CHexEdit),
      m_deviceName(Edit("1091", "Device Name", 0, false)),
      m_streamingMode(Combo("1126", "Streaming Mode")),
      m_update(Button("1077", "Update")) {
    setWindowTitle(QStringLiteral("Rx Setup Page"));
    auto* reboot = Button("1092", "Reboot");
    auto* upgrade = Button("1111", "Firmware Upgrade");
    auto* factoryReset = Button("1123", "Factory Reset");
    QLabel* lan = Value("1072", "Lan Status");
    QLabel* lock = Value("1074", "Video Lock");
    QLabel* hdcp = Value("1076", "HDCP");
    m_dhcp->setObjectName(QStringLiteral("1081"));
    m_mac->setObjectName(QStringLiteral("1086"));
    m_mac->setAccessibleName(QStringLiteral("Mac Address"));
    m_mac->setMaxLength(12);
    // Filled before the first show, so the page is laid out wide enough for every item.
    FillBaudrates(m_baudrate);
    Fill(m_screenMode, kScreenModes);
    Fill(m_osdMode, kOsdModes);
    Fill(m_streamingMode, kStreamingModes);
    m_deviceCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_deviceCombo->setMinimumContentsLength(24);

    auto* selection = new QGroupBox(QStringLiteral("Rx Device Selection"));
    (new QVBoxLayout(selection))->addWidget(m_deviceCombo);

    auto* info = new QFormLayout;
    info->addRow(QStringLiteral("Device Name:"), m_name);
    info->addRow(QStringLiteral("Device IP:"), m_ip);
    info->addRow(QStringLiteral("Rx Version:"), m_rxVersion);
    info->addRow(QStringLiteral("Tx Device IP:"), m_txIp);
    info->addRow(QStringLiteral("Lan Status:"), lan);
    info->addRow(QStringLiteral("Video Lock:"), lock);
    info->addRow(QStringLiteral("HDCP:"), hdcp);

    auto* ipBox = new QGroupBox(QStringLiteral("IP Setup"));
    auto* ipForm = new QFormLayout(ipBox);
    for (int i = 0; i < 3; ++i)
        ipForm->addRow(QString::fromLatin1(kAddressLabels[i]) + u':', m_ipSetup[i]);
    ipForm->addRow(QStringLiteral("DHCP:"), m_dhcp);

    auto* other = new QFormLayout;
    other->addRow(QStringLiteral("Screen Mode"), m_screenMode);
    other->addRow(QStringLiteral("OSD Information"), m_osdMode);
    other->addRow(QStringLiteral("Uart Baudrate"), m_baudrate);
    other->addRow(QStringLiteral("Group ID"), m_groupId);
    other->addRow(QStringLiteral("Mac Address"), m_mac);
    other->addRow(QStringLiteral("Device Name"), m_deviceName);
    other->addRow(QStringLiteral("Streaming Mode"), m_streamingMode);

    auto* left = new QVBoxLayout;
    left->addWidget(selection);
    left->addLayout(info);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(ipBox);
    right->addLayout(other);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);

    LayOutPage(columns, {m_deviceCombo, m_update, reboot, upgrade, factoryReset, lan, lock, hdcp});

    connect(m_deviceCombo, &QComboBox::activated, this,
            [this] { OnCbnSelendokComboRxDeviceList(); });
    connect(m_update, &QPushButton::clicked, this, [this] { OnBnClickedButtonUpdate(); });
    connect(upgrade, &QPushButton::clicked, this, [this] { OnBnClickedButtonFirmwareUpgrade(); });
}

VAXO_Rx_SetupDlg::~VAXO_Rx_SetupDlg() {
    // The workers call this page's commands: they end before it does.
    StopWorkers();
}

bool VAXO_Rx_SetupDlg::OnInitDialog() {
    for (QComboBox* combo : {m_baudrate, m_screenMode, m_osdMode, m_streamingMode})
        combo->setCurrentIndex(-1);
    tRxDeviceArray.clear();
    SetActionButtonsEnabled(false);
    RefreshDeviceList();
    return true;
}

void VAXO_Rx_SetupDlg::RefreshDeviceList() {
    if (ReplaceDeviceList(tRxDeviceArray, VaxoCopyDeviceList(0))) {
        deviceIndex = -1;
        SetInitEntryDisplay();
    }
    if (deviceIndex >= 0) StartStatusPolling();
}

void VAXO_Rx_SetupDlg::SetInitEntryDisplay() {
    for (QLabel* text : findChildren<QLabel*>()) {
        static const QStringList ids{QStringLiteral("1069"), QStringLiteral("1070"),
                                     QStringLiteral("1093"), QStringLiteral("1072"),
                                     QStringLiteral("1074"), QStringLiteral("1076")};
        if (ids.contains(text->objectName())) text->setText(NoValue());
    }
    m_groupId->clear();
    m_mac->clear();
    for (QLineEdit* edit : m_ipSetup) edit->setText(QStringLiteral("0.0.0.0"));
    for (QComboBox* combo : {m_baudrate, m_screenMode, m_osdMode}) combo->setCurrentIndex(0);
    m_dhcp->setChecked(false);
}

void VAXO_Rx_SetupDlg::SelectDevice(int index) {
    m_deviceCombo->setCurrentIndex(index);
    OnCbnSelendokComboRxDeviceList();
}

void VAXO_Rx_SetupDlg::OnCbnSelendokComboRxDeviceList() {
    const int selIndex = m_deviceCombo->currentIndex();
    ChooseDevice(selIndex, &deviceIndex);
}

bool VAXO_Rx_SetupDlg::SelectedIp(uint8_t ip[4]) const {
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(tRxDeviceArray.size())) return false;
    std::memcpy(ip, tRxDeviceArray[static_cast<size_t>(deviceIndex)].deviceIp, 4);
    return true;
}

void VAXO_Rx_SetupDlg::ReadDeviceSetup() {
    ReadSetup([this](const uint8_t ip[4], const SetupStepObserver& observer) {
        return VaxoReadRxSetup(ip, &m_settings, observer);
    });
}

void VAXO_Rx_SetupDlg::ShowDeviceSetup(const tRxSetupInfo& settings) {
    m_dhcp->setChecked(settings.dhcpMode == 1);
    m_screenMode->setCurrentIndex(ScreenModeItem(settings.screenMode));
    m_groupId->setText(QString::number(settings.groupId));
    m_baudrate->setCurrentIndex(BaudrateItem(settings.uartBaudrate));
    for (int i = 0; i < 3; ++i)
        m_ipSetup[i]->setText(QString::fromStdString(VaxoIpText(settings.ipSetup + 4 * i)));
    const uint8_t* m = settings.macAddress;
    m_mac->setText(
        QString::asprintf("%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]));
    m_deviceName->setText(Utf8Field(settings.deviceName, 32));
    m_osdMode->setCurrentIndex(OsdModeItem(settings.osdMode));
    m_streamingMode->setCurrentIndex(settings.streamingMode == 1 ? 1 : 0);
    m_rxVersion->setText(Utf8Field(settings.rxFirmwareVersion, 32));
    if (deviceIndex < 0) return;
    tDeviceInfo& entry = tRxDeviceArray[static_cast<size_t>(deviceIndex)];
    m_ip->setText(Dotted(entry.deviceIp));
    if (std::memcmp(entry.deviceName, settings.deviceName, 32) != 0) {
        std::memcpy(entry.deviceName, settings.deviceName, 32);
        ReplaceComboItem(m_deviceCombo, m_deviceCombo->currentIndex(), DeviceNameToCString(entry));
    }
    m_name->setText(DeviceNameToCString(entry));
}

bool VAXO_Rx_SetupDlg::WantedSetup(tRxSetupInfo* wanted) {
    *wanted = m_settings;
    wanted->dhcpMode = m_dhcp->isChecked() ? 1 : 0;
    wanted->screenMode = ScreenModeOfItem(m_screenMode->currentIndex());
    wanted->uartBaudrate = BaudrateOfItem(m_baudrate->currentIndex());
    wanted->groupId = LeadingNumber(m_groupId->text());
    if (!AddressBlock(m_ipSetup, kAddressLabels, m_settings.ipSetup + 4, wanted->ipSetup))
        return false;
    MacFromHexText(m_mac->text(), wanted->macAddress);
    NameField(m_deviceName->text(), wanted->deviceName);
    wanted->osdMode = OsdModeOfItem(m_osdMode->currentIndex());
    if (m_streamingMode->currentIndex() >= 0)
        wanted->streamingMode = m_streamingMode->currentIndex();
    return true;
}

void VAXO_Rx_SetupDlg::OnBnClickedButtonUpdate() {
    tRxSetupInfo wanted;
    const int selection = m_deviceCombo->currentIndex();
    RunUpdate([&] { return WantedSetup(&wanted); },
              [&](const uint8_t ip[4], int* sent, const SetupStepObserver& observer) {
                  return VaxoUpdateRxSetup(ip, m_settings, wanted, sent, observer);
              },
              [&](const tSetupStep& step) {
                  if (std::strcmp(step.field, "deviceName") != 0 || selection < 0) return;
                  tDeviceInfo& entry = tRxDeviceArray[static_cast<size_t>(deviceIndex)];
                  // The combo shows the name as the device holds it: a long one was cut.
                  tDeviceInfo named = entry;
                  std::memcpy(named.deviceName, wanted.deviceName, 32);
                  FileDeviceName(entry, 0, selection, wanted.deviceName,
                                 DeviceNameToCString(named));
              });
}

void VAXO_Rx_SetupDlg::OnBnClickedButtonFirmwareUpgrade() {
    RunUpgradeDialog<CRxUpgradeDialog>();
}

void VAXO_Rx_SetupDlg::ReadAndShowDevice() {
    ReadDeviceSetup();
    ShowDeviceSetup(m_settings);
}

void VAXO_Rx_SetupDlg::ResetStatusTexts() {
    VaxoSetupPageBase::ResetStatusTexts();
    m_txIp->setText(QStringLiteral("0.0.0.0"));
    std::memset(m_prevTxIp, 255, 4);
}

void VAXO_Rx_SetupDlg::ShowStatus(const tSetupPageStatus& status, const tSetupPageStatus& shown) {
    VaxoSetupPageBase::ShowStatus(status, shown);
    // While the link is down the address keeps the last transmitter seen.
    if (status.lanStatus != 0 && std::memcmp(status.txIp, m_prevTxIp, 4) != 0) {
        m_txIp->setText(Dotted(status.txIp));
        std::memcpy(m_prevTxIp, status.txIp, 4);
    }
}

int VAXO_Rx_SetupDlg::QueryStatus(const uint8_t ip[4], tSetupPageStatus* status) const {
    int result = VaxoRxGetLinkStatus(ip, &status->lanStatus);
    if (result == 0) result = VaxoRxGetVideoLockStatus(ip, &status->videoLock);
    if (result == 0) result = VaxoRxGetHdcpStatus(ip, &status->hdcp);
    if (result == 0) result = VaxoRxGetTxIpAddress(ip, status->txIp);
    return result;
}

int VAXO_Rx_SetupDlg::QueryLink(const uint8_t ip[4], int* link) const {
    return VaxoRxGetLinkStatus(ip, link);
}

int VAXO_Rx_SetupDlg::SendReboot(const uint8_t ip[4]) const {
    return VaxoRxRebootByIp(ip);
}

int VAXO_Rx_SetupDlg::SendFactoryReset(const uint8_t ip[4]) const {
    return VaxoRxFactoryResetByIp(ip);
}
