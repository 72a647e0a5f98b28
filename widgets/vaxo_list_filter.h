// Finding a device among hundreds: a filter field over the two device lists that hides the
// rows whose name, MAC, IP, ID and group all lack the typed text. It only hides: every row
// stays in its list for whoever reads the rows (Update, a mode saved).
#pragma once

#include <QObject>
#include <QString>

class QLineEdit;
class QTableWidget;
class QWidget;

// Whether row `row` of a device list holds `text` (case ignored) in its device ID, name, group,
// MAC or IP (kept on the row when it was made). A MAC matches with or without the ':' or '-'
// between its pairs. An empty text matches every row.
bool VaxoRowMatchesFilter(const QTableWidget* list, int row, const QString& text);

// How many rows of `list` are not hidden.
int VaxoShownRowCount(const QTableWidget* list);

// A caption's count as the filter leaves it: "Tx Device: 160", or "Tx Device: 12 of 160" while
// rows of `list` are hidden (`total` is the count the caption says without a filter).
QString VaxoFilteredCaption(const QString& kind, const QTableWidget* list, int total);

class VaxoListFilter : public QObject {
    Q_OBJECT
  public:
    // Filters `tx` and `rx` by what is typed in `field`. Ctrl+F anywhere on `page` puts the
    // cursor in the field; Esc in the field empties it.
    VaxoListFilter(QWidget* page, QLineEdit* field, QTableWidget* tx, QTableWidget* rx);

    QString text() const { return m_text; }
    // Rows from `first` on of `list` shown or hidden by the filter in force (rows just made).
    void apply(QTableWidget* list, int first = 0);

  Q_SIGNALS:
    // Rows were hidden or shown again: the captions' counts change.
    void applied();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void textChanged(const QString& text);

    QLineEdit* m_field;
    QTableWidget* m_tx;
    QTableWidget* m_rx;
    QString m_text;
};
