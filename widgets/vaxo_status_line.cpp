/*
 * Shows the host, the scan state and the current messages in one row of labels. The host and scan
 * setters each rewrite their own label, while setNotice() stores one text per source and
 * showNotices() rebuilds both message labels from all of them. isInformation() decides which of
 * the two labels a source goes to.
 */
#include "widgets/vaxo_status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QStringList>

#include "protocol/vaxo_address.h"

namespace {

QLabel* Part(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text keeps Qt from reading markup in a message as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString Ip(const uint8_t ip[4]) {
    return QString::fromStdString(VaxoIpText(ip));
}

}  // namespace

VaxoStatusLine::VaxoStatusLine(QWidget* parent)
    : QWidget(parent),
      m_host(Part(QStringLiteral("statusHost"), this)),
      m_scan(Part(QStringLiteral("statusScan"), this)),
      m_info(Part(QStringLiteral("statusInfo"), this)),
      m_notice(Part(QStringLiteral("statusNotice"), this)) {
    setObjectName(QStringLiteral("statusLine"));
    setAccessibleName(QStringLiteral("Status"));
    // A notice is read first: it says what to act on.
    QFont bold = m_notice->font();
    bold.setBold(true);
    m_notice->setFont(bold);
    QPalette warning = m_notice->palette();
    warning.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
    m_notice->setPalette(warning);
    // A long notice is cut at the window's edge; its whole text is in the tooltip.
    m_notice->setMinimumWidth(0);
    // Ignored leaves the text's width out of the layout's reckoning, so a long notice cannot force
    // the window wider.
    m_notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // What is only so (edits waiting, the mode the routing equals) is said plainly, apart from
    // what went wrong.
    m_info->setMinimumWidth(0);
    m_info->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_info->hide();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(16);
    layout->addWidget(m_host);
    layout->addWidget(m_scan);
    // The host and the scan keep their width; the notices share what is left.
    layout->addWidget(m_info, 1);
    layout->addWidget(m_notice, 1);
    m_scan->setText(QStringLiteral("No scan yet"));
}

void VaxoStatusLine::setHost(const uint8_t ip[4], const uint8_t broadcast[4]) {
    m_host->setText(QStringLiteral("Host %1, broadcast %2").arg(Ip(ip), Ip(broadcast)));
}

void VaxoStatusLine::setScanning(int seconds) {
    m_scan->setText(QStringLiteral("Scanning for %1 s\u2026").arg(seconds));
}

// The time follows the locale, while the duration is given with one decimal and a point whatever
// the locale: 3200 ms reads "3.2 s".
void VaxoStatusLine::setLastScan(const QDateTime& started, qint64 durationMs, int txCount,
                                 int rxCount) {
    const QString at = QLocale().toString(started.time(), QLocale::ShortFormat);
    m_scan->setText(QStringLiteral("Last scan %1, %2 s: %3 Tx, %4 Rx")
                        .arg(at)
                        .arg(QString::number(static_cast<double>(durationMs) / 1000.0, 'f', 1))
                        .arg(txCount)
                        .arg(rxCount));
}

// An empty text withdraws the source's message. The source is the array index, so it must lie
// below Source::Count.
void VaxoStatusLine::setNotice(Source source, const QString& text) {
    m_notices[static_cast<int>(source)] = text;
    showNotices();
}

// A source not named here counts as a warning, so a new one shows in the red label unless it is
// added.
bool VaxoStatusLine::isInformation(Source source) {
    return source == Source::Pending || source == Source::Mode;
}

// Messages stand in the order of the Source values, not of arrival. Clearing one of two warnings
// leaves the other in place, as the whole text is joined afresh. The information label hides when
// empty, which leaves its width to the notice.
void VaxoStatusLine::showNotices() {
    QStringList information;
    QStringList warnings;
    for (int i = 0; i < static_cast<int>(Source::Count); ++i) {
        if (m_notices[i].isEmpty()) continue;
        (isInformation(static_cast<Source>(i)) ? information : warnings) << m_notices[i];
    }
    const QString info = information.join(QStringLiteral("; "));
    m_info->setText(info);
    m_info->setToolTip(info);
    m_info->setVisible(!info.isEmpty());
    const QString text = warnings.join(QStringLiteral("; "));
    m_notice->setText(text);
    m_notice->setToolTip(text);
}

QString VaxoStatusLine::hostText() const {
    return m_host->text();
}

QString VaxoStatusLine::scanText() const {
    return m_scan->text();
}

// Joins information and warnings into one text in Source order, where the labels keep them apart.
QString VaxoStatusLine::noticeText() const {
    QStringList standing;
    for (const QString& notice : m_notices)
        if (!notice.isEmpty()) standing << notice;
    return standing.join(QStringLiteral("; "));
}
