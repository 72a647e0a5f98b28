// "Rx Setup Page": every setting of one receiver of the last scan, read and written by IP, with
// its link, video lock, HDCP and the transmitter it shows watched once a second, and Reboot,
// Factory Reset and Firmware Upgrade. Cancel, Esc, the close box and destruction stop and join
// the workers, as on the transmitter page.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "control/vaxo_setup_info.h"
#include "pages/vaxo_setup_page_base.h"
#include "protocol/vaxo_types.h"

class CHexEdit;
class QCheckBox;
class QComboBox;
class QLineEdit;

class VAXO_Rx_SetupDlg : public VaxoSetupPageBase {
    Q_OBJECT
  public:
    explicit VAXO_Rx_SetupDlg(QWidget* parent = nullptr);
    ~VAXO_Rx_SetupDlg() override;

    bool OnInitDialog() override;  // at the first show
    void RefreshDeviceList() override;

    void OnCbnSelendokComboRxDeviceList();
    void OnBnClickedButtonUpdate() override;
    void OnBnClickedButtonFirmwareUpgrade() override;

    // Shows receiver `index` of the page's list, as choosing it in the combo does.
    void SelectDevice(int index);

    const tRxSetupInfo& settings() const { return m_settings; }
    int shownDeviceIndex() const { return deviceIndex; }

  protected:
    bool SelectedIp(uint8_t ip[4]) const override;
    bool SelectedDevice(tDeviceInfo* device) const override;
    QString ShownVersions() const override;
    void ShowStatus(const tDeviceStatus& status, const tDeviceStatus& shown) override;
    void ResetStatusTexts() override;
    void ReadAndShowDevice(std::function<void()> after) override;

  private:
    void SetInitEntryDisplay() override;
    void ShowDeviceSetup(const tRxSetupInfo& settings);
    // The record the controls describe; false (with the reason shown) when a control holds
    // what the device cannot take.
    bool WantedSetup(tRxSetupInfo* wanted);

    std::vector<tDeviceInfo> tRxDeviceArray;
    tRxSetupInfo m_settings{};
    // What the last read left, on the session's worker: the next read starts from it.
    std::shared_ptr<tRxSetupInfo> m_lastRead = std::make_shared<tRxSetupInfo>();
    int deviceIndex = -1;
    uint8_t m_prevTxIp[4] = {255, 255, 255, 255};  // the transmitter address 1093 shows

    QComboBox* m_deviceCombo;    // 1035
    QLabel* m_name;              // 1069
    QLabel* m_ip;                // 1070
    QLabel* m_rxVersion;         // 1097
    QLabel* m_txIp;              // 1093
    QLineEdit* m_ipSetup[3];     // 1078, 1079, 1080
    QCheckBox* m_dhcp;           // 1081
    QComboBox* m_screenMode;     // 1085
    QComboBox* m_osdMode;        // 1094
    QComboBox* m_baudrate;       // 1087
    QLineEdit* m_groupId;        // 1082
    CHexEdit* m_mac;             // 1086
    QLineEdit* m_deviceName;     // 1091
    QComboBox* m_streamingMode;  // 1126
    QPushButton* m_update;       // 1077
};
