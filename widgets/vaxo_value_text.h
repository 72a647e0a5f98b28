// Texts that show a value (a link state, an address, a version, a status line): assistive
// technology reads the value itself, and the caption that stands beside it describes it.
#pragma once

class QLabel;
class QString;

// Makes `label` a value text that `caption` describes. Its accessible name is left to Qt,
// which gives a label without one its text, follows every change of the text and announces
// it; a fixed name would be read in place of the value. The caption is the description.
void VaxoMarkValueText(QLabel* label, const QString& caption);
