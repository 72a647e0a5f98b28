// "Tx Setup Page": every setting of one transmitter of the last scan, read and written by IP,
// with its link, video lock and HDCP state watched once a second, and Reboot, Factory Reset
// and Firmware Upgrade.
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

class VAXO_Tx_SetupDlg : public VaxoSetupPageBase {
    Q_OBJECT
  public:
    explicit VAXO_Tx_SetupDlg(QWidget* parent = nullptr);
    ~VAXO_Tx_SetupDlg() override;

    bool OnInitDialog() override;  // at the first show
    void RefreshDeviceList() override;

    void OnCbnSelendokComboTxDeviceList();
    void OnBnClickedButtonUpdate() override;
    void OnBnClickedButtonFirmwareUpgrade() override;

    // Shows transmitter `index` of the page's list, as choosing it in the combo does.
    void SelectDevice(int index);

    void reject() override;

    const tTxSetupInfo& settings() const { return m_settings; }
    int shownDeviceIndex() const { return deviceIndex; }

  protected:
    bool SelectedIp(uint8_t ip[4]) const override;
    bool SelectedDevice(tDeviceInfo* device) const override;
    QString ShownVersions() const override;
    void AfterRebootCountdown() override;
    void ReadAndShowDevice(std::function<void()> after) override;

  private:
    void SetInitEntryDisplay() override;
    void ShowDeviceSetup(const tTxSetupInfo& settings);
    // The record the controls describe; false (with the reason shown) when a control holds
    // what the device cannot take.
    bool WantedSetup(tTxSetupInfo* wanted);

    std::vector<tDeviceInfo> tTxDeviceArray;
    tTxSetupInfo m_settings{};
    // What the last read left, on the session's worker: the next read starts from it.
    std::shared_ptr<tTxSetupInfo> m_lastRead = std::make_shared<tTxSetupInfo>();
    int deviceIndex = -1;

    QComboBox* m_deviceCombo;      // 1034
    QLabel* m_name;                // 1067
    QLabel* m_ip;                  // 1057
    QLabel* m_txVersion;           // 1095
    QLabel* m_encoderVersion;      // 1096
    QLineEdit* m_ipSetup[3];       // 1037, 1038, 1039
    QCheckBox* m_dhcp;             // 1042
    QLineEdit* m_bitrate[3];       // 1043, 1044, 1045
    QComboBox* m_fullHdDownscale;  // 1046
    QComboBox* m_hdDownscale;      // 1047
    QLineEdit* m_groupId;          // 1068
    QComboBox* m_outputPath;       // 1050
    QComboBox* m_baudrate;         // 1054
    CHexEdit* m_mac;               // 1066
    QLineEdit* m_deviceName;       // 1089
    QComboBox* m_streamingMode;    // 1094
    QPushButton* m_update;         // 1055
};
