#include "vaxo_main_window.h"

#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "vaxo_control_centerdlg.h"
#include "vaxo_control_centerdlg_mode.h"
#include "vaxo_rx_setup.h"
#include "vaxo_scan.h"
#include "vaxo_text.h"
#include "vaxo_tx_setup.h"

CMyPropertySheet::CMyPropertySheet(QWidget* parent, ZD_Xml_Parse modeStore)
    : QDialog(parent),
      m_tabs(new QTabWidget(this)),
      m_scanPage(new CVaxo_Control_CenterDlg(nullptr, modeStore)),
      m_modePage(new CVaxo_Control_CenterDlg_MODE(nullptr, std::move(modeStore))),
      m_txSetup(new VAXO_Tx_SetupDlg(this)),
      m_rxSetup(new VAXO_Rx_SetupDlg(this)) {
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

    connect(m_scanPage, &CVaxo_Control_CenterDlg::deviceSetupRequested, this,
            &CMyPropertySheet::openDeviceSetup);
}

namespace {

// Runs `page` modally with the device of `mac` shown once the page is up and has taken the
// latest list. The page lists the database's records in their order, so the device's place
// there is its place in the page's list.
template <class Page>
void RunWithDevice(Page* page, bool isTx, const QString& mac) {
    const std::vector<tDeviceInfo> records = VaxoCopyDeviceList(isTx ? 1 : 0);
    int index = -1;
    for (size_t i = 0; i < records.size() && index < 0; ++i)
        if (QString::fromStdString(VaxoMacText(records[i].macAddress)) == mac)
            index = static_cast<int>(i);
    if (index >= 0) QTimer::singleShot(0, page, [page, index] { page->SelectDevice(index); });
    page->exec();
}

}  // namespace

void CMyPropertySheet::openDeviceSetup(bool isTx, const QString& mac) {
    if (isTx)
        RunWithDevice(m_txSetup, true, mac);
    else
        RunWithDevice(m_rxSetup, false, mac);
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
