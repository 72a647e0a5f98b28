#include "vaxo_collation.h"

#include <QCollatorSortKey>
#include <QComboBox>
#include <QString>
#include <algorithm>
#include <vector>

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

void VaxoSortNames(QStringList& names, const QCollator& collator) {
    // A key per name, compared as bytes: the collator works once per name, not once per
    // comparison. Keys order exactly as the collator's own comparison does.
    struct Keyed {
        QCollatorSortKey key;
        QString name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(names.size()));
    for (QString& name : names) keyed.push_back({collator.sortKey(name), std::move(name)});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key.compare(b.key) < 0; });
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[static_cast<size_t>(i)].name);
}
