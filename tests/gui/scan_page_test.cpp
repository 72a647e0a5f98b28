// The Device Scan page against the in-process simulator on loopback: its template, the lists'
// columns, activation, and scans (rows, order, captions, buttons, host address and mask).
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/vaxo_main_window.h"
#include "control/vaxo_host_adapter.h"
#include "control/vaxo_scan.h"
#include "pages/vaxo_control_centerdlg.h"
#include "presets/vaxo_mode_store.h"
#include "protocol/internal/vaxo_socket.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_protocol.h"
#include "sim/vaxo_sim.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/scan_page_fixture.h"
#include "tests/trace_capture.h"
#include "widgets/vaxo_collation.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_dialog_units.h"
#include "widgets/vaxo_session_signals.h"
#include "widgets/vaxo_status_line.h"

namespace {

// The one-by-one reference for a sorted box: a name goes after every entry that sorts before it
// or equal to it.
int InsertPosition(const QComboBox& combo, const QString& name, const QCollator& collator) {
    int at = 0;
    while (at < combo.count() && collator.compare(combo.itemText(at), name) <= 0) ++at;
    return at;
}

QString HostIp() {
    uint8_t ip[4];
    VaxoGetHostIp(ip);
    return Dotted(ip);
}
QString HostMask() {
    uint8_t mask[4];
    VaxoGetHostMask(mask);
    return Dotted(mask);
}
QString Broadcast() {
    uint8_t ip[4];
    VaxoGetBroadcastIp(ip);
    return Dotted(ip);
}

int DbCount(int isTx) {
    tDeviceArray array{nullptr, 0};
    VaxoGetDeviceArray(isTx, &array);
    const int count = array.entryCount;
    VaxoFreeDeviceArray(&array);
    return count;
}

QStringList Expected(const vaxosim::Device& d, const QString& name) {
    const uint8_t* m = d.mac;
    return {QString::number(d.deviceId), name, QString::number(d.groupId),
            QString::asprintf("%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5])};
}

bool MacsUnique(const QTableWidget* list) {
    QSet<QString> seen;
    for (int row = 0; row < list->rowCount(); ++row) {
        const QTableWidgetItem* mac = list->item(row, 3);
        if (!mac || mac->text().isEmpty()) continue;
        if (seen.contains(mac->text())) return false;
        seen.insert(mac->text());
    }
    return true;
}

// Transmitters are simulator devices 0..2, receivers 3..7. Groups and IDs are out of order so
// the final sort has work to do; names cover a full 32-byte name, invalid UTF-8 and non-ASCII.
struct Sample {
    int device;
    uint16_t groupId;
    uint8_t deviceId;
    const char* name;      // bytes given to the device; null keeps the sample name
    const char16_t* text;  // how the list shows it; null: the sample name
};
const Sample kSamples[] = {
    {0, 7, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
    {1, 3, 2, "Tx\xFF\xFEok", u"Tx\uFFFD\uFFFDok"},
    {2, 5, 7, nullptr, nullptr},
    {3, 1, 4, nullptr, nullptr},
    {4, 8, 2, "Empf\xC3\xA4nger", u"Empfänger"},
    {5, 3, 9, nullptr, nullptr},
    {6, 5, 2, nullptr, nullptr},
    {7, 6, 1, nullptr, nullptr},
};
// Transmitters by group; receivers by device ID, then group.
const int kSortedTx[] = {1, 2, 0};
const int kSortedRx[] = {7, 6, 4, 3, 5};

}  // namespace

class ScanPageTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void templateControls_data();
    void templateControls();
    void listsAndOpeningState();
    void columnWidthsFollowTheClientWidth_data();
    void columnWidthsFollowTheClientWidth();
    void activationRebuildsListsAndModes();
    void modeListSortsTheOperatorsWay_data();
    void modeListSortsTheOperatorsWay();
    void modeListFilledAtOnceAsOneByOne_data();
    void modeListFilledAtOnceAsOneByOne();
    void scanFillsTheListsThenShowsTheSortedDatabase();
    void changedMaskEmptyTimeAndReturnToThePageMidScan();
    void changedAddressRestartsTheTransport();
    void lateProgressPostsAreDroppedAndDestroyJoins();
    void largeStepAppendsInBlocksOnceEach();
    void rowsComeInArrivalOrderOnceEachWhileTheScanRuns();
    void stopEndsALongScanWithinASecondWithTheButtonsBack();
    void rebuildKeepsNothingOfTheCellsItReplaces();
    void scanTimeIsOneToAnHour_data();
    void scanTimeIsOneToAnHour();
    void destroyedDuringALongScanReturnsPromptly();
    void heldReplyPortWarnsAndStartScanBindsAgain();

  private:
    std::unique_ptr<CVaxo_Control_CenterDlg> shownPage();
    void checkSortedLists(const Controls& c);
    QString shownName(int device);
    bool waitForScan(QSignalSpy& finished, int timeoutMs = 15000);

    QTemporaryDir dir_;
    std::unique_ptr<ZD_Xml_Parse> store_;
    vaxosim::Simulator sim_;
    TraceCapture trace_;
};

void ScanPageTest::initTestCase() {
    QVERIFY(dir_.isValid());
    store_ =
        std::make_unique<ZD_Xml_Parse>(dir_.filePath(QStringLiteral("XMLTEST.XML")).toStdString());
    MemoryModeTable none;
    QCOMPARE(store_->addXmlModeNode("Beta", none, none), VAXO_MODE_OK);
    QCOMPARE(store_->addXmlModeNode("alpha", none, none), VAXO_MODE_OK);

    sim_.core().addSampleMatrix(3, 5, kFirstDeviceIp);
    for (const Sample& s : kSamples) {
        vaxosim::Device d = sim_.core().device(s.device);
        d.groupId = s.groupId;
        d.deviceId = s.deviceId;
        if (s.name) d.setName(s.name);
        if (s.device == 2) {
            const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
            std::memcpy(d.mac, mac, 6);
        }
        sim_.core().setDevice(s.device, d);
    }
    QCOMPARE(sim_.start(), 0);
    StartLoopbackHost();
    QCOMPARE(VaxoNetIsBound(0), 1);
}

void ScanPageTest::cleanupTestCase() {
    sim_.stop();
    VaxoNetClose();
    VaxoPrepareScan();
}

void ScanPageTest::cleanup() {
    VaxoPrepareScan();
    sim_.core().clearRequests();
    trace_.Clear();
}

std::unique_ptr<CVaxo_Control_CenterDlg> ScanPageTest::shownPage() {
    auto page = std::make_unique<CVaxo_Control_CenterDlg>(nullptr, *store_);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get())) return nullptr;
    return page;
}

QString ScanPageTest::shownName(int device) {
    for (const Sample& s : kSamples)
        if (s.device == device && s.text) return QString::fromUtf16(s.text);
    return QString::fromStdString(sim_.core().device(device).nameText());
}

bool ScanPageTest::waitForScan(QSignalSpy& finished, int timeoutMs) {
    return finished.count() > 0 || finished.wait(timeoutMs);
}

void ScanPageTest::checkSortedLists(const Controls& c) {
    QCOMPARE(c.tx->rowCount(), 3);
    QCOMPARE(c.rx->rowCount(), 5);
    for (int row = 0; row < 3; ++row) {
        const vaxosim::Device d = sim_.core().device(kSortedTx[row]);
        QCOMPARE(RowTexts(c.tx, row), Expected(d, shownName(kSortedTx[row])));
    }
    for (int row = 0; row < 5; ++row) {
        const vaxosim::Device d = sim_.core().device(kSortedRx[row]);
        QCOMPARE(RowTexts(c.rx, row), Expected(d, shownName(kSortedRx[row])));
    }
    QVERIFY(MacsUnique(c.tx));
    QVERIFY(MacsUnique(c.rx));
    QCOMPARE(c.txBox->title(), QStringLiteral("Tx Device: 3"));
    QCOMPARE(c.rxBox->title(), QStringLiteral("Rx Device: 5"));
}

void ScanPageTest::templateControls_data() {
    QTest::addColumn<QString>("id");  // empty: a label without a number, found by its text
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("dialogUnits");
    auto row = [](const char* id, const char* text, QRect du) {
        QTest::addRow("%s %s", id, text) << QString::fromUtf8(id) << QString::fromUtf8(text) << du;
    };
    row("", "Scan Setup", QRect(7, 4, 473, 58));
    row("", "Scan Time:", QRect(13, 23, 43, 12));
    row("1001", "3", QRect(59, 21, 29, 13));
    row("", "Seconds", QRect(100, 23, 29, 13));
    row("", "IP Address:", QRect(192, 14, 45, 8));
    row("1155", "127.0.0.1", QRect(239, 11, 100, 15));
    row("", "Subnet Mask:", QRect(187, 29, 51, 8));
    row("1156", "255.0.0.0", QRect(239, 28, 100, 15));
    row("1002", "Start Scan", QRect(371, 21, 64, 13));
    row("1000", "", QRect(15, 48, 456, 9));
    row("1005", "Tx Device: 0", QRect(7, 66, 229, 194));
    row("1129", "", QRect(15, 77, 214, 179));
    row("1006", "Rx Device: 0", QRect(252, 66, 228, 193));
    row("1130", "", QRect(258, 77, 214, 178));
    row("1127", "tx_setup", QRect(19, 265, 50, 14));
    row("1128", "rx_setup", QRect(73, 265, 50, 14));
    row("1143", "Update", QRect(213, 265, 50, 14));
    row("", "Select Mode:", QRect(310, 268, 56, 8));
    row("1094", "", QRect(373, 266, 72, 30));
}

void ScanPageTest::templateControls() {
    QFETCH(QString, id);
    QFETCH(QString, text);
    QFETCH(QRect, dialogUnits);
    CVaxo_Control_CenterDlg page(nullptr, *store_);
    const QRect expected = DialogUnitsToPixels(dialogUnits.x(), dialogUnits.y(),
                                               dialogUnits.width(), dialogUnits.height());

    QWidget* control = nullptr;
    if (id.isEmpty()) {
        for (QWidget* w : page.findChildren<QWidget*>()) {
            const auto* label = qobject_cast<QLabel*>(w);
            const auto* box = qobject_cast<QGroupBox*>(w);
            if ((label && label->text() == text) || (box && box->title() == text)) control = w;
        }
    } else {
        control = page.findChild<QWidget*>(id);
    }
    QVERIFY2(control, qPrintable(id + u' ' + text));
    QCOMPARE(control->parentWidget(), &page);

    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // The template's height holds the dropped list; the closed box keeps its own height.
        QCOMPARE(combo->geometry().topLeft(), expected.topLeft());
        QCOMPARE(combo->width(), expected.width());
    } else {
        QCOMPARE(control->geometry(), expected);
    }
    if (!id.isEmpty() && !text.isEmpty()) {
        QString shown;
        if (auto* edit = qobject_cast<QLineEdit*>(control)) shown = edit->text();
        if (auto* button = qobject_cast<QPushButton*>(control)) shown = button->text();
        if (auto* box = qobject_cast<QGroupBox*>(control)) shown = box->title();
        QCOMPARE(shown, text);
    }
}

void ScanPageTest::listsAndOpeningState() {
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    QVERIFY(c.complete());

    const QRect extent = DialogUnitsToPixels(0, 0, 487, 285);
    QCOMPARE(page->minimumSize(), extent.size());

    const struct {
        QWidget* control;
        const char* name;
    } named[] = {{c.scanTime, "Scan Time"},   {c.hostIp, "IP Address"},
                 {c.hostMask, "Subnet Mask"}, {c.progress, "Scan progress"},
                 {c.tx, "Tx Device"},         {c.rx, "Rx Device"},
                 {c.mode, "Select Mode"}};
    for (const auto& n : named) QCOMPARE(n.control->accessibleName(), QString::fromUtf8(n.name));

    // Scan time: digits only, centred.
    QVERIFY(c.scanTime->alignment() & Qt::AlignHCenter);
    c.scanTime->clear();
    QTest::keyClicks(c.scanTime, QStringLiteral("-1x2 5"));
    QCOMPARE(c.scanTime->text(), QStringLiteral("125"));
    // The address fields take a dotted quad of numbers up to 255.
    c.hostIp->clear();
    QTest::keyClicks(c.hostIp, QStringLiteral("10.300.2.3.x"));
    QCOMPARE(c.hostIp->text(), QStringLiteral("10.30.2.3"));

    const struct {
        QTableWidget* list;
        QStringList headings;
        QList<int> hidden;
    } lists[] = {
        {c.tx,
         {QStringLiteral("TX ID"), QStringLiteral("Name"), QStringLiteral("TX ID"),
          QStringLiteral("Mac")},
         {0, 3}},
        {c.rx,
         {QStringLiteral("RX ID"), QStringLiteral("Name"), QStringLiteral("TX Connected"),
          QStringLiteral("Mac")},
         {3}},
    };
    for (const auto& l : lists) {
        QCOMPARE(l.list->columnCount(), 4);
        for (int col = 0; col < 4; ++col) {
            QCOMPARE(l.list->horizontalHeaderItem(col)->text(), l.headings[col]);
            QCOMPARE(l.list->isColumnHidden(col), l.hidden.contains(col));
            if (l.hidden.contains(col)) QCOMPARE(l.list->columnWidth(col), 0);
            QCOMPARE(l.list->horizontalHeader()->sectionResizeMode(col), QHeaderView::Fixed);
        }
        QVERIFY(!l.list->horizontalHeader()->sectionsClickable());
        QVERIFY(l.list->verticalHeader()->isHidden());
        QCOMPARE(l.list->verticalHeader()->defaultSectionSize(), 33);
        QVERIFY(l.list->showGrid());
        QCOMPARE(l.list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(l.list->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(l.list->rowCount(), 0);
    }
    QCOMPARE(c.txBox->title(), QStringLiteral("Tx Device: 0"));
    QCOMPARE(c.rxBox->title(), QStringLiteral("Rx Device: 0"));
    QCOMPARE(c.progress->value(), 0);
    QVERIFY(c.buttonsEnabled(true));
}

void ScanPageTest::columnWidthsFollowTheClientWidth_data() {
    QTest::addColumn<int>("width");  // W, the list's client width; 0: as the template has it
    QTest::addColumn<QList<int>>("tx");
    QTest::addColumn<QList<int>>("rx");
    QTest::newRow("template") << 0 << QList<int>() << QList<int>();
    QTest::newRow("321") << 321 << QList<int>{0, 192, 129, 0} << QList<int>{64, 128, 129, 0};
    QTest::newRow("109") << 109 << QList<int>{0, 60, 49, 0} << QList<int>{20, 40, 49, 0};
    QTest::newRow("100") << 100 << QList<int>{0, 60, 40, 0} << QList<int>{20, 40, 40, 0};
    QTest::newRow("9") << 9 << QList<int>{0, 0, 9, 0} << QList<int>{0, 0, 9, 0};
}

void ScanPageTest::columnWidthsFollowTheClientWidth() {
    QFETCH(int, width);
    QFETCH(QList<int>, tx);
    QFETCH(QList<int>, rx);
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    for (QTableWidget* list : {c.tx, c.rx}) {
        if (width > 0) list->resize(width + 2 * list->frameWidth(), list->height());
        QTRY_VERIFY(!list->verticalScrollBar()->isVisible());
    }
    page->initListColumns();

    // W is what the empty list's viewport really is, not what the page thinks it is.
    const int w = c.tx->viewport()->width();
    QCOMPARE(c.rx->viewport()->width(), w);
    if (width > 0) {
        QCOMPARE(w, width);
    } else {
        tx = {0, (w / 10) * 6, w - (w / 10) * 6, 0};
        rx = {(w / 10) * 2, (w / 10) * 4, w - (w / 10) * 6, 0};
    }
    for (int col = 0; col < 4; ++col) {
        QCOMPARE(c.tx->columnWidth(col), tx[col]);
        QCOMPARE(c.rx->columnWidth(col), rx[col]);
    }
    // The visible columns fill the list exactly: no horizontal scroll bar.
    QVERIFY(!c.tx->horizontalScrollBar()->isVisible());
    QVERIFY(!c.rx->horizontalScrollBar()->isVisible());
}

void ScanPageTest::activationRebuildsListsAndModes() {
    AddToDb(sim_.core().device(2));
    AddToDb(sim_.core().device(0));
    AddToDb(sim_.core().device(4));
    trace_.Clear();
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());

    // Database order, not sorted: activation shows the lists as they are.
    QCOMPARE(c.tx->rowCount(), 2);
    QCOMPARE(RowTexts(c.tx, 0), Expected(sim_.core().device(2), shownName(2)));
    QCOMPARE(RowTexts(c.tx, 0)[3], QStringLiteral("001A2B3C4D5E"));
    QCOMPARE(RowTexts(c.tx, 1), Expected(sim_.core().device(0), shownName(0)));
    QCOMPARE(c.rx->rowCount(), 1);
    QCOMPARE(RowTexts(c.rx, 0), Expected(sim_.core().device(4), shownName(4)));
    QCOMPARE(c.txBox->title(), QStringLiteral("Tx Device: 2"));
    QCOMPARE(c.rxBox->title(), QStringLiteral("Rx Device: 1"));

    // Modes are listed sorted (case ignored, as a sorted box does), none selected.
    QCOMPARE(c.mode->count(), 2);
    QCOMPARE(c.mode->itemText(0), QStringLiteral("alpha"));
    QCOMPARE(c.mode->itemText(1), QStringLiteral("Beta"));
    QCOMPARE(c.mode->currentIndex(), -1);
    QVERIFY(trace_.Has("initCmbModeList modeSize:2 \n"));
    page->initCmbModeList(QStringLiteral("Beta"));
    QCOMPARE(c.mode->currentText(), QStringLiteral("Beta"));
    page->initCmbModeList(QStringLiteral("beta"));
    QCOMPARE(c.mode->currentIndex(), -1);

    // Returning to the page drops an unsent edit, once the operator agrees, and shows what the
    // database holds now.
    c.tx->item(0, 1)->setText(QStringLiteral("edited"));
    AddToDb(sim_.core().device(5));
    {
        ConfirmationAnswerer discard;
        page->hide();
        page->show();
        QCOMPARE(discard.texts.size(), 1);
    }
    QCOMPARE(c.tx->rowCount(), 2);
    QCOMPARE(RowTexts(c.tx, 0), Expected(sim_.core().device(2), shownName(2)));
    QCOMPARE(c.rx->rowCount(), 2);
    QCOMPARE(RowTexts(c.rx, 1), Expected(sim_.core().device(5), shownName(5)));
    QCOMPARE(c.rxBox->title(), QStringLiteral("Rx Device: 2"));
    QCOMPARE(c.tx->columnWidth(0), 0);
    QVERIFY(c.tx->isColumnHidden(3));
}

void ScanPageTest::modeListSortsTheOperatorsWay_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("sorted");
    // Accents sort with their letter and case is ignored; names equal but for case keep the
    // file's order ("apfel" was stored before "Apfel").
    const QStringList withTheirLetter = {QStringLiteral("Älter Modus"), QStringLiteral("apfel"),
                                         QStringLiteral("Apfel"),       QStringLiteral("Äpfel"),
                                         QStringLiteral("Bühne"),       QStringLiteral("Obst"),
                                         QStringLiteral("Ökologie"),    QStringLiteral("Zebra")};
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << withTheirLetter;
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << withTheirLetter;
    // No language configured: a language's rules all the same, not code points.
    QTest::newRow("C locale") << QLocale::c() << withTheirLetter;
    // Swedish has Ä and Ö as letters of their own, after Z.
    QTest::newRow("Swedish") << QLocale(QLocale::Swedish, QLocale::Sweden)
                             << QStringList{QStringLiteral("apfel"), QStringLiteral("Apfel"),
                                            QStringLiteral("Bühne"), QStringLiteral("Obst"),
                                            QStringLiteral("Zebra"), QStringLiteral("Älter Modus"),
                                            QStringLiteral("Äpfel"), QStringLiteral("Ökologie")};
}

void ScanPageTest::modeListSortsTheOperatorsWay() {
    QFETCH(QLocale, locale);
    QFETCH(QStringList, sorted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ZD_Xml_Parse store(dir.filePath(QStringLiteral("XMLTEST.XML")).toStdString());
    MemoryModeTable none;
    for (const char* name :
         {"Zebra", "Älter Modus", "apfel", "Äpfel", "Bühne", "Ökologie", "Obst", "Apfel"})
        QCOMPARE(store.addXmlModeNode(name, none, none), VAXO_MODE_OK);

    // The operator's language for this test only, whatever the machine's is.
    struct DefaultLocale {
        const QLocale before;
        ~DefaultLocale() { QLocale::setDefault(before); }
    } restore;
    QLocale::setDefault(locale);
    auto page = std::make_unique<CVaxo_Control_CenterDlg>(nullptr, store);
    page->initCmbModeList(QString());
    const Controls c(page.get());
    QStringList shown;
    for (int i = 0; i < c.mode->count(); ++i) shown << c.mode->itemText(i);
    QCOMPARE(shown, sorted);
    QCOMPARE(c.mode->currentIndex(), -1);

    // The selection still asks for the very name, case and accents included.
    page->initCmbModeList(QStringLiteral("Äpfel"));
    QCOMPARE(c.mode->currentIndex(), sorted.indexOf(QStringLiteral("Äpfel")));
    page->initCmbModeList(QStringLiteral("äpfel"));
    QCOMPARE(c.mode->currentIndex(), -1);
}

void ScanPageTest::modeListFilledAtOnceAsOneByOne_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("names");
    // Equal names, names equal but for case or accents, in an order no sort would leave.
    const QStringList ties = {
        QStringLiteral("Beta"),  QStringLiteral("alpha"), QStringLiteral("Beta"),
        QStringLiteral("ALPHA"), QStringLiteral("beta"),  QStringLiteral("Alpha"),
        QStringLiteral("Beta"),  QStringLiteral("äpfel"), QStringLiteral("Apfel"),
        QStringLiteral("apfel"), QStringLiteral("Äpfel"), QStringLiteral("alpha")};
    QTest::newRow("ties, English") << QLocale(QLocale::English, QLocale::UnitedStates) << ties;
    QTest::newRow("ties, Swedish") << QLocale(QLocale::Swedish, QLocale::Sweden) << ties;
    // Many short names from a few letters: hundreds of ties of every kind.
    QStringList random;
    const QString letters = QStringLiteral("aAbBäÄ -1");
    QRandomGenerator generator(14);
    for (int i = 0; i < 600; ++i) {
        QString name;
        for (int n = 1 + generator.bounded(3); n > 0; --n)
            name += letters[generator.bounded(static_cast<int>(letters.size()))];
        random << name;
    }
    QTest::newRow("random, German") << QLocale(QLocale::German, QLocale::Germany) << random;
}

// The box is sorted once and filled in one go; it must list and select exactly what adding the
// names one by one at their sorted place gave.
void ScanPageTest::modeListFilledAtOnceAsOneByOne() {
    QFETCH(QLocale, locale);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("XMLTEST.XML"));
    {
        // Written directly: the store would not take the same name twice.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QString text = QStringLiteral("<ROOT ID=\"12345\">");
        for (const QString& name : names)
            text += QStringLiteral("<MODE NAME=\"%1\"><TX/><RX/></MODE>").arg(name.toHtmlEscaped());
        file.write((text + QStringLiteral("</ROOT>")).toUtf8());
    }
    struct DefaultLocale {
        const QLocale before;
        ~DefaultLocale() { QLocale::setDefault(before); }
    } restore;
    QLocale::setDefault(locale);

    QComboBox oneByOne;
    const QCollator collator = VaxoNameCollator();
    for (const QString& name : names)
        oneByOne.insertItem(InsertPosition(oneByOne, name, collator), name);
    QStringList expected;
    for (int i = 0; i < oneByOne.count(); ++i) expected << oneByOne.itemText(i);

    auto page =
        std::make_unique<CVaxo_Control_CenterDlg>(nullptr, ZD_Xml_Parse(path.toStdString()));
    const Controls c(page.get());
    QStringList selections = {QString(), QStringLiteral("missing")};
    selections += names.mid(0, 12);
    for (const QString& select : selections) {
        page->initCmbModeList(select);
        QStringList shown;
        for (int i = 0; i < c.mode->count(); ++i) shown << c.mode->itemText(i);
        QCOMPARE(shown, expected);
        const int before =
            select.isEmpty() ? -1
                             : oneByOne.findText(select, Qt::MatchExactly | Qt::MatchCaseSensitive);
        QCOMPARE(c.mode->currentIndex(), before);
    }
}

void ScanPageTest::scanFillsTheListsThenShowsTheSortedDatabase() {
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    QSignalSpy finished(page.get(), &CVaxo_Control_CenterDlg::scanFinished);
    // A row inserted once the final rebuild is done would be a late progress append.
    int lateRows = 0;
    for (QTableWidget* list : {c.tx, c.rx})
        connect(list->model(), &QAbstractItemModel::rowsInserted, list,
                [&] { lateRows += finished.count() > 0; });
    AddToDb(sim_.core().device(0));  // a stale record the scan must clear
    page->OnSetActive();
    QCOMPARE(c.tx->rowCount(), 1);

    c.scanTime->setText(QStringLiteral("2"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    QVERIFY(page->isScanning());
    QVERIFY(c.buttonsEnabled(false));
    QCOMPARE(c.tx->rowCount(), 0);
    QCOMPARE(c.rx->rowCount(), 0);
    QCOMPARE(c.txBox->title(), QStringLiteral("Tx Device: 0"));
    QCOMPARE(c.rxBox->title(), QStringLiteral("Rx Device: 0"));

    // Devices show up once a second while the scan runs, the buttons staying disabled.
    QTRY_COMPARE_WITH_TIMEOUT(c.progress->maximum(), 2, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(c.tx->rowCount() == 3 && c.rx->rowCount() == 5, 2500);
    QCOMPARE(finished.count(), 0);
    QVERIFY(c.buttonsEnabled(false));
    QCOMPARE(c.txBox->title(), QStringLiteral("Tx Device: 3"));
    QCOMPARE(c.rxBox->title(), QStringLiteral("Rx Device: 5"));
    QVERIFY(MacsUnique(c.tx));
    QVERIFY(MacsUnique(c.rx));

    QVERIFY(waitForScan(finished));
    QVERIFY2(clock.elapsed() >= 2900, "three passes of at least a second each");
    QVERIFY(!page->isScanning());
    QVERIFY(c.buttonsEnabled(true));
    checkSortedLists(c);

    // The progress worker may still be in its last second; when it is done, the lists are
    // still the final rebuild's and the bar is back at 0.
    QTRY_VERIFY_WITH_TIMEOUT(trace_.Has("scanProgressThread done"), 3000);
    QTRY_COMPARE(c.progress->value(), 0);
    QCOMPARE(lateRows, 0);
    checkSortedLists(c);
    size_t queries = 0;
    for (const auto& r : sim_.core().requests()) queries += r.code == VAXO_QUERY_CODE;
    QCOMPARE(queries, size_t{3});
}

void ScanPageTest::changedMaskEmptyTimeAndReturnToThePageMidScan() {
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    QSignalSpy finished(page.get(), &CVaxo_Control_CenterDlg::scanFinished);
    c.scanTime->clear();
    c.hostMask->setText(QStringLiteral("255.255.0.0"));
    trace_.Clear();
    QTest::mouseClick(c.startScan, Qt::LeftButton);

    // A new mask gives a new broadcast address; the transport keeps running on its address.
    QCOMPARE(HostMask(), QStringLiteral("255.255.0.0"));
    QCOMPARE(Broadcast(), QStringLiteral("127.0.255.255"));
    QCOMPARE(HostIp(), QStringLiteral("127.0.0.1"));
    QVERIFY(!trace_.Has("pTargetIp IP:"));
    QVERIFY(trace_.Has("mDeviceBroadcastIp:127,0,255,255+++\n"));

    QTRY_COMPARE_WITH_TIMEOUT(c.progress->maximum(), 1, 1000);
    // Every device has answered the first query before the first progress step: going to the
    // other tab and back now shows them all, and the progress step must not add them again.
    QTRY_VERIFY_WITH_TIMEOUT(DbCount(1) == 3 && DbCount(0) == 5, 900);
    QCOMPARE(c.progress->value(), 0);
    page->hide();
    page->show();
    QCOMPARE(c.tx->rowCount(), 3);
    QCOMPARE(c.rx->rowCount(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(c.progress->value(), 1, 2000);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(c.tx->rowCount(), 3);
    QCOMPARE(c.rx->rowCount(), 5);
    QVERIFY(MacsUnique(c.tx));
    QVERIFY(MacsUnique(c.rx));

    QVERIFY(waitForScan(finished));
    checkSortedLists(c);
    size_t queries = 0;
    for (const auto& r : sim_.core().requests()) queries += r.code == VAXO_QUERY_CODE;
    QCOMPARE(queries, size_t{2});  // an empty scan time is one second: two passes

    VaxoSetHostMask(kHostMask);
    VaxoSetBroadcastIp(kLoopBroadcast);
}

void ScanPageTest::changedAddressRestartsTheTransport() {
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    QSignalSpy finished(page.get(), &CVaxo_Control_CenterDlg::scanFinished);
    c.scanTime->setText(QStringLiteral("0"));
    c.hostIp->setText(QStringLiteral("127.0.0.5"));
    trace_.Clear();
    QTest::mouseClick(c.startScan, Qt::LeftButton);

    QVERIFY(trace_.Has("pTargetIp IP:127.0.0.5"));
    QCOMPARE(HostIp(), QStringLiteral("127.0.0.5"));
    QCOMPARE(HostMask(), QStringLiteral("255.0.0.0"));
    QCOMPARE(Broadcast(), QStringLiteral("127.255.255.255"));
    QCOMPARE(VaxoNetIsBound(0), 1);
    QTRY_COMPARE_WITH_TIMEOUT(c.progress->maximum(), 1, 1000);

    QVERIFY(waitForScan(finished));
    checkSortedLists(c);  // the restarted transport hears the answers
    size_t queries = 0;
    for (const auto& r : sim_.core().requests()) {
        if (r.code != VAXO_QUERY_CODE) continue;
        ++queries;
        QCOMPARE(Dotted(r.hostIp), QStringLiteral("127.0.0.5"));
    }
    QCOMPARE(queries, size_t{2});  // scan time 0 is one second

    VaxoNetClose();
    StartLoopbackHost();
}

// Thousands of answers in a moment are appended in blocks over event-loop turns. No record
// shows twice, also when the page is rebuilt while rows wait, the caption counts what is shown,
// and nothing is appended after the final rebuild.
void ScanPageTest::largeStepAppendsInBlocksOnceEach() {
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    QSignalSpy finished(page.get(), &CVaxo_Control_CenterDlg::scanFinished);
    constexpr int kExtra = 3000;
    // Receivers that answer this scan all at once; afterwards they answer as nothing (devices
    // cannot be taken out of the simulator).
    std::vector<int> extra;
    for (int i = 0; i < kExtra; ++i) {
        vaxosim::Device d;
        d.type = 0;
        const uint8_t mac[6] = {
            0x02, 0x00, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0x77};
        std::memcpy(d.mac, mac, 6);
        const uint8_t ip[4] = {127, 1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        std::memcpy(d.ip, ip, 4);
        d.groupId = static_cast<uint16_t>(i * 7919 % 100);
        d.deviceId = static_cast<uint8_t>(i % 255 + 1);
        d.setName("Rx " + std::to_string(i));
        extra.push_back(sim_.core().addDevice(d));
    }
    struct Retire {
        vaxosim::SimCore& core;
        const std::vector<int>& devices;
        ~Retire() {
            for (const int index : devices) {
                vaxosim::Device d = core.device(index);
                d.type = 2;
                core.setDevice(index, d);
            }
        }
    } retire{sim_.core(), extra};
    const int total = kExtra + 5;  // beside the simulator's five receivers
    int blocks = 0;                // of progress appends, not of the rebuild
    int largestBlock = 0;
    int lateRows = 0;
    bool rebuilding = false;
    connect(c.rx->model(), &QAbstractItemModel::rowsInserted, c.rx,
            [&](const QModelIndex&, int first, int last) {
                lateRows += finished.count() > 0;
                if (rebuilding) return;
                ++blocks;
                largestBlock = std::max(largestBlock, last - first + 1);
            });
    // Once the first rows are in and more wait, the operator comes back to the page.
    bool rebuiltMidway = false;
    QTimer turn;
    turn.setInterval(0);
    connect(&turn, &QTimer::timeout, page.get(), [&] {
        if (rebuiltMidway || c.rx->rowCount() == 0 || c.rx->rowCount() >= total) return;
        rebuiltMidway = true;
        rebuilding = true;
        page->OnSetActive();
        rebuilding = false;
    });

    c.scanTime->setText(QStringLiteral("2"));
    turn.start();
    c.startScan->click();
    QTRY_COMPARE_WITH_TIMEOUT(c.rxBox->title(), QStringLiteral("Rx Device: %1").arg(total), 5000);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(c.rx->rowCount(), total);
    QVERIFY(MacsUnique(c.rx));
    QVERIFY2(blocks >= 1 && largestBlock <= 500,
             qPrintable(QStringLiteral("%1 blocks, largest %2").arg(blocks).arg(largestBlock)));

    QVERIFY(waitForScan(finished));
    QTRY_VERIFY_WITH_TIMEOUT(trace_.Has("scanProgressThread done"), 3000);
    QCoreApplication::processEvents();
    QCOMPARE(lateRows, 0);
    const std::vector<tDeviceInfo> sorted = VaxoCopyDeviceList(0);
    QCOMPARE(c.rx->rowCount(), static_cast<int>(sorted.size()));
    for (int row = 0; row < c.rx->rowCount(); ++row)
        QCOMPARE(c.rx->item(row, 3)->text(),
                 QString::fromStdString(VaxoMacText(sorted[static_cast<size_t>(row)].macAddress)));
    QCOMPARE(c.rxBox->title(), QStringLiteral("Rx Device: %1").arg(total));
}

// Answers in random order, spread over more than a second: while the scan runs, each list
// shows its records in the order the session tells of them (not sorted), each once, as they
// come; the final rebuild then sorts them.
void ScanPageTest::rowsComeInArrivalOrderOnceEachWhileTheScanRuns() {
    sim_.core().setDiscoveryTiming({true, 1200, 5});
    struct Unshuffle {
        vaxosim::SimCore& core;
        ~Unshuffle() { core.setDiscoveryTiming({}); }
    } unshuffle{sim_.core()};
    auto macs = [](const QTableWidget* list) {
        QStringList texts;
        for (int row = 0; row < list->rowCount(); ++row) texts << RowTexts(list, row)[3];
        return texts;
    };
    // The session's own word on the order, and the lists as they are when it tells of the
    // scan's end. Connected before the page is made, so the test hears each before the page.
    QStringList arrivedTx;
    QStringList arrivedRx;
    bool sessionFinished = false;
    QStringList shownTx;
    QStringList shownRx;
    const Controls* lists = nullptr;
    VaxoSessionSignals& session = VaxoWindowSession();
    QObject context;
    connect(&session, &VaxoSessionSignals::recordFound, &context, [&](const tDeviceInfo& r) {
        (r.deviceType == VAXO_TYPE_TX ? arrivedTx : arrivedRx)
            << QString::fromStdString(VaxoMacText(r.macAddress));
    });
    connect(&session, &VaxoSessionSignals::scanFinished, &context, [&] {
        sessionFinished = true;
        shownTx = macs(lists->tx);
        shownRx = macs(lists->rx);
    });

    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    lists = &c;
    QSignalSpy finished(page.get(), &CVaxo_Control_CenterDlg::scanFinished);
    int appends = 0;
    QStringList outOfOrder;
    for (QTableWidget* list : {c.tx, c.rx})
        // Rows come in blocks, each told as one change once its cells are in.
        connect(list->model(), &QAbstractItemModel::dataChanged, list, [&, list] {
            if (sessionFinished) return;  // the final rebuild
            ++appends;
            const QStringList& arrived = list == c.tx ? arrivedTx : arrivedRx;
            const QStringList shown = macs(list);
            if (shown != arrived.mid(0, shown.size()))
                outOfOrder << shown.join(u' ') + QStringLiteral(" / ") + arrived.join(u' ');
        });

    c.scanTime->setText(QStringLiteral("1"));
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(sessionFinished, 10000);
    QVERIFY2(outOfOrder.isEmpty(), qPrintable(outOfOrder.join(u'\n')));
    QVERIFY2(appends >= 3, qPrintable(QString::number(appends)));
    QCOMPARE(arrivedTx.size(), 3);
    QCOMPARE(arrivedRx.size(), 5);
    QCOMPARE(shownTx, arrivedTx);
    QCOMPARE(shownRx, arrivedRx);
    // The answers' order is not the one the lists are sorted in.
    QStringList sortedRx;
    for (const int device : kSortedRx) sortedRx << MacOf(sim_.core().device(device));
    QVERIFY(arrivedRx != sortedRx);

    QVERIFY(waitForScan(finished));
    checkSortedLists(c);
}

// Stopped a second into a 20-second scan: within about a second the lists show what was found,
// sorted, the buttons are back, and the progress bar takes no further step.
void ScanPageTest::stopEndsALongScanWithinASecondWithTheButtonsBack() {
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    QSignalSpy finished(page.get(), &CVaxo_Control_CenterDlg::scanFinished);
    c.scanTime->setText(QStringLiteral("20"));
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(c.tx->rowCount() == 3 && c.rx->rowCount() == 5, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(trace_.Has("scanProgressThread step:0"), 2000);
    QElapsedTimer clock;
    clock.start();
    page->stopScan();
    QVERIFY(waitForScan(finished, 3000));
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(trace_.Has("Scan stopped on request"));
    QVERIFY(!page->isScanning());
    QVERIFY(c.buttonsEnabled(true));
    checkSortedLists(c);
    QCOMPARE(page->lastScan().txCount, 3);
    QCOMPARE(page->lastScan().rxCount, 5);
    const int bar = c.progress->value();
    QTest::qWait(1200);
    QVERIFY(!trace_.Has("scanProgressThread step:1"));
    QCOMPARE(c.progress->value(), bar);
}

// A rebuild hands the old rows' cells on to the new rows; what someone else set on a cell must
// not travel with it, and every cell answers as a new one would.
void ScanPageTest::rebuildKeepsNothingOfTheCellsItReplaces() {
    AddToDb(sim_.core().device(3));
    AddToDb(sim_.core().device(4));
    AddToDb(sim_.core().device(0));
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    c.rx->item(0, 1)->setBackground(Qt::red);
    c.rx->item(1, 2)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
    c.tx->item(0, 3)->setToolTip(QStringLiteral("stale"));
    c.rx->item(1, 1)->setText(QStringLiteral("a long edited name"));
    AddToDb(sim_.core().device(5));
    page->refreshCListCtrl();
    QCOMPARE(c.rx->rowCount(), 3);
    QCOMPARE(RowTexts(c.rx, 1), Expected(sim_.core().device(4), shownName(4)));
    for (QTableWidget* list : {c.tx, c.rx})
        for (int row = 0; row < list->rowCount(); ++row)
            for (int column = 0; column < 4; ++column) {
                const QTableWidgetItem* cell = list->item(row, column);
                QVERIFY(cell);
                QVERIFY(!cell->data(Qt::BackgroundRole).isValid());
                QCOMPARE(cell->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                QCOMPARE(cell->toolTip(), column == 1 ? cell->text() : QString());
                QCOMPARE(
                    cell->textAlignment(),
                    ((column == 3 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter).toInt());
                QCOMPARE(cell->data(kVaxoRowKeyRole).isValid(), column == 0);
            }
}

void ScanPageTest::lateProgressPostsAreDroppedAndDestroyJoins() {
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    QSignalSpy finished(page.get(), &CVaxo_Control_CenterDlg::scanFinished);
    c.scanTime->setText(QStringLiteral("2"));

    // Closing the transport ends discovery's remaining passes at once, so the final rebuild
    // comes a second before the progress worker's last step. By then the operator may have
    // emptied the lists (Select Mode does): that step's append must not refill them.
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(c.tx->rowCount() == 3 && c.rx->rowCount() == 5, 2500);
    VaxoNetClose();
    QVERIFY(finished.wait(3000));
    QVERIFY(!trace_.Has("scanProgressThread done"));
    checkSortedLists(c);
    page->initListColumns();
    QTRY_VERIFY_WITH_TIMEOUT(trace_.Has("scanProgressThread done"), 3000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(c.tx->rowCount(), 0);
    QCOMPARE(c.rx->rowCount(), 0);
    QCOMPARE(c.progress->value(), 0);
    StartLoopbackHost();

    // The same early end, and a new scan at once: the old progress worker stops in its sleep
    // without a further step, and the new scan starts from empty lists.
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(c.tx->rowCount() == 3 && c.rx->rowCount() == 5, 2500);
    VaxoNetClose();
    QVERIFY(finished.wait(3000));
    StartLoopbackHost();
    trace_.Clear();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    QVERIFY(clock.elapsed() < 500);
    QVERIFY(!trace_.Has("scanProgressThread step:2"));
    QVERIFY(page->isScanning());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(c.tx->rowCount(), 0);
    QCOMPARE(c.rx->rowCount(), 0);
    QCOMPARE(c.txBox->title(), QStringLiteral("Tx Device: 0"));
    QVERIFY(c.buttonsEnabled(false));
    QTRY_VERIFY_WITH_TIMEOUT(c.tx->rowCount() == 3 && c.rx->rowCount() == 5, 2500);
    QVERIFY(MacsUnique(c.tx));

    // Destroyed mid-scan: both workers stop at once, and whatever they posted dies with the
    // page.
    clock.restart();
    page.reset();
    QVERIFY(clock.elapsed() < 1500);
    QVERIFY(!trace_.Has("scanProgressThread done"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(finished.count(), 2);
}

void ScanPageTest::scanTimeIsOneToAnHour_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("seconds");  // the progress range the scan gets; 0: refused
    QTest::newRow("0") << QStringLiteral("0") << 1;
    QTest::newRow("empty") << QString() << 1;
    QTest::newRow("1") << QStringLiteral("1") << 1;
    QTest::newRow("3600") << QStringLiteral("3600") << 3600;
    QTest::newRow("3601") << QStringLiteral("3601") << 0;
    QTest::newRow("large") << QStringLiteral("99999999999999999999999") << 0;
}

void ScanPageTest::scanTimeIsOneToAnHour() {
    QFETCH(QString, typed);
    QFETCH(int, seconds);
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    c.scanTime->clear();
    QTest::keyClicks(c.scanTime, typed);
    QCOMPARE(c.scanTime->text(), typed);

    bool warned = false;
    if (seconds == 0) {
        WhenModalAppears(page.get(), page.get(), [&](QDialog* box) {
            QVERIFY2(box, "no warning came up");
            warned = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
            QCOMPARE(box->findChild<QLabel*>(QStringLiteral("1142"))->text(),
                     QStringLiteral("Scan Time must be a whole number of seconds from 1 to 3600."));
            QTest::keyClick(box, Qt::Key_Return);  // the operator acknowledges it
        });
    }
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    if (seconds == 0) {
        QVERIFY(warned);
        QVERIFY(!page->isScanning());
        QVERIFY(c.buttonsEnabled(true));
        QCOMPARE(c.scanTime->text(), typed);
        QVERIFY(sim_.core().requests().empty());
        return;
    }
    QVERIFY(page->isScanning());
    QTRY_COMPARE_WITH_TIMEOUT(c.progress->maximum(), seconds, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!sim_.core().requests().empty(), 1000);
    page->stopScan();
}

void ScanPageTest::destroyedDuringALongScanReturnsPromptly() {
    auto page = shownPage();
    QVERIFY(page);
    const Controls c(page.get());
    c.scanTime->setText(QStringLiteral("20"));
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    // Discovery is reading: the devices have answered its first query.
    QTRY_VERIFY_WITH_TIMEOUT(DbCount(1) == 3 && DbCount(0) == 5, 2000);
    QElapsedTimer clock;
    clock.start();
    page.reset();
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(trace_.Has("Scan stopped on request"));
    // The stopped scan still left the database sorted.
    tDeviceArray tx{nullptr, 0};
    VaxoGetDeviceArray(1, &tx);
    QCOMPARE(tx.entryCount, 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tx.pEntries[i].groupId, sim_.core().device(kSortedTx[i]).groupId);
    VaxoFreeDeviceArray(&tx);
}

QTEST_MAIN(ScanPageTest)
// Another program holds the UDP reply port when the window starts: the operator is told once,
// Start Scan says so again instead of scanning into silence, and once the port is free Start
// Scan binds it and finds the devices.
void ScanPageTest::heldReplyPortWarnsAndStartScanBindsAgain() {
    VaxoNetClose();
    // The other program's socket, made the way any program on this platform makes one.
    QCOMPARE(VaxoSocketStartup(), 0);
    const VaxoSocket holder = VaxoSocketOpen(0);
    QVERIFY(holder != kVaxoNoSocket);
    QCOMPARE(VaxoSocketBindAny(holder, VAXO_HOST_UDP_PORT, 0), 0);
    StartLoopbackHost();
    QCOMPARE(VaxoNetIsBound(0), 0);

    CMyPropertySheet sheet(nullptr, *store_);
    const Controls c(sheet.scanPage());
    QVERIFY(c.complete());
    QStringList warnings;
    auto answerWarning = [&](QDialog* box) {
        QVERIFY2(box, "no warning came up");
        QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
        warnings << box->findChild<QLabel*>(QStringLiteral("1142"))->text();
        box->accept();
    };
    WhenModalAppears(&sheet, &sheet, answerWarning);
    sheet.reportStartupHost(true);
    sheet.show();
    QTRY_COMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("9012")), qPrintable(warnings[0]));
    QVERIFY2(warnings[0].contains(QStringLiteral("Start Scan")), qPrintable(warnings[0]));
    // The status line keeps saying it after the box is gone.
    const QString held =
        QStringLiteral("Reply port 9012/UDP held by another program: no answer can arrive");
    QCOMPARE(sheet.statusLine()->noticeText(), held);

    c.scanTime->setText(QStringLiteral("1"));
    WhenModalAppears(&sheet, &sheet, answerWarning);
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    QTRY_COMPARE(warnings.size(), 2);
    QCOMPARE(warnings[1], warnings[0]);
    QVERIFY(!sheet.scanPage()->isScanning());
    QCOMPARE(sheet.statusLine()->noticeText(), held);

    VaxoSocketClose(holder);
    QSignalSpy finished(sheet.scanPage(), &CVaxo_Control_CenterDlg::scanFinished);
    QTest::mouseClick(c.startScan, Qt::LeftButton);
    QVERIFY(sheet.scanPage()->isScanning());
    QCOMPARE(VaxoNetIsBound(0), 1);
    QVERIFY(waitForScan(finished));
    QCOMPARE(c.tx->rowCount(), 3);
    QCOMPARE(c.rx->rowCount(), 5);
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(sheet.statusLine()->noticeText(), QString());
    QVERIFY2(sheet.statusLine()->scanText().endsWith(QStringLiteral(": 3 Tx, 5 Rx")),
             qPrintable(sheet.statusLine()->scanText()));
}

#include "scan_page_test.moc"
