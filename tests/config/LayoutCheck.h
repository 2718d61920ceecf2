#pragma once
// What a window shows cut, as a user would see it: a visible button, tool
// button, check box, label, group box title, tab or header section whose text
// is wider or taller than its rectangle; an item view column narrower than
// its texts; a control that lies partly outside the visible area of its
// parents or the window; a scroll box whose contents need scrolling; a window
// smaller than its own layout or larger than its screen.
#include <QSet>
#include <QString>
#include <QStringList>

class QWidget;

namespace tvxtest {

struct TLayoutRules {
    // Object names of scroll boxes whose contents may scroll (long texts).
    QSet<QString> MayScroll;
};

// One line per fault: "<object path>: <what is cut>". Empty when nothing is.
QStringList LayoutFaults(QWidget* Window, const TLayoutRules& Rules = {});

// Buttons, tool buttons and check boxes of Window, shown or not, whose name
// a screen reader would read out is empty or says nothing (only "?" or
// "..."), one line each.
QStringList UnnamedButtons(QWidget* Window);

} // namespace tvxtest
