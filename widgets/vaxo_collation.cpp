#include "vaxo_collation.h"

#include <QComboBox>
#include <QString>

QCollator VaxoNameCollator(const QLocale& locale) {
    QCollator collator(locale.language() == QLocale::C ? QLocale(QLocale::English) : locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

int VaxoSortedInsertPosition(const QComboBox* combo, const QString& name,
                             const QCollator& collator) {
    // The first entry that sorts after `name`, found by halving: a store can hold thousands.
    int low = 0;
    int high = combo->count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (collator.compare(combo->itemText(middle), name) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
