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
    m_notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(16);
    layout->addWidget(m_host);
    layout->addWidget(m_scan);
    layout->addWidget(m_notice, 1);
    m_scan->setText(QStringLiteral("No scan yet"));
}

void VaxoStatusLine::setHost(const uint8_t ip[4], const uint8_t broadcast[4]) {
    m_host->setText(QStringLiteral("Host %1, broadcast %2").arg(Ip(ip), Ip(broadcast)));
}

void VaxoStatusLine::setScanning(int seconds) {
    m_scan->setText(QStringLiteral("Scanning for %1 s\u2026").arg(seconds));
}

void VaxoStatusLine::setLastScan(const QDateTime& started, qint64 durationMs, int txCount,
                                 int rxCount) {
    const QString at = QLocale().toString(started.time(), QLocale::ShortFormat);
    m_scan->setText(QStringLiteral("Last scan %1, %2 s: %3 Tx, %4 Rx")
                        .arg(at)
                        .arg(QString::number(static_cast<double>(durationMs) / 1000.0, 'f', 1))
                        .arg(txCount)
                        .arg(rxCount));
}

void VaxoStatusLine::setNotice(Source source, const QString& text) {
    m_notices[static_cast<int>(source)] = text;
    showNotices();
}

void VaxoStatusLine::showNotices() {
    QStringList standing;
    for (const QString& notice : m_notices)
        if (!notice.isEmpty()) standing << notice;
    const QString text = standing.join(QStringLiteral("; "));
    m_notice->setText(text);
    m_notice->setToolTip(text);
}

QString VaxoStatusLine::hostText() const {
    return m_host->text();
}

QString VaxoStatusLine::scanText() const {
    return m_scan->text();
}

QString VaxoStatusLine::noticeText() const {
    return m_notice->text();
}
