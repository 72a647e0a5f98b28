#include "widgets/vaxo_dialogs.h"

#include <QBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

#include "control/vaxo_text.h"
#include "trace/vaxo_trace.h"

namespace {

// The small dialogs enlarge the font of their edit box or message to a character height of
// 23 logical units: 23 px at 96 DPI.
constexpr int kEnlargedPixelSize = 23;
constexpr int kNameMaxLength = 32;

// Sizes the dialogs start from; the layouts make them larger when their contents need it.
constexpr QSize kChangeNameSize(300, 120);
constexpr QSize kMessageSize(360, 150);

// Gives `widget` the same font with a character height of 23 px.
void EnlargeFont(QWidget* widget) {
    QFont font = widget->font();
    font.setPixelSize(kEnlargedPixelSize);
    widget->setFont(font);
}

QPushButton* MakeButton(const QString& caption, const QString& number, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(number);
    button->setMinimumWidth(88);
    return button;
}

// Keeps a fixed-size dialog fitted to its contents. At each opening it starts from the
// preferred size (or the layout's natural size); while the dialog is open, every layout change
// refits it from the size it opened at, so a text that needs more room gets it and gives it
// back once it is shorter again.
class FixedSizeKeeper : public QObject {
  public:
    static constexpr const char* kName = "vaxo-fixed-size";

    FixedSizeKeeper(QDialog* dialog, QSize preferred)
        : QObject(dialog),
          m_dialog(dialog),
          m_preferred(preferred),
          m_minimum(dialog->minimumSize()) {
        setObjectName(QString::fromLatin1(kName));
        dialog->installEventFilter(this);
    }

    void setPreferred(QSize preferred) {
        if (preferred.isValid()) m_preferred = preferred;
    }

    // `opening`: the dialog is being shown; otherwise its contents changed while it is open.
    void fit(bool opening) {
        QLayout* layout = m_dialog->layout();
        if (!layout) return;
        layout->activate();
        const QSize least = layout->totalMinimumSize().expandedTo(m_minimum);
        QSize size;
        int floorHeight = 0;
        if (opening || !m_opened.isValid()) {
            size = m_preferred.isValid() ? m_preferred : layout->totalSizeHint();
            floorHeight = m_preferred.isValid() ? m_preferred.height() : 0;
        } else {
            size = m_opened;
            floorHeight = m_opened.height();
        }
        size = size.expandedTo(least);
        // A wrapped text needs more lines the narrower the dialog: the height follows the width.
        if (layout->hasHeightForWidth())
            size.setHeight(
                std::max({floorHeight, least.height(), layout->totalHeightForWidth(size.width())}));
        // A very long text must not push the dialog off the screen; the controls still fit.
        if (const QScreen* screen = m_dialog->screen())
            size = size.boundedTo(screen->availableGeometry().size()).expandedTo(least);
        if (opening || !m_opened.isValid()) m_opened = size;
        if (m_dialog->minimumSize() != size || m_dialog->maximumSize() != size)
            m_dialog->setFixedSize(size);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Before the dialog's own showEvent, where QDialog places it by its size.
        if (event->type() == QEvent::Show && !event->spontaneous())
            fit(true);
        else if (event->type() == QEvent::LayoutRequest && m_dialog->isVisible())
            fit(false);
        return false;
    }

  private:
    QDialog* m_dialog;
    QSize m_preferred;
    const QSize m_minimum;  // what the dialog asked for itself before it was fixed
    QSize m_opened;
};

// The message dialogs' common body: the message, centred and wrapped, above `buttons`.
QLabel* BuildMessageDialog(QDialog* dialog, const QString& textNumber,
                           const QList<QPushButton*>& buttons) {
    auto* text = new QLabel(dialog);
    text->setObjectName(textNumber);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);

    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* button : buttons) row->addWidget(button);
    row->addStretch();

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);  // a wrapped message never touches the buttons
    layout->addWidget(text, 1);
    layout->addLayout(row);
    dialog->setWindowTitle(QStringLiteral("Dialog"));  // the template's title, replaced at opening
    return text;
}

// The message dialogs' opening: title and message, the enlarged font, the focus on "OK".
void OpenMessageDialog(QDialog* dialog, QLabel* text, const QString& title,
                       const QString& message) {
    dialog->setWindowTitle(title);
    text->setText(message);
    EnlargeFont(text);
    dialog->findChild<QPushButton*>(QStringLiteral("1"))->setFocus(Qt::OtherFocusReason);
    VaxoFixDialogSize(dialog, kMessageSize);
}

bool IsHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool AllHexDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(), IsHexDigit);
}

// Whether the key press is a typed character (a WM_CHAR on Windows) that the hex filter
// refuses. Keys that type nothing, and editing commands, go to the line edit unfiltered.
bool IsRefusedCharacter(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Backspace:
            return true;      // a control character, refused like any other
        case Qt::Key_Delete:  // types nothing, whatever text the platform attaches ("\x7f")
        case Qt::Key_Return:  // Enter, Esc and Tab belong to the dialog
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false;
        default:
            break;
    }
    // Clipboard, undo and select-all shortcuts are commands, not characters: paste is not
    // filtered, whether from the keyboard or from the context menu.
    for (QKeySequence::StandardKey command :
         {QKeySequence::Paste, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Undo,
          QKeySequence::Redo, QKeySequence::SelectAll}) {
        if (event->matches(command)) return false;
    }
    return !AllHexDigits(event->text());  // no text (arrows, Home, F-keys): nothing to refuse
}

}  // namespace

void VaxoFixDialogSize(QDialog* dialog, QSize preferred) {
    auto* keeper = static_cast<FixedSizeKeeper*>(dialog->findChild<QObject*>(
        QString::fromLatin1(FixedSizeKeeper::kName), Qt::FindDirectChildrenOnly));
    if (keeper) {
        keeper->setPreferred(preferred);
    } else {
        // Set before the dialog is first shown: changing the flags of a shown window hides it.
        Qt::WindowFlags flags = dialog->windowFlags();
        flags &= ~(Qt::WindowMinMaxButtonsHint | Qt::WindowFullscreenButtonHint |
                   Qt::WindowContextHelpButtonHint);
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
        dialog->setWindowFlags(flags);
        keeper = new FixedSizeKeeper(dialog, preferred);
    }
    if (dialog->isVisible()) keeper->fit(true);
}

// --- Name dialogs ------------------------------------------------------------------------

VaxoNameDialog::VaxoNameDialog(QWidget* parent, const QString& title, const QString& editId)
    : QDialog(parent), m_edit(new QLineEdit(this)) {
    setWindowTitle(title);
    m_edit->setObjectName(editId);
    m_edit->setAccessibleName(QStringLiteral("Name"));
    m_edit->setAlignment(Qt::AlignCenter);

    auto* ok = MakeButton(QStringLiteral("OK"), QStringLiteral("1"), this);
    auto* cancel = MakeButton(QStringLiteral("Cancel"), QStringLiteral("2"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addStretch();
    layout->addLayout(row);
    VaxoFixDialogSize(this, kChangeNameSize);
}

void VaxoNameDialog::setName(const QString& name) {
    m_name = name;
}

QString VaxoNameDialog::getName() const {
    return m_name;
}

void VaxoNameDialog::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        EnlargeFont(m_edit);
        m_edit->setMaxLength(kNameMaxLength);
        m_edit->setText(m_name);
        // All selected, so typing replaces it, with the cursor at the start: a name wider than
        // the box shows its beginning, not its end.
        const int length = static_cast<int>(m_edit->text().size());
        m_edit->setSelection(length, -length);
        m_edit->setFocus(Qt::OtherFocusReason);
        VaxoFixDialogSize(this, kChangeNameSize);
    }
    QDialog::showEvent(event);
}

void VaxoNameDialog::warnEmptyName() {
    VaxoLog("name is null!!!!!\n");
    OK okMessage(this);
    okMessage.setTitle(QStringLiteral("warning"));
    okMessage.setMessage(QStringLiteral("name is null!!!!!"));
    okMessage.exec();
    m_edit->setFocus(Qt::OtherFocusReason);
}

VAXO_CHANGE_NAME::VAXO_CHANGE_NAME(QWidget* parent)
    : VaxoNameDialog(parent, QStringLiteral("Change Name"), QStringLiteral("1131")),
      m_bytes(new QLabel(this)) {
    m_bytes->setObjectName(QStringLiteral("nameBytes"));
    m_bytes->setAlignment(Qt::AlignCenter);
    // Just below the edit box, above the stretch and the buttons.
    static_cast<QBoxLayout*>(layout())->insertWidget(1, m_bytes);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { showByteCount(); });
}

void VAXO_CHANGE_NAME::showEvent(QShowEvent* event) {
    VaxoNameDialog::showEvent(event);
    showByteCount();
}

void VAXO_CHANGE_NAME::showByteCount() {
    m_bytes->setText(
        QStringLiteral("%1 / %2 bytes").arg(m_edit->text().toUtf8().size()).arg(kNameMaxLength));
}

void VAXO_CHANGE_NAME::accept() {
    QString strName = m_edit->text();
    if (strName.isEmpty()) {
        warnEmptyName();
        return;
    }
    const std::string typed = strName.toStdString();
    if (typed.size() > static_cast<size_t>(kNameMaxLength)) {
        const QString kept = QString::fromStdString(VaxoDeviceNameKept(typed));
        OKCANCLE keep(this);
        keep.setTitle(QStringLiteral("warning"));
        keep.setMessage(QStringLiteral("Devices hold %1 bytes: the name will be '%2'. Keep it?")
                            .arg(kNameMaxLength)
                            .arg(kept));
        if (keep.exec() != QDialog::Accepted) {
            m_edit->setFocus(Qt::OtherFocusReason);
            return;
        }
        strName = kept;
    }
    m_name = strName;
    VaxoLog("---name is %s !!!!!---\n", m_name.toUtf8().constData());
    QDialog::accept();
}

// --- OK ----------------------------------------------------------------------------------

VaxoMessageDialog::VaxoMessageDialog(QWidget* parent, const QString& textId, bool withCancel)
    : QDialog(parent) {
    auto* ok = MakeButton(QStringLiteral("OK"), QStringLiteral("1"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    QList<QPushButton*> buttons = {ok};
    if (withCancel) {
        auto* cancel = MakeButton(QStringLiteral("Cancel"), QStringLiteral("2"), this);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        buttons.append(cancel);
    }
    m_text = BuildMessageDialog(this, textId, buttons);
    VaxoFixDialogSize(this, kMessageSize);
}

void VaxoMessageDialog::setTitle(const QString& title) {
    m_title = title;
}

void VaxoMessageDialog::setMessage(const QString& message) {
    m_message = message;
}

void VaxoMessageDialog::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        OpenMessageDialog(this, m_text, m_title, m_message);
    }
    QDialog::showEvent(event);
}

OK::OK(QWidget* parent) : VaxoMessageDialog(parent, QStringLiteral("1142"), false) {}

OKCANCLE::OKCANCLE(QWidget* parent) : VaxoMessageDialog(parent, QStringLiteral("1141"), true) {}

// --- CHexEdit ----------------------------------------------------------------------------

CHexEdit::CHexEdit(QWidget* parent) : QLineEdit(parent) {}

void CHexEdit::keyPressEvent(QKeyEvent* event) {
    if (IsRefusedCharacter(event)) {
        event->accept();  // discarded: neither inserted nor passed on to the dialog
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Text composed by an input method arrives here instead of as key presses; its committed
// characters pass the same filter (the composition shown while typing is left alone).
void CHexEdit::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    if (AllHexDigits(commit)) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QString kept;
    for (QChar c : commit)
        if (IsHexDigit(c)) kept += c;
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    event->accept();
}

// --- Text conversions --------------------------------------------------------------------

char* CStringToUtf8(const QString& text) {
    const qsizetype n = text.size();  // UTF-16 code units
    // A lone surrogate (not valid UTF-16) becomes "?", as QString::toUtf8 encodes it.
    const QByteArray utf8 = text.toUtf8();
    const qsizetype b = utf8.size();
    char* bytes = new char[static_cast<size_t>(b) + 1];
    std::copy(utf8.constData(), utf8.constData() + b, bytes);
    bytes[b] = '\0';
    VaxoLog("---n : %d, len:%d ---\n", static_cast<int>(n), static_cast<int>(b));
    return bytes;
}

// Decoded by the same function as the routing logic and vaxoctl use, so that a name with
// invalid bytes reads the same in the lists as in the comparison that decides whether Update
// renames a device (each invalid byte becomes one U+FFFD).
QString DeviceNameToCString(const tDeviceInfo& info) {
    return QString::fromStdString(VaxoDeviceNameText(info.deviceName));
}
