// Answers modal dialogs as an operator would: a timer watches for the dialog a page runs with
// exec() and hands it to the test's steps once QApplication::activeModalWidget() shows it.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QStringList>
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

// While it lives, answers every "warning" confirmation (an OKCANCLE box, its text control
// 1141) that comes up with OK, or Cancel when `ok` is false, keeping each text in order; other
// boxes are left to the test.
class ConfirmationAnswerer {
  public:
    explicit ConfirmationAnswerer(bool ok = true) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            auto* text = box->findChild<QLabel*>(QStringLiteral("1141"));
            if (!text) return;
            titles.append(box->windowTitle());
            texts.append(text->text());
            ok_ ? box->accept() : box->reject();
        });
        ok_ = ok;
        timer_.start();
    }
    void setOk(bool ok) { ok_ = ok; }

    QStringList titles;
    QStringList texts;

  private:
    QTimer timer_;
    bool ok_ = true;
};

// WhenModalAppears for the first box that is no confirmation: the OKCANCLE boxes before it are
// accepted, their texts appended to `confirmations`.
inline void WhenBoxAppears(QWidget* under, QObject* owner, QStringList* confirmations,
                           Operator answer) {
    WhenModalAppears(under, owner, [=](QDialog* box) {
        auto* text = box ? box->findChild<QLabel*>(QStringLiteral("1141")) : nullptr;
        if (!text) return answer(box);
        confirmations->append(text->text());
        box->accept();
        WhenBoxAppears(under, owner, confirmations, answer);
    });
}
