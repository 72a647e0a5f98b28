// What the setup page tests share: controls found by their number, and answers a device
// refuses.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QSignalSpy>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <QtTest>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

#include "loopback_matrix.h"
#include "vaxo_command_codes.h"
#include "vaxo_scan.h"
#include "vaxo_setup_page_base.h"
#include "vaxo_sim.h"

// The reply code the simulator sends for a refused command.
constexpr int kErrorReply = 0xFFFE;

template <class T>
T* Find(QWidget* page, const char* id) {
    T* found = page->findChild<T*>(QString::fromLatin1(id));
    if (!found) qFatal("no control %s", id);
    return found;
}

inline QString Text(QWidget* page, const char* id) {
    return Find<QLabel>(page, id)->text();
}

inline QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// The status poll's queries, left out when a test looks at what a page sent: the three both
// kinds answer, and the receiver's transmitter address besides.
inline const std::set<int> kPollCodes{VAXO_CMD_GET_LINK_STATUS, VAXO_CMD_GET_VIDEO_LOCK_STATUS,
                                      VAXO_CMD_GET_HDCP_STATUS};
inline const std::set<int> kRxPollCodes{VAXO_CMD_GET_LINK_STATUS, VAXO_CMD_GET_VIDEO_LOCK_STATUS,
                                        VAXO_CMD_GET_HDCP_STATUS, VAXO_CMD_RX_GET_TX_IP_ADDRESS};

// A fresh simulated matrix for each test, the first `listed` devices in the database, and the
// pages' countdown and poll step shortened.
class SetupPageMatrix {
  public:
    void start(int tx, int rx, int listed) {
        sim_ = std::make_unique<vaxosim::Simulator>();
        sim_->core().addSampleMatrix(tx, rx, kFirstDeviceIp);
        sim_->core().setRebootMs(-1, 100);
        QCOMPARE(sim_->start(), 0);
        VaxoPrepareScan();
        for (int i = 0; i < listed; ++i) AddToDb(sim_->core().device(i));
        VaxoSetupPageBase::SetTickMs(20);
        VaxoSetupPageBase::SetLinkWaitLimitMs(VaxoSetupPageBase::kLinkWaitLimitMs);
    }
    void stop() {
        sim_->stop();
        sim_.reset();
        VaxoPrepareScan();
    }
    vaxosim::Simulator& sim() const { return *sim_; }

    // Setter and getter codes from `device` since the last clear, the poll's left out.
    std::vector<int> commandCodes(int device, const std::set<int>& poll) const {
        std::vector<int> seen;
        for (const auto& r : sim_->core().requests())
            if (r.device == device && !poll.count(r.code)) seen.push_back(r.code);
        return seen;
    }
    // The data of the last request with `code`.
    QByteArray lastData(int code) const {
        QByteArray data;
        for (const auto& r : sim_->core().requests())
            if (r.code == code)
                data = QByteArray(reinterpret_cast<const char*>(r.data.data()),
                                  static_cast<qsizetype>(r.data.size()));
        return data;
    }

  private:
    std::unique_ptr<vaxosim::Simulator> sim_;
};

// The page, shown, with its first device chosen and that device's first status shown.
template <class Page>
std::unique_ptr<Page> OpenOnFirst() {
    auto page = std::make_unique<Page>();
    page->show();
    QSignalSpy polled(page.get(), &VaxoSetupPageBase::statusPolled);
    page->SelectDevice(0);
    [&] { QTRY_VERIFY(polled.count() > 0); }();
    return page;
}
