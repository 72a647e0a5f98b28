#include "vaxo_control_centerdlg_mode.h"

CVaxo_Control_CenterDlg_MODE::CVaxo_Control_CenterDlg_MODE(QWidget* parent) : QWidget(parent) {}
