#include "vaxo_device_lists.h"

#include <QHeaderView>
#include <QPainter>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "vaxo_address.h"
#include "vaxo_dialogs.h"

namespace {

// A list cell. Its alignment is its column's, and a name cell's tooltip follows its text,
// whoever changes the text later; both are answered, not stored: a large site's lists hold
// tens of thousands of cells, and each stored value is one more allocation.
class Cell : public QTableWidgetItem {
  public:
    Cell(const QString& text, Qt::Alignment alignment, bool tipIsText = false)
        : QTableWidgetItem(text),
          m_alignment(static_cast<int>(alignment | Qt::AlignVCenter)),
          m_tipIsText(tipIsText) {
        setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    QVariant data(int role) const override {
        if (role == Qt::ToolTipRole && m_tipIsText) return text();
        QVariant own = QTableWidgetItem::data(role);
        if (role == Qt::TextAlignmentRole && !own.isValid()) return m_alignment;
        return own;
    }
    QTableWidgetItem* clone() const override { return new Cell(*this); }

  private:
    int m_alignment;
    bool m_tipIsText;
};

// What each visible column means, on its heading: the same number is a group on one list and
// a device ID on the other.
const QString kTxTips[4] = {
    QString(),
    QStringLiteral("The transmitter's name (rest the pointer on a name to read it whole)"),
    QStringLiteral("The transmitter's group number: receivers showing this number show its "
                   "picture"),
    QString()};
const QString kRxTips[4] = {
    QStringLiteral("The receiver's device ID"),
    QStringLiteral("The receiver's name (rest the pointer on a name to read it whole)"),
    QStringLiteral("The group number the receiver shows: the transmitter whose TX ID is this "
                   "number"),
    QString()};

// The four cells of `row`, which exists and is empty; returns the column-0 cell. The cells are
// complete before they join the list, so each join is one change.
QTableWidgetItem* SetRowCells(QTableWidget* list, int row, const VaxoRowTexts& texts) {
    auto* first = new Cell(texts.id, Qt::AlignHCenter);
    if (texts.key.isValid()) first->setData(kVaxoRowKeyRole, texts.key);
    list->setItem(row, 0, first);
    list->setItem(row, 1, new Cell(texts.name, Qt::AlignHCenter, true));
    list->setItem(row, 2, new Cell(texts.group, Qt::AlignHCenter));
    list->setItem(row, 3, new Cell(texts.mac, Qt::AlignLeft));
    return first;
}

void MakeColumns(QTableWidget* list, bool isTx, const QString (&headings)[4]) {
    list->setColumnCount(4);
    for (int c = 0; c < 4; ++c) {
        auto* heading = new QTableWidgetItem(headings[c]);
        heading->setTextAlignment((c == 3 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
        heading->setToolTip(isTx ? kTxTips[c] : kRxTips[c]);
        list->setHorizontalHeaderItem(c, heading);
        // The MAC, and a transmitter's device ID, are kept in the row but never shown.
        list->setColumnHidden(c, c == 3 || (isTx && c == 0));
    }
}

void SetWidths(QTableWidget* list, const int (&widths)[4]) {
    for (int c = 0; c < 4; ++c) list->setColumnWidth(c, widths[c]);
}

}  // namespace

void VaxoStyleDeviceList(QTableWidget* list) {
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->setCornerButtonEnabled(false);
    QHeaderView* rows = list->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(33);
    QHeaderView* header = list->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    // Column widths are computed from the list's width; the style's minimum must not widen a
    // narrow one.
    header->setMinimumSectionSize(0);
    header->setSectionResizeMode(QHeaderView::Fixed);
}

void VaxoMakeDeviceListColumns(QTableWidget* tx, QTableWidget* rx) {
    for (QTableWidget* list : {tx, rx}) {
        list->setRowCount(0);
        list->setColumnCount(0);
    }
    MakeColumns(tx, true,
                {QStringLiteral("TX ID"), QStringLiteral("Name"), QStringLiteral("TX ID"),
                 QStringLiteral("Mac")});
    MakeColumns(rx, false,
                {QStringLiteral("RX ID"), QStringLiteral("Name"), QStringLiteral("TX Connected"),
                 QStringLiteral("Mac")});
    VaxoFitDeviceListColumns(tx, rx);
}

void VaxoFitDeviceListColumns(QTableWidget* tx, QTableWidget* rx) {
    // W is the client width of the list: inside its frame, without a scroll bar, and no row
    // header (it is hidden).
    const int wt = tx->contentsRect().width();
    SetWidths(tx, {0, (wt / 10) * 6, wt - (wt / 10) * 6, 0});
    const int wr = rx->contentsRect().width();
    SetWidths(rx, {(wr / 10) * 2, (wr / 10) * 4, wr - (wr / 10) * 2 - (wr / 10) * 4, 0});
}

VaxoDeviceList::VaxoDeviceList(QWidget* parent) : QTableWidget(parent) {}

void VaxoDeviceList::setEmptyHint(const QString& hint) {
    if (hint == m_emptyHint) return;
    m_emptyHint = hint;
    viewport()->update();
}

void VaxoDeviceList::paintEvent(QPaintEvent* event) {
    QTableWidget::paintEvent(event);
    if (rowCount() > 0 || m_emptyHint.isEmpty()) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    const QRect area = viewport()->rect().adjusted(12, 12, -12, -12);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, m_emptyHint);
}

QTableWidgetItem* VaxoInsertListRow(QTableWidget* list, int row, const QString& id,
                                    const QString& name, const QString& group, const QString& mac) {
    list->insertRow(row);
    return SetRowCells(list, row, {id, name, group, mac, QVariant()});
}

VaxoRowTexts VaxoRecordTexts(const tDeviceInfo& record) {
    return {QString::number(record.deviceId), DeviceNameToCString(record),
            QString::number(record.groupId), QString::fromStdString(VaxoMacText(record.macAddress)),
            QVariant()};
}

QTableWidgetItem* VaxoInsertRecordRow(QTableWidget* list, int row, const tDeviceInfo& record) {
    list->insertRow(row);
    return SetRowCells(list, row, VaxoRecordTexts(record));
}

int VaxoAppendListRows(QTableWidget* list, int count, const std::function<VaxoRowTexts(int)>& row) {
    const int first = list->rowCount();
    if (count <= 0) return first;
    // A sorting list would move each row as its cells arrive; repaints wait for the last cell.
    const bool sorting = list->isSortingEnabled();
    const bool updates = list->updatesEnabled();
    list->setSortingEnabled(false);
    list->setUpdatesEnabled(false);
    list->setRowCount(first + count);
    QAbstractItemModel* model = list->model();
    {
        // The cells go in silently, and one change for the whole block tells the view and
        // anyone else listening: not one per cell.
        const QSignalBlocker quiet(model);
        for (int i = 0; i < count; ++i) SetRowCells(list, first + i, row(i));
    }
    Q_EMIT model->dataChanged(model->index(first, 0),
                              model->index(first + count - 1, model->columnCount() - 1));
    list->setSortingEnabled(sorting);
    list->setUpdatesEnabled(updates);
    return first;
}

void VaxoFillListRows(QTableWidget* list, int count, const std::function<VaxoRowTexts(int)>& row) {
    list->setRowCount(0);
    VaxoAppendListRows(list, count, row);
}

std::vector<tListRow> VaxoListRows(const QTableWidget* list) {
    std::vector<tListRow> rows(static_cast<size_t>(list->rowCount()));
    for (int row = 0; row < list->rowCount(); ++row) {
        std::string* cells[4] = {&rows[row].id, &rows[row].name, &rows[row].group, &rows[row].mac};
        for (int c = 0; c < 4; ++c)
            if (const QTableWidgetItem* item = list->item(row, c))
                *cells[c] = item->text().toStdString();
    }
    return rows;
}

MemoryModeTable VaxoListModeTable(const QTableWidget* list) {
    MemoryModeTable table;
    for (const tListRow& row : VaxoListRows(list))
        table.addRow({row.id, row.name, row.group, row.mac});
    return table;
}
