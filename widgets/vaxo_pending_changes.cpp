/*
 * Tracks, for a Tx and an Rx table, which cells differ from the text they held at the last
 * baseline, and shows that in the cells. takeBaseline() stores the texts by MAC; afterwards the
 * model's dataChanged goes through cellsChanged() to follow(), which compares a cell with its
 * baseline, updates the side's changed map and has setCount() announce a new total. keepSent()
 * moves the baseline forward for fields that went out, while the revert calls write the old text
 * and let the same signal path clear the mark. m_marking is raised while marks are painted, so
 * those writes are not taken for edits.
 */
#include "widgets/vaxo_pending_changes.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <set>
#include <string>
#include <tuple>

namespace {

constexpr int kMacColumn = 3;
constexpr int kEditedColumns = 3;  // device ID, name, group

UpdateField FieldOfColumn(int column) {
    return column == 0 ? UpdateField::Id : column == 1 ? UpdateField::Name : UpdateField::Group;
}

// A row without a MAC item yields an empty string, so such rows share one key in the maps.
QString MacOfRow(const QTableWidget* list, int row) {
    const QTableWidgetItem* mac = list->item(row, kMacColumn);
    return mac ? mac->text() : QString();
}

// Only bold and italic are set, so the view takes family and size from its own font. The value is
// the same at each call, which lets showMark() compare it with what a cell already has.
QVariant ChangedFont() {
    QFont font;
    font.setBold(true);
    font.setItalic(true);
    return font;
}

// A missing device's row: a grey ground on every cell, grey text where the routing marks never
// colour it (its group cell keeps their colour).
void ShowMissing(QTableWidget* list, int row, bool missing) {
    for (int column = 0; column < list->columnCount() && column <= kMacColumn; ++column) {
        QTableWidgetItem* item = list->item(row, column);
        if (!item) continue;
        // An empty QVariant takes the role off again, and the cell falls back to the view's own
        // colours.
        item->setData(Qt::BackgroundRole,
                      missing ? QVariant(QColor(0xE6, 0xE6, 0xE6)) : QVariant());
        if (column != 2)
            item->setData(Qt::ForegroundRole,
                          missing ? QVariant(QColor(0x80, 0x80, 0x80)) : QVariant());
    }
}

}  // namespace

QString VaxoPendingCountText(int count) {
    if (count <= 0) return QString();
    return count == 1 ? QStringLiteral("1 change to send")
                      : QStringLiteral("%1 changes to send").arg(count);
}

// Zero is not special here: it would read "0 changes have not been sent", so ask only while
// something is pending.
QString VaxoDiscardPendingQuestion(int count) {
    return count == 1 ? QStringLiteral("1 change has not been sent. Discard it?")
                      : QStringLiteral("%1 changes have not been sent. Discard them?").arg(count);
}

VaxoPendingChanges::VaxoPendingChanges(QTableWidget* tx, QTableWidget* rx, QObject* parent)
    : QObject(parent) {
    m_sides[0].list = tx;
    m_sides[0].tx = true;
    m_sides[1].list = rx;
    for (Side& side : m_sides) {
        side.list->installEventFilter(this);
        // The lambda keeps this address, which stays valid because m_sides is an array inside the
        // object, and the connection ends with that object.
        Side* at = &side;
        // An edit changes one cell (one dataChanged of its text); a fill tells one change for a
        // block of rows. Marks, tooltips and the routing's colours change other roles.
        connect(
            side.list->model(), &QAbstractItemModel::dataChanged, this,
            [this, at](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                if (m_marking) return;
                // An empty role list is Qt's way of saying that any role may have changed, so it
                // counts as a text change.
                if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole)) return;
                cellsChanged(*at, first.row(), last.row(), first.column(), last.column());
            });
    }
}

VaxoPendingChanges::Side* VaxoPendingChanges::sideOf(const QTableWidget* list) {
    for (Side& side : m_sides)
        if (side.list == list) return &side;
    return nullptr;
}

const VaxoPendingChanges::Side* VaxoPendingChanges::sideOf(const QTableWidget* list) const {
    for (const Side& side : m_sides)
        if (side.list == list) return &side;
    return nullptr;
}

void VaxoPendingChanges::takeBaseline() {
    m_marking = true;
    for (Side& side : m_sides) {
        QTableWidget* list = side.list;
        const bool marked = !side.changed.isEmpty() || !side.missing.isEmpty();
        side.baseline.clear();
        side.baseline.reserve(list->rowCount());
        for (int row = 0; row < list->rowCount(); ++row) {
            const QString mac = MacOfRow(list, row);
            std::array<QString, 3> cells;
            for (int column = 0; column < kEditedColumns; ++column) {
                QTableWidgetItem* item = list->item(row, column);
                if (!item) continue;
                cells[static_cast<size_t>(column)] = item->text();
                if (marked && side.changed.contains(Key(mac, column)))
                    item->setData(Qt::FontRole, QVariant());
            }
            if (marked && side.missing.contains(mac)) ShowMissing(list, row, false);
            // Two rows with the same MAC leave one entry, holding the later row's texts. A cell
            // without an item is stored as an empty string.
            side.baseline.insert(mac, cells);
        }
        // Cleared only after the loop, which needs both to find the cells whose marks must go.
        side.changed.clear();
        side.missing.clear();
    }
    // The flag falls before setCount() because listeners of countChanged may run inside that call,
    // and edits they make are then followed.
    m_marking = false;
    setCount();
}

// Tells a single edit from a block by the range alone. Row 4, column 1 on its own goes to
// follow(); rows 0 to 9, columns 0 to 3 count as a refill, where a cell with no pending change is
// left alone even if its new text differs from the baseline.
void VaxoPendingChanges::cellsChanged(Side& side, int firstRow, int lastRow, int firstColumn,
                                      int lastColumn) {
    if (firstRow == lastRow && firstColumn == lastColumn) {
        if (firstColumn < kEditedColumns) follow(side, firstRow, firstColumn);
        return;
    }
    // A block of rows made afresh: only the devices with a change or a missing mark need their
    // marks again.
    if (side.changed.isEmpty() && side.missing.isEmpty()) return;
    for (int row = firstRow; row <= lastRow; ++row) {
        const QString mac = MacOfRow(side.list, row);
        // Columns from the MAC on hold no tracked edits, hence the clamp to 0 to 2. follow() may
        // remove the key just tested; the loop holds no iterator into the map.
        for (int column = std::max(firstColumn, 0); column <= std::min(lastColumn, 2); ++column)
            if (side.changed.contains(Key(mac, column))) follow(side, row, column);
        if (side.missing.contains(mac)) {
            m_marking = true;
            ShowMissing(side.list, row, true);
            m_marking = false;
        }
    }
}

// With a baseline of "2", typing "5" stores "2" under the cell's key, typing "7" next stores "2"
// again, and typing "2" removes both the entry and the mark. A device absent from the baseline has
// nothing to be compared with and is ignored.
void VaxoPendingChanges::follow(Side& side, int row, int column) {
    const QTableWidgetItem* item = side.list->item(row, column);
    if (!item) return;
    const QString mac = MacOfRow(side.list, row);
    const auto held = side.baseline.constFind(mac);
    if (held == side.baseline.constEnd()) return;
    const QString& was = (*held)[static_cast<size_t>(column)];
    const Key key(mac, column);
    if (item->text() != was) {
        side.changed.insert(key, was);
        showMark(side, row, column, true);
    } else if (side.changed.remove(key)) {
        showMark(side, row, column, false);
    }
    setCount();
}

void VaxoPendingChanges::showMark(Side& side, int row, int column, bool changed) {
    QTableWidgetItem* item = side.list->item(row, column);
    if (!item) return;
    const QVariant font = changed ? ChangedFont() : QVariant();
    // A second edit of a marked cell finds the font in place and needs no write.
    if (item->data(Qt::FontRole) == font) return;
    m_marking = true;
    item->setData(Qt::FontRole, font);
    m_marking = false;
}

// Rebuilds the total from both maps, so callers need not work out a difference, and emits only
// when it moved. Missing devices do not add to it.
void VaxoPendingChanges::setCount() {
    const int count = static_cast<int>(m_sides[0].changed.size() + m_sides[1].changed.size());
    if (count == m_count) return;
    m_count = count;
    Q_EMIT countChanged(count);
}

bool VaxoPendingChanges::isChanged(const QTableWidget* list, int row, int column) const {
    const Side* side = sideOf(list);
    return side && side->changed.contains(Key(MacOfRow(list, row), column));
}

bool VaxoPendingChanges::isMissing(const QTableWidget* list, int row) const {
    const Side* side = sideOf(list);
    return side && side->missing.contains(MacOfRow(list, row));
}

QString VaxoPendingChanges::cellNote(const QTableWidget* list, int row, int column) const {
    const Side* side = sideOf(list);
    if (!side || row < 0 || row >= list->rowCount()) return QString();
    const QString mac = MacOfRow(list, row);
    QStringList notes;
    const auto was = side->changed.constFind(Key(mac, column));
    if (was != side->changed.constEnd()) notes << QStringLiteral("not sent yet: was %1").arg(*was);
    if (side->missing.contains(mac)) notes << QStringLiteral("not on the network");
    return notes.join(QLatin1Char('\n'));
}

bool VaxoPendingChanges::revertCell(QTableWidget* list, int row, int column) {
    Side* side = sideOf(list);
    if (!side || row < 0 || row >= list->rowCount()) return false;
    // setText() below runs follow() before it returns, and that removes this entry, so `was` must
    // not be read after the call.
    const auto was = side->changed.constFind(Key(MacOfRow(list, row), column));
    QTableWidgetItem* item = list->item(row, column);
    if (was == side->changed.constEnd() || !item) return false;
    // The cell's own change tells follow() that it holds its baseline again.
    item->setText(*was);
    return true;
}

bool VaxoPendingChanges::revertRow(QTableWidget* list, int row) {
    bool reverted = false;
    // revertCell() stands left of the || so that it runs for each column; the other way round, the
    // first success would skip the rest.
    for (int column = 0; column < kEditedColumns; ++column)
        reverted = revertCell(list, row, column) || reverted;
    return reverted;
}

void VaxoPendingChanges::keepSent(const std::vector<tUpdateCommand>& planned,
                                  const std::vector<tUpdateCommand>& ended) {
    // The fields an Update left unsent: planned and not taken (refused, or never reached).
    using Field = std::tuple<bool, std::string, UpdateField>;
    // A result of zero or more means taken. If ID and name are planned for one MAC and end with 0
    // and -1, unsent holds only the name: the ID cell's text becomes its new baseline, and the
    // name cell stays marked.
    std::set<Field> taken;
    for (const tUpdateCommand& command : ended)
        if (command.result >= 0) taken.emplace(command.tx, command.mac, command.field);
    std::set<Field> unsent;
    for (const tUpdateCommand& command : planned) {
        Field field(command.tx, command.mac, command.field);
        if (!taken.count(field)) unsent.insert(std::move(field));
    }
    m_marking = true;
    for (Side& side : m_sides) {
        if (side.changed.isEmpty()) continue;
        for (int row = 0; row < side.list->rowCount(); ++row) {
            const QString mac = MacOfRow(side.list, row);
            if (side.missing.contains(mac)) continue;
            // Matched as exact text, so the commands must carry the MAC in the form the list
            // shows.
            const std::string macText = mac.toStdString();
            for (int column = 0; column < kEditedColumns; ++column) {
                const Key key(mac, column);
                if (!side.changed.contains(key) ||
                    unsent.count({side.tx, macText, FieldOfColumn(column)}))
                    continue;
                QTableWidgetItem* item = side.list->item(row, column);
                if (!item) continue;
                // The baseline moves along with the mark; otherwise the next edit of this cell
                // would be measured against the text from before the Update.
                side.baseline[mac][static_cast<size_t>(column)] = item->text();
                side.changed.remove(key);
                item->setData(Qt::FontRole, QVariant());
            }
        }
    }
    m_marking = false;
    setCount();
}

// Adds to the marks already there and skips row numbers past the end. The MAC is stored, not the
// row, so cellsChanged() can grey the device again after a refill.
void VaxoPendingChanges::markMissing(QTableWidget* list, const std::vector<size_t>& rows) {
    Side* side = sideOf(list);
    if (!side) return;
    m_marking = true;
    for (size_t row : rows) {
        const int at = static_cast<int>(row);
        if (at >= list->rowCount()) continue;
        side->missing.insert(MacOfRow(list, at));
        ShowMissing(list, at, true);
    }
    m_marking = false;
}

// Returning true swallows the key, which happens only when revertCell() has restored a cell.
bool VaxoPendingChanges::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    auto* list = qobject_cast<QTableWidget*>(watched);
    if (!list || !sideOf(list)) return false;
    const QModelIndex current = list->currentIndex();
    // Esc elsewhere keeps its meaning.
    return current.isValid() && revertCell(list, current.row(), current.column());
}
