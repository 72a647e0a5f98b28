#include "widgets/vaxo_page_anchors.h"

#include <algorithm>
#include <cmath>

void VaxoPageAnchors::follow(QWidget* widget, VaxoAnchor anchor) {
    m_entries.push_back({widget, widget->geometry(), anchor});
}

void VaxoPageAnchors::apply(QSize size) const {
    const int extraX = std::max(0, size.width() - m_base.width());
    const int extraY = std::max(0, size.height() - m_base.height());
    auto share = [](double part, int extra) { return static_cast<int>(std::lround(part * extra)); };
    for (const Entry& entry : m_entries) {
        if (!entry.widget) continue;
        const QRect& b = entry.base;
        const int left = b.left() + share(entry.anchor.left, extraX);
        const int top = b.top() + share(entry.anchor.top, extraY);
        // Edges are moved, not the size: a control spanning both halves keeps its base width
        // when the shares are equal.
        const int right = b.left() + b.width() + share(entry.anchor.right, extraX);
        const int bottom = b.top() + b.height() + share(entry.anchor.bottom, extraY);
        entry.widget->setGeometry(left, top, right - left, bottom - top);
    }
}
