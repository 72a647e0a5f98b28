#include "widgets/vaxo_device_lists.h"

#include <QColor>
#include <QHash>
#include <QHeaderView>
#include <QPainter>
#include <QPen>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <algorithm>

#include "protocol/vaxo_address.h"
#include "widgets/vaxo_dialogs.h"

namespace {

// Draws the current cell framed while the list has the focus: with whole rows selected, the
// style's own focus mark is lost in the selection (or not drawn at all), and an operator moving
// with the arrow keys must see which cell Enter or Space will open.
class FocusFrameDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
        if (!(option.state & QStyle::State_HasFocus)) return;
        const bool selected = option.state & QStyle::State_Selected;
        QPen pen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight));
        pen.setWidth(2);
        painter->save();
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option.rect.adjusted(2, 2, -2, -2));
        painter->restore();
    }
};

// A list cell. Its alignment is its column's, and a name cell's tooltip follows its text,
// whoever changes the text later; both are answered, not stored: a large site's lists hold
// tens of thousands of cells, and each stored value is one more allocation.
class Cell : public QTableWidgetItem {
  public:
    Cell(const QString& text, Qt::Alignment alignment, bool tipIsText = false)
        : QTableWidgetItem(text),
          m_alignment(static_cast<int>(alignment | Qt::AlignVCenter)),
          m_tipIsText(tipIsText) {
        setFlags(kFlags);
    }
    QVariant data(int role) const override {
        if (role == Qt::ToolTipRole && m_tipIsText) return text();
        QVariant own = QTableWidgetItem::data(role);
        if (role == Qt::TextAlignmentRole && !own.isValid()) return m_alignment;
        return own;
    }
    void setData(int role, const QVariant& value) override {
        if (role != Qt::DisplayRole && role != Qt::EditRole && role != kVaxoRowKeyRole &&
            role != kVaxoRowIpRole)
            m_plain = false;
        QTableWidgetItem::setData(role, value);
    }
    QTableWidgetItem* clone() const override { return new Cell(*this); }

    // Whether the cell holds nothing but its text and key, so that another row may have it.
    bool plain() const { return m_plain && flags() == kFlags; }
    // The cell given another row's text and key; it is in no list.
    void reuse(const QString& text, const QVariant& key) {
        setData(Qt::DisplayRole, text);
        if (key.isValid() || QTableWidgetItem::data(kVaxoRowKeyRole).isValid())
            setData(kVaxoRowKeyRole, key);
        if (QTableWidgetItem::data(kVaxoRowIpRole).isValid()) setData(kVaxoRowIpRole, QVariant());
    }

  private:
    static constexpr Qt::ItemFlags kFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    int m_alignment;
    bool m_tipIsText;
    bool m_plain = true;
};

// Cells taken out of a list's rows before they go, column by column, for the rows that take
// their place: a rebuild of tens of thousands of rows then frees and allocates little more than
// the texts. Cells nobody takes are deleted with the pool.
class CellPool {
  public:
    // Takes every plain cell of `list`; the rows stay, emptied of them. Silent: the rows are
    // about to go.
    explicit CellPool(QTableWidget* list) {
        const QSignalBlocker quiet(list->model());
        const int columns = std::min(list->columnCount(), 4);
        for (int c = 0; c < columns; ++c) m_cells[c].reserve(static_cast<size_t>(list->rowCount()));
        for (int row = list->rowCount() - 1; row >= 0; --row)
            for (int c = 0; c < columns; ++c) {
                auto* cell = dynamic_cast<Cell*>(list->item(row, c));
                if (cell && cell->plain())
                    m_cells[c].push_back(static_cast<Cell*>(list->takeItem(row, c)));
            }
    }
    ~CellPool() {
        for (std::vector<Cell*>& cells : m_cells)
            for (Cell* cell : cells) delete cell;
    }
    CellPool(const CellPool&) = delete;
    CellPool& operator=(const CellPool&) = delete;

    // A cell for `column` with `text`: a taken one when there is one left.
    Cell* make(int column, const QString& text, const QVariant& key, Qt::Alignment alignment,
               bool tipIsText) {
        std::vector<Cell*>& cells = m_cells[column];
        if (cells.empty()) {
            auto* cell = new Cell(text, alignment, tipIsText);
            if (key.isValid()) cell->setData(kVaxoRowKeyRole, key);
            return cell;
        }
        Cell* cell = cells.back();
        cells.pop_back();
        cell->reuse(text, key);
        return cell;
    }

  private:
    std::vector<Cell*> m_cells[4];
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

// The four cells of `row`, which exists and is empty, taken from `pool` where it has them;
// returns the column-0 cell. The cells are complete before they join the list, so each join is
// one change.
QTableWidgetItem* SetRowCells(QTableWidget* list, int row, const VaxoRowTexts& texts,
                              CellPool* pool = nullptr) {
    auto make = [pool](int column, const QString& text, const QVariant& key,
                       Qt::Alignment alignment, bool tipIsText = false) -> Cell* {
        if (pool) return pool->make(column, text, key, alignment, tipIsText);
        auto* cell = new Cell(text, alignment, tipIsText);
        if (key.isValid()) cell->setData(kVaxoRowKeyRole, key);
        return cell;
    };
    Cell* first = make(0, texts.id, texts.key, Qt::AlignHCenter);
    list->setItem(row, 0, first);
    list->setItem(row, 1, make(1, texts.name, QVariant(), Qt::AlignHCenter, true));
    list->setItem(row, 2, make(2, texts.group, QVariant(), Qt::AlignHCenter));
    Cell* mac = make(3, texts.mac, QVariant(), Qt::AlignLeft);
    if (!texts.ip.isEmpty()) mac->setData(kVaxoRowIpRole, texts.ip);
    list->setItem(row, 3, mac);
    return first;
}

int AppendRows(QTableWidget* list, int count, const std::function<VaxoRowTexts(int)>& row,
               CellPool* pool) {
    const int first = list->rowCount();
    if (count <= 0) return first;
    // A sorting list would move each row as its cells arrive.
    const bool sorting = list->isSortingEnabled();
    list->setSortingEnabled(false);
    list->setRowCount(first + count);
    QAbstractItemModel* model = list->model();
    {
        // The cells go in silently, and one change for the whole block tells the view (one
        // repaint) and anyone else listening: not one per cell.
        const QSignalBlocker quiet(model);
        for (int i = 0; i < count; ++i) SetRowCells(list, first + i, row(i), pool);
    }
    Q_EMIT model->dataChanged(model->index(first, 0),
                              model->index(first + count - 1, model->columnCount() - 1));
    list->setSortingEnabled(sorting);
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
    // Tab goes on to the next control; the arrow keys move among the cells.
    list->setTabKeyNavigation(false);
    list->setItemDelegate(new FocusFrameDelegate(list));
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
    const int client = rx->contentsRect().width();
    // A shown Shows column takes two fifths; the device columns share the rest as they share
    // the whole list without it.
    const bool shows = VaxoShowsColumnShown(rx);
    const int wr = shows ? client - (client * 2) / 5 : client;
    SetWidths(rx, {(wr / 10) * 2, (wr / 10) * 4, wr - (wr / 10) * 2 - (wr / 10) * 4, 0});
    if (shows) rx->setColumnWidth(kVaxoShowsColumn, client - wr);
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

VaxoRowTexts VaxoRecordTexts(const tDeviceInfo& record) {
    return {QString::number(record.deviceId),
            DeviceNameToCString(record),
            QString::number(record.groupId),
            QString::fromStdString(VaxoMacText(record.macAddress)),
            QVariant(),
            QString::fromStdString(VaxoIpText(record.deviceIp))};
}

int VaxoAppendListRows(QTableWidget* list, int count, const std::function<VaxoRowTexts(int)>& row) {
    return AppendRows(list, count, row, nullptr);
}

void VaxoFillListRows(QTableWidget* list, int count, const std::function<VaxoRowTexts(int)>& row) {
    CellPool pool(list);
    // The old rows go as rows always go, so whoever watches the list (an open editor) hears it.
    list->setRowCount(0);
    AppendRows(list, count, row, &pool);
}

namespace {

// Group text -> the names of the transmitters on it, in list order.
QHash<QString, QStringList> TransmittersByGroup(const QTableWidget* txList) {
    QHash<QString, QStringList> names;
    for (int row = 0; row < txList->rowCount(); ++row) {
        const QTableWidgetItem* groupItem = txList->item(row, 2);
        const QTableWidgetItem* nameItem = txList->item(row, 1);
        if (groupItem && nameItem) names[groupItem->text()] << nameItem->text();
    }
    return names;
}

QString ShowsText(const QHash<QString, QStringList>& transmitters, const QString& group) {
    const auto found = transmitters.constFind(group);
    if (found == transmitters.constEnd())
        return QStringLiteral("no transmitter on group %1").arg(group);
    return found->join(QStringLiteral(", "));
}

}  // namespace

QString VaxoGroupShowsText(const QTableWidget* txList, const QString& group) {
    return ShowsText(TransmittersByGroup(txList), group);
}

bool VaxoShowsColumnShown(const QTableWidget* rxList) {
    return rxList->columnCount() > kVaxoShowsColumn;
}

void VaxoSetShowsColumnShown(QTableWidget* tx, QTableWidget* rx, bool shown) {
    // Made and dropped rather than hidden: at the template's size the list has its four
    // described columns, no more.
    if (shown == VaxoShowsColumnShown(rx)) return;
    if (shown) {
        rx->setColumnCount(kVaxoShowsColumn + 1);
        auto* heading = new QTableWidgetItem(QStringLiteral("Shows"));
        heading->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        heading->setToolTip(QStringLiteral("The transmitter the receiver's group shows"));
        rx->setHorizontalHeaderItem(kVaxoShowsColumn, heading);
    } else {
        rx->setColumnCount(kVaxoShowsColumn);
    }
    VaxoFitDeviceListColumns(tx, rx);
}

void VaxoFillShowsColumn(const QTableWidget* txList, QTableWidget* rxList) {
    if (rxList->columnCount() <= kVaxoShowsColumn) return;
    const QHash<QString, QStringList> transmitters = TransmittersByGroup(txList);
    // Many receivers share a group: each group's words are made once a pass.
    QHash<QString, QString> shown;
    QAbstractItemModel* model = rxList->model();
    int first = -1;
    int last = -1;
    {
        // Written silently, then told as one change: thousands of cells, one repaint.
        const QSignalBlocker quiet(model);
        for (int row = 0; row < rxList->rowCount(); ++row) {
            const QTableWidgetItem* group = rxList->item(row, 2);
            QString text;
            if (group) {
                auto known = shown.constFind(group->text());
                if (known == shown.constEnd())
                    known = shown.insert(group->text(), ShowsText(transmitters, group->text()));
                text = *known;
            }
            QTableWidgetItem* cell = rxList->item(row, kVaxoShowsColumn);
            if (cell && cell->text() == text) continue;
            if (cell)
                cell->setText(text);
            else
                rxList->setItem(row, kVaxoShowsColumn, new Cell(text, Qt::AlignHCenter, true));
            if (first < 0) first = row;
            last = row;
        }
    }
    if (first >= 0)
        Q_EMIT model->dataChanged(model->index(first, kVaxoShowsColumn),
                                  model->index(last, kVaxoShowsColumn));
}

namespace {

// The mark's colour on a group cell; no colour where the routing is sound.
void MarkGroupCell(QTableWidgetItem* item, bool wrong) {
    const QVariant mark = wrong ? QVariant(QColor(0xB0, 0x00, 0x20)) : QVariant();
    if (item->data(Qt::ForegroundRole) != mark) item->setData(Qt::ForegroundRole, mark);
}

}  // namespace

QString VaxoMarkRoutingProblems(QTableWidget* txList, QTableWidget* rxList) {
    QHash<QString, int> transmitters;  // group text -> transmitters on it
    for (int row = 0; row < txList->rowCount(); ++row)
        if (const QTableWidgetItem* group = txList->item(row, 2)) ++transmitters[group->text()];
    int shared = 0;
    for (int row = 0; row < txList->rowCount(); ++row)
        if (QTableWidgetItem* group = txList->item(row, 2)) {
            const bool wrong = transmitters.value(group->text()) > 1;
            shared += wrong;
            MarkGroupCell(group, wrong);
        }
    int dark = 0;
    for (int row = 0; row < rxList->rowCount(); ++row)
        if (QTableWidgetItem* group = rxList->item(row, 2)) {
            const bool wrong = txList->rowCount() > 0 && !transmitters.contains(group->text());
            dark += wrong;
            MarkGroupCell(group, wrong);
        }
    QStringList findings;
    if (shared > 0) findings << QStringLiteral("%1 transmitters share a group").arg(shared);
    if (dark > 0)
        findings << QStringLiteral("%1 receiver%2 on a group no transmitter has")
                        .arg(dark)
                        .arg(dark == 1 ? QString() : QStringLiteral("s"));
    return findings.join(QStringLiteral("; "));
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
