// "Save Mode": asks for the name the Pre edit mode page stores its lists under, and whether a
// stored mode of that name may be overwritten.
#pragma once

#include "presets/vaxo_mode_store.h"
#include "widgets/vaxo_dialogs.h"

class ZD_MODE_SAVE_NAME : public VaxoNameDialog {
    Q_OBJECT
  public:
    // `store` is where the names already taken are read.
    explicit ZD_MODE_SAVE_NAME(QWidget* parent = nullptr, ZD_Xml_Parse store = ZD_Xml_Parse());

    // After OK: the operator agreed to overwrite the stored mode of that name. The dialog
    // changes nothing in the file; the caller replaces the mode in one save.
    bool overwrite() const { return m_overwrite; }

  protected:
    void accept() override {}  // only "OK" accepts, after its checks
    void onOk() override;      // OnBnClickedOk

  private:
    ZD_Xml_Parse m_store;
    bool m_overwrite = false;
};
