// Answers modal dialogs as an operator would: a timer watches for the dialog a page runs with
// exec() and hands it to the test's steps once QApplication::activeModalWidget() shows it.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <functional>

using Operator = std::function<void(QDialog*)>;

// After a failed check the operator's steps stop half-way; close whatever is still open so
// that exec() returns and the test can report the failure.
inline void CloseAllOnFailure() {
    if (!QTest::currentTestFailed()) return;
    while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        dialog->reject(), dialog->hide();
}

// Calls `answer` with the modal dialog on top as soon as one other than `under` is up and
// active, or with null when none has come up within five seconds. The watch ends with `owner`.
inline void WhenModalAppears(QWidget* under, QObject* owner, Operator answer) {
    auto* timer = new QTimer(owner);
    timer->setInterval(5);
    QElapsedTimer since;
    since.start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* top = QApplication::activeModalWidget();
        const bool up = top && top != under && top->isActiveWindow();
        if (!up && since.elapsed() < 5000) return;
        timer->stop();
        timer->deleteLater();
        answer(up ? qobject_cast<QDialog*>(top) : nullptr);
        CloseAllOnFailure();
    });
    timer->start();
}
