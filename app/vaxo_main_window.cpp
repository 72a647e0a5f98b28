#include "app/vaxo_main_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"
#include "pages/vaxo_control_centerdlg.h"
#include "pages/vaxo_control_centerdlg_mode.h"
#include "pages/vaxo_rx_setup.h"
#include "pages/vaxo_tx_setup.h"
#include "widgets/vaxo_active_mode_mark.h"
#include "widgets/vaxo_status_line.h"

namespace {

constexpr int kMargin = 6;
const QString kSizeKey = QStringLiteral("window/size");
const QString kMaximizedKey = QStringLiteral("window/maximized");

// Room a window manager's title bar and borders take around the window, before the window is
// shown and its real frame can be asked.
constexpr QSize kFrameAllowance(16, 40);
// Small enough for a 2x-scaled laptop screen; the tabs scroll below their own size.
constexpr QSize kSmallestWindow(320, 240);

// Asks for the tabs at their own size, which is the pages' template size: the window's
// default size follows from it.
class TabsScrollArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        if (!widget()) return QSize();
        return widget()->minimumSize().isEmpty() ? widget()->sizeHint() : widget()->minimumSize();
    }
};

}  // namespace

CMyPropertySheet::CMyPropertySheet(QWidget* parent, ZD_Xml_Parse modeStore)
    : QDialog(parent),
      m_tabs(new QTabWidget),
      m_scroll(new TabsScrollArea(this)),
      m_status(new VaxoStatusLine(this)),
      m_scanPage(new CVaxo_Control_CenterDlg(nullptr, modeStore)),
      m_modePage(new CVaxo_Control_CenterDlg_MODE(nullptr, std::move(modeStore))),
      m_txSetup(new VAXO_Tx_SetupDlg(this)),
      m_rxSetup(new VAXO_Rx_SetupDlg(this)) {
    setWindowTitle(QStringLiteral("Norvane Matrix Control center"));
    // A main window: it can be maximised and minimised, unlike the small dialogs.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);

    // The tab widget takes ownership of both pages; the tab captions are their templates'.
    m_tabs->addTab(m_scanPage, QStringLiteral("Device Scan Page"));
    m_tabs->addTab(m_modePage, QStringLiteral("Pre edit mode"));
    // Enter must never press a page's button: none of them is a default button.
    for (QPushButton* button : m_tabs->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // No button row: the window is the two tabs and the status line, closed with its close
    // box (which rejects). The tabs take any room beyond the template's size, and scroll when
    // a small screen leaves them less.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(m_tabs);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, 0);
    layout->setSpacing(2);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_status);
    setMinimumSize(kSmallestWindow);
    resize(defaultSize());

    connect(m_scanPage, &CVaxo_Control_CenterDlg::deviceSetupRequested, this,
            &CMyPropertySheet::openDeviceSetup);
    connect(m_scanPage, &CVaxo_Control_CenterDlg::hostInUse, this, &CMyPropertySheet::showHost);
    connect(m_scanPage, &CVaxo_Control_CenterDlg::scanStarted, m_status,
            &VaxoStatusLine::setScanning);
    connect(m_scanPage, &CVaxo_Control_CenterDlg::scanFinished, this, [this] {
        const VaxoScanSummary& scan = m_scanPage->lastScan();
        m_status->setLastScan(scan.started, scan.durationMs, scan.txCount, scan.rxCount);
        m_status->setNotice(VaxoStatusLine::Source::Scan, scan.conflicts);
    });
    connect(m_scanPage, &CVaxo_Control_CenterDlg::notice, this, [this](const QString& text) {
        m_status->setNotice(VaxoStatusLine::Source::Host, text);
    });
    connect(m_scanPage, &CVaxo_Control_CenterDlg::routingNotice, this, [this](const QString& text) {
        m_status->setNotice(VaxoStatusLine::Source::Routing, text);
    });
    connect(m_scanPage, &CVaxo_Control_CenterDlg::activeModeChanged, this,
            [this](const QString& name) {
                m_status->setNotice(VaxoStatusLine::Source::Mode, VaxoActiveModeNotice(name));
                m_modePage->setActiveMode(name);
            });
    connect(m_modePage, &CVaxo_Control_CenterDlg_MODE::modesChanged, m_scanPage,
            &CVaxo_Control_CenterDlg::modesChanged);
    connect(m_scanPage, &CVaxo_Control_CenterDlg::updateNotice, this, [this](const QString& text) {
        m_status->setNotice(VaxoStatusLine::Source::Update, text);
    });
    connect(m_scanPage, &CVaxo_Control_CenterDlg::pendingNotice, this, [this](const QString& text) {
        m_status->setNotice(VaxoStatusLine::Source::Pending, text);
    });
    showHost();
}

void CMyPropertySheet::showHost() {
    uint8_t ip[4];
    uint8_t mask[4];
    uint8_t broadcast[4];
    VaxoCurrentHost(ip, mask);
    VaxoCurrentBroadcast(broadcast);
    m_status->setHost(ip, broadcast);
}

QSize CMyPropertySheet::defaultSize() const {
    // The tabs at the pages' template size, with no scroll bar, over the status line.
    return layout()->sizeHint();
}

QSize CMyPropertySheet::FitToScreen(QSize wanted, QSize available) {
    const QSize room = (available - kFrameAllowance).expandedTo(kSmallestWindow);
    return wanted.boundedTo(room).expandedTo(kSmallestWindow);
}

void CMyPropertySheet::restoreWindowSize(QSettings& settings) {
    QSize wanted = settings.value(kSizeKey).toSize();
    if (!wanted.isValid() || wanted.isEmpty()) wanted = defaultSize();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QSize room = screen->availableGeometry().size();
        wanted = FitToScreen(wanted, room);
        // Too low for the pages, the tabs scroll up and down, and their scroll bar takes its
        // width from the page, which would then scroll sideways as well: where the screen has
        // room, the window is that much wider.
        const QSize standard = defaultSize();
        if (wanted.height() < standard.height() && wanted.width() == standard.width())
            wanted = FitToScreen(
                wanted +
                    QSize(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll), 0),
                room);
    }
    resize(wanted);
    if (settings.value(kMaximizedKey, false).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CMyPropertySheet::saveWindowSize(QSettings& settings) const {
    const bool maximized = isMaximized();
    settings.setValue(kSizeKey, maximized ? normalGeometry().size() : size());
    settings.setValue(kMaximizedKey, maximized);
}

void CMyPropertySheet::showEvent(QShowEvent* event) {
    // The tab widget's size hint can miss by a few pixels what it really gives its pages (the
    // style's tab bar overlap). The first show measures what the tabs take around a page and
    // fixes the tabs' smallest size from it, so that at the default size the pages stand
    // exactly at the template's size, and below it the tabs scroll.
    if (!event->spontaneous() && !m_tabsMeasured) {
        m_tabsMeasured = true;
        const bool atDefault = size() == defaultSize();
        const QSize around = m_tabs->size() - m_scanPage->size();
        m_tabs->setMinimumSize(m_scanPage->minimumSize() + around);
        m_scroll->updateGeometry();
        layout()->invalidate();
        if (atDefault) resize(defaultSize());
    }
    QDialog::showEvent(event);
}

void CMyPropertySheet::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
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
    // Cancel keeps the window open with the lists as they are.
    if (!m_scanPage->confirmDiscardPending()) return;
    m_scanPage->stopScan();
    QDialog::done(result);
}

void CMyPropertySheet::warnWhenShown(const QString& text) {
    if (text.isEmpty()) return;
    // Queued: exec() has shown the window by the time the event loop runs it.
    QTimer::singleShot(0, this, [this, text] { m_scanPage->showWarning(text); });
}

void CMyPropertySheet::reportStartupHost(bool adapterChosen) {
    m_status->setNotice(VaxoStatusLine::Source::Host,
                        QString::fromStdString(VaxoStartupHostNotice(adapterChosen)));
    warnWhenShown(QString::fromStdString(VaxoStartupHostProblem(adapterChosen)));
}
