#include "widgets/vaxo_list_filter.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "widgets/vaxo_device_lists.h"

namespace {

bool Holds(const QTableWidgetItem* item, const QString& text) {
    return item && item->text().contains(text, Qt::CaseInsensitive);
}

// The typed text as a MAC's digits: a list writes MACs without separators.
QString MacDigits(const QString& text) {
    QString digits = text;
    digits.remove(u':');
    digits.remove(u'-');
    return digits;
}

bool Matches(const QTableWidget* list, int row, const QString& text, const QString& macDigits) {
    if (Holds(list->item(row, 0), text) || Holds(list->item(row, 1), text) ||
        Holds(list->item(row, 2), text))
        return true;
    const QTableWidgetItem* mac = list->item(row, 3);
    if (!mac) return false;
    if (!macDigits.isEmpty() && mac->text().contains(macDigits, Qt::CaseInsensitive)) return true;
    return mac->data(kVaxoRowIpRole).toString().contains(text, Qt::CaseInsensitive);
}

}  // namespace

bool VaxoRowMatchesFilter(const QTableWidget* list, int row, const QString& text) {
    return text.isEmpty() || Matches(list, row, text, MacDigits(text));
}

int VaxoShownRowCount(const QTableWidget* list) {
    const QHeaderView* rows = list->verticalHeader();
    return rows->count() - rows->hiddenSectionCount();
}

QString VaxoFilteredCaption(const QString& kind, const QTableWidget* list, int total) {
    if (list->verticalHeader()->hiddenSectionCount() == 0)
        return QStringLiteral("%1: %2").arg(kind).arg(total);
    return QStringLiteral("%1: %2 of %3").arg(kind).arg(VaxoShownRowCount(list)).arg(total);
}

VaxoListFilter::VaxoListFilter(QWidget* page, QLineEdit* field, QTableWidget* tx, QTableWidget* rx)
    : QObject(page), m_field(field), m_tx(tx), m_rx(rx) {
    m_field->setClearButtonEnabled(true);
    auto* find = new QShortcut(QKeySequence::Find, page);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        m_field->setFocus(Qt::ShortcutFocusReason);
        m_field->selectAll();
    });
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, this, &VaxoListFilter::textChanged);
}

bool VaxoListFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_field->text().isEmpty()) {
        m_field->clear();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void VaxoListFilter::textChanged(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    apply(m_tx);
    apply(m_rx);
    Q_EMIT applied();
}

void VaxoListFilter::apply(QTableWidget* list, int first) {
    const int rows = list->rowCount();
    if (first >= rows) return;
    QHeaderView* header = list->verticalHeader();
    if (m_text.isEmpty() && header->hiddenSectionCount() == 0) return;
    const QString macDigits = MacDigits(m_text);
    // Hiding a row with updates on lays the whole list out again each time; with them off the
    // list is laid out once, when they are back.
    const bool updates = list->updatesEnabled();
    list->setUpdatesEnabled(false);
    for (int row = first; row < rows; ++row) {
        const bool hide = !m_text.isEmpty() && !Matches(list, row, m_text, macDigits);
        if (header->isSectionHidden(row) != hide) header->setSectionHidden(row, hide);
    }
    list->setUpdatesEnabled(updates);
}
