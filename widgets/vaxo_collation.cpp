#include "widgets/vaxo_collation.h"

#include <QCollatorSortKey>
#include <QString>
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

QCollator VaxoNameCollator(const QLocale& locale) {
    const QLocale rules = locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
    // Opening a collator loads its language's rules, milliseconds each time: the last one made
    // is kept, and its copies share what it has loaded.
    static std::mutex mutex;
    static std::optional<QCollator> kept;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!kept || kept->locale() != rules) {
        kept.emplace(rules);
        kept->setCaseSensitivity(Qt::CaseInsensitive);
    }
    return *kept;
}

void VaxoSortNames(QStringList& names, const QCollator& collator) {
#ifdef Q_OS_WIN
    // Windows's sort keys (LCMapStringEx) do not keep to the collator's flags everywhere: under
    // Wine they part names by case and order spaces and digits otherwise than CompareStringEx,
    // so the list would not be the one that inserting name by name gives. The comparison
    // itself decides there.
    std::stable_sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });
#else
    // A key per name, compared as bytes: the collator works once per name, not once per
    // comparison. Keys order exactly as the collator's own comparison does.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<size_t>(names.size()));
    for (const QString& name : std::as_const(names)) keys.push_back(collator.sortKey(name));
    std::vector<qsizetype> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<qsizetype>(i);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
        return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0;
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const qsizetype i : order) sorted << names[i];
    names = std::move(sorted);
#endif
}
