// The transmitter and receiver lists as the pages show them: four columns (device ID, name,
// group number, MAC), the MAC and a transmitter's device ID kept but never shown.
#pragma once

#include <QString>
#include <QTableWidget>
#include <QVariant>
#include <functional>
#include <vector>

#include "control/vaxo_routing.h"
#include "presets/vaxo_mode_store.h"
#include "protocol/vaxo_types.h"

// A device list that, while it has no rows, can say why in its middle (after a scan that
// found nothing).
class VaxoDeviceList : public QTableWidget {
    Q_OBJECT
  public:
    explicit VaxoDeviceList(QWidget* parent = nullptr);
    // Shown while the list is empty; an empty text shows nothing.
    void setEmptyHint(const QString& hint);
    QString emptyHint() const { return m_emptyHint; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_emptyHint;
};

// What a receiver on `group` shows, in words for its "TX Connected" cell's tooltip: the names
// of the transmitters `txList` shows on that group ("Studio A Camera 1"), or "no transmitter on
// group 9". Read from the list's cells, so an edit not yet sent counts as shown.
QString VaxoGroupShowsText(const QTableWidget* txList, const QString& group);

// The receiver list's "Shows" column, after the four device columns: what each receiver's group
// shows, in the words of VaxoGroupShowsText. It is no device cell: nothing that reads a row's
// cells reads it. Only while the list has room beyond its template width: at the template's
// size the list has its four columns.
constexpr int kVaxoShowsColumn = 4;
// Adds or drops the column; the columns are sized again.
void VaxoSetShowsColumnShown(QTableWidget* tx, QTableWidget* rx, bool shown);
bool VaxoShowsColumnShown(const QTableWidget* rxList);
// Writes each receiver's Shows cell from the transmitters' groups, as the lists read now; the
// transmitters are read once for all receivers. Cells whose text stands are left alone.
void VaxoFillShowsColumn(const QTableWidget* txList, QTableWidget* rxList);

// Marks the group cells that route wrongly, as the lists read now: transmitters that share a
// group (a receiver on it gets both streams) and receivers on a group no transmitter has (a
// black screen). Returns the finding in a few words for the status line, empty when there is
// none ("2 transmitters share a group; 3 receivers on a group no transmitter has").
QString VaxoMarkRoutingProblems(QTableWidget* txList, QTableWidget* rxList);

// Full-row selection, grid lines, rows 33 px high, no row header, a header that neither
// sorts, moves nor resizes; Tab leaves the list, and the current cell is framed while the list
// has the focus. Once, when the list is made.
void VaxoStyleDeviceList(QTableWidget* list);

// Empties both lists and makes their columns afresh, sized from each list's client width.
void VaxoMakeDeviceListColumns(QTableWidget* tx, QTableWidget* rx);
// Sizes the columns again from each list's client width, keeping the rows (a list that grew
// with its window shares its new width the same way).
void VaxoFitDeviceListColumns(QTableWidget* tx, QTableWidget* rx);

// What a row shows, and what its column-0 cell keeps under kVaxoRowKeyRole (when valid). The
// device's IP is no cell: its MAC cell keeps it under kVaxoRowIpRole (when not empty), for the
// filter.
struct VaxoRowTexts {
    QString id;
    QString name;
    QString group;
    QString mac;
    QVariant key;
    QString ip;
};
constexpr int kVaxoRowKeyRole = Qt::UserRole + 1;
constexpr int kVaxoRowIpRole = Qt::UserRole + 2;
VaxoRowTexts VaxoRecordTexts(const tDeviceInfo& record);

// Appends `count` rows made by `row(i)` at the end of `list` in one go: one row insertion, no
// sorting, one change for all their cells. Thousands of rows cost their cells, not a
// layout pass each. Returns the index of the first new row.
int VaxoAppendListRows(QTableWidget* list, int count, const std::function<VaxoRowTexts(int)>& row);
// The list's rows replaced by `count` rows made by `row(i)`; the columns stay.
void VaxoFillListRows(QTableWidget* list, int count, const std::function<VaxoRowTexts(int)>& row);

// The cells of every row: device ID, name, group, MAC (UTF-8).
std::vector<tListRow> VaxoListRows(const QTableWidget* list);
// The same as a table the mode store can save.
MemoryModeTable VaxoListModeTable(const QTableWidget* list);
