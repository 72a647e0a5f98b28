// Sorted lists of names sort the way the operator's language sorts them, not by code point.
#pragma once

#include <QCollator>
#include <QLocale>
#include <QStringList>

class QComboBox;

// A case-insensitive collator for `locale` (by default the operator's: the system locale, or
// what QLocale::setDefault made it). The C/POSIX locale names no language and would compare
// code points ("Älter" after "Zebra"): English rules stand in for it. Copies share one collator
// per language: use them on the user-interface thread.
QCollator VaxoNameCollator(const QLocale& locale = QLocale());

// Where `name` goes in `combo`, whose entries are sorted by `collator`: after every entry that
// sorts before it or equal to it, so names that compare equal keep the order they came in.
int VaxoSortedInsertPosition(const QComboBox* combo, const QString& name,
                             const QCollator& collator);

// `names` in `collator`'s order, names that compare equal in the order they came in: the order
// inserting them one by one at VaxoSortedInsertPosition gives, in O(n log n).
void VaxoSortNames(QStringList& names, const QCollator& collator);
