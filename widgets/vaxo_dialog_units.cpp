#include "widgets/vaxo_dialog_units.h"

namespace {

// The dialog templates' font, "MS Shell Dlg" 8 at 96 DPI, has an average character cell of
// 6 x 13 pixels: its dialog base units. A horizontal dialog unit is a quarter of the base
// width and a vertical one an eighth of the base height.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

// value * numerator / denominator rounded to the nearest integer, halves away from zero, as
// the Windows dialog manager's MulDiv rounds when it maps a template to pixels (for example
// 1 horizontal unit is 1.5 px, which becomes 2; -1 becomes -2).
int MulDivRound(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

}  // namespace

// Each of the four template numbers is converted on its own, as the dialog manager does when
// it creates a control (x and width by 6/4, y and height by 13/8), so a control's pixel width
// is round(w * 1.5), not the difference of its rounded edges.
QRect DialogUnitsToPixels(int x, int y, int width, int height) {
    return QRect(MulDivRound(x, kBaseUnitX, 4), MulDivRound(y, kBaseUnitY, 8),
                 MulDivRound(width, kBaseUnitX, 4), MulDivRound(height, kBaseUnitY, 8));
}
