// "Rx Upgrade" and "Tx Upgrade": pick a firmware image and push it into one device, with a
// progress bar, a status line and a final result box.
#pragma once

#include <QDialog>
#include <cstdint>

class CRxUpgradeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CRxUpgradeDialog(QWidget* parent = nullptr);
    ~CRxUpgradeDialog() override;
    void SetTargetIp(const uint8_t ip[4]);

  private:
    uint8_t m_targetIp[4] = {};
};

class CTxUpgradeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CTxUpgradeDialog(QWidget* parent = nullptr);
    ~CTxUpgradeDialog() override;
    void SetTargetIp(const uint8_t ip[4]);

  private:
    uint8_t m_targetIp[4] = {};
};
