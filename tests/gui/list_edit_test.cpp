// Editing the scan page's lists in place: the number picker over a clicked cell, Change Name on
// a double-clicked name, and Select Mode filling the lists from the mode store. Nothing of it
// reaches a device: the simulator's request log stays empty throughout.
#include <QHelpEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>
#include <memory>
#include <string>

#include "presets/vaxo_mode_store.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/scan_page_fixture.h"
#include "tests/trace_capture.h"

namespace {

// Transmitters 0..2 with groups 1, 2, 3; receivers 3..5.
const uint16_t kTxGroups[] = {1, 2, 3};
const uint16_t kRxGroups[] = {1, 1, 3};
const uint8_t kRxIds[] = {4, 4, 9};

QStringList Numbers(int from, int to, const QStringList& except = {}) {
    QStringList numbers;
    for (int v = from; v <= to; ++v)
        if (!except.contains(QString::number(v))) numbers << QString::number(v);
    return numbers;
}

QPoint CellCentre(const QTableWidget* list, int row, int column) {
    return QRect(list->columnViewportPosition(column), list->rowViewportPosition(row),
                 list->columnWidth(column), list->rowHeight(row))
        .center();
}

QStringList Entries(const QComboBox* combo) {
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    return entries;
}

}  // namespace

class ListEditTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pickerOffersPreselectsAndWritesBack_data();
    void pickerOffersPreselectsAndWritesBack();
    void clickOutsideAnyRowClosesThePicker();
    void rebuiltListClosesThePickerWithoutWriting();
    void doubleClickOnANameChangesOnlyTheCell();
    void txConnectedTooltipNamesWhatTheGroupShows();
    void wrongRoutingIsMarkedAndToldAsTheListsChange();
    void selectModeFillsTheListsAndAVanishedModeLeavesThemEmpty();

  private:
    QTableWidget* list(bool tx) const { return tx ? controls_->tx : controls_->rx; }
    QComboBox* openPicker(bool tx, int row, int column);

    QTemporaryDir dir_;
    std::unique_ptr<ZD_Xml_Parse> store_;
    vaxosim::Simulator sim_;
    TraceCapture trace_;
    std::unique_ptr<CVaxo_Control_CenterDlg> page_;
    std::unique_ptr<Controls> controls_;
};

void ListEditTest::initTestCase() {
    QVERIFY(dir_.isValid());
    store_ =
        std::make_unique<ZD_Xml_Parse>(dir_.filePath(QStringLiteral("XMLTEST.XML")).toStdString());
    sim_.core().addSampleMatrix(3, 3, kFirstDeviceIp);
    for (int i = 0; i < 6; ++i) {
        vaxosim::Device d = sim_.core().device(i);
        d.groupId = i < 3 ? kTxGroups[i] : kRxGroups[i - 3];
        if (i >= 3) d.deviceId = kRxIds[i - 3];
        sim_.core().setDevice(i, d);
    }
    QCOMPARE(sim_.start(), 0);
    StartLoopbackHost();
}

void ListEditTest::cleanupTestCase() {
    StopLoopbackMatrix(sim_);
}

void ListEditTest::init() {
    OpenPageOn(sim_, 6, *store_, page_, controls_);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(controls_->tx->rowCount(), 3);
    QCOMPARE(controls_->rx->rowCount(), 3);
    sim_.core().clearRequests();
    trace_.Clear();
}

void ListEditTest::cleanup() {
    // Editing never talks to a device.
    QCoreApplication::processEvents();
    QVERIFY(sim_.core().requests().empty());
    controls_.reset();
    page_.reset();
}

// Clicks the cell as the operator does; the picker comes up over it with its list dropped.
QComboBox* ListEditTest::openPicker(bool tx, int row, int column) {
    QTableWidget* l = list(tx);
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, CellCentre(l, row, column));
    auto* picker = page_->findChild<QComboBox*>(tx ? QStringLiteral("754") : QStringLiteral("756"));
    if (!picker || !picker->isVisible() || !picker->view()->isVisible()) return nullptr;
    return picker;
}

void ListEditTest::pickerOffersPreselectsAndWritesBack_data() {
    QTest::addColumn<bool>("tx");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("cell");  // set before the click; empty: as filled
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("preselected");
    QTest::addColumn<int>("downs");  // entries moved down before Return; -1: closed with Esc
    QTest::addColumn<QString>("written");

    QTest::newRow("tx group: others' groups withheld, own kept")
        << true << 1 << 2 << QString() << Numbers(0, 99, {QStringLiteral("1"), QStringLiteral("3")})
        << QStringLiteral("2") << -1 << QStringLiteral("2");
    QTest::newRow("tx group picked")
        << true << 1 << 2 << QString() << Numbers(0, 99, {QStringLiteral("1"), QStringLiteral("3")})
        << QStringLiteral("2") << 1 << QStringLiteral("4");
    QTest::newRow("tx value not offered: first entry")
        << true << 0 << 2 << QStringLiteral("150")
        << Numbers(0, 99, {QStringLiteral("2"), QStringLiteral("3")}) << QStringLiteral("0") << -1
        << QStringLiteral("0");
    QTest::newRow("rx group: all numbers") << false << 0 << 2 << QString() << Numbers(0, 99)
                                           << QStringLiteral("1") << 1 << QStringLiteral("2");
    QTest::newRow("rx id: all numbers") << false << 2 << 0 << QString() << Numbers(0, 99)
                                        << QStringLiteral("9") << -1 << QStringLiteral("9");
    QTest::newRow("rx value not offered: first entry")
        << false << 1 << 2 << QStringLiteral("abc") << Numbers(0, 99) << QStringLiteral("0") << 2
        << QStringLiteral("2");
}

void ListEditTest::pickerOffersPreselectsAndWritesBack() {
    QFETCH(bool, tx);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, cell);
    QFETCH(QStringList, offered);
    QFETCH(QString, preselected);
    QFETCH(int, downs);
    QFETCH(QString, written);
    QTableWidget* l = list(tx);
    if (!cell.isEmpty()) l->item(row, column)->setText(cell);
    const QStringList others[] = {RowTexts(l, (row + 1) % 3), RowTexts(l, (row + 2) % 3)};

    QComboBox* picker = openPicker(tx, row, column);
    QVERIFY(picker);
    QCOMPARE(Entries(picker), offered);
    QCOMPARE(picker->currentText(), preselected);
    // Laid over the cell in the list's client area, as wide as the column, centred on the row.
    QCOMPARE(picker->parentWidget(), l->viewport());
    QCOMPARE(picker->x(), l->columnViewportPosition(column));
    QCOMPARE(picker->width(), l->columnWidth(column));
    const int h = picker->height();
    QCOMPARE(picker->y(), l->rowViewportPosition(row) + (l->rowHeight(row) - h) / 2);
    QVERIFY(trace_.Has("OnNMClickList1 \n"));
    QCOMPARE(l->item(row, column)->text(), QString());  // blank while open

    QAbstractItemView* entries = picker->view();
    if (downs < 0) {
        QTest::keyClick(entries, Qt::Key_Escape);
    } else {
        for (int i = 0; i < downs; ++i) QTest::keyClick(entries, Qt::Key_Down);
        QTest::keyClick(entries, Qt::Key_Return);
    }
    QTRY_VERIFY(!picker->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(l->item(row, column)->text(), written);
    QVERIFY(trace_.Has(tx ? "OnCbnCloseUp\n" : "OnListCbnRxCloseUp\n"));
    // Only the clicked cell changed.
    QCOMPARE(RowTexts(l, (row + 1) % 3), others[0]);
    QCOMPARE(RowTexts(l, (row + 2) % 3), others[1]);

    // Clicks anywhere else (a name, the other list's picker) leave this picker closed.
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, CellCentre(l, row, 1));
    QVERIFY(!picker->isVisible());
}

void ListEditTest::clickOutsideAnyRowClosesThePicker() {
    QTableWidget* l = controls_->tx;
    QComboBox* picker = openPicker(true, 2, 2);
    QVERIFY(picker);
    picker->setCurrentIndex(picker->findText(QStringLiteral("7")));
    const QPoint belowTheRows(l->viewport()->width() / 2, l->viewport()->height() - 5);
    QCOMPARE(l->rowAt(belowTheRows.y()), -1);
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, belowTheRows);
    QTRY_VERIFY(!picker->isVisible());
    QCOMPARE(l->item(2, 2)->text(), QStringLiteral("7"));
    QVERIFY(!page_->findChild<QComboBox*>(QStringLiteral("756")));  // made on first use only

    // The same when only the picker is up, its list not dropped.
    picker = openPicker(true, 0, 2);
    QVERIFY(picker);
    picker->hidePopup();
    QCOMPARE(l->item(0, 2)->text(), QStringLiteral("1"));
    picker = openPicker(true, 0, 2);
    QVERIFY(picker);
    picker->setCurrentIndex(picker->findText(QStringLiteral("5")));
    page_->OnNMClickListTx(-1, -1);
    QVERIFY(!picker->isVisible());
    QCOMPARE(l->item(0, 2)->text(), QStringLiteral("5"));
}

// A scan's rebuild (or Select Mode) while the picker is open: the cell it covered is gone, and
// nothing may be written into the row that takes its place.
void ListEditTest::rebuiltListClosesThePickerWithoutWriting() {
    QComboBox* picker = openPicker(false, 1, 2);
    QVERIFY(picker);
    picker->setCurrentIndex(picker->findText(QStringLiteral("42")));
    page_->refreshCListCtrl();
    QVERIFY(!picker->isVisible());
    QCoreApplication::processEvents();
    for (int row = 0; row < 3; ++row)
        QCOMPARE(RowTexts(controls_->rx, row)[2], QString::number(kRxGroups[row]));
    // Left open: the page is destroyed with its picker dropped.
    QVERIFY(openPicker(true, 0, 2));
}

// The receiver's "TX Connected" cell says in names what its group shows, following an edit
// that has not been sent.
void ListEditTest::txConnectedTooltipNamesWhatTheGroupShows() {
    QTableWidget* rx = controls_->rx;
    QTableWidget* tx = controls_->tx;
    auto tooltipOf = [rx](int row) {
        const QPoint at = CellCentre(rx, row, 2);
        QHelpEvent help(QEvent::ToolTip, at, rx->viewport()->mapToGlobal(at));
        QApplication::sendEvent(rx->viewport(), &help);
        return QToolTip::text();
    };
    const QString group = rx->item(0, 2)->text();
    QString name;
    for (int row = 0; row < tx->rowCount(); ++row)
        if (tx->item(row, 2)->text() == group) name = tx->item(row, 1)->text();
    QVERIFY(!name.isEmpty());
    QCOMPARE(tooltipOf(0), name);
    rx->item(0, 2)->setText(QStringLiteral("9"));
    // The edit is not sent yet: the cell says so under what it shows.
    QCOMPARE(tooltipOf(0),
             QStringLiteral("no transmitter on group 9\nnot sent yet: was %1").arg(group));
    QToolTip::hideText();
}

// Transmitters sharing a group and receivers on a group no transmitter has are marked in the
// lists and told in a few words, following each edit; a sound routing marks nothing.
void ListEditTest::wrongRoutingIsMarkedAndToldAsTheListsChange() {
    QTableWidget* rx = controls_->rx;
    QTableWidget* tx = controls_->tx;
    QSignalSpy told(page_.get(), &CVaxo_Control_CenterDlg::routingNotice);
    auto marked = [](const QTableWidget* list, int row) {
        return list->item(row, 2)->data(Qt::ForegroundRole).isValid();
    };
    for (int row = 0; row < rx->rowCount(); ++row) QVERIFY(!marked(rx, row));
    tx->item(1, 2)->setText(tx->item(0, 2)->text());
    rx->item(0, 2)->setText(QStringLiteral("9"));
    QTRY_VERIFY(!told.isEmpty());
    QCOMPARE(told.last().at(0).toString(),
             QStringLiteral("2 transmitters share a group; 1 receiver on a group no transmitter "
                            "has"));
    QVERIFY(marked(tx, 0) && marked(tx, 1) && !marked(tx, 2));
    QVERIFY(marked(rx, 0));
    rx->item(0, 2)->setText(tx->item(2, 2)->text());
    QTRY_COMPARE(told.last().at(0).toString(), QStringLiteral("2 transmitters share a group"));
    QVERIFY(!marked(rx, 0));
}

void ListEditTest::doubleClickOnANameChangesOnlyTheCell() {
    QTableWidget* l = controls_->rx;
    const QStringList before = RowTexts(l, 1);
    const QString renamed = QStringLiteral("Wand \u00fcber Eingang");
    struct Step {
        bool accept;
        QString shown;  // after the dialog
    } steps[] = {{false, before[1]}, {true, renamed}};
    for (const Step& step : steps) {
        bool opened = false;
        WhenModalAppears(page_.get(), page_.get(), [&](QDialog* dialog) {
            QVERIFY2(dialog, "Change Name did not come up");
            opened = true;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Change Name"));
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("1131"));
            QVERIFY(edit);
            QCOMPARE(edit->text(), before[1]);
            QCOMPARE(edit->selectedText(), before[1]);
            if (!step.accept) {
                dialog->reject();
                return;
            }
            edit->insert(renamed);  // replaces the selected name, as typing does
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, CellCentre(l, 1, 1));
        QVERIFY(opened);
        QCOMPARE(l->item(1, 1)->text(), step.shown);
    }
    QVERIFY(trace_.Has("OnNMDblclkListRx \n"));
    QCOMPARE(RowTexts(l, 1), QStringList({before[0], renamed, before[2], before[3]}));
    // The database still holds the device's own name until Update sends the new one.
    tDeviceArray rx{nullptr, 0};
    VaxoGetDeviceArray(0, &rx);
    QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(rx.pEntries[1].deviceName)),
             QString::fromStdString(sim_.core().device(4).nameText()));
    VaxoFreeDeviceArray(&rx);

    // A double-click on a number opens no dialog; it leaves the picker to the single click.
    QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, CellCentre(l, 0, 2));
    QVERIFY(!qobject_cast<QDialog*>(QApplication::activeModalWidget()));
    page_->OnListCbnRxCloseUp();
}

void ListEditTest::selectModeFillsTheListsAndAVanishedModeLeavesThemEmpty() {
    const vaxosim::Device tx0 = sim_.core().device(0);
    const vaxosim::Device rx0 = sim_.core().device(3);
    MemoryModeTable tx, rx;
    tx.addRow({"1", "Kamera", "150", MacOf(tx0).toStdString()});
    tx.addRow({"2", "Broken", "abc", "00AABBCCDDEE"});  // not a number: left out
    tx.addRow({"3", "Gone", "5", "00AABBCCDD01"});      // no such device: kept, Update skips it
    rx.addRow({"4", "Wall", "2", MacOf(rx0).toStdString()});
    QCOMPARE(store_->addXmlModeNode("Morning", tx, rx), VAXO_MODE_OK);
    QCOMPARE(store_->addXmlModeNode("Empty", MemoryModeTable(), MemoryModeTable()), VAXO_MODE_OK);
    page_->initCmbModeList(QStringLiteral("Empty"));
    QComboBox* mode = controls_->mode;
    QCOMPARE(Entries(mode), QStringList({QStringLiteral("Empty"), QStringLiteral("Morning")}));
    // The operator drops the list, moves to the next or previous entry and takes it.
    auto choose = [mode](Qt::Key key) {
        mode->showPopup();
        QTest::keyClick(mode->view(), key);
        QTest::keyClick(mode->view(), Qt::Key_Return);
    };
    QString warning;
    auto answerWarning = [&](QDialog* box) {
        QVERIFY2(box, "no warning about the bad row");
        QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
        warning = box->findChild<QLabel*>(QStringLiteral("1142"))->text();
        box->accept();
    };

    WhenModalAppears(page_.get(), page_.get(), answerWarning);
    choose(Qt::Key_Down);
    QTRY_VERIFY(!warning.isEmpty());
    QVERIFY2(
        warning.contains(QStringLiteral("Tx row 2")) && warning.contains(QStringLiteral("abc")),
        qPrintable(warning));
    QCOMPARE(controls_->tx->rowCount(), 2);
    QCOMPARE(RowTexts(controls_->tx, 0), QStringList({QStringLiteral("1"), QStringLiteral("Kamera"),
                                                      QStringLiteral("150"), MacOf(tx0)}));
    QCOMPARE(RowTexts(controls_->tx, 1)[1], QStringLiteral("Gone"));
    QCOMPARE(controls_->rx->rowCount(), 1);
    QCOMPARE(RowTexts(controls_->rx, 0), QStringList({QStringLiteral("4"), QStringLiteral("Wall"),
                                                      QStringLiteral("2"), MacOf(rx0)}));
    // The captions still count the devices found.
    QCOMPARE(controls_->txBox->title(), QStringLiteral("Tx Device: 3"));
    QCOMPARE(controls_->rxBox->title(), QStringLiteral("Rx Device: 3"));
    QCOMPARE(controls_->tx->columnCount(), 4);

    // Another mode replaces the rows; a mode deleted meanwhile (by another window) leaves the
    // lists empty, their columns in place, without a word.
    choose(Qt::Key_Up);
    QTRY_COMPARE(controls_->rx->rowCount(), 0);
    QCOMPARE(controls_->tx->rowCount(), 0);
    warning.clear();
    WhenModalAppears(page_.get(), page_.get(), answerWarning);
    choose(Qt::Key_Down);
    QTRY_COMPARE(controls_->tx->rowCount(), 2);
    QTRY_VERIFY(!warning.isEmpty());
    QCOMPARE(store_->removeXmlModeNode("Morning"), VAXO_MODE_OK);
    trace_.Clear();
    mode->showPopup();
    mode->hidePopup();  // closed without a choice: the shown mode is read again
    QTRY_VERIFY(trace_.Has("no mode named Morning"));
    QCOMPARE(controls_->tx->rowCount(), 0);
    QCOMPARE(controls_->rx->rowCount(), 0);
    QCOMPARE(controls_->rx->columnCount(), 4);
    QCOMPARE(controls_->rx->horizontalHeaderItem(2)->text(), QStringLiteral("TX Connected"));
}

QTEST_MAIN(ListEditTest)
#include "list_edit_test.moc"
