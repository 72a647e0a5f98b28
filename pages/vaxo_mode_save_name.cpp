/*
 * Checks the typed mode name when OK is pressed and keeps the answer for the caller. An empty
 * name, one the file cannot hold or a declined overwrite leaves the dialog open with the focus
 * back in the edit. The mode file is only read here, so the later save has to decide again whether
 * the name is free.
 */
#include "pages/vaxo_mode_save_name.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <string>
#include <utility>
#include <vector>

#include "presets/vaxo_text_check.h"
#include "trace/vaxo_trace.h"

ZD_MODE_SAVE_NAME::ZD_MODE_SAVE_NAME(QWidget* parent, ZD_Xml_Parse store)
    : VaxoNameDialog(parent, QStringLiteral("Save Mode"), QStringLiteral("1140")),
      m_store(std::move(store)) {}

void ZD_MODE_SAVE_NAME::onOk() {
    const QString strName = m_edit->text();
    if (strName.isEmpty()) {
        warnEmptyName();
        QMessageBox::information(this, QApplication::applicationDisplayName(),
                                 QStringLiteral("name is null!!!!!"));
        m_edit->setFocus(Qt::OtherFocusReason);
        return;
    }
    const std::string utf8 = strName.toStdString();
    // The file would hold another name than the one typed (a tab, a line break): refused
    // before anything is asked or written.
    if (!VaxoIsStorableText(utf8)) {
        OK okMessage(this);
        okMessage.setTitle(QStringLiteral("warning"));
        okMessage.setMessage(
            QStringLiteral("A mode name cannot hold control characters (such as a tab or a line "
                           "break). Type the name again."));
        okMessage.exec();
        m_edit->setFocus(Qt::OtherFocusReason);
        return;
    }

    std::vector<std::string> names;
    std::string reason;
    // A list that cannot be read takes the name as new; the save says what is wrong.
    if (m_store.getXmlModeList(names, &reason) == VAXO_MODE_FAILED)
        VaxoLog("ZD_MODE_SAVE_NAME: %s\n", reason.c_str());
    VaxoLog("initCmbModeList modeSize:%d \n", static_cast<int>(names.size()));
    bool accepted = true;
    for (const std::string& name : names) {
        // The comparison is exact, so "Morning" and "morning" are two different modes.
        if (name != utf8) continue;
        OKCANCLE okCancleMessage(this);
        okCancleMessage.setTitle(QStringLiteral("warning"));
        okCancleMessage.setMessage(QStringLiteral("are you sure change ") + strName);
        if (okCancleMessage.exec() == QDialog::Accepted) {
            VaxoLog("okCancleMessage ok\n");
            // Stays false for a new name, which makes the page save with
            // VAXO_SAVE_REFUSE_IF_PRESENT.
            m_overwrite = true;
        } else {
            VaxoLog("okCancleMessage cancle\n");
            accepted = false;
        }
        // One question is enough, even if the file holds the name twice.
        break;
    }
    VaxoLog("ZD_MODE_SAVE_NAME end\n");
    if (!accepted) {
        m_edit->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_name = strName;
    // Called with its class name because this dialog's own accept() does nothing; a plain accept()
    // would leave the dialog open.
    QDialog::accept();
}
