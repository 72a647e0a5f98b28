// What the scan page's tests share: the loopback host, devices filed in the database as
// discovery would file them, and the page's controls found by number.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QtTest>
#include <cstring>

#include "vaxo_control_centerdlg.h"
#include "vaxo_host_adapter.h"
#include "vaxo_protocol.h"
#include "vaxo_scan.h"
#include "vaxo_sim.h"

inline const uint8_t kHostIp[4] = {127, 0, 0, 1};
inline const uint8_t kHostMask[4] = {255, 0, 0, 0};
inline const uint8_t kLoopBroadcast[4] = {127, 255, 255, 255};
inline const uint8_t kFirstDeviceIp[4] = {127, 0, 0, 2};

inline void StartLoopbackHost() {
    VaxoStartHost(kHostIp, kHostMask, kLoopBroadcast);
}

// Files a device in the database as its discovery answer would.
inline void AddToDb(const vaxosim::Device& d) {
    uint8_t data[51] = {};
    std::memcpy(data, d.name, 32);
    std::memcpy(data + 32, d.ip, 4);
    data[38] = static_cast<uint8_t>(d.groupId >> 8);
    data[39] = static_cast<uint8_t>(d.groupId);
    data[40] = d.type;
    std::memcpy(data + 44, d.mac, 6);
    data[50] = d.deviceId;
    const tRecvCommandSet answer{VAXO_ANSWER_CODE, data, 51, 0};
    QCOMPARE(VaxoAddDeviceInfo(&answer), 0);
}

// The four cells of a row as an operator's tool reads them.
inline QStringList RowTexts(const QTableWidget* list, int row) {
    QStringList texts;
    for (int c = 0; c < 4; ++c) {
        const QTableWidgetItem* item = list->item(row, c);
        texts << (item ? item->text() : QStringLiteral("<none>"));
    }
    return texts;
}

// The controls of one page, found by number.
struct Controls {
    explicit Controls(CVaxo_Control_CenterDlg* page)
        : scanTime(page->findChild<QLineEdit*>(QStringLiteral("1001"))),
          hostIp(page->findChild<QLineEdit*>(QStringLiteral("1155"))),
          hostMask(page->findChild<QLineEdit*>(QStringLiteral("1156"))),
          startScan(page->findChild<QPushButton*>(QStringLiteral("1002"))),
          progress(page->findChild<QProgressBar*>(QStringLiteral("1000"))),
          txBox(page->findChild<QGroupBox*>(QStringLiteral("1005"))),
          rxBox(page->findChild<QGroupBox*>(QStringLiteral("1006"))),
          tx(page->findChild<QTableWidget*>(QStringLiteral("1129"))),
          rx(page->findChild<QTableWidget*>(QStringLiteral("1130"))),
          txSetup(page->findChild<QPushButton*>(QStringLiteral("1127"))),
          rxSetup(page->findChild<QPushButton*>(QStringLiteral("1128"))),
          update(page->findChild<QPushButton*>(QStringLiteral("1143"))),
          mode(page->findChild<QComboBox*>(QStringLiteral("1094"))) {}
    bool complete() const {
        return scanTime && hostIp && hostMask && startScan && progress && txBox && rxBox && tx &&
               rx && txSetup && rxSetup && update && mode;
    }
    bool buttonsEnabled(bool enabled) const {
        for (const QPushButton* b : {startScan, update, rxSetup, txSetup})
            if (b->isEnabled() != enabled) return false;
        return true;
    }
    QLineEdit* scanTime;
    QLineEdit* hostIp;
    QLineEdit* hostMask;
    QPushButton* startScan;
    QProgressBar* progress;
    QGroupBox* txBox;
    QGroupBox* rxBox;
    QTableWidget* tx;
    QTableWidget* rx;
    QPushButton* txSetup;
    QPushButton* rxSetup;
    QPushButton* update;
    QComboBox* mode;
};
