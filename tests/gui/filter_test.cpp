// Finding a device on the scan page: the filter field over both lists (what it matches, the
// captions' counts, Ctrl+F and Esc, rows that arrive later, Update still sending hidden rows)
// and the receivers' Shows column of a wider window.
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "presets/vaxo_mode_store.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/scan_page_fixture.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_dialog_units.h"
#include "widgets/vaxo_update_dialog.h"

namespace {

// Transmitters are simulator devices 0..2, receivers 3..7 (sample names, 127.0.0.2 onwards).
// Transmitter 1 has a MAC of its own, receiver 3 device ID 42, receiver 7 group 77 (which no
// transmitter has), so that each field can be told apart.
const uint8_t kOwnMac[6] = {0x02, 0xAB, 0xCD, 0xEF, 0x01, 0x23};

// The names of the rows the filter leaves shown, in list order.
QStringList ShownNames(const QTableWidget* list) {
    QStringList names;
    for (int row = 0; row < list->rowCount(); ++row)
        if (!list->isRowHidden(row)) names << list->item(row, 1)->text();
    return names;
}

QStringList AllNames(const QTableWidget* list) {
    QStringList names;
    for (int row = 0; row < list->rowCount(); ++row) names << list->item(row, 1)->text();
    return names;
}

int RowOf(const QTableWidget* list, const QString& mac) {
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->item(row, 3) && list->item(row, 3)->text() == mac) return row;
    return -1;
}

// What a caption says with `shown` of `total` rows left by the filter.
QString Caption(const char* kind, int shown, int total) {
    if (shown == total) return QStringLiteral("%1: %2").arg(QString::fromLatin1(kind)).arg(total);
    return QStringLiteral("%1: %2 of %3").arg(QString::fromLatin1(kind)).arg(shown).arg(total);
}

}  // namespace

class FilterTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void filterMatchesEachFieldInBothListsAndCountsInTheCaptions_data();
    void filterMatchesEachFieldInBothListsAndCountsInTheCaptions();
    void ctrlFFindsTheFieldAndEscClearsIt();
    void theFieldStandsAboveTheListsOnNoOtherControl();
    void hiddenRowsStillTakePartInUpdate();
    void rowsOfAScanAndOfAModeObeyTheFilterInForce();
    void showsColumnOnlyInAWiderWindowFollowingEdits();

  private:
    QLineEdit* field() const { return page_->findChild<QLineEdit*>(QStringLiteral("listFilter")); }
    QString name(int device) {
        return QString::fromStdString(sim_.core().device(device).nameText());
    }

    QTemporaryDir dir_;
    std::unique_ptr<ZD_Xml_Parse> store_;
    vaxosim::Simulator sim_;
    std::unique_ptr<CVaxo_Control_CenterDlg> page_;
    std::unique_ptr<Controls> c_;
};

void FilterTest::initTestCase() {
    QVERIFY(dir_.isValid());
    store_ =
        std::make_unique<ZD_Xml_Parse>(dir_.filePath(QStringLiteral("XMLTEST.XML")).toStdString());
    sim_.core().addSampleMatrix(3, 5, kFirstDeviceIp);
    vaxosim::Device d = sim_.core().device(1);
    std::memcpy(d.mac, kOwnMac, 6);
    sim_.core().setDevice(1, d);
    d = sim_.core().device(3);
    d.deviceId = 42;
    sim_.core().setDevice(3, d);
    d = sim_.core().device(7);
    d.groupId = 77;
    sim_.core().setDevice(7, d);
    QCOMPARE(sim_.start(), 0);
    StartLoopbackHost();
}

void FilterTest::cleanupTestCase() {
    StopLoopbackMatrix(sim_);
}

void FilterTest::init() {
    OpenPageOn(sim_, 8, *store_, page_, c_);
    if (QTest::currentTestFailed()) return;
    QVERIFY(field());
    QCOMPARE(c_->tx->rowCount(), 3);
    QCOMPARE(c_->rx->rowCount(), 5);
    sim_.core().clearRequests();
}

void FilterTest::cleanup() {
    c_.reset();
    page_.reset();
}

void FilterTest::filterMatchesEachFieldInBothListsAndCountsInTheCaptions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("tx");  // the devices left shown
    QTest::addColumn<QList<int>>("rx");
    QTest::newRow("nothing typed") << QString() << QList<int>{0, 1, 2} << QList<int>{3, 4, 5, 6, 7};
    QTest::newRow("name, case ignored")
        << QStringLiteral("lOBBY") << QList<int>{0} << QList<int>{3};
    QTest::newRow("name of one kind only")
        << QStringLiteral("display") << QList<int>{} << QList<int>{3, 4, 5, 6, 7};
    QTest::newRow("MAC digits") << QStringLiteral("abcdef") << QList<int>{1} << QList<int>{};
    QTest::newRow("MAC with colons") << QStringLiteral("AB:cd:EF") << QList<int>{1} << QList<int>{};
    QTest::newRow("MAC with dashes") << QStringLiteral("cd-ef-01") << QList<int>{1} << QList<int>{};
    QTest::newRow("MAC pairs across a separator")
        << QStringLiteral("2B:20") << QList<int>{} << QList<int>{3, 4, 5, 6, 7};
    QTest::newRow("IP") << QStringLiteral("127.0.0.6") << QList<int>{} << QList<int>{4};
    QTest::newRow("device ID") << QStringLiteral("42") << QList<int>{} << QList<int>{3};
    QTest::newRow("group") << QStringLiteral("77") << QList<int>{} << QList<int>{7};
    QTest::newRow("no device") << QStringLiteral("zzz") << QList<int>{} << QList<int>{};
}

void FilterTest::filterMatchesEachFieldInBothListsAndCountsInTheCaptions() {
    QFETCH(QString, text);
    QFETCH(QList<int>, tx);
    QFETCH(QList<int>, rx);
    const QStringList txBefore = AllNames(c_->tx);
    const QStringList rxBefore = AllNames(c_->rx);
    // Typed as the operator types it, one character at a time.
    QTest::keyClicks(field(), text);
    QStringList txNames, rxNames;
    for (const int device : tx) txNames << name(device);
    for (const int device : rx) rxNames << name(device);
    auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    QCOMPARE(sorted(ShownNames(c_->tx)), sorted(txNames));
    QCOMPARE(sorted(ShownNames(c_->rx)), sorted(rxNames));
    QCOMPARE(c_->txBox->title(), Caption("Tx Device", tx.size(), 3));
    QCOMPARE(c_->rxBox->title(), Caption("Rx Device", rx.size(), 5));
    // Hidden, never removed: the rows and their order stay.
    QCOMPARE(AllNames(c_->tx), txBefore);
    QCOMPARE(AllNames(c_->rx), rxBefore);

    field()->clear();
    QCOMPARE(ShownNames(c_->tx), txBefore);
    QCOMPARE(ShownNames(c_->rx), rxBefore);
    QCOMPARE(c_->txBox->title(), QStringLiteral("Tx Device: 3"));
    QCOMPARE(c_->rxBox->title(), QStringLiteral("Rx Device: 5"));
}

void FilterTest::ctrlFFindsTheFieldAndEscClearsIt() {
    page_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(page_.get()));
    c_->rx->setFocus();
    QTRY_VERIFY(c_->rx->hasFocus());
    QTest::keyClick(c_->rx, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(field()->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("studio"));
    QCOMPARE(field()->text(), QStringLiteral("studio"));
    QCOMPARE(c_->rxBox->title(), QStringLiteral("Rx Device: 2 of 5"));
    QCOMPARE(c_->txBox->title(), QStringLiteral("Tx Device: 1 of 3"));

    // From a list again, Ctrl+F takes the cursor back with the text kept and selected, so
    // typing replaces it.
    c_->tx->setFocus();
    QTest::keyClick(c_->tx, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(field()->hasFocus());
    QCOMPARE(field()->selectedText(), QStringLiteral("studio"));

    QTest::keyClick(field(), Qt::Key_Escape);
    QCOMPARE(field()->text(), QString());
    QCOMPARE(ShownNames(c_->rx).size(), 5);
    QCOMPARE(ShownNames(c_->tx).size(), 3);
    QCOMPARE(c_->rxBox->title(), QStringLiteral("Rx Device: 5"));
    QCOMPARE(c_->txBox->title(), QStringLiteral("Tx Device: 3"));

    // Tab reaches the field where it stands: after Start Scan, before the lists.
    c_->startScan->setFocus();
    QTRY_VERIFY(c_->startScan->hasFocus());
    QTest::keyClick(c_->startScan, Qt::Key_Tab);
    QTRY_VERIFY(field()->hasFocus());
    QTest::keyClick(field(), Qt::Key_Tab);
    QTRY_VERIFY(c_->tx->hasFocus());
}

// At the template's size the field takes free room above both lists: it overlaps no control
// and crosses no frame but the Scan Setup box's, which holds it whole.
void FilterTest::theFieldStandsAboveTheListsOnNoOtherControl() {
    QCOMPARE(page_->size(), DialogUnitsToPixels(0, 0, 487, 285).size());
    const QRect field = this->field()->geometry();
    QVERIFY(field.bottom() < c_->txBox->y() && field.bottom() < c_->rxBox->y());
    for (const QWidget* control : page_->findChildren<QWidget*>()) {
        if (control->parentWidget() != page_.get() || control == this->field() ||
            !control->isVisible())
            continue;
        const QRect other = control->geometry();
        const bool holds = qobject_cast<const QGroupBox*>(control) && other.contains(field);
        QVERIFY2(holds || !other.intersects(field),
                 qPrintable(control->objectName() + u' ' +
                            QString::fromLatin1(control->metaObject()->className())));
    }
}

// A receiver changed and then hidden by the filter is sent by Update all the same.
void FilterTest::hiddenRowsStillTakePartInUpdate() {
    const vaxosim::Device receiver = sim_.core().device(7);
    const int row = RowOf(c_->rx, MacOf(receiver));
    QVERIFY(row >= 0);
    c_->rx->item(row, 2)->setText(QStringLiteral("2"));
    QTest::keyClicks(field(), QStringLiteral("lobby"));
    QVERIFY(c_->rx->isRowHidden(row));

    const QString summary = PressUpdate(page_.get(), c_->update);
    QCOMPARE(summary, QStringLiteral("1 of 1 commands accepted."));
    QCOMPARE(sim_.core().device(7).groupId, 2);
    // The filter still holds after the Update.
    QVERIFY(c_->rx->isRowHidden(row));
    QCOMPARE(c_->rxBox->title(), QStringLiteral("Rx Device: 1 of 5"));
    sim_.core().setDevice(7, receiver);
}

// Typed before Start Scan, the filter hides the rows as they arrive, in the scan's final lists,
// and in a stored mode's rows (found by the address the scan heard).
void FilterTest::rowsOfAScanAndOfAModeObeyTheFilterInForce() {
    QTest::keyClicks(field(), QStringLiteral("127.0.0.6"));
    QCOMPARE(ShownNames(c_->rx), QStringList{name(4)});
    c_->scanTime->setText(QStringLiteral("1"));
    QSignalSpy finished(page_.get(), &CVaxo_Control_CenterDlg::scanFinished);
    QTest::mouseClick(c_->startScan, Qt::LeftButton);
    QVERIFY(page_->isScanning());
    // Every receiver has answered while the scan still runs: only the one is shown.
    QTRY_COMPARE(c_->rx->rowCount(), 5);
    QVERIFY(page_->isScanning());
    QCOMPARE(ShownNames(c_->rx), QStringList{name(4)});
    QCOMPARE(ShownNames(c_->tx), QStringList());
    QCOMPARE(c_->rxBox->title(), QStringLiteral("Rx Device: 1 of 5"));
    QVERIFY(finished.wait(15000));
    QCOMPARE(c_->rx->rowCount(), 5);
    QCOMPARE(ShownNames(c_->rx), QStringList{name(4)});
    QCOMPARE(c_->txBox->title(), QStringLiteral("Tx Device: 0 of 3"));
    QCOMPARE(c_->rxBox->title(), QStringLiteral("Rx Device: 1 of 5"));

    MemoryModeTable tx, rx;
    tx.addRow({"1", "Kamera", "1", MacOf(sim_.core().device(0)).toStdString()});
    rx.addRow({"4", "Wall", "1", MacOf(sim_.core().device(3)).toStdString()});
    rx.addRow({"5", "Bar", "1", MacOf(sim_.core().device(4)).toStdString()});
    QCOMPARE(store_->addXmlModeNode("Filtered", tx, rx), VAXO_MODE_OK);
    page_->initCmbModeList(QStringLiteral("Filtered"));
    page_->OnCbnCloseupCmbMode();
    QCOMPARE(AllNames(c_->rx), QStringList({QStringLiteral("Wall"), QStringLiteral("Bar")}));
    QCOMPARE(ShownNames(c_->rx), QStringList{QStringLiteral("Bar")});
    QCOMPARE(ShownNames(c_->tx), QStringList());
    // The captions keep the scan's counts.
    QCOMPARE(c_->rxBox->title(), QStringLiteral("Rx Device: 1 of 5"));
    QCOMPARE(c_->txBox->title(), QStringLiteral("Tx Device: 0 of 3"));
    QCOMPARE(store_->removeXmlModeNode("Filtered"), VAXO_MODE_OK);
}

void FilterTest::showsColumnOnlyInAWiderWindowFollowingEdits() {
    const QSize classic = DialogUnitsToPixels(0, 0, 487, 285).size();
    QCOMPARE(page_->size(), classic);
    QCOMPARE(c_->rx->columnCount(), 4);
    const QTableWidgetItem* txIdHeading = c_->rx->horizontalHeaderItem(2);
    QCOMPARE(txIdHeading->text(), QStringLiteral("TX Connected"));

    page_->resize(classic.width() + 400, classic.height() + 100);
    QTRY_COMPARE(c_->rx->columnCount(), 5);
    QCOMPARE(c_->rx->horizontalHeaderItem(4)->text(), QStringLiteral("Shows"));
    QVERIFY(c_->rx->columnWidth(4) > 0);
    const int lobby = RowOf(c_->rx, MacOf(sim_.core().device(3)));      // group 1
    const int boardroom = RowOf(c_->rx, MacOf(sim_.core().device(4)));  // group 2
    const int control = RowOf(c_->rx, MacOf(sim_.core().device(7)));    // group 77
    auto shows = [this](int row) {
        const QTableWidgetItem* cell = c_->rx->item(row, 4);
        return cell ? cell->text() : QStringLiteral("<none>");
    };
    QTRY_COMPARE(shows(lobby), name(0));
    QCOMPARE(shows(boardroom), name(1));
    QCOMPARE(shows(control), QStringLiteral("no transmitter on group 77"));
    // The same words as the TX Connected tooltip.
    QCOMPARE(shows(lobby), VaxoGroupShowsText(c_->tx, QStringLiteral("1")));

    // The Boardroom camera moves to group 1: two transmitters share it, none is left on 2.
    const int camera = RowOf(c_->tx, MacOf(sim_.core().device(1)));
    c_->tx->item(camera, 2)->setText(QStringLiteral("1"));
    QTRY_COMPARE(shows(boardroom), QStringLiteral("no transmitter on group 2"));
    QCOMPARE(shows(lobby), name(0) + QStringLiteral(", ") + name(1));
    // A receiver's own edit, and a transmitter renamed.
    c_->rx->item(control, 2)->setText(QStringLiteral("3"));
    QTRY_COMPARE(shows(control), name(2));
    c_->tx->item(RowOf(c_->tx, MacOf(sim_.core().device(2))), 1)->setText(QStringLiteral("Stage"));
    QTRY_COMPARE(shows(control), QStringLiteral("Stage"));

    // No device cell: the rows read and saved are the four described cells.
    const std::vector<tListRow> rows = VaxoListRows(c_->rx);
    QCOMPARE(QString::fromStdString(rows[static_cast<size_t>(control)].group), QStringLiteral("3"));
    QCOMPARE(QString::fromStdString(rows[static_cast<size_t>(control)].mac),
             MacOf(sim_.core().device(7)));
    const MemoryModeTable saved = VaxoListModeTable(c_->rx);
    for (const std::vector<std::string>& cells : saved.rows()) QCOMPARE(cells.size(), size_t{4});

    // A scan's rebuild keeps it, filled once the lists have settled.
    page_->refreshCListCtrl();
    QCOMPARE(c_->rx->columnCount(), 5);
    QTRY_COMPARE(shows(RowOf(c_->rx, MacOf(sim_.core().device(3)))), name(0));

    // Back at the template's size the list has its four columns again.
    page_->resize(classic);
    QTRY_COMPARE(c_->rx->columnCount(), 4);
    int widths = 0;
    for (int col = 0; col < 4; ++col) widths += c_->rx->columnWidth(col);
    QCOMPARE(widths, c_->rx->contentsRect().width());
}

QTEST_MAIN(FilterTest)
#include "filter_test.moc"
