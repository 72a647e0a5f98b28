// What the scan page's tests share besides the loopback matrix: the rows as read and the
// page's controls found by number.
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
#include <memory>
#include <vector>

#include "control/vaxo_host_adapter.h"
#include "control/vaxo_scan.h"
#include "pages/vaxo_control_centerdlg.h"
#include "protocol/vaxo_protocol.h"
#include "sim/vaxo_sim.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/modal_operator.h"
#include "trace/vaxo_trace.h"
#include "widgets/vaxo_update_dialog.h"

// The four cells of a row as an operator's tool reads them.
inline QStringList RowTexts(const QTableWidget* list, int row) {
    QStringList texts;
    for (int c = 0; c < 4; ++c) {
        const QTableWidgetItem* item = list->item(row, c);
        texts << (item ? item->text() : QStringLiteral("<none>"));
    }
    return texts;
}

// The row of `list` showing the device with this MAC, or -1.
inline int RowOfMac(const QTableWidget* list, const QString& mac) {
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->item(row, 3) && list->item(row, 3)->text() == mac) return row;
    return -1;
}

// A site of `tx` transmitters and `rx` receivers answering on loopback, with the host up;
// `initial` keeps its devices as they were made. The trace is discarded until StopSite.
inline void StartSite(vaxosim::Simulator& sim, int tx, int rx,
                      std::vector<vaxosim::Device>& initial) {
    sim.core().addSampleMatrix(tx, rx, kFirstDeviceIp);
    for (int i = 0; i < tx + rx; ++i) initial.push_back(sim.core().device(i));
    QCOMPARE(sim.start(), 0);
    StartLoopbackHost();
    QCOMPARE(VaxoNetIsBound(0), 1);
    VaxoSetTraceSink(VaxoTraceDiscard, nullptr);
}

// The simulator stopped, the transport closed and the database emptied, as a test ends.
inline void StopLoopbackMatrix(vaxosim::Simulator& sim) {
    sim.stop();
    VaxoNetClose();
    VaxoPrepareScan();
}

inline void StopSite(vaxosim::Simulator& sim) {
    StopLoopbackMatrix(sim);
    VaxoSetTraceSink(nullptr, nullptr);
}

// Every device of `sim` as `initial` holds it, without faults, scanned afresh into the
// database: where each test of a scanned site starts.
inline void RestoreAndScan(vaxosim::Simulator& sim, const std::vector<vaxosim::Device>& initial) {
    for (size_t i = 0; i < initial.size(); ++i) {
        sim.core().setDevice(static_cast<int>(i), initial[i]);
        sim.core().setFaults(static_cast<int>(i), vaxosim::Faults{});
    }
    VaxoPrepareScan();
    VaxoScanDevices(2, 0);
}

// Presses `update` of the page in `under` and closes the Update box once its Update has ended;
// returns what the box said then.
inline QString PressUpdate(QWidget* under, QPushButton* update) {
    QString summary;
    WhenModalAppears(under, under, [&](QDialog* box) {
        auto* progress = qobject_cast<VaxoUpdateDialog*>(box);
        QVERIFY2(progress, "no Update dialog came up");
        QTRY_VERIFY(!progress->isRunning());
        summary = progress->summary();
        progress->reject();
    });
    QTest::mouseClick(update, Qt::LeftButton);
    return summary;
}

// The controls of one page, found by number.
struct Controls {
    // findChild matches both type and object name and gives null when either differs. The pointers
    // are borrowed from the page and dangle once it is destroyed, so a Controls must not be used
    // after that.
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
    // Check this first where a control might be absent: buttonsEnabled and the tests dereference
    // the pointers without a test of their own.
    bool complete() const {
        return scanTime && hostIp && hostMask && startScan && progress && txBox && rxBox && tx &&
               rx && txSetup && rxSetup && update && mode;
    }
    // True only if the four buttons agree with the argument. With some enabled and some not, it is
    // false for both true and false, so one call can't stand for the negation of the other.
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

// The page opened as the operator finds it once the first `devices` devices of `sim` are in
// the database: shown, its controls complete.
inline void OpenPageOn(vaxosim::Simulator& sim, int devices, const ZD_Xml_Parse& store,
                       std::unique_ptr<CVaxo_Control_CenterDlg>& page,
                       std::unique_ptr<Controls>& controls) {
    VaxoPrepareScan();
    for (int i = 0; i < devices; ++i) AddToDb(sim.core().device(i));
    page = std::make_unique<CVaxo_Control_CenterDlg>(nullptr, store);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    controls = std::make_unique<Controls>(page.get());
    QVERIFY(controls->complete());
}
