// What the setup page tests share: controls found by their number, answers a device refuses,
// and the checks that read the same on both kinds of page.
#pragma once

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

#include "control/vaxo_scan.h"
#include "pages/vaxo_setup_page_base.h"
#include "protocol/vaxo_command_codes.h"
#include "protocol/vaxo_transport.h"
#include "sim/vaxo_sim.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/session_hold.h"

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

// What control `id` shows: a text's or an edit's text, a combo's chosen item.
inline QString Shown(QWidget* page, const char* id) {
    QWidget* control = Find<QWidget>(page, id);
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
    qFatal("control %s shows no text", id);
}

struct ShownText {
    const char* id;
    QString text;
};

// Each control shows its text.
inline void ExpectShown(QWidget* page, std::initializer_list<ShownText> expected) {
    for (const ShownText& e : expected) {
        const QString shown = Shown(page, e.id);
        QVERIFY2(shown == e.text, qPrintable(QStringLiteral("%1 shows \"%2\", not \"%3\"")
                                                 .arg(QString::fromLatin1(e.id), shown, e.text)));
    }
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

// Until the page's read of its device, or its Update, has come back from the session.
inline void WaitForDeviceWork(VaxoSetupPageBase* page) {
    QTRY_VERIFY(!page->IsDeviceWorkOut());
}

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

// The numbers of one kind of page, and the simulator device it shows first.
struct SetupPageKind {
    int device;
    const std::set<int>* poll;  // the status poll's codes, left out by commandCodes
    const char* dhcp;
    const char* update;
    const char* reboot;
    const char* upgrade;
    const char* factoryReset;
};

// What a test class of one kind of page `Page` shares; the class inherits it beside QObject.
template <class Page>
class SetupPageTest {
  protected:
    explicit SetupPageTest(SetupPageKind kind) : kind_(kind) {}

    // initTestCase, cleanup and cleanupTestCase of every such test.
    static void StartHost() {
        StartLoopbackHost();
        QCOMPARE(VaxoNetIsBound(0), 1);
    }
    void endTest() {
        CloseAllOnFailure();
        matrix_.stop();
    }
    static void StopHost() { VaxoNetClose(); }

    vaxosim::Device device() const { return device(kind_.device); }
    vaxosim::Device device(int index) const { return matrix_.sim().core().device(index); }
    void setDevice(const vaxosim::Device& d) { matrix_.sim().core().setDevice(kind_.device, d); }
    std::unique_ptr<Page> openOnFirst() { return OpenOnFirst<Page>(); }
    std::vector<int> commandCodes() const {
        return matrix_.commandCodes(kind_.device, *kind_.poll);
    }
    QByteArray lastData(int code) const { return matrix_.lastData(code); }
    void clickUpdate(Page* page) {
        matrix_.sim().core().clearRequests();
        ConfirmationAnswerer confirm;  // an address change asks first
        QTest::mouseClick(Find<QPushButton>(page, kind_.update), Qt::LeftButton);
        WaitForDeviceWork(page);
    }

    // The MAC 0A:BC:12:EF:00:7F and the static address block `block` (address, mask, gateway).
    static void SetMacAndBlock(vaxosim::Device& d, const uint8_t block[12]) {
        const uint8_t mac[6] = {0x0A, 0xBC, 0x12, 0xEF, 0x00, 0x7F};
        std::memcpy(d.mac, mac, 6);
        std::memcpy(d.staticIp, block, 4);
        std::memcpy(d.staticMask, block + 4, 4);
        std::memcpy(d.staticGateway, block + 8, 4);
    }

    // Update, Reboot, Firmware Upgrade and Factory Reset are all `enabled`.
    void expectActionButtons(Page* page, bool enabled) const {
        for (const char* id : {kind_.update, kind_.reboot, kind_.upgrade, kind_.factoryReset})
            QCOMPARE(Find<QPushButton>(page, id)->isEnabled(), enabled);
    }
    // The last Update sent nothing, and Update can be pressed again.
    void expectNothingSent(Page* page) const {
        QVERIFY(commandCodes().empty());
        QVERIFY(Find<QPushButton>(page, kind_.update)->isEnabled());
    }
    // Update with DHCP on, combo `combo` at `item`, baud combo `baud` changed and group edit
    // `group` changed, the baud rate refused: DHCP and the combo's `setter` went through (the
    // device's `field` holds `held`), the refused baud rate ends the run and the group stays.
    // The status line names the setter and its cause, Update can be pressed again, and the
    // record was not re-read (DHCP still off), so the same controls send the same again.
    void checkRefusedBaudRateEndsTheRun(const char* combo, int item, int setter, const char* baud,
                                        const char* group,
                                        const std::function<int(const vaxosim::Device&)>& field,
                                        int held) {
        auto page = openOnFirst();
        const vaxosim::Device before = device();
        Find<QCheckBox>(page.get(), kind_.dhcp)->setChecked(true);
        Find<QComboBox>(page.get(), combo)->setCurrentIndex(item);
        Find<QComboBox>(page.get(), baud)->setCurrentIndex(5);
        Find<QLineEdit>(page.get(), group)->setText(QStringLiteral("99"));
        matrix_.sim().core().setAnswer(kind_.device, VAXO_CMD_SET_BAUD_RATE, {0}, kErrorReply);
        clickUpdate(page.get());

        QCOMPARE(commandCodes(),
                 (std::vector<int>{VAXO_CMD_SET_DHCP_MODE_BY_IP, setter, VAXO_CMD_SET_BAUD_RATE}));
        QVERIFY(device().dhcp);
        QCOMPARE(field(device()), held);
        QCOMPARE(device().groupId, before.groupId);
        const QString line = page->StatusLine();
        QVERIFY2(line.contains(QStringLiteral("uartBaudrate")) &&
                     line.contains(QStringLiteral("answered with its error code")),
                 qPrintable(line));
        QVERIFY(Find<QPushButton>(page.get(), kind_.update)->isEnabled());
        QCOMPARE(page->settings().dhcpMode, 0);
    }

    // Whether the page's event loop runs on: a timer on it fires again and again.
    static void expectEventLoopRuns() {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
        timer.start(10);
        QTRY_VERIFY(ticks >= 5);
    }
    // Choosing a device while the session is busy (a scan in hand, say) returns at once and the
    // page goes on: nothing of the device is shown and the buttons stay off until its read is
    // back. Choosing another meanwhile, the later read wins: the first one's record never shows.
    void checkReadWaitsOnTheSession() {
        auto page = std::make_unique<Page>();
        page->show();
        const QString first = QString::fromStdString(device().nameText());
        const QString second = QString::fromStdString(device(kind_.device + 1).nameText());
        QVERIFY(first != second);
        QStringList typed;
        for (QLineEdit* edit : page->template findChildren<QLineEdit*>())
            QObject::connect(edit, &QLineEdit::textChanged, page.get(),
                             [&typed](const QString& text) { typed << text; });
        {
            SessionHold hold;
            page->SelectDevice(0);
            expectEventLoopRuns();
            QVERIFY(page->IsDeviceWorkOut());
            QVERIFY(!typed.contains(first));
            expectActionButtons(page.get(), false);
            page->SelectDevice(1);
            QCOMPARE(page->shownDeviceIndex(), 1);
        }
        WaitForDeviceWork(page.get());
        QVERIFY(typed.contains(second));
        QVERIFY(!typed.contains(first));
        const char* name = reinterpret_cast<const char*>(page->settings().deviceName);
        QCOMPARE(QString::fromUtf8(name, static_cast<qsizetype>(strnlen(name, 32))), second);
        QTRY_VERIFY(Find<QPushButton>(page.get(), kind_.update)->isEnabled());
    }
    // A device that stops answering during Update leaves the page responsive: the click returns
    // at once, Update stays off while the setter waits for its answer, and then the status line
    // names the setter.
    void checkUpdateOfASilentDevice() {
        auto page = openOnFirst();
        auto* update = Find<QPushButton>(page.get(), kind_.update);
        QTRY_VERIFY(update->isEnabled());
        vaxosim::Faults silent;
        silent.silent = true;
        matrix_.sim().core().setFaults(kind_.device, silent);
        auto* dhcp = Find<QCheckBox>(page.get(), kind_.dhcp);
        dhcp->setChecked(!dhcp->isChecked());
        ConfirmationAnswerer confirm;  // the DHCP change asks first
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(update, Qt::LeftButton);
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!update->isEnabled());
        expectEventLoopRuns();
        QVERIFY(page->IsDeviceWorkOut());
        QVERIFY(page->StatusLine().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!page->IsDeviceWorkOut(), 20000);
        QVERIFY2(page->StatusLine().contains(QStringLiteral("dhcpMode")) &&
                     page->StatusLine().contains(QStringLiteral("was not accepted")),
                 qPrintable(page->StatusLine()));
        page.reset();
        matrix_.sim().core().setFaults(kind_.device, vaxosim::Faults{});
        DrainSession();
    }

    // A device that stops answering the poll: the status line says since when (the first
    // unanswered read, to the second) beside the "Link Down" of `lanStatus`, and clears once
    // it answers again; a refused command is an answer and says nothing of the kind.
    void checkSilenceIsToldWithItsTime(const char* lanStatus) {
        auto page = openOnFirst();
        QTRY_COMPARE(Text(page.get(), lanStatus), QStringLiteral("Link Up"));
        QVERIFY(page->StatusLine().isEmpty());
        const QTime before = QTime::currentTime().addMSecs(-1000);
        vaxosim::Faults silent;
        silent.silent = true;
        matrix_.sim().core().setFaults(kind_.device, silent);
        QTRY_VERIFY_WITH_TIMEOUT(
            page->StatusLine().startsWith(QStringLiteral("not answering since ")), 10000);
        const QTime since =
            QTime::fromString(page->StatusLine().mid(20), QStringLiteral("HH:mm:ss"));
        QVERIFY2(since.isValid() && since >= before.addMSecs(-before.msec()) &&
                     since <= QTime::currentTime(),
                 qPrintable(page->StatusLine()));
        QCOMPARE(Text(page.get(), lanStatus), QStringLiteral("Link Down"));
        matrix_.sim().core().setFaults(kind_.device, vaxosim::Faults{});
        QTRY_VERIFY_WITH_TIMEOUT(page->StatusLine().isEmpty(), 10000);
        QTRY_COMPARE(Text(page.get(), lanStatus), QStringLiteral("Link Up"));

        for (int code : *kind_.poll)
            matrix_.sim().core().setAnswer(kind_.device, code, {0}, kErrorReply);
        QSignalSpy polled(page.get(), &VaxoSetupPageBase::statusPolled);
        QTRY_VERIFY(polled.count() >= 3);
        QVERIFY2(!page->StatusLine().contains(QStringLiteral("not answering")),
                 qPrintable(page->StatusLine()));
        page.reset();
        DrainSession();
    }

    // The columns of combosMapBothWays: a combo, the device value it shows as an item, the item
    // chosen, the one setter Update sends and its data, and what the device holds afterwards.
    static void AddComboColumns() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("deviceValue");
        QTest::addColumn<int>("shownItem");
        QTest::addColumn<int>("chosenItem");
        QTest::addColumn<int>("setter");
        QTest::addColumn<QByteArray>("data");  // the setter's data bytes
        QTest::addColumn<int>("newValue");     // what the device holds afterwards
    }
    // The rows both kinds have: the baud rate combo `baud` and the streaming mode combo
    // `streaming`.
    static void AddSharedComboRows(const char* baud, const char* streaming) {
        const int streamingSetter = VAXO_CMD_SET_STREAMING_MODE;
        QTest::newRow("baud 9600 <-> item 5")
            << baud << 9600 << 5 << 7 << VAXO_CMD_SET_BAUD_RATE << QByteArray() << 2400;
        QTest::newRow("baud 1200 shows 115200")
            << baud << 1200 << 0 << 0 << VAXO_CMD_SET_BAUD_RATE << QByteArray() << 115200;
        QTest::newRow("Multicast")
            << streaming << 0 << 0 << 1 << streamingSetter << QByteArray() << 1;
        QTest::newRow("Unicast") << streaming << 1 << 1 << 0 << streamingSetter << QByteArray()
                                 << 0;
    }
    // The device field behind a combo.
    struct ComboField {
        const char* id;
        std::function<int(const vaxosim::Device&)> get;
        std::function<void(vaxosim::Device&, int)> set;
    };
    template <class T>
    static ComboField Field(const char* id, T vaxosim::Device::*member) {
        return {id, [member](const vaxosim::Device& d) { return static_cast<int>(d.*member); },
                [member](vaxosim::Device& d, int v) { d.*member = static_cast<T>(v); }};
    }
    // One row of those, `fields` holding the row's combo.
    void checkComboBothWays(std::initializer_list<ComboField> fields) {
        QFETCH(QString, id);
        QFETCH(int, deviceValue);
        QFETCH(int, shownItem);
        QFETCH(int, chosenItem);
        QFETCH(int, setter);
        QFETCH(QByteArray, data);
        QFETCH(int, newValue);
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const ComboField& f) {
            return id == QLatin1String(f.id);
        });
        QVERIFY2(field != fields.end(), qPrintable(id));
        vaxosim::Device d = device();
        field->set(d, deviceValue);
        setDevice(d);

        auto page = openOnFirst();
        auto* combo = page->template findChild<QComboBox*>(id);
        QVERIFY(combo);
        QCOMPARE(combo->currentIndex(), shownItem);

        combo->setCurrentIndex(chosenItem);
        clickUpdate(page.get());
        const std::vector<int> codes = commandCodes();
        QVERIFY(!codes.empty());
        QCOMPARE(codes.front(), setter);
        QCOMPARE(std::count(codes.begin(), codes.end(), setter), 1);
        if (!data.isEmpty()) QCOMPARE(lastData(setter), data);
        QCOMPARE(field->get(device()), newValue);
        QVERIFY(page->StatusLine().isEmpty());
    }

    // Firmware Upgrade opens the dialog `title` with the poll held, and the poll runs again
    // once it is closed. `owner` is the test object.
    void checkUpgradeHoldsThePoll(QObject* owner, const char* title) {
        auto page = openOnFirst();
        bool pollingDuring = true;
        QString shown;
        WhenModalAppears(page.get(), owner, [&](QDialog* dialog) {
            QVERIFY(dialog);
            shown = dialog->windowTitle();
            pollingDuring = page->IsStatusPolling();
            dialog->reject();
        });
        QTest::mouseClick(Find<QPushButton>(page.get(), kind_.upgrade), Qt::LeftButton);
        QCOMPARE(shown, QString::fromLatin1(title));
        QVERIFY(!pollingDuring);
        QVERIFY(page->IsStatusPolling());
    }

    // A countdown of `button` cut short by closing the page, with Esc ("reject") or by
    // destroying it ("delete"): the workers end at once and the page goes. `afterClick` and
    // `afterEscape` add the checks of the kind.
    struct CloseCase {
        const char* button;
        const char* closing;
    };
    void checkClosingDuringACountdown(std::initializer_list<CloseCase> cases,
                                      const std::function<void(Page*)>& afterClick,
                                      const std::function<void()>& afterEscape) {
        for (const CloseCase& c : cases) {
            VaxoSetupPageBase::SetTickMs(1000);
            auto page = openOnFirst();
            auto* button = Find<QPushButton>(page.get(), c.button);
            ConfirmationAnswerer confirm;
            QTest::mouseClick(button, Qt::LeftButton);
            afterClick(page.get());
            QTRY_VERIFY(button->text().endsWith(QStringLiteral("(10)")));
            QVERIFY(page->IsActionRunning());
            QElapsedTimer clock;
            clock.start();
            if (std::strcmp(c.closing, "reject") == 0) {
                QTest::keyClick(page.get(), Qt::Key_Escape);
                QVERIFY(!page->isVisible());
                QVERIFY(!page->IsActionRunning());
                QVERIFY(!page->IsStatusPolling());
                QVERIFY(!button->text().contains(u'('));
                afterEscape();
            }
            page.reset();
            QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
            // Whatever the workers posted goes with the page.
            QCoreApplication::processEvents();
        }
    }

    SetupPageMatrix matrix_;
    const SetupPageKind kind_;
};
