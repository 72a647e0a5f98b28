// The line under the main window's tabs: the host address and broadcast in use, the last scan
// (when, how long, how many devices) and, when something is wrong, a short notice.
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <cstdint>

class QLabel;

class VaxoStatusLine : public QWidget {
    Q_OBJECT
  public:
    // Where a notice comes from; each source has at most one notice standing.
    enum class Source { Host, Scan, Update, Pending, Routing, Mode, Count };

    explicit VaxoStatusLine(QWidget* parent = nullptr);

    void setHost(const uint8_t ip[4], const uint8_t broadcast[4]);
    void setScanning(int seconds);
    void setLastScan(const QDateTime& started, qint64 durationMs, int txCount, int rxCount);
    // An empty text clears the source's notice.
    void setNotice(Source source, const QString& text);

    QString hostText() const;
    QString scanText() const;
    // Every notice standing, in the sources' order.
    QString noticeText() const;

  private:
    void showNotices();
    // Said plainly beside the warnings, not as one.
    static bool isInformation(Source source);

    QLabel* m_host;
    QLabel* m_scan;
    QLabel* m_info;
    QLabel* m_notice;
    QString m_notices[static_cast<int>(Source::Count)];
};
