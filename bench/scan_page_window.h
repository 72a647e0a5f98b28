// The window the Device Scan page benchmarks drive: opened on an empty mode file ("Select Mode"
// lists nothing), with the page's controls found by number.
#pragma once

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app/vaxo_main_window.h"
#include "pages/vaxo_control_centerdlg.h"
#include "presets/vaxo_mode_store.h"

namespace bench {

struct ScanPageWindow {
    // Shows the window; false, with a line on stderr, when the page lacks a control.
    bool open() {
        sheet = std::make_unique<CMyPropertySheet>(
            nullptr, ZD_Xml_Parse(modeDir.filePath(QStringLiteral("XMLTEST.XML")).toStdString()));
        sheet->show();
        QCoreApplication::processEvents();
        page = sheet->scanPage();
        scanTime = page->findChild<QLineEdit*>(QStringLiteral("1001"));
        startScan = page->findChild<QPushButton*>(QStringLiteral("1002"));
        tx = page->findChild<QTableWidget*>(QStringLiteral("1129"));
        rx = page->findChild<QTableWidget*>(QStringLiteral("1130"));
        if (scanTime && startScan && tx && rx) return true;
        std::fprintf(stderr, "the scan page lacks control 1001, 1002, 1129 or 1130\n");
        return false;
    }

    QTemporaryDir modeDir;
    std::unique_ptr<CMyPropertySheet> sheet;
    CVaxo_Control_CenterDlg* page = nullptr;
    QLineEdit* scanTime = nullptr;
    QPushButton* startScan = nullptr;
    QTableWidget* tx = nullptr;
    QTableWidget* rx = nullptr;
};

}  // namespace bench
