#include "vaxo_device_lists.h"

#include <QHeaderView>
#include <QPainter>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "vaxo_address.h"
#include "vaxo_dialogs.h"

namespace {

// A name cell: its tooltip follows its text, whoever changes the text later.
class NameItem : public QTableWidgetItem {
  public:
    using QTableWidgetItem::QTableWidgetItem;
    QVariant data(int role) const override {
        return role == Qt::ToolTipRole ? QVariant(text()) : QTableWidgetItem::data(role);
    }
    QTableWidgetItem* clone() const override { return new NameItem(*this); }
};

QTableWidgetItem* CellItem(QTableWidgetItem* item, Qt::Alignment alignment) {
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(alignment | Qt::AlignVCenter);
    return item;
}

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
    QTableWidgetItem* first = CellItem(new QTableWidgetItem(id), Qt::AlignHCenter);
    list->setItem(row, 0, first);
    list->setItem(row, 1, CellItem(new NameItem(name), Qt::AlignHCenter));
    list->setItem(row, 2, CellItem(new QTableWidgetItem(group), Qt::AlignHCenter));
    list->setItem(row, 3, CellItem(new QTableWidgetItem(mac), Qt::AlignLeft));
    return first;
}

QTableWidgetItem* VaxoInsertRecordRow(QTableWidget* list, int row, const tDeviceInfo& record) {
    return VaxoInsertListRow(list, row, QString::number(record.deviceId),
                             DeviceNameToCString(record), QString::number(record.groupId),
                             QString::fromStdString(VaxoMacText(record.macAddress)));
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
