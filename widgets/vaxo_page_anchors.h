// Lets a page laid out at fixed template rectangles grow: at its base size every control
// stands where it was placed; room beyond the base size moves or stretches each control by
// the shares it was given. A page never shrinks its controls below their base rectangles.
#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

// Which share of the extra width (x) and height (y) each edge of a control follows, 0 to 1.
// {0, 0, 0, 0} keeps a control in place; {0, 0, 1, 1} stretches it with the page.
struct VaxoAnchor {
    double left = 0, top = 0, right = 0, bottom = 0;
};

class VaxoPageAnchors {
  public:
    // Records `widget`'s current geometry as its place at `base`.
    void follow(QWidget* widget, VaxoAnchor anchor);
    void setBaseSize(QSize base) { m_base = base; }
    // Places every control for a page of `size`.
    void apply(QSize size) const;

    // The shares of the two device lists and what stands above and below them, used by both
    // pages that show the lists side by side.
    static constexpr VaxoAnchor kFixed{0, 0, 0, 0};
    static constexpr VaxoAnchor kWide{0, 0, 1, 0};         // spans the page's width
    static constexpr VaxoAnchor kLeftHalf{0, 0, 0.5, 1};   // transmitter list and box
    static constexpr VaxoAnchor kRightHalf{0.5, 0, 1, 1};  // receiver list and box
    static constexpr VaxoAnchor kBelowLeft{0, 1, 0, 1};    // buttons under the lists
    static constexpr VaxoAnchor kBelowMiddle{0.5, 1, 0.5, 1};
    static constexpr VaxoAnchor kBelowRight{1, 1, 1, 1};

  private:
    struct Entry {
        QPointer<QWidget> widget;
        QRect base;
        VaxoAnchor anchor;
    };
    std::vector<Entry> m_entries;
    QSize m_base;
};
