// The stored mode the lists' routing equals, as the window shows it: the entry marked in a
// Select Mode box (its text stays the mode's name) and the status line's notice.
#pragma once

#include <QString>
#include <QStringListModel>

#include "control/vaxo_active_mode.h"

class QComboBox;
class QTableWidget;

// A Select Mode box's names; the active mode's entries are bold, with a tooltip.
class VaxoModeNameModel : public QStringListModel {
    Q_OBJECT
  public:
    // True on the active mode's entries.
    static constexpr int kActiveRole = Qt::UserRole + 1;

    using QStringListModel::QStringListModel;
    // Empty: no entry is marked.
    void setActive(const QString& name);
    const QString& active() const { return active_; }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    QString active_;
};

// Gives `combo` a VaxoModeNameModel (its entries then set with setStringList) and returns it.
VaxoModeNameModel* VaxoUseModeNameModel(QComboBox* combo);
// Marks `name` in a box that uses a VaxoModeNameModel; empty clears the mark.
void VaxoMarkActiveMode(QComboBox* combo, const QString& name);

// The first stored mode the two lists' routing equals, by the reading `finder` keeps (the
// caller keeps it fresh); empty when none does.
QString VaxoActiveModeOfLists(const VaxoActiveModeFinder& finder, const QTableWidget* tx,
                              const QTableWidget* rx);

// "Routing equals mode Morning"; empty for no mode.
QString VaxoActiveModeNotice(const QString& name);
