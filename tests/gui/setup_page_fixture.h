// What the setup page tests share: controls found by their number, and answers a device
// refuses.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <initializer_list>

// The reply code the simulator sends for a refused command.
constexpr int kErrorReply = 0xFFFE;

template <class T>
T* Find(QWidget* page, const char* id) {
    T* found = page->findChild<T*>(QString::fromLatin1(id));
    if (!found) qFatal("no control %s", id);
    return found;
}

inline QString Text(QWidget* page, const char* id) {
    return Find<QLabel>(page, id)->text();
}

inline QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}
