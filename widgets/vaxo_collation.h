// Sorted lists of names sort the way the operator's language sorts them, not by code point.
#pragma once

#include <QCollator>
#include <QLocale>
#include <QStringList>

// A case-insensitive collator for `locale` (by default the operator's: the system locale, or
// what QLocale::setDefault made it). The C/POSIX locale names no language and would compare
// code points ("Älter" after "Zebra"): English rules stand in for it. Copies share one collator
// per language: use them on the user-interface thread.
QCollator VaxoNameCollator(const QLocale& locale = QLocale());

// `names` in `collator`'s order, names that compare equal in the order they came in (a stable
// sort), in O(n log n).
void VaxoSortNames(QStringList& names, const QCollator& collator);
