// The transmitter and receiver lists as the pages show them: four columns (device ID, name,
// group number, MAC), the MAC and a transmitter's device ID kept but never shown.
#pragma once

#include <QString>
#include <vector>

#include "vaxo_mode_store.h"
#include "vaxo_routing.h"
#include "vaxo_types.h"

class QTableWidget;
class QTableWidgetItem;

// Full-row selection, grid lines, rows 33 px high, no row header, a header that neither
// sorts, moves nor resizes. Once, when the list is made.
void VaxoStyleDeviceList(QTableWidget* list);

// Empties both lists and makes their columns afresh, sized from each list's client width.
void VaxoMakeDeviceListColumns(QTableWidget* tx, QTableWidget* rx);

// Inserts row `row` with its four cells; returns the column-0 cell.
QTableWidgetItem* VaxoInsertListRow(QTableWidget* list, int row, const QString& id,
                                    const QString& name, const QString& group, const QString& mac);
// The same from a database record.
QTableWidgetItem* VaxoInsertRecordRow(QTableWidget* list, int row, const tDeviceInfo& record);

// The cells of every row: device ID, name, group, MAC (UTF-8).
std::vector<tListRow> VaxoListRows(const QTableWidget* list);
// The same as a table the mode store can save.
MemoryModeTable VaxoListModeTable(const QTableWidget* list);
