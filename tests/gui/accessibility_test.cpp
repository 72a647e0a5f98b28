// What assistive technology reads on the Tx and Rx setup pages, through Qt's accessibility
// interface: every value text by its value (the link state as the device's link goes down and
// up), described by its caption and labelled by the caption beside it; the status line by
// what it says.
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "modal_operator.h"
#include "setup_page_fixture.h"
#include "vaxo_command_codes.h"
#include "vaxo_rx_setup.h"
#include "vaxo_tx_setup.h"

namespace {

// One control as a screen reader gets it.
struct Reading {
    QString name, description, labelledBy;
};

Reading ReadAloud(QWidget* widget) {
    Reading read;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    if (!a) return read;
    read.name = a->text(QAccessible::Name);
    read.description = a->text(QAccessible::Description);
    for (const auto& [label, relation] : a->relations(QAccessible::Label))
        read.labelledBy = label->text(QAccessible::Name);
    return read;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void setupPagesReadTheirValues_data();
    void setupPagesReadTheirValues();

  private:
    SetupPageMatrix matrix_;
};

void AccessibilityTest::initTestCase() {
    StartLoopbackHost();
    QCOMPARE(VaxoNetIsBound(0), 1);
}

void AccessibilityTest::cleanupTestCase() {
    VaxoNetClose();
}

// Two transmitters, then two receivers; each page shows the first of its kind.
void AccessibilityTest::init() {
    matrix_.start(2, 2, 4);
}

void AccessibilityTest::cleanup() {
    CloseAllOnFailure();
    matrix_.stop();
}

void AccessibilityTest::setupPagesReadTheirValues_data() {
    QTest::addColumn<bool>("tx");
    QTest::addColumn<int>("device");
    QTest::addColumn<QByteArrayList>("values");  // id, caption, id, caption, ...; link first
    QTest::addColumn<QByteArray>("dhcp");
    QTest::addColumn<QByteArray>("update");
    QTest::newRow("Tx Setup Page")
        << true << 0
        << QByteArrayList{"1065", "Lan Status", "1061",        "Video Lock",     "1063",
                          "HDCP", "1067",       "Device Name", "1057",           "Device IP",
                          "1095", "Tx Version", "1096",        "Encoder Version"}
        << QByteArray("1042") << QByteArray("1055");
    QTest::newRow("Rx Setup Page")
        << false << 2
        << QByteArrayList{"1072", "Lan Status", "1074",        "Video Lock",  "1076",
                          "HDCP", "1069",       "Device Name", "1070",        "Device IP",
                          "1097", "Rx Version", "1093",        "Tx Device IP"}
        << QByteArray("1081") << QByteArray("1077");
}

void AccessibilityTest::setupPagesReadTheirValues() {
    QFETCH(bool, tx);
    QFETCH(int, device);
    QFETCH(QByteArrayList, values);
    QFETCH(QByteArray, dhcp);
    QFETCH(QByteArray, update);
    std::unique_ptr<VaxoSetupPageBase> page;
    if (tx)
        page = OpenOnFirst<VAXO_Tx_SetupDlg>();
    else
        page = OpenOnFirst<VAXO_Rx_SetupDlg>();
    QTRY_COMPARE(Text(page.get(), values[0].constData()), QStringLiteral("Link Up"));

    for (qsizetype i = 0; i < values.size(); i += 2) {
        auto* label = Find<QLabel>(page.get(), values[i].constData());
        const QString caption = QString::fromLatin1(values[i + 1]);
        const Reading read = ReadAloud(label);
        QVERIFY2(read.name == label->text() && read.name != QStringLiteral("-----"),
                 qPrintable(caption + QStringLiteral(": ") + read.name));
        QCOMPARE(read.description, caption);
        QCOMPARE(read.labelledBy, caption + u':');
    }

    // The link state is read as it changes.
    auto* lan = Find<QLabel>(page.get(), values[0].constData());
    vaxosim::Device d = matrix_.sim().core().device(device);
    d.linkStatus = 0;
    matrix_.sim().core().setDevice(device, d);
    QTRY_COMPARE(ReadAloud(lan).name, QStringLiteral("Link Down"));
    d.linkStatus = 1;
    matrix_.sim().core().setDevice(device, d);
    QTRY_COMPARE(ReadAloud(lan).name, QStringLiteral("Link Up"));

    // The status line is read as what it says, here a setter the device refused.
    QTRY_VERIFY(Find<QPushButton>(page.get(), update.constData())->isEnabled());
    Find<QCheckBox>(page.get(), dhcp.constData())->setChecked(true);
    matrix_.sim().core().setAnswer(device, VAXO_CMD_SET_DHCP_MODE_BY_IP, {0}, kErrorReply);
    QTest::mouseClick(Find<QPushButton>(page.get(), update.constData()), Qt::LeftButton);
    QVERIFY(!page->StatusLine().isEmpty());
    QLabel* status = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>())
        if (ReadAloud(label).description == QStringLiteral("Status")) status = label;
    QVERIFY(status);
    QCOMPARE(ReadAloud(status).name, page->StatusLine());
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
