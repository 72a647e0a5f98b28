/*
 * Lets the operator pick one device from a copy of the scanned list, read its address block and
 * DHCP mode, and send changed values back by MAC. SelectDevice reads, Update checks the fields and
 * applies them, and both go through run(), which disables the form, hands the work to the window
 * session and shows the result before idle() is emitted. The last reading, m_ipSetup, ties them
 * together: it fills the fields, stands in when a read fails and is what an Update is compared
 * with. SetTx and SetInitialMac take effect only if called before the first show.
 */
#include "pages/vaxo_setup_ip.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QValidator>
#include <string>

#include "control/vaxo_scan.h"
#include "pages/vaxo_setup_page_base.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_error.h"
#include "trace/vaxo_trace.h"
#include "widgets/vaxo_dialogs.h"
#include "widgets/vaxo_session_signals.h"
#include "widgets/vaxo_value_text.h"

namespace {

// Takes dotted IPv4 text only: up to four numbers of at most three digits, none above 255.
// Anything short of a whole address is intermediate, so Update can tell the operator.
class DottedIpValidator : public QValidator {
  public:
    using QValidator::QValidator;
    // VaxoParseIp decides what is a whole address; the rest separates text that can still become
    // one from text that cannot. "192.168." splits into "192", "168" and an empty part and may
    // stay, while "1.2.3.4.5" has five parts and "256" is too large, so both are refused.
    State validate(QString& input, int&) const override {
        if (VaxoParseIp(input.toStdString(), m_scratch)) return Acceptable;
        const QStringList parts = input.split(u'.');
        if (parts.size() > 4) return Invalid;
        for (const QString& part : parts) {
            if (part.size() > 3) return Invalid;
            for (QChar c : part)
                if (c < u'0' || c > u'9') return Invalid;
            // The part holds at most three digits by now, so toInt sees 999 at the most and cannot
            // overflow. Empty parts pass, or the dot could not be typed before the next number.
            if (!part.isEmpty() && part.toInt() > 255) return Invalid;
        }
        return Intermediate;
    }

  private:
    // VaxoParseIp needs somewhere to write the address and validate() is const, hence mutable. The
    // bytes are not read back.
    mutable uint8_t m_scratch[4] = {};
};

// The order matches the 12-byte block: IP in bytes 0 to 3, netmask in 4 to 7, gateway in 8 to 11.
// The loops over i rely on it.
const char* const kAddressLabels[3] = {"IP", "Netmask", "Gateway"};
const char* const kAddressIds[3] = {"1146", "1147", "1148"};

// The last read of a device: what it left in the settings, and the cause when part failed.
struct ReadResult {
    // Filled with the dialog's held values before the read starts, so whatever could not be read
    // keeps its earlier value.
    tIpSetup setup;
    int failures = 0;
    std::string cause;
};

// The final box's text when a command of the Update failed: each failed step and its cause,
// one paragraph each, so that they stay apart when the enlarged text wraps.
QString FailureText(const QString& device, const tIpApplyResult& r) {
    // A negative result marks a failed step. The three steps are tested separately, so one Update
    // can report several of them.
    QStringList paragraphs{QStringLiteral("Update of %1 failed.").arg(device)};
    auto cause = [](const std::string& text) { return QString::fromStdString(text); };
    if (r.address < 0) {
        paragraphs << QStringLiteral(
                          "IP, netmask and gateway not set: %1. The device was not "
                          "rebooted.")
                          .arg(cause(r.addressCause));
    }
    if (r.dhcp < 0) paragraphs << QStringLiteral("DHCP mode not set: %1.").arg(cause(r.dhcpCause));
    if (r.reboot < 0) {
        paragraphs << QStringLiteral(
                          "Reboot not accepted: %1. The new address takes effect when "
                          "the device restarts.")
                          .arg(cause(r.rebootCause));
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

}  // namespace

// Everything the operator can change sits in m_form, so setBusy can block it all with one call.
// The status label is placed outside it and stays readable while work runs.
VAXO_SETUP_IP::VAXO_SETUP_IP(QWidget* parent)
    : QDialog(parent),
      m_combo(new QComboBox),
      m_address{new QLineEdit, new QLineEdit, new QLineEdit},
      m_dhcp(new QCheckBox(QStringLiteral("On"))),
      m_update(new QPushButton(QStringLiteral("Update"))),
      m_reset(new QPushButton(QStringLiteral("Factory Reset"))),
      m_form(new QWidget(this)),
      m_status(new QLabel(this)),
      m_mac(new QLabel) {
    setWindowTitle(QStringLiteral("Setup Ip"));

    auto* selection = new QGroupBox(QStringLiteral("Device Selection"), m_form);
    m_combo->setObjectName(QStringLiteral("1094"));
    m_combo->setAccessibleName(QStringLiteral("Device Selection"));
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_combo->setMinimumContentsLength(20);
    (new QVBoxLayout(selection))->addWidget(m_combo);

    auto* fields = new QFormLayout;
    m_mac->setTextFormat(Qt::PlainText);
    VaxoMarkValueText(m_mac, QStringLiteral("MAC"));
    fields->addRow(QStringLiteral("MAC:"), m_mac);
    for (int i = 0; i < 3; ++i) {
        QLineEdit* edit = m_address[i];
        edit->setObjectName(QString::fromLatin1(kAddressIds[i]));
        edit->setAccessibleName(QString::fromLatin1(kAddressLabels[i]));
        edit->setValidator(new DottedIpValidator(edit));
        fields->addRow(QString::fromLatin1(kAddressLabels[i]) + u':', edit);
    }
    m_dhcp->setObjectName(QStringLiteral("1152"));
    // As wide as "On": a click in the empty space beside it is no click on the box.
    m_dhcp->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fields->addRow(QStringLiteral("DHCP:"), m_dhcp);

    // Enter in a field must not press a button: only a click updates.
    m_update->setObjectName(QStringLiteral("1151"));
    m_update->setAutoDefault(false);
    m_reset->setObjectName(QStringLiteral("1154"));
    m_reset->setAutoDefault(false);
    m_reset->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_reset);
    buttons->addWidget(m_update);

    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(selection);
    form->addLayout(fields);
    form->addLayout(buttons);

    m_status->setWordWrap(true);
    // The status line carries device names and error causes; plain text keeps any markup
    // characters in them from being interpreted.
    m_status->setTextFormat(Qt::PlainText);
    VaxoMarkValueText(m_status, QStringLiteral("Status"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_form);
    layout->addWidget(m_status);
    setMinimumWidth(340);
    VaxoFixDialogSize(this);

    // activated fires for a choice by the operator, not for setCurrentIndex, so selecting the
    // first device in OnInitDialog does not start a second read.
    connect(m_combo, &QComboBox::activated, this, [this] { OnCbnSelendokComboDeviceList(); });
    connect(m_update, &QPushButton::clicked, this, [this] { OnBnClickedButtonUpdate(); });
    connect(m_dhcp, &QCheckBox::clicked, this, [this] { OnBnClickedCheckDhcp(); });
    connect(m_reset, &QPushButton::clicked, this, [this] { OnBnClickedButtonFactoryReset(); });
}

// The work runs on the session's worker and must own copies of what it uses; both callbacks run
// back on the dialog's thread and may touch its widgets.
template <class Work, class Done>
void VAXO_SETUP_IP::run(const QString& line, Work work, Done done) {
    setBusy(true, line);
    const bool queued = VaxoWindowSession().run(
        this, std::move(work),
        [this, done = std::move(done)](const auto& result) {
            // The status line is cleared before done() runs, so a failure text that done() writes
            // stays visible. idle() comes last because done() may hold a modal box open.
            setBusy(false, QString());
            done(result);
            Q_EMIT idle();
        },
        [this](const QString& what) {
            setBusy(false, what);
            Q_EMIT idle();
        });
    // Nothing was queued, so no callback will come to release the controls.
    if (!queued) setBusy(false, QString());
}

// What the session still brings back for the dialog is dropped once it has gone.
VAXO_SETUP_IP::~VAXO_SETUP_IP() = default;

void VAXO_SETUP_IP::SetTx(int tx) {
    m_isTx = tx;
}

void VAXO_SETUP_IP::SetInitialMac(const QString& mac) {
    m_initialMac = mac;
}

bool VAXO_SETUP_IP::isBusy() const {
    return m_busy;
}

void VAXO_SETUP_IP::showEvent(QShowEvent* event) {
    if (!event->spontaneous() && !m_opened) {
        m_opened = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

bool VAXO_SETUP_IP::OnInitDialog() {
    // A private copy, so a later scan cannot shift the entries. Combo items are inserted in the
    // same order, which lets one index serve both.
    m_deviceArray = VaxoCopyDeviceList(m_isTx);
    m_combo->clear();
    for (size_t i = 0; i < m_deviceArray.size(); ++i)
        m_combo->insertItem(static_cast<int>(i), DeviceNameToCString(m_deviceArray[i]));
    if (m_deviceArray.empty()) {
        // With no device there is no valid index: the buttons go off and SelectDevice, which
        // indexes the array unchecked, is not reached.
        m_update->setEnabled(false);
        m_reset->setEnabled(false);
        return true;
    }
    // Without a match the first entry stays chosen. The loop does not stop at a match, so the
    // later of two equal MACs would win.
    int first = 0;
    for (size_t i = 0; i < m_deviceArray.size(); ++i)
        if (QString::fromStdString(VaxoMacText(m_deviceArray[i].macAddress))
                .compare(m_initialMac, Qt::CaseInsensitive) == 0)
            first = static_cast<int>(i);
    m_combo->setCurrentIndex(first);
    m_selIndex = first;
    SelectDevice(first);
    return true;
}

void VAXO_SETUP_IP::OnCbnSelendokComboDeviceList() {
    const int selIndex = m_combo->currentIndex();
    VaxoLog("OnCbnSelendokComboDeviceList selIndex:%d \n", selIndex);
    // Choosing the shown device again must not read it again, as that would overwrite edits not
    // yet sent.
    if (selIndex == m_selIndex || selIndex < 0) return;
    m_selIndex = selIndex;
    SelectDevice(selIndex);
}

void VAXO_SETUP_IP::SelectDevice(int index) {
    m_update->setEnabled(true);
    m_reset->setEnabled(true);
    const int count = static_cast<int>(m_deviceArray.size());
    VaxoLog("tDeviceArray count:%d ,index:%d\n", count, index);
    VaxoLog("tDeviceArray count:%d ,index:%d\n", count, index);
    const tDeviceInfo device = m_deviceArray[static_cast<size_t>(index)];
    const QString name = DeviceNameToCString(device);
    m_mac->setText(QString::fromStdString(VaxoMacText(device.macAddress)));
    const tIpSetup held = m_ipSetup;
    run(
        QStringLiteral("Reading the settings of %1\u2026").arg(name),
        [device, held] {
            // A failed read leaves what the dialog held before.
            ReadResult read{held, 0, {}};
            read.failures = VaxoReadIpSetup(device.macAddress, &read.setup);
            if (read.failures != 0) read.cause = VaxoLastErrorText();
            return read;
        },
        [this, name](const ReadResult& read) {
            m_ipSetup = read.setup;
            showIpSetup();
            m_dhcp->setChecked(m_ipSetup.dhcpMode == 1);
            // Only a mode of exactly 1 counts as DHCP on. The address fields are then locked, as
            // the device does not take its address from them.
            setAddressEnabled(m_ipSetup.dhcpMode != 1);
            if (read.failures != 0) {
                m_status->setText(QStringLiteral("The settings of %1 could not be read: %2")
                                      .arg(name, QString::fromStdString(read.cause)));
            }
        });
}

void VAXO_SETUP_IP::OnBnClickedCheckDhcp() {
    // With DHCP on the device takes its address from the network.
    setAddressEnabled(!m_dhcp->isChecked());
}

void VAXO_SETUP_IP::OnBnClickedButtonUpdate() {
    // Disabled on its own as well as through the form, so it stays off while the confirmation and
    // the result box are open, when the form itself is enabled.
    m_update->setEnabled(false);
    tIpSetup newIpSetup;
    // block + 4 is the netmask last read, which the check of the new netmask takes into account.
    // On false the helper has already shown the reason and focused the field.
    if (!VaxoAddressBlockOfEdits(this, m_address, kAddressLabels, m_ipSetup.block + 4,
                                 newIpSetup.block, QString())) {
        m_update->setEnabled(true);
        return;
    }
    newIpSetup.dhcpMode = m_dhcp->isChecked() ? 1 : 0;
    // The readings stay as they were: an Update with the same controls sends the same again.
    const tIpSetup current = m_ipSetup;
    const tDeviceInfo device = m_deviceArray[static_cast<size_t>(m_selIndex)];
    // An empty text means that neither the block nor the DHCP state changes. The question is then
    // skipped, but the Update is still sent.
    const QString change = VaxoAddressChangeWarning(device, current.dhcpMode, current.block,
                                                    newIpSetup.dhcpMode, newIpSetup.block);
    if (!change.isEmpty() && !VaxoConfirmBox(this, change)) {
        m_update->setEnabled(true);
        return;
    }
    const QString name = shownName();
    run(
        QStringLiteral("Updating %1\u2026").arg(name),
        [device, current, newIpSetup] {
            return VaxoApplyIpSetup(device.macAddress, current, newIpSetup);
        },
        [this, name](const tIpApplyResult& result) {
            VaxoWarningBox(
                this, result.ok() ? QStringLiteral("Update Success!") : FailureText(name, result));
            m_update->setEnabled(true);
        });
}

void VAXO_SETUP_IP::OnBnClickedButtonFactoryReset() {
    const tDeviceInfo device = m_deviceArray[static_cast<size_t>(m_selIndex)];
    if (!VaxoConfirmBox(this, QStringLiteral("are you sure Factory Reset\n\n") +
                                  VaxoFactoryResetWarning(device))) {
        VaxoLog("okCancleMessage cancle\n");
        return;
    }
    VaxoLog("okCancleMessage ok\n");
    // QDialog::accept is named explicitly because this dialog's own accept() is empty and would
    // leave the window open.
    run(
        QStringLiteral("Resetting %1\u2026").arg(shownName()),
        [device] { return VaxoFactoryResetByMac(device.macAddress); },
        [this](int) { QDialog::accept(); });
}

void VAXO_SETUP_IP::accept() {}

void VAXO_SETUP_IP::reject() {
    // The exchange in flight cannot be cut short: Esc and the close box wait until it has ended.
    if (m_busy) return;
    QDialog::reject();
}

void VAXO_SETUP_IP::setBusy(bool busy, const QString& line) {
    m_busy = busy;
    m_status->setText(line);
    if (busy) {
        // Has to be read before the form is disabled, since Qt takes the focus away from a
        // disabled widget.
        m_focusBefore = focusWidget();
        m_form->setEnabled(false);
        setCursor(Qt::BusyCursor);
        return;
    }
    m_form->setEnabled(true);
    unsetCursor();
    // The earlier widget may be gone, which the QPointer reports as null, or still disabled, as
    // the Update button is after an Update. The combo takes the focus then.
    QWidget* focus = m_focusBefore && m_focusBefore->isEnabled() ? m_focusBefore.data() : m_combo;
    focus->setFocus(Qt::OtherFocusReason);
}

void VAXO_SETUP_IP::showIpSetup() {
    for (int i = 0; i < 3; ++i) {
        const uint8_t* ip = m_ipSetup.block + 4 * i;
        m_address[i]->setText(QString::fromStdString(VaxoIpText(ip)));
    }
}

void VAXO_SETUP_IP::setAddressEnabled(bool enabled) {
    for (QLineEdit* edit : m_address) edit->setEnabled(enabled);
}

QString VAXO_SETUP_IP::shownName() const {
    return DeviceNameToCString(m_deviceArray[static_cast<size_t>(m_selIndex)]);
}
