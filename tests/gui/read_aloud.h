// What assistive technology reads on a setup page, through Qt's accessibility interface: each
// value text by its value (the link state as the device's link goes down and up), described
// by its caption and labelled by the caption beside it; the status line by what it says.
#pragma once

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QtTest>

#include "protocol/vaxo_command_codes.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/setup_page_fixture.h"

// One control as a screen reader gets it.
struct Reading {
    QString name, description, labelledBy;
};

inline Reading ReadAloud(QWidget* widget) {
    Reading read;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    if (!a) return read;
    read.name = a->text(QAccessible::Name);
    read.description = a->text(QAccessible::Description);
    for (const auto& [label, relation] : a->relations(QAccessible::Label))
        read.labelledBy = label->text(QAccessible::Name);
    return read;
}

struct ValueText {
    const char* id;
    const char* caption;
};

// `page` shows simulator device `device`; `values` starts with the link state. The page's
// DHCP box and Update button make a setter the device refuses, for the status line.
template <size_t N>
void CheckReadAloud(VaxoSetupPageBase* page, SetupPageMatrix& matrix, int device,
                    const ValueText (&values)[N], const char* dhcp, const char* update) {
    QTRY_COMPARE(Text(page, values[0].id), QStringLiteral("Link Up"));
    for (const ValueText& v : values) {
        auto* label = Find<QLabel>(page, v.id);
        const QString caption = QString::fromLatin1(v.caption);
        const Reading read = ReadAloud(label);
        QVERIFY2(read.name == label->text() && read.name != QStringLiteral("-----"),
                 qPrintable(caption + QStringLiteral(": ") + read.name));
        QCOMPARE(read.description, caption);
        QCOMPARE(read.labelledBy, caption + u':');
    }

    auto* lan = Find<QLabel>(page, values[0].id);
    vaxosim::Device d = matrix.sim().core().device(device);
    d.linkStatus = 0;
    matrix.sim().core().setDevice(device, d);
    QTRY_COMPARE(ReadAloud(lan).name, QStringLiteral("Link Down"));
    d.linkStatus = 1;
    matrix.sim().core().setDevice(device, d);
    QTRY_COMPARE(ReadAloud(lan).name, QStringLiteral("Link Up"));

    QTRY_VERIFY(Find<QPushButton>(page, update)->isEnabled());
    Find<QCheckBox>(page, dhcp)->setChecked(true);
    matrix.sim().core().setAnswer(device, VAXO_CMD_SET_DHCP_MODE_BY_IP, {0}, kErrorReply);
    ConfirmationAnswerer confirm;  // the DHCP change asks first
    QTest::mouseClick(Find<QPushButton>(page, update), Qt::LeftButton);
    QTRY_VERIFY(!page->StatusLine().isEmpty());
    QLabel* status = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>())
        if (ReadAloud(label).description == QStringLiteral("Status")) status = label;
    QVERIFY(status);
    QCOMPARE(ReadAloud(status).name, page->StatusLine());
}
