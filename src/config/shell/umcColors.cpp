/*
 * Measures colour contrast with the WCAG contrast ratio, computed from relative luminance of
 * linearised sRGB channels. ReadableOn and the selection fix both use Separate, which moves only
 * the HSL lightness in small steps until the ratio is met. KeepSelectionReadable fixes a widget's
 * highlight once and leaves a child event filter that repeats the fix on each application palette
 * change. The light and dark desktop palettes are both derived from five base colours.
 */
#include "shell/umcColors.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QWidget>

#include <cmath>

namespace {

double Linear(double Channel)
{
    // Undoes the sRGB transfer curve: small values are linear, the rest follow the 2.4 power.
    return Channel <= 0.04045 ? Channel / 12.92 : std::pow((Channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& C)
{
    const QColor R = C.toRgb();
    return 0.2126 * Linear(R.redF()) + 0.7152 * Linear(R.greenF()) + 0.0722 * Linear(R.blueF());
}

// Moves the lightness of Colour towards black or white in small steps until
// it stands out from Other by MinRatio.
QColor Separate(const QColor& Colour, const QColor& Other, double MinRatio, bool Darker)
{
    QColor C = Colour.toHsl();
    // Steps of 0.02 reach black or white within 50 steps, so the loop ends when the ratio is met
    // or the lightness hits its bound; the result can still fall short of MinRatio.
    for (int Step = 0; Step < 100 && ContrastRatio(C, Other) < MinRatio; ++Step) {
        const double L = C.lightnessF();
        if (Darker ? L <= 0.0 : L >= 1.0) break;
        C.setHslF(C.hslHueF(), C.hslSaturationF(), qBound(0.0, L + (Darker ? -0.02 : 0.02), 1.0),
                  C.alphaF());
    }
    return C.toRgb();
}

// Small text on a coloured bar, smoothed at its edges, reads worse than
// its colours promise: the selection aims higher than text on paper.
constexpr double SelectionRatio = 7.0;

void FixSelection(QWidget* Widget)
{
    // Starts from the application's palette for this widget, not the widget's own, so repeated
    // fixes do not build on earlier ones.
    QPalette Palette = QApplication::palette(Widget);
    for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive}) {
        const QColor Text = Palette.color(Group, QPalette::HighlightedText);
        const QColor Highlight = Palette.color(Group, QPalette::Highlight);
        // White text on a highlight of luminance 0.3 gives 1.05 / 0.35 = 3, below 7, so the
        // highlight is darkened.
        if (ContrastRatio(Text, Highlight) >= SelectionRatio) continue;
        // Light text wants a darker highlight, dark text a lighter one.
        Palette.setColor(Group, QPalette::Highlight,
                         Separate(Highlight, Text, SelectionRatio, Luminance(Text) > Luminance(Highlight)));
    }
    // Only Highlight is copied into the widget's palette; its other roles and the Disabled group
    // stay as they were.
    QPalette Own = Widget->palette();
    for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive})
        Own.setColor(Group, QPalette::Highlight, Palette.color(Group, QPalette::Highlight));
    Widget->setPalette(Own);
}

class TSelectionKeeper : public QObject {
public:
    // Being the widget's child, the keeper is deleted with the widget.
    explicit TSelectionKeeper(QWidget* Widget) : QObject(Widget) { Widget->installEventFilter(this); }
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::ApplicationPaletteChange) FixSelection(static_cast<QWidget*>(Watched));
        // Returning false lets the widget still handle the palette change itself.
        return false;
    }
};

} // namespace

double ContrastRatio(const QColor& A, const QColor& B)
{
    const double La = Luminance(A), Lb = Luminance(B);
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; any colour against itself gives 1.
    return (qMax(La, Lb) + 0.05) / (qMin(La, Lb) + 0.05);
}

QColor ReadableOn(const QColor& Wanted, const QColor& Background, double MinRatio)
{
    if (ContrastRatio(Wanted, Background) >= MinRatio) return Wanted;
    // Middle grey is where black and white stand out equally.
    return Separate(Wanted, Background, MinRatio, Luminance(Background) > 0.18);
}

void KeepSelectionReadable(QWidget* Widget)
{
    if (!Widget) return;
    FixSelection(Widget);
    // Each call adds one more keeper to the widget.
    new TSelectionKeeper(Widget);
}

namespace {

QPalette DesktopPalette(const QColor& Window, const QColor& Text, const QColor& Base, const QColor& Alternate,
                        const QColor& DisabledText)
{
    // The arguments fill window text, button, light, dark, mid, text, bright text, base and
    // window, so buttons share the window colour and the three shades derive from it.
    QPalette P(Text, Window, Window.lighter(130), Window.darker(160), Window.darker(120), Text, Qt::white,
               Base, Window);
    P.setColor(QPalette::AlternateBase, Alternate);
    P.setColor(QPalette::ToolTipBase, Window);
    P.setColor(QPalette::ToolTipText, Text);
    P.setColor(QPalette::PlaceholderText, DisabledText);
    P.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    // A light base serves as the selected-text colour; on a dark base the text colour is used.
    P.setColor(QPalette::HighlightedText, Base.lightness() > 127 ? Base : Text);
    P.setColor(QPalette::Link, QColor(0x29, 0x80, 0xb9));
    P.setColor(QPalette::Midlight, Base.lightness() > 127 ? Window.darker(110) : Window.lighter(115));
    for (QPalette::ColorRole Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        P.setColor(QPalette::Disabled, Role, DisabledText);
    return P;
}

} // namespace

QPalette LightDesktopPalette()
{
    return DesktopPalette(QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29), QColor(0xfc, 0xfc, 0xfc),
                          QColor(0xef, 0xf0, 0xf1), QColor(0xa0, 0xa1, 0xa3));
}

QPalette DarkDesktopPalette()
{
    QPalette P = DesktopPalette(QColor(0x31, 0x36, 0x3b), QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29),
                                QColor(0x31, 0x36, 0x3b), QColor(0x6e, 0x71, 0x75));
    // The dark palette differs from the shared build only in its link colour.
    P.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    return P;
}
