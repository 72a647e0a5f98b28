#include "vaxo_device_lists.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "vaxo_address.h"
#include "vaxo_dialogs.h"

namespace {

QTableWidgetItem* CellItem(const QString& text, Qt::Alignment alignment) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(alignment | Qt::AlignVCenter);
    return item;
}

void MakeColumns(QTableWidget* list, bool isTx, const QString (&headings)[4],
                 const int (&widths)[4]) {
    list->setColumnCount(4);
    for (int c = 0; c < 4; ++c) {
        auto* heading = new QTableWidgetItem(headings[c]);
        heading->setTextAlignment((c == 3 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
        list->setHorizontalHeaderItem(c, heading);
        // The MAC, and a transmitter's device ID, are kept in the row but never shown.
        list->setColumnHidden(c, c == 3 || (isTx && c == 0));
        list->setColumnWidth(c, widths[c]);
    }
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
    // W is the client width of the empty list: inside its frame, no scroll bar, and no row
    // header (it is hidden).
    const int wt = tx->contentsRect().width();
    MakeColumns(tx, true,
                {QStringLiteral("TX ID"), QStringLiteral("Name"), QStringLiteral("TX ID"),
                 QStringLiteral("Mac")},
                {0, (wt / 10) * 6, wt - (wt / 10) * 6, 0});
    const int wr = rx->contentsRect().width();
    MakeColumns(rx, false,
                {QStringLiteral("RX ID"), QStringLiteral("Name"), QStringLiteral("TX Connected"),
                 QStringLiteral("Mac")},
                {(wr / 10) * 2, (wr / 10) * 4, wr - (wr / 10) * 2 - (wr / 10) * 4, 0});
}

QTableWidgetItem* VaxoInsertListRow(QTableWidget* list, int row, const QString& id,
                                    const QString& name, const QString& group, const QString& mac) {
    list->insertRow(row);
    QTableWidgetItem* first = CellItem(id, Qt::AlignHCenter);
    list->setItem(row, 0, first);
    list->setItem(row, 1, CellItem(name, Qt::AlignHCenter));
    list->setItem(row, 2, CellItem(group, Qt::AlignHCenter));
    list->setItem(row, 3, CellItem(mac, Qt::AlignLeft));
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
