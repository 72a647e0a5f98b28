// The small dialogs and text conversions every page uses.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QSize>
#include <QString>

#include "protocol/vaxo_types.h"

class QLabel;

// Makes `dialog` a fixed-size dialog: no minimise or maximise button, and a size the operator
// cannot change. Each time it opens it takes `preferred` (or, when none is given, its natural
// size) grown to what its contents need; while it is open it grows with its contents (a status
// text that wraps onto more lines) and shrinks back, never below its opening size nor beyond
// the screen. Call it in the constructor once the layout is set. A dialog that fills its
// contents in its own showEvent calls it again there, so that it is fitted before it is placed.
void VaxoFixDialogSize(QDialog* dialog, QSize preferred = QSize());

// What the name dialogs share: one centred edit box with an enlarged font, at most 32
// characters, the proposed name selected in full when it opens (its start in view), "OK"
// (the default, also Enter) and "Cancel" (also Esc and the close box). Fixed-size.
class VaxoNameDialog : public QDialog {
    Q_OBJECT
  public:
    void setName(const QString& name);  // before running: the name shown, selected in full
    QString getName() const;            // after OK: the accepted name

  protected:
    VaxoNameDialog(QWidget* parent, const QString& title, const QString& editId);
    void showEvent(QShowEvent* event) override;
    // "OK" clicked or Enter pressed: check the text and end with QDialog::accept, or stay.
    virtual void onOk() = 0;
    // The "warning" box saying "name is null!!!!!", then the focus back in the edit box.
    void warnEmptyName();

    QString m_name;
    QLineEdit* m_edit;
};

// "Change Name": asks for a device name (at most 32 characters, never empty). Below the edit
// box, the name's length in bytes as it is typed ("27 / 32 bytes"); a name over the 32 bytes a
// device holds is accepted only once the operator has seen, in the `OKCANCLE` box, what the
// device will keep, and then that is the accepted name.
class VAXO_CHANGE_NAME : public VaxoNameDialog {
    Q_OBJECT
  public:
    explicit VAXO_CHANGE_NAME(QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;  // refuses an empty name with the "warning" box
    void onOk() override { accept(); }

  private:
    void showByteCount();
    QLabel* m_bytes;
};

// What the two message dialogs share: a title and an enlarged, centred message set before
// they run, and OK as the default button.
class VaxoMessageDialog : public QDialog {
    Q_OBJECT
  public:
    void setTitle(const QString& title);
    void setMessage(const QString& message);

  protected:
    VaxoMessageDialog(QWidget* parent, const QString& textId, bool withCancel);
    void showEvent(QShowEvent* event) override;

  private:
    QString m_title;
    QString m_message;
    QLabel* m_text;
};

// One-button message dialog (message control 1142).
class OK : public VaxoMessageDialog {
    Q_OBJECT
  public:
    explicit OK(QWidget* parent = nullptr);
};

// Two-button confirmation dialog (message control 1141): OK or Cancel (also Esc and the
// close box).
class OKCANCLE : public VaxoMessageDialog {
    Q_OBJECT
  public:
    explicit OKCANCLE(QWidget* parent = nullptr);
};

// An edit that takes typed hexadecimal digits only (either case, as typed).
class CHexEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit CHexEdit(QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void inputMethodEvent(QInputMethodEvent* event) override;  // filters committed text too
};

// A new zero-terminated UTF-8 copy of `text`; the caller frees it with delete[].
char* CStringToUtf8(const QString& text);
// The record's name as text: its bytes up to the first zero (at most 32), decoded from UTF-8
// with invalid sequences replaced.
QString DeviceNameToCString(const tDeviceInfo& info);
