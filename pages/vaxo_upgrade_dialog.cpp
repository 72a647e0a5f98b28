#include "vaxo_upgrade_dialog.h"

#include <cstring>

CRxUpgradeDialog::CRxUpgradeDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Rx Upgrade"));
}

CRxUpgradeDialog::~CRxUpgradeDialog() = default;

void CRxUpgradeDialog::SetTargetIp(const uint8_t ip[4]) {
    std::memcpy(m_targetIp, ip, 4);
}

CTxUpgradeDialog::CTxUpgradeDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tx Upgrade"));
}

CTxUpgradeDialog::~CTxUpgradeDialog() = default;

void CTxUpgradeDialog::SetTargetIp(const uint8_t ip[4]) {
    std::memcpy(m_targetIp, ip, 4);
}
