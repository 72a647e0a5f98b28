#include "widgets/vaxo_value_text.h"

#include <QLabel>
#include <QString>

void VaxoMarkValueText(QLabel* label, const QString& caption) {
    label->setAccessibleName(QString());
    label->setAccessibleDescription(caption);
}
