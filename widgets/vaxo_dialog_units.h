// Dialog templates give positions in dialog units of their font ("MS Shell Dlg" 8: a base
// unit of 6 x 13 pixels at 96 DPI, i.e. 4 horizontal and 8 vertical units per base unit).
#pragma once

#include <QRect>
#include <QString>

QRect DialogUnitsToPixels(int x, int y, int width, int height);

// Gives a numbered control its number (as its object name) and its place on the page.
template <class W>
W* VaxoPlace(W* widget, const char* id, QRect rect) {
    widget->setObjectName(QString::fromLatin1(id));
    widget->setGeometry(rect);
    return widget;
}
