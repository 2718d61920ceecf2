#pragma once
// Colours given in the 0x00BBGGRR form of the original designs, and colours
// that stay readable on whatever palette the desktop uses.
#include <QColor>

class QWidget;

inline QColor ColorFromBGR(quint32 Value)
{
    return QColor(int(Value & 0xFF), int((Value >> 8) & 0xFF), int((Value >> 16) & 0xFF));
}

// The contrast ratio of two colours (1 to 21), as accessibility guidelines
// measure it; text wants at least 4.5.
double ContrastRatio(const QColor& A, const QColor& B);

// Wanted, made darker on a light background or lighter on a dark one (its
// hue kept) as far as needed to reach MinRatio against Background.
QColor ReadableOn(const QColor& Wanted, const QColor& Background, double MinRatio = 4.5);

// Keeps the selected rows of Widget readable: where the palette's highlight
// and highlighted text are too alike, the highlight is made darker or
// lighter. Follows later changes of the desktop's palette.
void KeepSelectionReadable(QWidget* Widget);

class QPalette;

// Palettes in the colours of common light and dark Linux desktop themes
// (a pale blue selection with light text on both): the scripted pictures
// and the tests use them to show the windows as such desktops would.
QPalette LightDesktopPalette();
QPalette DarkDesktopPalette();
