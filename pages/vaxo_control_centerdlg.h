// The Device Scan page: scan settings, the two device lists, scanning with progress.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <memory>

#include "presets/vaxo_mode_store.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

// When the last scan ran, how long it took and what it found.
struct VaxoScanSummary {
    bool done = false;  // false until a scan has ended
    QDateTime started;
    int seconds = 0;  // the Scan Time asked for
    qint64 durationMs = 0;
    int txCount = 0;
    int rxCount = 0;
    // The MACs it heard from two senders, in a few words; empty when there were none.
    QString conflicts;
};

class CVaxo_Control_CenterDlg : public QWidget {
    Q_OBJECT
  public:
    // `modeStore` is where "Select Mode" finds its modes.
    explicit CVaxo_Control_CenterDlg(QWidget* parent = nullptr,
                                     ZD_Xml_Parse modeStore = ZD_Xml_Parse());
    ~CVaxo_Control_CenterDlg() override;  // stops a running scan and waits for its end

    // Asks a running scan to stop and waits until the session has ended it (within about a
    // second); its end still rebuilds the lists.
    void stopScan();

    bool OnInitDialog();  // once, when the page is made
    bool OnSetActive();   // each time the page is shown
    void OnBnClickedButtonScan();
    // Sends what the lists changed, with the "Update" progress dialog; nothing when nothing
    // differs.
    void OnBnClickedButtonUpdate();
    void OnBnClickedButtonTxSetup();  // "tx_setup": the Setup Ip dialog on the transmitters
    void OnBnClickedButtonRxSetup();  // "rx_setup": the same on the receivers

    void initListColumns();
    void initCListCtrl();
    void refreshCListCtrl();
    void initCmbModeList(const QString& name);

    // In-list editing, as the lists' own clicks do it: a click on a number opens the picker
    // over it (754 / 756), closing its list writes the number back. Row -1: the click was not
    // on a row. Nothing is sent.
    void OnNMClickListTx(int row, int column);
    void OnCbnCloseUp();        // transmitter picker's list closed
    void OnListCbnRxCloseUp();  // receiver picker's list closed
    // "Select Mode" closed: the chosen stored mode replaces what the lists show.
    void OnCbnCloseupCmbMode();

    bool isScanning() const;
    // The stored mode the lists' routing equals, empty when none does.
    QString activeMode() const;
    // The mode file was changed elsewhere in the window (a mode saved or deleted): Select Mode
    // is filled again and the active mode looked for again.
    void modesChanged();
    const VaxoScanSummary& lastScan() const;
    // The template's size: where the page opens.
    QSize sizeHint() const override { return minimumSize(); }

    // The OK dialog titled "warning" with `text`, modal over this page.
    void showWarning(const QString& text);

    // Changes made in the lists and not sent yet.
    int pendingCount() const;
    // True when nothing is pending, or the operator agreed in the warning box to discard it.
    bool confirmDiscardPending();
    // Puts the row's changed cells back (a row menu's "Revert"); false when none was changed.
    bool revertRow(QTableWidget* list, int row);
    // Whether a cell of the row holds a change not sent yet (the "Revert" entry's state).
    bool rowChanged(const QTableWidget* list, int row) const;

  Q_SIGNALS:
    // A scan has started for `seconds` seconds.
    void scanStarted(int seconds);
    // The scan's final rebuild is done and the buttons are enabled again; lastScan() says what
    // it found.
    void scanFinished();
    // Start Scan has put the typed host address and mask in force.
    void hostInUse();
    // What keeps a scan from working (the reply ports), empty once a scan could start.
    void notice(const QString& text);
    // What the last Update left undone, empty when it sent everything.
    void updateNotice(const QString& text);
    // What the lists route wrongly, in a few words (transmitters sharing a group, receivers on
    // a group no transmitter has); empty when nothing. Told when it changes.
    void routingNotice(const QString& text);
    // What the lists hold that is not sent yet ("Showing mode Morning: not sent yet; 3 changes
    // to send"), empty when nothing. Told when it changes.
    void pendingNotice(const QString& text);
    // The stored mode the lists' routing equals is now `name` (empty: none). Told when it
    // changes.
    void activeModeChanged(const QString& name);
    // "Device Setup…" chosen in a row's context menu: the device with this MAC text.
    void deviceSetupRequested(bool isTx, const QString& mac);

  protected:
    void showEvent(QShowEvent* event) override;
    // Beyond the template's size the two lists take the room.
    void resizeEvent(QResizeEvent* event) override;
    // The lists' context menus, from the mouse or the keyboard's menu key.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
