#include "vaxo_main_window.h"

#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "vaxo_control_centerdlg.h"
#include "vaxo_control_centerdlg_mode.h"

CMyPropertySheet::CMyPropertySheet(QWidget* parent, ZD_Xml_Parse modeStore)
    : QDialog(parent),
      m_tabs(new QTabWidget(this)),
      m_scanPage(new CVaxo_Control_CenterDlg(nullptr, modeStore)),
      m_modePage(new CVaxo_Control_CenterDlg_MODE(nullptr, std::move(modeStore))) {
    setWindowTitle(QStringLiteral("Norvane Matrix Control center"));

    // The tab widget takes ownership of both pages; the tab captions are their templates'.
    m_tabs->addTab(m_scanPage, QStringLiteral("Device Scan Page"));
    m_tabs->addTab(m_modePage, QStringLiteral("Pre edit mode"));

    // No button row: the window is only the two tabs, closed with its close box (which
    // rejects). The size is fixed to what the scan page's template geometry needs.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_tabs);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CMyPropertySheet::done(int result) {
    m_scanPage->stopScan();
    QDialog::done(result);
}

void CMyPropertySheet::warnWhenShown(const QString& text) {
    if (text.isEmpty()) return;
    // Queued: exec() has shown the window by the time the event loop runs it.
    QTimer::singleShot(0, this, [this, text] { m_scanPage->showWarning(text); });
}
