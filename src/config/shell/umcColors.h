#pragma once
// Colours given in the 0x00BBGGRR form of the original designs.
#include <QColor>

inline QColor ColorFromBGR(quint32 Value)
{
    return QColor(int(Value & 0xFF), int((Value >> 8) & 0xFF), int((Value >> 16) & 0xFF));
}
