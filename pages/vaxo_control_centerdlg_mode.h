// The "Pre edit mode" page (its content arrives with its own issue).
#pragma once

#include <QWidget>

class CVaxo_Control_CenterDlg_MODE : public QWidget {
    Q_OBJECT
  public:
    explicit CVaxo_Control_CenterDlg_MODE(QWidget* parent = nullptr);
};
