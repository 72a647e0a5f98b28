/*
 * Shows and changes the settings of one receiver chosen from a combo. tRxDeviceArray and
 * deviceIndex say which receiver that is, and m_settings holds the settings read from it. A read
 * ends in ShowDeviceSetup, which fills the fields; an update goes the other way, laying the fields
 * over a copy of m_settings in WantedSetup. The shared base class drives both exchanges and is
 * handed the receiver's record type, functions and callbacks.
 */
#include "pages/vaxo_rx_setup.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "pages/vaxo_upgrade_dialog.h"
#include "widgets/vaxo_dialogs.h"

namespace {

// The order of these texts matters: their positions are the combo items that the functions below
// turn into device values.
const char* const kScreenModes[] = {"Screen On", "Screen Off"};
const char* const kOsdModes[] = {"Info Display Auto Mode", "Info Display On Mode",
                                 "Info Display Off Mode"};
const char* const kStreamingModes[] = {"Unicast", "Multicast"};

// Combo item <-> device value.
int ScreenModeItem(int value) {
    // The items run opposite to the device values: 0 is item 1, "Screen Off", and any other value
    // is item 0, "Screen On".
    return value == 0 ? 1 : 0;
}
int ScreenModeOfItem(int item) {
    // An empty selection (-1) counts as item 0 and gives 1.
    return item == 1 ? 0 : 1;
}
int OsdModeItem(int value) {
    // For this setting item and value are the same number. A value other than 1 or 2 falls back to
    // item 0, so the combo is never left blank by an unknown one.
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
        // Masking after each digit keeps the sum from overflowing however long the text is, and
        // leaves the number modulo 65536: "65537" gives 1, "12a" gives 12 and "-5" gives 0.
        value = (value * 10 + static_cast<unsigned>(c.unicode() - u'0')) & 0xFFFFu;
    }
    return static_cast<uint16_t>(value);
}

QString Dotted(const uint8_t ip[4]) {
    return QString::asprintf("%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
}

}  // namespace

// The id strings given to the read-only values are used again in SetInitEntryDisplay, so an id has
// to be changed in both places.
VAXO_Rx_SetupDlg::VAXO_Rx_SetupDlg(QWidget* parent)
    : VaxoSetupPageBase(parent, false),
      m_deviceCombo(Combo("1035", "Rx Device Selection")),
      m_name(Value("1069", "Device Name")),
      m_ip(Value("1070", "Device IP")),
      m_rxVersion(Value("1097", "Rx Version")),
      m_txIp(Value("1093", "Tx Device IP")),
      m_ipSetup{AddressEdit("1078", "IP"), AddressEdit("1079", "Netmask"),
                AddressEdit("1080", "Gateway")},
      m_dhcp(DhcpBox("1081")),
      m_screenMode(Combo("1085", "Screen Mode")),
      m_osdMode(Combo("1094", "OSD Information")),
      m_baudrate(Combo("1087", "Uart Baudrate")),
      m_groupId(Edit("1082", "Group ID", 4, false)),
      m_mac(MacEdit("1086")),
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
    // Filled before the first show, so the page is laid out wide enough for every item.
    FillBaudrates(m_baudrate);
    Fill(m_screenMode, kScreenModes);
    Fill(m_osdMode, kOsdModes);
    Fill(m_streamingMode, kStreamingModes);

    QFormLayout* info = Form({{"Device Name:", m_name},
                              {"Device IP:", m_ip},
                              {"Rx Version:", m_rxVersion},
                              {"Tx Device IP:", m_txIp},
                              {"Lan Status:", lan},
                              {"Video Lock:", lock},
                              {"HDCP:", hdcp}});
    QFormLayout* other = Form({{"Screen Mode", m_screenMode},
                               {"OSD Information", m_osdMode},
                               {"Uart Baudrate", m_baudrate},
                               {"Group ID", m_groupId},
                               {"Mac Address", m_mac},
                               {"Device Name", m_deviceName},
                               {"Streaming Mode", m_streamingMode}});
    QLayout* columns = Columns({SelectionBox("Rx Device Selection", m_deviceCombo), info},
                               {IpSetupBox(m_ipSetup, m_dhcp), other});
    LayOutPage(columns, {m_deviceCombo, m_update, reboot, upgrade, factoryReset, lan, lock, hdcp,
                         m_name, m_ip, m_ipSetup, m_dhcp, m_mac, m_deviceName, m_streamingMode});

    // activated is emitted for the operator's choice only, not for setCurrentIndex, so filling or
    // resetting the combo from code does not start a device selection.
    connect(m_deviceCombo, &QComboBox::activated, this,
            [this] { OnCbnSelendokComboRxDeviceList(); });
}

VAXO_Rx_SetupDlg::~VAXO_Rx_SetupDlg() = default;

bool VAXO_Rx_SetupDlg::OnInitDialog() {
    // Blank combos show that no device's settings have been read yet; item 0 would look like a
    // real setting.
    for (QComboBox* combo : {m_baudrate, m_screenMode, m_osdMode, m_streamingMode})
        combo->setCurrentIndex(-1);
    tRxDeviceArray.clear();
    SetActionButtonsEnabled(false);
    RefreshDeviceList();
    return true;
}

void VAXO_Rx_SetupDlg::RefreshDeviceList() {
    RefreshList(tRxDeviceArray, 0, &deviceIndex);
}

void VAXO_Rx_SetupDlg::SetInitEntryDisplay() {
    ResetSharedEntryDisplay({"1069", "1070", "1093", "1072", "1074", "1076"});
    m_groupId->clear();
    for (QComboBox* combo : {m_baudrate, m_screenMode, m_osdMode}) combo->setCurrentIndex(0);
}

// Calls the handler itself because setting the index from code does not emit activated.
void VAXO_Rx_SetupDlg::SelectDevice(int index) {
    m_deviceCombo->setCurrentIndex(index);
    OnCbnSelendokComboRxDeviceList();
}

void VAXO_Rx_SetupDlg::OnCbnSelendokComboRxDeviceList() {
    const int selIndex = m_deviceCombo->currentIndex();
    ChooseDevice(selIndex, &deviceIndex);
}

bool VAXO_Rx_SetupDlg::SelectedIp(uint8_t ip[4]) const {
    return EntryIp(tRxDeviceArray, deviceIndex, ip);
}

bool VAXO_Rx_SetupDlg::SelectedDevice(tDeviceInfo* device) const {
    return Entry(tRxDeviceArray, deviceIndex, device);
}

QString VAXO_Rx_SetupDlg::ShownVersions() const {
    return QStringLiteral("Rx %1").arg(m_rxVersion->text());
}

// The counterpart of WantedSetup: a field shown here must be converted back there, or an Update on
// an untouched page would send a different value.
void VAXO_Rx_SetupDlg::ShowDeviceSetup(const tRxSetupInfo& settings) {
    ShowSharedSetup(settings);
    m_screenMode->setCurrentIndex(ScreenModeItem(settings.screenMode));
    m_groupId->setText(QString::number(settings.groupId));
    m_baudrate->setCurrentIndex(BaudrateItem(settings.uartBaudrate));
    m_osdMode->setCurrentIndex(OsdModeItem(settings.osdMode));
    m_rxVersion->setText(Utf8Field(settings.rxFirmwareVersion, 32));
    // deviceIndex is negative while no receiver is chosen; cast to size_t it would become a huge
    // index.
    if (deviceIndex >= 0)
        ShowEntry(tRxDeviceArray[static_cast<size_t>(deviceIndex)], settings.deviceName);
}

// Starts from the settings as read, so that values without a control on this page are sent back
// unchanged. The controls are then laid over the copy, and the shared part, done last, decides the
// result.
bool VAXO_Rx_SetupDlg::WantedSetup(tRxSetupInfo* wanted) {
    *wanted = m_settings;
    wanted->screenMode = ScreenModeOfItem(m_screenMode->currentIndex());
    wanted->uartBaudrate = BaudrateOfItem(m_baudrate->currentIndex());
    wanted->groupId = LeadingNumber(m_groupId->text());
    wanted->osdMode = OsdModeOfItem(m_osdMode->currentIndex());
    return WantedSharedSetup(m_settings, wanted);
}

void VAXO_Rx_SetupDlg::OnBnClickedButtonUpdate() {
    // Taken before the update starts and captured by value, so the name is filed under the
    // receiver that was chosen at the click, even if deviceIndex has moved on when the callback
    // runs.
    const int index = deviceIndex;
    UpdateSetup<tRxSetupInfo>(
        VaxoUpdateRxSetup, m_settings, [this](tRxSetupInfo* wanted) { return WantedSetup(wanted); },
        [this, index](const tRxSetupInfo& wanted, int selection) {
            tDeviceInfo& entry = tRxDeviceArray[static_cast<size_t>(index)];
            // The combo shows the name as the device holds it: a long one was cut.
            tDeviceInfo named = entry;
            // Only the temporary copy gets the 32 bytes here, so that DeviceNameToCString can turn
            // them into the text to show; the entry itself is left to FileDeviceName.
            std::memcpy(named.deviceName, wanted.deviceName, 32);
            FileDeviceName(entry, 0, selection, wanted.deviceName, DeviceNameToCString(named));
        });
}

void VAXO_Rx_SetupDlg::OnBnClickedButtonFirmwareUpgrade() {
    RunUpgradeDialog<CRxUpgradeDialog>();
}

// The display callback takes its values from m_settings, so the read must have filled that record
// before it calls back.
void VAXO_Rx_SetupDlg::ReadAndShowDevice(std::function<void()> after) {
    ReadSetup<tRxSetupInfo>(
        VaxoReadRxSetup, m_lastRead, &m_settings, [this] { ShowDeviceSetup(m_settings); },
        std::move(after));
}

void VAXO_Rx_SetupDlg::ResetStatusTexts() {
    VaxoSetupPageBase::ResetStatusTexts();
    m_txIp->setText(QStringLiteral("0.0.0.0"));
    // Four bytes of 255 form the broadcast address, which no transmitter has. The next status with
    // the link up therefore differs and is written to the label; if the old address were kept, the
    // same transmitter would compare equal and the label would stay at 0.0.0.0.
    std::memset(m_prevTxIp, 255, 4);
}

// m_prevTxIp mirrors the address in the label, so a status repeating the same transmitter does not
// set the text again.
void VAXO_Rx_SetupDlg::ShowStatus(const tDeviceStatus& status, const tDeviceStatus& shown) {
    VaxoSetupPageBase::ShowStatus(status, shown);
    // While the link is down the address keeps the last transmitter seen.
    if (status.link != 0 && std::memcmp(status.txIp, m_prevTxIp, 4) != 0) {
        m_txIp->setText(Dotted(status.txIp));
        std::memcpy(m_prevTxIp, status.txIp, 4);
    }
}
