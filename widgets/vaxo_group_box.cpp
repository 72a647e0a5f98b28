#include "widgets/vaxo_group_box.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>

namespace {

// Caption inset from the box's left edge, and the gap left in the line either side of it.
constexpr int kCaptionIndent = 8;
constexpr int kCaptionGap = 2;

}  // namespace

VaxoGroupBox::VaxoGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

int VaxoGroupBox::frameTop() const {
    return fontMetrics().height() / 2;
}

QRect VaxoGroupBox::captionRect() const {
    if (title().isEmpty()) return QRect();
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(title());
    return QRect(kCaptionIndent, 0,
                 std::min(textWidth + 2 * kCaptionGap, width() - 2 * kCaptionIndent),
                 metrics.height());
}

void VaxoGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect caption = captionRect();
    // The line stops either side of the caption; whatever lies behind the box shows through.
    painter.save();
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(caption)));
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor line = palette().color(QPalette::Window).darker(135);
    painter.setPen(QPen(line, 1));
    painter.setBrush(Qt::NoBrush);
    const QRectF frame = QRectF(rect().adjusted(0, frameTop(), -1, -1)).translated(0.5, 0.5);
    painter.drawRoundedRect(frame, 2, 2);
    painter.restore();

    if (caption.isNull()) return;
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption.adjusted(kCaptionGap, 0, -kCaptionGap, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
}
