/*
 * Holds what the device setup pages share: building controls, reading and updating in the
 * background, the status poll, and the Reboot and Factory Reset countdowns. A derived page creates
 * its controls, passes them to LayOutPage before anything uses m_c, and supplies the selected
 * device and its reads through virtual methods. Work goes to the window session, and its results
 * return to the page, which compares a counter taken at the start (m_pollGeneration,
 * m_deviceGeneration or m_actionGeneration) with the current one. Raising a counter is how work is
 * abandoned: what is already queued is not cancelled, its result is dropped.
 */
#include "pages/vaxo_setup_page_base.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "control/vaxo_device_actions.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_error.h"
#include "trace/vaxo_trace.h"
#include "widgets/vaxo_dialogs.h"
#include "widgets/vaxo_session_signals.h"
#include "widgets/vaxo_value_text.h"

namespace {

// Changing either value leaves what is already running alone: the limit is copied into m_action
// when the wait for the link begins, and the tick length is read when a timer is started.
std::atomic<int> g_linkWaitLimitMs{VaxoSetupPageBase::kLinkWaitLimitMs};
std::atomic<int> g_tickMs{1000};
constexpr int kCountdownFrom = 10;
const int kBaudrates[] = {115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400};
const char* const kNoValue = "-----";

QString Text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

// Has to be called on the thread where the failing call was made. That is why failure texts are
// built inside the work lambdas and travel back as finished strings.
QString Cause() {
    return QString::fromUtf8(VaxoLastErrorText());
}

}  // namespace

int HexCharToValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Missing or non-hex characters count as 0 and anything after the twelfth is ignored. "A1B" gives
// A1 B0 00 00 00 00: the B is the high half of the second byte and its missing low half is 0.
void MacFromHexText(const QString& text, uint8_t mac[6]) {
    const QByteArray utf8 = text.toUtf8();
    auto at = [&](int i) { return i < utf8.size() ? HexCharToValue(utf8[i]) : 0; };
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(at(2 * i) * 16 + at(2 * i + 1));
}

const char* const VaxoSetupPageBase::kAddressLabels[3] = {"IP", "Netmask", "Gateway"};

VaxoSetupPageBase::VaxoSetupPageBase(QWidget* parent, bool tx)
    : QDialog(parent), m_tx(tx), m_pollTimer(new QTimer(this)), m_actionTimer(new QTimer(this)) {
    connect(m_pollTimer, &QTimer::timeout, this, [this] { PollOnce(); });
    connect(m_actionTimer, &QTimer::timeout, this, [this] { ActionTick(); });
}

QComboBox* VaxoSetupPageBase::Combo(const char* id, const char* label) {
    auto* combo = new QComboBox;
    combo->setObjectName(Text(id));
    combo->setAccessibleName(Text(label));
    return combo;
}

QLineEdit* VaxoSetupPageBase::Edit(const char* id, const char* label, int maxLength,
                                   bool digitsOnly) {
    auto* edit = new QLineEdit;
    edit->setObjectName(Text(id));
    edit->setAccessibleName(Text(label));
    // A maxLength of 0 or less leaves Qt's own limit in place.
    if (maxLength > 0) edit->setMaxLength(maxLength);
    if (digitsOnly)
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

QLineEdit* VaxoSetupPageBase::AddressEdit(const char* id, const char* label) {
    // Fifteen characters are four numbers of three digits and three dots. The pattern limits the
    // shape, not the values: 999 can be typed and is refused by VaxoAddressBlockOfEdits.
    QLineEdit* edit = Edit(id, label, 15, false);
    // Dotted IPv4 as it is typed; Update checks the whole address.
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,3}(\\.[0-9]{0,3}){0,3}")), edit));
    return edit;
}

QLabel* VaxoSetupPageBase::Value(const char* id, const char* label) {
    auto* text = new QLabel(Text(kNoValue));
    text->setObjectName(Text(id));
    VaxoMarkValueText(text, Text(label));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return text;
}

QPushButton* VaxoSetupPageBase::Button(const char* id, const char* caption) {
    auto* button = new QPushButton(Text(caption));
    button->setObjectName(Text(id));
    // Enter in a field must not press a button.
    button->setAutoDefault(false);
    return button;
}

QCheckBox* VaxoSetupPageBase::DhcpBox(const char* id) {
    auto* box = new QCheckBox(QStringLiteral("On"));
    box->setObjectName(Text(id));
    return box;
}

CHexEdit* VaxoSetupPageBase::MacEdit(const char* id) {
    auto* edit = new CHexEdit;
    edit->setObjectName(Text(id));
    edit->setAccessibleName(QStringLiteral("Mac Address"));
    edit->setMaxLength(12);
    return edit;
}

QGroupBox* VaxoSetupPageBase::SelectionBox(const char* title, QComboBox* combo) {
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(24);
    auto* box = new QGroupBox(Text(title));
    (new QVBoxLayout(box))->addWidget(combo);
    return box;
}

QGroupBox* VaxoSetupPageBase::IpSetupBox(QLineEdit* const edits[3], QCheckBox* dhcp) {
    auto* box = new QGroupBox(QStringLiteral("IP Setup"));
    auto* form = new QFormLayout(box);
    for (int i = 0; i < 3; ++i) form->addRow(Text(kAddressLabels[i]) + u':', edits[i]);
    form->addRow(QStringLiteral("DHCP:"), dhcp);
    return box;
}

QFormLayout* VaxoSetupPageBase::Form(std::initializer_list<FormRow> rows) {
    auto* form = new QFormLayout;
    for (const FormRow& row : rows) form->addRow(Text(row.caption), row.field);
    return form;
}

QLayout* VaxoSetupPageBase::Columns(std::initializer_list<QObject*> left,
                                    std::initializer_list<QObject*> right) {
    auto* columns = new QHBoxLayout;
    for (const auto& parts : {left, right}) {
        auto* column = new QVBoxLayout;
        for (QObject* part : parts) {
            // Each part must be a layout or a widget. What is not a layout is cast to QWidget
            // unchecked, so any other kind of QObject would break here.
            if (auto* layout = qobject_cast<QLayout*>(part))
                column->addLayout(layout);
            else
                column->addWidget(static_cast<QWidget*>(part));
        }
        column->addStretch();
        columns->addLayout(column);
    }
    return columns;
}

void VaxoSetupPageBase::Fill(QComboBox* combo, const char* const* items, int count) {
    for (int i = 0; i < count; ++i) combo->insertItem(i, Text(items[i]));
}

QString VaxoSetupPageBase::NoValue() {
    return Text(kNoValue);
}

void VaxoSetupPageBase::FillBaudrates(QComboBox* combo) {
    for (int i = 0; i < 8; ++i) combo->insertItem(i, QString::number(kBaudrates[i]));
}

// Items stand in the order of kBaudrates: 9600 gives item 5. A rate that is not in the table gives
// item 0, which is 115200.
int VaxoSetupPageBase::BaudrateItem(int baud) {
    for (int i = 0; i < 8; ++i)
        if (kBaudrates[i] == baud) return i;
    return 0;
}

int VaxoSetupPageBase::BaudrateOfItem(int item) {
    // Also covers the index -1 of a combo with nothing chosen, which gives 115200.
    return item >= 0 && item < 8 ? kBaudrates[item] : kBaudrates[0];
}

QString VaxoSetupPageBase::Utf8Field(const uint8_t* bytes, size_t size) {
    // A field filled to its last byte has no terminating zero, so the length is bounded by the
    // field size.
    return QString::fromUtf8(
        reinterpret_cast<const char*>(bytes),
        static_cast<qsizetype>(strnlen(reinterpret_cast<const char*>(bytes), size)));
}

void VaxoSetupPageBase::NameField(const QString& name, uint8_t field[32]) {
    // The cut every sender makes: the first 32 bytes, never half a character.
    VaxoDeviceNameBytes(name.toStdString(), field);
}

bool VaxoSetupPageBase::DeviceListChanged(const std::vector<tDeviceInfo>& shown,
                                          const std::vector<tDeviceInfo>& now) {
    // An empty shown list counts as changed even if the new one is empty too, so the first
    // RefreshList also sets up the empty display.
    if (shown.empty() || shown.size() != now.size()) return true;
    // Entries are compared by position, so the same devices in another order count as a change;
    // the page's index would otherwise point at the wrong one.
    for (size_t i = 0; i < now.size(); ++i) {
        const tDeviceInfo& a = shown[i];
        const tDeviceInfo& b = now[i];
        if (std::memcmp(a.deviceName, b.deviceName, 32) != 0 ||
            std::memcmp(a.deviceIp, b.deviceIp, 4) != 0 || a.infoWord != b.infoWord)
            return true;
    }
    return false;
}

void VaxoSetupPageBase::ReplaceComboItem(QComboBox* combo, int index, const QString& text) {
    if (index < 0) return;
    combo->removeItem(index);
    combo->insertItem(index, text);
    // Removing the current item moves the selection, so it is set back to the replaced entry.
    combo->setCurrentIndex(index);
}

void VaxoWarningBox(QWidget* parent, const QString& message) {
    OK okMessage(parent);
    okMessage.setTitle(QStringLiteral("warning"));
    okMessage.setMessage(message);
    okMessage.exec();
}

bool VaxoConfirmBox(QWidget* parent, const QString& message) {
    OKCANCLE okCancleMessage(parent);
    okCancleMessage.setTitle(QStringLiteral("warning"));
    okCancleMessage.setMessage(message);
    return okCancleMessage.exec() == QDialog::Accepted;
}

QString VaxoDeviceTitle(const tDeviceInfo& device) {
    return QStringLiteral("%1 (MAC %2)")
        .arg(DeviceNameToCString(device), QString::fromStdString(VaxoMacText(device.macAddress)));
}

QString VaxoFactoryResetWarning(const tDeviceInfo& device) {
    return QStringLiteral(
               "%1 returns to its factory settings: its name, group and address are lost.")
        .arg(VaxoDeviceTitle(device));
}

QString VaxoRebootWarning(const tDeviceInfo& device) {
    return QStringLiteral("%1 restarts: its video stops for a moment.")
        .arg(VaxoDeviceTitle(device));
}

namespace {

QString AddressSettingsText(int32_t dhcp, const uint8_t block[12]) {
    return QStringLiteral("IP %1, netmask %2, gateway %3, DHCP %4")
        .arg(QString::fromStdString(VaxoIpText(block)),
             QString::fromStdString(VaxoIpText(block + 4)),
             QString::fromStdString(VaxoIpText(block + 8)),
             dhcp == 1 ? QStringLiteral("on") : QStringLiteral("off"));
}

}  // namespace

QString VaxoAddressChangeWarning(const tDeviceInfo& device, int32_t currentDhcp,
                                 const uint8_t current[12], int32_t wantedDhcp,
                                 const uint8_t wanted[12]) {
    // DHCP counts as on only when it is 1, so 0 and 2 are both off and no change between them is
    // reported. The 12 bytes are IP, netmask and gateway in that order.
    if ((currentDhcp == 1) == (wantedDhcp == 1) && std::memcmp(current, wanted, 12) == 0)
        return QString();
    return QStringLiteral(
               "The address of %1 changes from %2 to %3: it may no longer be reached "
               "at its old address.")
        .arg(VaxoDeviceTitle(device), AddressSettingsText(currentDhcp, current),
             AddressSettingsText(wantedDhcp, wanted));
}

bool VaxoAddressBlockOfEdits(QWidget* parent, QLineEdit* const edits[3],
                             const char* const labels[3], const uint8_t heldMask[4],
                             uint8_t block[12], const QString& after) {
    // Stops at the first bad field, with a box and the focus on it. Fields before it have already
    // been written to the block, so the caller must discard the block on false.
    for (int i = 0; i < 3; ++i) {
        const QString label = Text(labels[i]);
        QString problem;
        // Field i goes to bytes 4 * i onwards: the netmask, i = 1, fills bytes 4 to 7. It is
        // tested against the held mask only after it has parsed, as the test reads those bytes.
        if (!VaxoParseIp(edits[i]->text().toStdString(), block + 4 * i))
            problem =
                QStringLiteral("%1 needs four numbers from 0 to 255 separated by dots.").arg(label);
        else if (i == 1 && !VaxoMaySendNetmask(block + 4, heldMask))
            problem = QStringLiteral("%1 must be %2.").arg(label, Text(kVaxoNetmaskRule));
        if (problem.isEmpty()) continue;
        VaxoWarningBox(parent, problem + after);
        edits[i]->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

void VaxoSetupPageBase::WarningBox(const QString& message) {
    VaxoWarningBox(this, message);
}

QString VaxoSetupPageBase::ReadFailure(const tSetupStep& step) {
    return QStringLiteral("Could not read %1 (%2): %3")
        .arg(Text(step.field), Text(step.function), Cause());
}

QString VaxoSetupPageBase::UpdateFailure(const tSetupStep& step) {
    return QStringLiteral("Update stopped: %1 (%2) was not accepted: %3")
        .arg(Text(step.field), Text(step.function), Cause());
}

// What the session still brings back for the page is dropped once it has gone.
VaxoSetupPageBase::~VaxoSetupPageBase() = default;

void VaxoSetupPageBase::SetLinkWaitLimitMs(int ms) {
    g_linkWaitLimitMs = ms;
}

void VaxoSetupPageBase::SetTickMs(int ms) {
    g_tickMs = ms;
}

int VaxoSetupPageBase::TickMs() {
    return g_tickMs.load();
}

void VaxoSetupPageBase::LayOutPage(QLayout* columns, const Controls& controls) {
    // The other methods reach the controls through m_c without testing for null, so the derived
    // page has to fill in every control they use before this call.
    m_c = controls;
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {m_c.update, m_c.reboot, m_c.upgrade, m_c.factoryReset})
        buttons->addWidget(button);
    buttons->addStretch();

    m_statusLine = new QLabel;
    m_statusLine->setWordWrap(true);
    m_statusLine->setTextFormat(Qt::PlainText);
    VaxoMarkValueText(m_statusLine, QStringLiteral("Status"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);
    layout->addWidget(m_statusLine);
    VaxoFixDialogSize(this);

    connect(m_c.update, &QPushButton::clicked, this, [this] { OnBnClickedButtonUpdate(); });
    connect(m_c.reboot, &QPushButton::clicked, this, [this] { OnReboot(); });
    connect(m_c.upgrade, &QPushButton::clicked, this,
            [this] { OnBnClickedButtonFirmwareUpgrade(); });
    connect(m_c.factoryReset, &QPushButton::clicked, this, [this] { OnFactoryReset(); });
}

QString VaxoSetupPageBase::StatusLine() const {
    return m_statusLine ? m_statusLine->text() : QString();
}

void VaxoSetupPageBase::SetStatusLine(const QString& text) {
    // The message is kept apart from the label, so the "not answering" line can come and go below
    // it without losing it.
    m_statusText = text;
    ShowStatusLine();
}

QString VaxoSetupPageBase::NamedFailure(const QString& failure) const {
    tDeviceInfo device;
    if (failure.isEmpty() || !SelectedDevice(&device)) return failure;
    // The exchange names the device by its address alone: the operator knows it by name.
    const QString title = VaxoDeviceTitle(device);
    const QString ip = QString::fromStdString(VaxoIpText(device.deviceIp));
    const QRegularExpression address(
        QStringLiteral("(?<![0-9.])%1(?![0-9])").arg(QRegularExpression::escape(ip)));
    QString named = failure;
    if (named.contains(address)) return named.replace(address, title + QStringLiteral(" at ") + ip);
    // The text does not mention the address, so the device's title goes in front of it.
    return title + QStringLiteral(": ") + named;
}

void VaxoSetupPageBase::ShowStatusLine() {
    if (!m_statusLine) return;
    QString text = m_statusText;
    if (!m_silentSince.isNull()) {
        if (!text.isEmpty()) text += u'\n';
        text += QStringLiteral("not answering since %1")
                    .arg(m_silentSince.toString(QStringLiteral("HH:mm:ss")));
    }
    m_statusLine->setText(text);
}

void VaxoSetupPageBase::PollAnswered(bool answered, const QTime& asked) {
    // Returns when nothing changes: still answering, or still silent. The second case keeps the
    // time of the first unanswered poll instead of moving it on with each new one.
    if (answered == m_silentSince.isNull()) return;
    m_silentSince = answered ? QTime() : asked;
    ShowStatusLine();
}

void VaxoSetupPageBase::SetActionButtonsEnabled(bool enabled) {
    for (QPushButton* b : {m_c.update, m_c.reboot, m_c.upgrade, m_c.factoryReset})
        b->setEnabled(enabled);
}

bool VaxoSetupPageBase::IsStatusPolling() const {
    return m_pollTimer->isActive();
}

void VaxoSetupPageBase::StopStatusPolling() {
    // Makes a poll that is still out return under an old number, so PollOnce drops its result. It
    // also lets a new poll start without waiting for that one.
    ++m_pollGeneration;
    m_pollTimer->stop();
}

void VaxoSetupPageBase::StartStatusPolling() {
    StopStatusPolling();
    uint8_t ip[4];
    if (!SelectedIp(ip)) return;
    ResetStatusTexts();
    SetActionButtonsEnabled(false);
    // ShowStatus writes only what differs from m_shown, so m_shown and the label texts must be
    // reset together. Otherwise a label could keep the previous device's state.
    m_shown = tDeviceStatus{};
    // Another device's silence is not this one's.
    if (std::memcmp(m_pollIp.data(), ip, 4) != 0) PollAnswered(true, QTime());
    std::memcpy(m_pollIp.data(), ip, 4);
    m_pollTimer->start(TickMs());
    // Asks at once; the timer brings the next poll only after a full tick.
    PollOnce();
}

void VaxoSetupPageBase::PollOnce() {
    // A read waiting behind other work (a scan, an upload) is not asked for twice.
    if (m_pollOut == m_pollGeneration) return;
    const int generation = m_pollGeneration;
    m_pollOut = generation;
    // Clears the mark of its own poll only, so an old result cannot make a newer poll look
    // finished. Returns whether the result is still wanted.
    auto back = [this, generation] {
        if (m_pollOut == generation) m_pollOut = -1;
        return generation == m_pollGeneration;
    };
    const QTime asked = QTime::currentTime();
    const bool queued = VaxoWindowSession().run(
        this,
        [tx = m_tx, ip = m_pollIp] {
            std::pair<tDeviceStatus, bool> now;
            const bool read = VaxoReadDeviceStatus(ip.data(), tx, &now.first, true) == 0;
            // A refusal is an answer; only silence counts as not answering.
            now.second = read || (VaxoLastError() != VAXO_ERROR_NO_ANSWER &&
                                  VaxoLastError() != VAXO_ERROR_OTHER_CODES);
            // A failed read may have filled part of the record; a fresh one keeps a mixture of old
            // and new states off the page.
            if (!read) now.first = tDeviceStatus{};
            return now;
        },
        [this, back, asked](const std::pair<tDeviceStatus, bool>& now) {
            if (!back()) return;
            PollAnswered(now.second, asked);
            ShowPolled(now.first);
        },
        [back](const QString&) { back(); });
    // No callback will clear the mark, and without this no poll of this generation would be asked
    // again.
    if (!queued) m_pollOut = -1;
}

void VaxoSetupPageBase::ShowPolled(const tDeviceStatus& now) {
    ShowStatus(now, m_shown);
    m_shown = now;
    // The buttons follow the link: nothing can be done to a device that is away. An Update
    // out holds them until it is back.
    if (!m_updating && m_c.update->isEnabled() && now.link == 0) SetActionButtonsEnabled(false);
    // Taking both conditions together, the buttons are touched only when they disagree with the
    // link. StartStatusPolling turns them off, so the first answer with link 1 is what enables
    // them for a newly chosen device.
    if (!m_updating && !m_c.update->isEnabled() && now.link == 1) SetActionButtonsEnabled(true);
    Q_EMIT statusPolled();
}

void VaxoSetupPageBase::ResetStatusTexts() {
    m_c.lanStatus->setText(QStringLiteral("Link Down"));
    m_c.videoLock->setText(QStringLiteral("Unlock"));
    m_c.hdcp->setText(QStringLiteral("Off"));
}

void VaxoSetupPageBase::ShowStatus(const tDeviceStatus& status, const tDeviceStatus& shown) {
    if (status.link != shown.link)
        m_c.lanStatus->setText(status.link ? QStringLiteral("Link Up")
                                           : QStringLiteral("Link Down"));
    if (status.videoLock != shown.videoLock)
        m_c.videoLock->setText(status.videoLock ? QStringLiteral("Lock")
                                                : QStringLiteral("Unlock"));
    if (status.hdcp != shown.hdcp)
        m_c.hdcp->setText(status.hdcp ? QStringLiteral("On") : QStringLiteral("Off"));
}

// Does not wait for work already handed to the session; raising the counters makes its results
// count for nothing when they arrive.
void VaxoSetupPageBase::StopWorkers() {
    StopStatusPolling();
    EndAction();
}

void VaxoSetupPageBase::EndAction() {
    // Drops the answer of a command or link query that is still out, so it cannot start a
    // countdown or end an action later on.
    ++m_actionGeneration;
    m_actionTimer->stop();
    m_action.running = false;
    // A countdown cut short must not stay on the buttons.
    m_c.reboot->setText(QStringLiteral("Reboot"));
    m_c.factoryReset->setText(QStringLiteral("Factory Reset"));
    m_c.deviceCombo->setEnabled(true);
}

void VaxoSetupPageBase::showEvent(QShowEvent* event) {
    // A spontaneous event comes from the window system, such as restoring a minimised window, and
    // must not reload the list.
    if (!event->spontaneous()) {
        if (!m_opened) {
            m_opened = true;
            OnInitDialog();
        } else {
            // Constructed once, shown many times: each opening sees the latest scan.
            RefreshDeviceList();
        }
    }
    QDialog::showEvent(event);
}

bool VaxoSetupPageBase::ReplaceDeviceList(std::vector<tDeviceInfo>& shown,
                                          std::vector<tDeviceInfo> now) {
    if (!DeviceListChanged(shown, now)) return false;
    // Reads started for the old list must not be shown against the new one.
    ++m_deviceGeneration;
    m_c.deviceCombo->clear();
    if (!shown.empty()) StopStatusPolling();
    shown = std::move(now);
    for (size_t i = 0; i < shown.size(); ++i)
        m_c.deviceCombo->insertItem(static_cast<int>(i), DeviceNameToCString(shown[i]));
    // The shown device may be gone or elsewhere in the new list: the operator picks again.
    m_c.deviceCombo->setCurrentIndex(-1);
    SetActionButtonsEnabled(false);
    return true;
}

void VaxoSetupPageBase::RefreshList(std::vector<tDeviceInfo>& shown, int isTx, int* deviceIndex) {
    if (ReplaceDeviceList(shown, VaxoCopyDeviceList(isTx))) {
        *deviceIndex = -1;
        SetInitEntryDisplay();
    }
    // Reached with a valid index when the list is unchanged: reject() stopped the poll at closing,
    // so it is taken up again here for the same device.
    if (*deviceIndex >= 0) StartStatusPolling();
}

bool VaxoSetupPageBase::EntryIp(const std::vector<tDeviceInfo>& shown, int index, uint8_t ip[4]) {
    tDeviceInfo entry;
    if (!Entry(shown, index, &entry)) return false;
    std::memcpy(ip, entry.deviceIp, 4);
    return true;
}

bool VaxoSetupPageBase::Entry(const std::vector<tDeviceInfo>& shown, int index,
                              tDeviceInfo* entry) {
    // An index of -1 means that no device is chosen. The entry is left untouched on false.
    if (index < 0 || index >= static_cast<int>(shown.size())) return false;
    *entry = shown[static_cast<size_t>(index)];
    return true;
}

void VaxoSetupPageBase::ResetSharedEntryDisplay(std::initializer_list<const char*> valueIds) {
    QStringList ids;
    for (const char* id : valueIds) ids << Text(id);
    // The labels are found by object name, so the ids passed in must be the ones given to Value().
    // Names that match no label are ignored.
    for (QLabel* text : findChildren<QLabel*>())
        if (ids.contains(text->objectName())) text->setText(NoValue());
    m_c.mac->clear();
    for (int i = 0; i < 3; ++i) m_c.ipSetup[i]->setText(QStringLiteral("0.0.0.0"));
    m_c.dhcp->setChecked(false);
}

void VaxoSetupPageBase::ShowSharedSetup(int32_t dhcpMode, const uint8_t ipSetup[12],
                                        const uint8_t mac[6], const uint8_t deviceName[32],
                                        int32_t streamingMode) {
    m_c.dhcp->setChecked(dhcpMode == 1);
    for (int i = 0; i < 3; ++i)
        m_c.ipSetup[i]->setText(QString::fromStdString(VaxoIpText(ipSetup + 4 * i)));
    // Twelve hex digits without separators, which is the form MacFromHexText reads back.
    m_c.mac->setText(QString::asprintf("%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                                       mac[4], mac[5]));
    m_c.deviceName->setText(Utf8Field(deviceName, 32));
    m_c.streamingMode->setCurrentIndex(streamingMode == 1 ? 1 : 0);
}

void VaxoSetupPageBase::ShowEntry(tDeviceInfo& entry, const uint8_t deviceName[32]) {
    const uint8_t* ip = entry.deviceIp;
    m_c.ip->setText(QString::asprintf("%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]));
    // The read may return a newer name than the scan did. The page's own entry is corrected and
    // the combo item is rebuilt only when the 32 bytes differ.
    if (std::memcmp(entry.deviceName, deviceName, 32) != 0) {
        std::memcpy(entry.deviceName, deviceName, 32);
        ReplaceComboItem(m_c.deviceCombo, m_c.deviceCombo->currentIndex(),
                         DeviceNameToCString(entry));
    }
    m_c.name->setText(DeviceNameToCString(entry));
}

bool VaxoSetupPageBase::WantedSharedSetup(const uint8_t heldIpSetup[12], int32_t* dhcpMode,
                                          uint8_t ipSetup[12], uint8_t mac[6],
                                          uint8_t deviceName[32], int32_t* streamingMode) {
    *dhcpMode = m_c.dhcp->isChecked() ? 1 : 0;
    // Takes the netmask held at bytes 4 to 7 for the check. On false dhcpMode and part of ipSetup
    // may already be written, so the caller must not send them.
    if (!VaxoAddressBlockOfEdits(this, m_c.ipSetup, kAddressLabels, heldIpSetup + 4, ipSetup,
                                 QStringLiteral(" Nothing was sent.")))
        return false;
    MacFromHexText(m_c.mac->text(), mac);
    NameField(m_c.deviceName->text(), deviceName);
    // With no item chosen the caller's value stays, so the mode has to be preset, for example with
    // the one last read.
    if (m_c.streamingMode->currentIndex() >= 0) *streamingMode = m_c.streamingMode->currentIndex();
    return true;
}

void VaxoSetupPageBase::ChooseDevice(int selIndex, int* deviceIndex) {
    // Choosing the shown device again does nothing, so edits that have not been sent are kept.
    if (selIndex == *deviceIndex || selIndex < 0) return;
    if (IsActionRunning()) {
        // A reboot or factory reset of the shown device is counting down.
        m_c.deviceCombo->setCurrentIndex(*deviceIndex);
        return;
    }
    StopStatusPolling();
    *deviceIndex = selIndex;
    ++m_deviceGeneration;
    SetStatusLine(QString());
    // The poll's first read waits behind this one, so the buttons come on once it is shown.
    ReadAndShowDevice({});
    StartStatusPolling();
}

void VaxoSetupPageBase::SubmitRead(
    std::function<void(const uint8_t ip[4], const SetupStepObserver& observer)> read,
    std::function<void()> show, std::function<void()> after) {
    uint8_t ip[4];
    if (!SelectedIp(ip)) {
        // after() also runs when nothing can be read. RunUpdate waits for it to call FinishUpdate,
        // and without it the page would stay in its updating state.
        if (after) after();
        return;
    }
    // The newest read wins: an earlier one that is still out finds another number when it returns
    // and shows nothing.
    const int generation = ++m_deviceGeneration;
    ++m_readsOut;
    auto back = [this, after] {
        --m_readsOut;
        if (after) after();
    };
    std::array<uint8_t, 4> target;
    std::memcpy(target.data(), ip, 4);
    const bool queued = VaxoWindowSession().run(
        this,
        [read = std::move(read), target] {
            QString failure;
            // The observer is told of each step. Only the first failure is kept, because its cause
            // has to be fetched before a later call can replace the last error.
            read(target.data(), [&](const tSetupStep& step) {
                // The cause is this worker's last error.
                if (step.result < 0 && failure.isEmpty()) failure = ReadFailure(step);
            });
            return failure;
        },
        [this, generation, show = std::move(show), back](const QString& failure) {
            // Whatever was read is shown even when a step failed, and the failure is written
            // afterwards. back() runs for an outdated read too, so the count of reads and the
            // caller's after() stay right.
            if (generation == m_deviceGeneration) {
                show();
                if (!failure.isEmpty()) SetStatusLine(NamedFailure(failure));
            }
            back();
        },
        [back](const QString&) { back(); });
    if (!queued) back();
}

void VaxoSetupPageBase::RunUpdate(const std::function<UpdateWork()>& prepare,
                                  const SetupStepObserver& accepted) {
    if (m_updating) return;
    // Set before prepare(), because the boxes opened by WantedSharedSetup and ConfirmAddressChange
    // run their own event loop. A second Update or a poll arriving meanwhile finds the flag and
    // leaves the buttons alone.
    m_updating = true;
    m_c.update->setEnabled(false);
    uint8_t ip[4];
    UpdateWork work;
    // Without a selected address work stays empty and the function returns below, so the unfilled
    // ip is not used. prepare() gives an empty function to say that nothing is to be sent.
    if (SelectedIp(ip)) work = prepare();
    if (!work) {
        // Nothing was sent: Update can be pressed again, the other buttons are as they were.
        m_updating = false;
        m_c.update->setEnabled(true);
        return;
    }
    // The other buttons too: a reboot queued behind the Update would count down over it.
    SetActionButtonsEnabled(false);
    struct Outcome {
        int result = 0;
        int sent = 0;
        QString failure;
        std::vector<tSetupStep> taken;
    };
    std::array<uint8_t, 4> target;
    std::memcpy(target.data(), ip, 4);
    // Taken after prepare(), so that it stands for the device on the page when the work is queued.
    const int generation = m_deviceGeneration;
    const bool queued = VaxoWindowSession().run(
        this,
        [work = std::move(work), target] {
            Outcome outcome;
            // Failed steps become text on the worker. Accepted ones are only collected, as
            // accepted() has to run on the page's thread.
            outcome.result = work(target.data(), &outcome.sent, [&](const tSetupStep& step) {
                if (step.result < 0)
                    outcome.failure = UpdateFailure(step);
                else
                    outcome.taken.push_back(step);
            });
            return outcome;
        },
        [this, generation, accepted](const Outcome& outcome) {
            // Another device chosen meanwhile: the page is about that one now.
            if (generation != m_deviceGeneration) {
                FinishUpdate(false);
                return;
            }
            // Steps taken before a failure are recorded as well: the device has them even if the
            // Update stopped later.
            for (const tSetupStep& step : outcome.taken) accepted(step);
            SetStatusLine(NamedFailure(outcome.failure));
            if (outcome.result == 0 && outcome.sent > 0) {
                // The read raises m_deviceGeneration by one. If the Update started at 7, its own
                // read makes it 8, and 8 at the end means the same device; choosing another one in
                // between raises it further, and the buttons are left to that device's poll.
                ReadAndShowDevice(
                    [this, generation] { FinishUpdate(generation + 1 == m_deviceGeneration); });
                return;
            }
            FinishUpdate(true);
        },
        [this, generation](const QString&) { FinishUpdate(generation == m_deviceGeneration); });
    // Nothing ran, so the updating state is ended here and the same device gets its buttons back.
    if (!queued) FinishUpdate(true);
}

int VaxoSetupPageBase::ChosenItem() const {
    return m_c.deviceCombo->currentIndex();
}

void VaxoSetupPageBase::FinishUpdate(bool sameDevice) {
    m_updating = false;
    // Otherwise the poll of the device now shown turns them on.
    if (sameDevice) SetActionButtonsEnabled(true);
}

void VaxoSetupPageBase::FileDeviceName(tDeviceInfo& entry, int isTx, int index,
                                       const uint8_t name[32], const QString& shown) {
    std::memcpy(entry.deviceName, name, 32);
    // The name is held in three places: the page's entry, the shared scan list and the combo. They
    // are changed together, so the next RefreshList finds no difference caused by the rename.
    VaxoReplaceListedDevice(isTx, index, entry);
    ReplaceComboItem(m_c.deviceCombo, index, shown);
}

// Left empty so that the page closes through reject(), which stops the poll and any countdown.
void VaxoSetupPageBase::accept() {}

void VaxoSetupPageBase::reject() {
    QDialog::reject();
    StopWorkers();
    // Unwatched from here on: what it did meanwhile is not known.
    PollAnswered(true, QTime());
}

bool VaxoSetupPageBase::ConfirmShown(QString (*warning)(const tDeviceInfo&)) {
    tDeviceInfo device;
    // The question is asked only when a device is selected, since the warning text is built from
    // its entry.
    return SelectedDevice(&device) && VaxoConfirmBox(this, warning(device));
}

bool VaxoSetupPageBase::ConfirmAddressChange(int32_t heldDhcp, const uint8_t held[12],
                                             int32_t wantedDhcp, const uint8_t wanted[12]) {
    tDeviceInfo device;
    if (!SelectedDevice(&device)) return false;
    const QString change = VaxoAddressChangeWarning(device, heldDhcp, held, wantedDhcp, wanted);
    // An unchanged address needs no question and counts as agreed.
    return change.isEmpty() || VaxoConfirmBox(this, change);
}

void VaxoSetupPageBase::OnReboot() {
    if (!ConfirmShown(VaxoRebootWarning)) return;
    StopStatusPolling();
    // All four: an upgrade or a reset started during the countdown would cut it short.
    SetActionButtonsEnabled(false);
    StartAction(m_c.reboot, QStringLiteral("Reboot"), false);
}

void VaxoSetupPageBase::OnFactoryReset() {
    if (!ConfirmShown(VaxoFactoryResetWarning)) return;
    StopStatusPolling();
    SetActionButtonsEnabled(false);
    StartAction(m_c.factoryReset, QStringLiteral("Factory Reset"), true);
}

void VaxoSetupPageBase::StartAction(QPushButton* button, const QString& caption, bool reset) {
    uint8_t ip[4];
    if (!SelectedIp(ip)) return;
    SetStatusLine(QString());
    // The countdown belongs to this device: another one is chosen once it has ended.
    m_c.deviceCombo->setEnabled(false);
    // Callbacks compare this number, so an answer that arrives after the page was closed, or after
    // a later action began, cannot start a countdown.
    const int generation = ++m_actionGeneration;
    m_action = Action{};
    m_action.running = true;
    m_action.button = button;
    m_action.caption = caption;
    m_action.reset = reset;
    // The action keeps its own copy of the address for the command and for the link queries after
    // it.
    std::memcpy(m_action.target.data(), ip, 4);
    m_action.countdown = kCountdownFrom;
    const bool queued = VaxoWindowSession().run(
        this,
        [tx = m_tx, target = m_action.target, caption, reset] {
            const int result = reset ? VaxoFactoryResetDevice(target.data(), tx)
                                     : VaxoRebootDevice(target.data(), tx);
            if (result >= 0) return QString();
            VaxoLog(reset ? "factory reset is failed\n" : "reboot is failed\n");
            // The cause is this worker's last error.
            return QStringLiteral("%1 was not accepted: %2").arg(caption, Cause());
        },
        [this, generation](const QString& line) {
            if (generation == m_actionGeneration) StartCountdown(line);
        },
        [this, generation, caption](const QString& what) {
            if (generation == m_actionGeneration)
                StartCountdown(QStringLiteral("%1 was not accepted: %2").arg(caption, what));
        });
    // Without a queued command no countdown will start, so the combo and the captions are released
    // here.
    if (!queued) EndAction();
}

void VaxoSetupPageBase::StartCountdown(const QString& failure) {
    // The device may have taken the command even when its answer went astray: the countdown
    // runs either way.
    if (!failure.isEmpty()) SetStatusLine(NamedFailure(failure));
    // The timer starts only now, after the command has returned, so time spent waiting behind
    // other work does not shorten the countdown.
    m_action.button->setText(
        QStringLiteral("%1(%2)").arg(m_action.caption).arg(m_action.countdown));
    m_actionTimer->start(TickMs());
}

void VaxoSetupPageBase::ActionTick() {
    // Below zero the countdown of a factory reset is over, and each further tick asks for the link
    // instead.
    if (m_action.countdown < 0) {
        QueryLinkOnce();
        return;
    }
    // From 10 the caption shows (10), then (9) down to (0) on the next ten ticks. The eleventh
    // tick makes it -1 and ends the countdown, which takes 11 seconds at the default tick.
    if (--m_action.countdown >= 0) {
        m_action.button->setText(
            QStringLiteral("%1(%2)").arg(m_action.caption).arg(m_action.countdown));
        return;
    }
    m_action.button->setText(m_action.caption);
    if (!m_action.reset) {
        // The action ends before polling resumes, which stops this timer; otherwise its next tick
        // would go on to query the link.
        EndAction();
        AfterRebootCountdown();
        StartStatusPolling();
        Q_EMIT rebootEnded();
        return;
    }
    // The device comes back with its factory address block; wait for its link, but not for
    // ever: a device that never returns must not hold the page.
    m_action.since = std::chrono::steady_clock::now();
    m_action.limitMs = g_linkWaitLimitMs.load();
    QueryLinkOnce();
}

void VaxoSetupPageBase::QueryLinkOnce() {
    // A query may take longer than a tick. While one is out further ticks are skipped, so queries
    // do not pile up in the session.
    if (m_action.linkOut) return;
    m_action.linkOut = true;
    const int generation = m_actionGeneration;
    const bool queued = VaxoWindowSession().run(
        this,
        [tx = m_tx, target = m_action.target] {
            int link = 0;
            // A failed read counts as no link yet, the same as a link that is down, and leads to
            // another try.
            return VaxoReadLinkStatus(target.data(), tx, &link) == 0 && link == 1;
        },
        [this, generation](bool back) {
            if (generation == m_actionGeneration) LinkQueried(back);
        },
        [this, generation](const QString&) {
            if (generation == m_actionGeneration) LinkQueried(false);
        });
    if (!queued) LinkQueried(false);
}

void VaxoSetupPageBase::LinkQueried(bool back) {
    m_action.linkOut = false;
    if (back) {
        // Ends the wait first, which stops the timer and frees the combo. The settings are then
        // read again, as the reset has changed them.
        EndAction();
        ReadAndShowDevice({});
        StartStatusPolling();
        Q_EMIT factoryResetEnded();
        return;
    }
    const int limitMs = m_action.limitMs;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_action.since);
    // The limit is tested only after a query has come back without a link, so the wait can last
    // longer than the limit by the time that query took.
    if (waited.count() < limitMs) return;  // the next tick asks again
    // Whole minutes are shown as minutes and the rest as seconds: 120000 gives "2 minutes" and
    // 2500 gives "2.5 s".
    const QString bound = limitMs % 60000 == 0 ? QStringLiteral("%1 minutes").arg(limitMs / 60000)
                                               : QStringLiteral("%1 s").arg(limitMs / 1000.0);
    const QString line =
        QStringLiteral(
            "The device did not bring its link back within %1 after the factory reset; check "
            "its cable and power. The page keeps watching it.")
            .arg(bound);
    EndAction();
    SetStatusLine(line);
    // Polling resumes although the link is missing, so the page shows the device and enables its
    // buttons if it comes back later.
    StartStatusPolling();
    Q_EMIT factoryResetEnded();
}
