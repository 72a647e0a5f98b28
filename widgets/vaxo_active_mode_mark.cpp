#include "widgets/vaxo_active_mode_mark.h"

#include <QComboBox>
#include <QFont>
#include <QTableWidget>
#include <string>

#include "widgets/vaxo_device_lists.h"

void VaxoModeNameModel::setActive(const QString& name) {
    if (name == active_) return;
    active_ = name;
    const int rows = rowCount();
    if (rows > 0)
        Q_EMIT dataChanged(index(0), index(rows - 1), {Qt::FontRole, Qt::ToolTipRole, kActiveRole});
}

QVariant VaxoModeNameModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::FontRole && role != Qt::ToolTipRole && role != kActiveRole)
        return QStringListModel::data(index, role);
    const bool marked = !active_.isEmpty() && index.isValid() &&
                        QStringListModel::data(index, Qt::DisplayRole).toString() == active_;
    if (role == kActiveRole) return marked;
    if (!marked) return QVariant();
    if (role == Qt::ToolTipRole) return QStringLiteral("Routing equals this mode");
    // Only the weight is set: the view takes the rest from the box's own font.
    QFont bold;
    bold.setBold(true);
    return bold;
}

VaxoModeNameModel* VaxoUseModeNameModel(QComboBox* combo) {
    auto* model = new VaxoModeNameModel(combo);
    combo->setModel(model);
    return model;
}

void VaxoMarkActiveMode(QComboBox* combo, const QString& name) {
    if (auto* model = qobject_cast<VaxoModeNameModel*>(combo->model())) model->setActive(name);
}

QString VaxoActiveModeOfLists(const VaxoActiveModeFinder& finder, const QTableWidget* tx,
                              const QTableWidget* rx) {
    // A mode file that cannot be read equals nothing; the Select Mode boxes say why when they
    // are filled, which is not at every edit.
    const std::optional<std::string> name =
        finder.findKept(VaxoRoutingKey(VaxoListRows(tx), VaxoListRows(rx)));
    return name ? QString::fromStdString(*name) : QString();
}

QString VaxoActiveModeNotice(const QString& name) {
    return name.isEmpty() ? QString() : QStringLiteral("Routing equals mode ") + name;
}
