// "Setup Ip": reads and changes the address block and DHCP mode of one device of the last
// scan, addressed by its MAC so that a device outside the host's subnet can still be set.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <vector>

#include "control/vaxo_ip_setup.h"
#include "protocol/vaxo_types.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class VAXO_SETUP_IP : public QDialog {
    Q_OBJECT
  public:
    explicit VAXO_SETUP_IP(QWidget* parent = nullptr);
    ~VAXO_SETUP_IP() override;

    // Before running: 1 works on the transmitters, 0 on the receivers.
    void SetTx(int tx);
    // Before running: the device it opens on, by its MAC as the lists show it; none (or one not
    // in the list) opens on the first.
    void SetInitialMac(const QString& mac);

    bool OnInitDialog();  // at the first show: the device list, then the first device's reads
    void OnCbnSelendokComboDeviceList();
    void OnBnClickedButtonUpdate();
    void OnBnClickedCheckDhcp();
    void OnBnClickedButtonFactoryReset();

    // Enter does nothing; closing waits until the exchange in flight has ended.
    void accept() override;
    void reject() override;

    // True while reads or an Update run on the session's worker.
    bool isBusy() const;

  Q_SIGNALS:
    // A read, Update or reset has ended and its result is on screen (after an Update: the
    // final box has been closed).
    void idle();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void SelectDevice(int index);
    // Runs `work` on the session's worker with the controls disabled and `line` shown, then
    // `done` with its result on this thread. `work` holds nothing of the dialog.
    template <class Work, class Done>
    void run(const QString& line, Work work, Done done);
    void setBusy(bool busy, const QString& line);
    void showIpSetup();
    void setAddressEnabled(bool enabled);
    QString shownName() const;

    QComboBox* m_combo;       // 1094
    QLineEdit* m_address[3];  // 1146 IP, 1147 Netmask, 1148 Gateway
    QCheckBox* m_dhcp;        // 1152
    QPushButton* m_update;    // 1151
    QPushButton* m_reset;     // 1154, never shown
    QWidget* m_form;          // everything the operator can change
    QLabel* m_status;         // what runs now, or why the last read failed
    QLabel* m_mac;            // the shown device's MAC

    std::vector<tDeviceInfo> m_deviceArray;  // the chosen list as it was at opening
    tIpSetup m_ipSetup;  // the block and DHCP mode last read from the shown device
    int m_selIndex = 0;
    int m_isTx = 0;
    QString m_initialMac;
    bool m_opened = false;

    bool m_busy = false;
    QPointer<QWidget> m_focusBefore;
};
