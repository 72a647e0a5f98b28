// What the operator has changed in the scan page's lists and not sent yet, and which rows show
// a device that did not answer the last scan. Both are kept by MAC and column, so they follow
// the device when its rows are made again, and both show on the cells themselves: a changed
// cell in a bold italic font, a missing device's row greyed (neither uses the text colour the
// routing marks take).
#pragma once

#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <array>
#include <vector>

#include "control/vaxo_routing.h"

class QEvent;
class QTableWidget;

class VaxoPendingChanges : public QObject {
    Q_OBJECT
  public:
    // Watches both lists' edits from now on; Esc on a changed cell puts it back.
    VaxoPendingChanges(QTableWidget* tx, QTableWidget* rx, QObject* parent = nullptr);

    // What the lists show now is what the devices hold: every mark goes, nothing is pending.
    void takeBaseline();
    int count() const { return m_count; }

    // Whether the cell shows a change not sent yet.
    bool isChanged(const QTableWidget* list, int row, int column) const;
    // What the cell's tooltip adds to its own: "not sent yet: was 2", "not on the network", or
    // both; empty when neither.
    QString cellNote(const QTableWidget* list, int row, int column) const;

    // Puts the row's changed cells back as they were; false when none was changed.
    bool revertRow(QTableWidget* list, int row);
    bool revertCell(QTableWidget* list, int row, int column);

    // An Update of `planned` has ended with `ended` (the commands in plan order, as far as it
    // got): each change whose device took every command of its field is sent and loses its
    // mark; one whose command failed or was never sent, or whose device is missing, keeps it.
    void keepSent(const std::vector<tUpdateCommand>& planned,
                  const std::vector<tUpdateCommand>& ended);

    // The rows of `list` whose device (by MAC) did not answer the last scan: greyed, until the
    // next baseline.
    void markMissing(QTableWidget* list, const std::vector<size_t>& rows);
    bool isMissing(const QTableWidget* list, int row) const;

  Q_SIGNALS:
    void countChanged(int count);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using Key = QPair<QString, int>;  // MAC text, column
    struct Side {
        QTableWidget* list = nullptr;
        bool tx = false;
        // Each device's cells (ID, name, group) as the baseline read them.
        QHash<QString, std::array<QString, 3>> baseline;
        QHash<Key, QString> changed;  // what the cell held at the baseline
        QSet<QString> missing;
    };

    Side* sideOf(const QTableWidget* list);
    const Side* sideOf(const QTableWidget* list) const;
    void cellsChanged(Side& side, int firstRow, int lastRow, int firstColumn, int lastColumn);
    void follow(Side& side, int row, int column);
    void showMark(Side& side, int row, int column, bool changed);
    void setCount();

    Side m_sides[2];
    int m_count = 0;
    bool m_marking = false;  // the marks' own changes are not edits
};

// "3 changes to send", "1 change to send"; empty for none.
QString VaxoPendingCountText(int count);
// "3 changes have not been sent. Discard them?"
QString VaxoDiscardPendingQuestion(int count);
