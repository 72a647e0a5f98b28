// What the transmitter and receiver setup pages share: the read of the chosen device, Update,
// the once-a-second status poll, Reboot and Factory Reset with their countdown captions. The
// device work goes to the window's session one short read or command at a time, paced by
// timers on this thread; what comes back for a device, poll or countdown the page has left
// since is dropped.
#pragma once

#include <QDialog>
#include <QString>
#include <QTime>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "control/vaxo_device_ops.h"
#include "control/vaxo_ip_setup.h"
#include "control/vaxo_setup_info.h"
#include "protocol/vaxo_types.h"

class CHexEdit;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QObject;
class QPushButton;
class QShowEvent;
class QTimer;

// The "warning" box with `message`, run modally over `parent`.
void VaxoWarningBox(QWidget* parent, const QString& message);
// The "warning" box with OK and Cancel before what cannot be undone; true on OK. Cancel (Esc,
// the close box) means nothing may be sent.
bool VaxoConfirmBox(QWidget* parent, const QString& message);
// The device as a confirmation names it: "Lobby Wall (MAC 00:11:22:33:44:55)".
QString VaxoDeviceTitle(const tDeviceInfo& device);
// What the confirmations say will happen to `device`.
QString VaxoFactoryResetWarning(const tDeviceInfo& device);
QString VaxoRebootWarning(const tDeviceInfo& device);
// Empty when `wanted` holds the address block and DHCP mode of `current`: nothing to confirm.
QString VaxoAddressChangeWarning(const tDeviceInfo& device, int32_t currentDhcp,
                                 const uint8_t current[12], int32_t wantedDhcp,
                                 const uint8_t wanted[12]);
// The address block of three address edits (address, mask, gateway, named by `labels`).
// False when one does not hold a dotted address or the mask cannot be right (no netmask, and
// not `heldMask`, the one the device holds): the "warning" box has said which, `after` ending
// its message, and that edit has the focus.
bool VaxoAddressBlockOfEdits(QWidget* parent, QLineEdit* const edits[3],
                             const char* const labels[3], const uint8_t heldMask[4],
                             uint8_t block[12], const QString& after);

// Accepts two hexadecimal digits per byte, either case; anything else counts as 0.
int HexCharToValue(char c);
// Six bytes from the MAC edit's text; missing characters count as 0.
void MacFromHexText(const QString& text, uint8_t mac[6]);

class VaxoSetupPageBase : public QDialog {
    Q_OBJECT
  public:
    ~VaxoSetupPageBase() override;

    // How long a factory-reset device may take to bring its link back before the page gives
    // up, and the step of the countdowns and of the poll. Tests shorten them.
    static constexpr int kLinkWaitLimitMs = 5 * 60 * 1000;
    static void SetLinkWaitLimitMs(int ms);
    static void SetTickMs(int ms);
    static int TickMs();

    // Stops the status poll and a reboot or factory reset under way (its captions put back);
    // what their reads still bring back is dropped.
    virtual void StopWorkers();
    void StopStatusPolling();
    void StartStatusPolling();
    bool IsStatusPolling() const;
    bool IsActionRunning() const { return m_action.running; }
    // A read of the shown device, or an Update, has not come back yet.
    bool IsDeviceWorkOut() const { return m_readsOut > 0 || m_updating; }

    // Enter does nothing; Cancel, Esc and the close box stop the poll and a countdown before
    // closing.
    void accept() override;
    void reject() override;

    // Why the last step failed, or what the page waits for; empty when all went well.
    QString StatusLine() const;

  Q_SIGNALS:
    void statusPolled();       // a poll pass has been shown
    void rebootEnded();        // the countdown has ended and the poll runs again
    void factoryResetEnded();  // the device is back (or the page gave up) and the poll runs

  protected:
    struct Controls {
        QComboBox* deviceCombo;  // held still while a reboot or factory reset runs
        QPushButton* update;
        QPushButton* reboot;
        QPushButton* upgrade;
        QPushButton* factoryReset;
        QLabel* lanStatus;
        QLabel* videoLock;
        QLabel* hdcp;
        // What both kinds show and set the same way.
        QLabel* name;  // the shown device's name and address
        QLabel* ip;
        QLineEdit* const* ipSetup;  // the three address edits: address, netmask, gateway
        QCheckBox* dhcp;
        QLineEdit* mac;
        QLineEdit* deviceName;
        QComboBox* streamingMode;
    };
    // A row of a form: its caption and its control.
    struct FormRow {
        const char* caption;
        QWidget* field;
    };
    // `tx`: the page shows transmitters, else receivers.
    VaxoSetupPageBase(QWidget* parent, bool tx);
    // After building the controls: `columns` above the row of the four buttons and a status
    // line at the page's foot; Update, Reboot, Firmware Upgrade and Factory Reset are wired
    // here, the device combo by the page.
    void LayOutPage(QLayout* columns, const Controls& controls);
    // The labels of the three address edits, for their captions and warnings.
    static const char* const kAddressLabels[3];

    // Controls of both pages: the object name is the control's number, the accessible name its
    // label; a value text (Value) is read as its value and described by its label.
    static QComboBox* Combo(const char* id, const char* label);
    static QLineEdit* Edit(const char* id, const char* label, int maxLength, bool digitsOnly);
    static QLineEdit* AddressEdit(const char* id, const char* label);
    static QLabel* Value(const char* id, const char* label);
    static QPushButton* Button(const char* id, const char* caption);
    static QCheckBox* DhcpBox(const char* id);
    static CHexEdit* MacEdit(const char* id);
    // The group box `title` around the device combo, wide enough for a long name.
    static QGroupBox* SelectionBox(const char* title, QComboBox* combo);
    // The "IP Setup" box: the three address edits, then the DHCP box.
    static QGroupBox* IpSetupBox(QLineEdit* const edits[3], QCheckBox* dhcp);
    static QFormLayout* Form(std::initializer_list<FormRow> rows);
    // Two columns of group boxes and layouts (nothing else), each ending in a stretch.
    static QLayout* Columns(std::initializer_list<QObject*> left,
                            std::initializer_list<QObject*> right);
    static void Fill(QComboBox* combo, const char* const* items, int count);
    template <size_t N>
    static void Fill(QComboBox* combo, const char* const (&items)[N]) {
        Fill(combo, items, static_cast<int>(N));
    }
    // What a text shows before its device is read.
    static QString NoValue();
    // The eight items of the "Uart Baudrate" combo, fastest first; other speeds show item 0.
    static void FillBaudrates(QComboBox* combo);
    static int BaudrateItem(int baud);
    static int BaudrateOfItem(int item);
    static QString Utf8Field(const uint8_t* bytes, size_t size);
    // The first 32 bytes of the name in UTF-8, zero-padded.
    static void NameField(const QString& name, uint8_t field[32]);
    static bool DeviceListChanged(const std::vector<tDeviceInfo>& shown,
                                  const std::vector<tDeviceInfo>& now);
    static void ReplaceComboItem(QComboBox* combo, int index, const QString& text);
    void WarningBox(const QString& message);
    // The status line's words for a getter or setter that failed, with its cause.
    static QString ReadFailure(const tSetupStep& step);
    static QString UpdateFailure(const tSetupStep& step);

    // At the first show, then each later show refreshes the list.
    virtual bool OnInitDialog() = 0;
    virtual void RefreshDeviceList() = 0;
    // Every shown value back to what the page shows before a device is read.
    virtual void SetInitEntryDisplay() = 0;
    virtual void OnBnClickedButtonUpdate() = 0;
    virtual void OnBnClickedButtonFirmwareUpgrade() = 0;
    void showEvent(QShowEvent* event) override;
    // Takes the scan's list of the kind (`isTx`) in place of `shown` when they differ,
    // refilling the device combo with no choice made, the buttons disabled, no device shown
    // (`*deviceIndex` -1) and SetInitEntryDisplay; the poll runs again while one is.
    void RefreshList(std::vector<tDeviceInfo>& shown, int isTx, int* deviceIndex);
    // The address of entry `index` of `shown`; false when there is none.
    static bool EntryIp(const std::vector<tDeviceInfo>& shown, int index, uint8_t ip[4]);
    // Entry `index` of `shown`; false when there is none.
    static bool Entry(const std::vector<tDeviceInfo>& shown, int index, tDeviceInfo* entry);
    // The labels `valueIds` show NoValue, the MAC edit is emptied, the address edits show
    // 0.0.0.0 and DHCP is unchecked: what SetInitEntryDisplay does on both kinds.
    void ResetSharedEntryDisplay(std::initializer_list<const char*> valueIds);
    // DHCP, the address block, the MAC, the name edit and the streaming mode of a record read.
    template <class SetupInfo>
    void ShowSharedSetup(const SetupInfo& read) {
        ShowSharedSetup(read.dhcpMode, read.ipSetup, read.macAddress, read.deviceName,
                        read.streamingMode);
    }
    // The shown list entry: its address and the name the device has now, which the entry and
    // the combo take when it changed.
    void ShowEntry(tDeviceInfo& entry, const uint8_t deviceName[32]);
    // The same fields of the record the controls describe; false (with the warning shown,
    // nothing to send) when the address block cannot be sent (VaxoAddressBlockOfEdits, `held`
    // giving the netmask the device holds).
    template <class SetupInfo>
    bool WantedSharedSetup(const SetupInfo& held, SetupInfo* wanted) {
        return WantedSharedSetup(held.ipSetup, &wanted->dhcpMode, wanted->ipSetup,
                                 wanted->macAddress, wanted->deviceName, &wanted->streamingMode);
    }
    // The device combo chose `selIndex`: unless it is the device shown (or none, or a
    // countdown holds the choice), `*deviceIndex` takes it, the device is read and shown and
    // its poll starts.
    void ChooseDevice(int selIndex, int* deviceIndex);
    // The upgrade dialog of the device kind on the shown device, the poll held while it is open.
    template <class UpgradeDialog>
    void RunUpgradeDialog() {
        uint8_t ip[4];
        if (!SelectedIp(ip)) return;
        StopStatusPolling();
        UpgradeDialog dlg(this);
        dlg.SetTargetIp(ip);
        tDeviceInfo device;
        if (SelectedDevice(&device)) dlg.SetTargetDevice(VaxoDeviceTitle(device), ShownVersions());
        dlg.exec();
        StartStatusPolling();
    }

    // A read order of control/ (VaxoReadTxSetup, VaxoReadRxSetup).
    template <class SetupInfo>
    using ReadOrder = int (*)(const uint8_t ip[4], SetupInfo* info,
                              const SetupStepObserver& observer);
    // Reads the shown device through `read` on the session, each read starting from what the
    // one before it left (a getter that fails keeps its field), `lastRead` holding that on the
    // worker. Back on this thread, unless another device has been chosen or read since (the
    // later read wins), `*settings` takes the record, `show` shows it and the first getter that
    // failed is named on the status line; a success leaves the line as it is (a refused reset,
    // say, for the operator to read). `after` runs in every case.
    template <class SetupInfo>
    void ReadSetup(ReadOrder<SetupInfo> read, const std::shared_ptr<SetupInfo>& lastRead,
                   SetupInfo* settings, std::function<void()> show, std::function<void()> after) {
        auto record = std::make_shared<SetupInfo>();
        SubmitRead(
            [read, lastRead, record](const uint8_t ip[4], const SetupStepObserver& observer) {
                read(ip, lastRead.get(), observer);
                *record = *lastRead;
            },
            [settings, record, show = std::move(show)] {
                *settings = *record;
                show();
            },
            std::move(after));
    }
    // What Update sends, run on the session's worker: an update order of control/ with the
    // records it compares bound in.
    using UpdateWork =
        std::function<int(const uint8_t ip[4], int* sent, const SetupStepObserver& observer)>;
    // Update: unless `prepare` refuses the controls (an empty work), sends what they changed on
    // the session. Back on this thread, while the device is still the one shown, `accepted`
    // sees each setter taken, the setter that stopped it is named on the status line and the
    // device is read again when something was sent. Update (and the other three buttons) stay
    // disabled until then.
    void RunUpdate(const std::function<UpdateWork()>& prepare, const SetupStepObserver& accepted);
    // An update order of control/ (VaxoUpdateTxSetup, VaxoUpdateRxSetup).
    template <class SetupInfo>
    using UpdateOrder = int (*)(const uint8_t ip[4], const SetupInfo& current,
                                const SetupInfo& wanted, int* sent,
                                const SetupStepObserver& observer);
    // RunUpdate of the record `want` makes of the controls (false: refused), sent through
    // `order` against `held`; once the device has taken the name, `named` files it (with the
    // combo's item chosen at the click).
    template <class SetupInfo>
    void UpdateSetup(UpdateOrder<SetupInfo> order, const SetupInfo& held,
                     const std::function<bool(SetupInfo* wanted)>& want,
                     std::function<void(const SetupInfo& wanted, int selection)> named) {
        auto wanted = std::make_shared<SetupInfo>();
        const int selection = ChosenItem();
        RunUpdate(
            [&]() -> UpdateWork {
                if (!want(wanted.get()) || !ConfirmAddressChange(held.dhcpMode, held.ipSetup,
                                                                 wanted->dhcpMode, wanted->ipSetup))
                    return {};
                return [order, held, to = *wanted](const uint8_t ip[4], int* sent,
                                                   const SetupStepObserver& observer) {
                    return order(ip, held, to, sent, observer);
                };
            },
            [wanted, selection, named = std::move(named)](const tSetupStep& step) {
                if (std::strcmp(step.field, "deviceName") == 0 && selection >= 0)
                    named(*wanted, selection);
            });
    }
    // A name the device took: into the page's list entry, the device database and the combo.
    void FileDeviceName(tDeviceInfo& entry, int isTx, int index, const uint8_t name[32],
                        const QString& shown);

    virtual bool SelectedIp(uint8_t ip[4]) const = 0;  // false: no device shown
    // The list entry of the shown device; false: none shown.
    virtual bool SelectedDevice(tDeviceInfo* device) const = 0;
    // The firmware versions the page shows, for the upgrade's confirmation.
    virtual QString ShownVersions() const = 0;
    // The OKCANCLE box with what `warning` says of the shown device; false: Cancel, or none
    // shown.
    bool ConfirmShown(QString (*warning)(const tDeviceInfo&));
    // True when the address block or DHCP mode stays, or the operator confirmed the change.
    bool ConfirmAddressChange(int32_t heldDhcp, const uint8_t held[12], int32_t wantedDhcp,
                              const uint8_t wanted[12]);
    virtual void ShowStatus(const tDeviceStatus& status, const tDeviceStatus& shown);
    virtual void ResetStatusTexts();
    virtual void AfterRebootCountdown() {}  // before the poll restarts
    // Reads the shown device and shows it (ReadSetup): when it is chosen, after an Update and
    // when its link is back after a factory reset. `after` runs once the read is back.
    virtual void ReadAndShowDevice(std::function<void()> after) = 0;
    void SetActionButtonsEnabled(bool enabled);
    void SetStatusLine(const QString& text);

    void OnReboot();
    void OnFactoryReset();

  private:
    // The read of ReadSetup: `read` on the worker, then `show` unless a later read or another
    // device came first, then `after`.
    void SubmitRead(
        std::function<void(const uint8_t ip[4], const SetupStepObserver& observer)> read,
        std::function<void()> show, std::function<void()> after);
    void FinishUpdate(bool sameDevice);
    int ChosenItem() const;  // the device combo's
    bool ReplaceDeviceList(std::vector<tDeviceInfo>& shown, std::vector<tDeviceInfo> now);
    void ShowSharedSetup(int32_t dhcpMode, const uint8_t ipSetup[12], const uint8_t mac[6],
                         const uint8_t deviceName[32], int32_t streamingMode);
    bool WantedSharedSetup(const uint8_t heldIpSetup[12], int32_t* dhcpMode, uint8_t ipSetup[12],
                           uint8_t mac[6], uint8_t deviceName[32], int32_t* streamingMode);
    // Ends a reboot or factory reset (what it still brings back is dropped) and puts the
    // captions and the device choice back.
    void EndAction();
    void StartAction(QPushButton* button, const QString& caption, bool reset);
    // One status read of the polled device, unless the last one has not come back.
    void PollOnce();
    void ShowPolled(const tDeviceStatus& now);
    // Whether the poll read asked at `asked` was answered: the first unanswered one is named on
    // the status line until the device answers again.
    void PollAnswered(bool answered, const QTime& asked);
    void ShowStatusLine();
    // A failure of the shown device named by its name and MAC beside its address.
    QString NamedFailure(const QString& failure) const;
    // The command has come back (`failure`: why it was not taken): the first caption, then one
    // step a tick.
    void StartCountdown(const QString& failure);
    // Each countdown step; after the last, a factory reset's link reads.
    void ActionTick();
    void QueryLinkOnce();
    void LinkQueried(bool back);

    // A reboot or factory reset under way.
    struct Action {
        bool running = false;
        QPushButton* button = nullptr;
        QString caption;
        bool reset = false;
        std::array<uint8_t, 4> target{};
        int countdown = 0;     // the caption's number; below 0 the link is awaited
        bool linkOut = false;  // a link read has not come back
        std::chrono::steady_clock::time_point since;  // the link wait began
        int limitMs = 0;                              // how long the link is awaited
    };

    const bool m_tx;
    Controls m_c{};
    QLabel* m_statusLine = nullptr;
    QString m_statusText;  // what SetStatusLine last said
    QTime m_silentSince;   // the polled device's first unanswered read; null while it answers
    tDeviceStatus m_shown;
    QTimer* m_pollTimer;
    QTimer* m_actionTimer;
    std::array<uint8_t, 4> m_pollIp{};
    // Each poll and each action has its generation; what comes back for an older one is
    // dropped. User-interface thread only.
    int m_pollGeneration = 0;
    int m_pollOut = -1;  // the generation of the status read out, -1 none
    int m_actionGeneration = 0;
    // Each read of the shown device and each change of the device shown; a read or Update
    // that comes back for an older one shows nothing.
    int m_deviceGeneration = 0;
    int m_readsOut = 0;
    bool m_updating = false;
    Action m_action;
    bool m_opened = false;
};
