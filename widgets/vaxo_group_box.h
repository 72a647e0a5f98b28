// A group box whose caption sits on its top frame line, as the page templates expect: the
// frame starts half a caption height below the box's top, so controls placed from the
// template's rectangles stay clear of the line.
#pragma once

#include <QGroupBox>

class VaxoGroupBox : public QGroupBox {
    Q_OBJECT
  public:
    explicit VaxoGroupBox(const QString& title, QWidget* parent = nullptr);

    // Where the frame line runs, in the box's coordinates (tests check that no control
    // crosses it).
    int frameTop() const;
    // Where the caption is drawn (empty without a title); the line stops either side of it.
    QRect captionRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
