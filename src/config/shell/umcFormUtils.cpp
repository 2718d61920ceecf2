#include "shell/umcFormUtils.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QWidget>

void FillParent(QWidget* Widget, QWidget* Parent)
{
    QLayout* Layout = Parent->layout();
    if (!Layout) {
        Layout = new QVBoxLayout(Parent);
        Layout->setContentsMargins(0, 0, 0, 0);
        Layout->setSpacing(0);
    }
    if (Layout->indexOf(Widget) >= 0) return;
    if (auto* Box = qobject_cast<QBoxLayout*>(Layout))
        Box->addWidget(Widget, 1);
    else if (auto* Grid = qobject_cast<QGridLayout*>(Layout))
        Grid->addWidget(Widget, Grid->rowCount(), 0, 1, qMax(1, Grid->columnCount()));
    else
        Layout->addWidget(Widget);
}

void MergeForm(QWidget* Form, QWidget* Parent)
{
    if (!Form || !Parent) return;
    // A child widget has no frame; a form that was a window loses its own.
    if (Form->parentWidget() != Parent || Form->isWindow()) Form->setParent(Parent, Qt::Widget);
    FillParent(Form, Parent);
    // The parent's colour shows through a form that does not paint its own.
    if (Form->autoFillBackground()) Form->setAutoFillBackground(false);
    const QColor ParentColor = Parent->palette().color(Parent->backgroundRole());
    if (Form->palette().color(QPalette::Window) != ParentColor) {
        QPalette Palette = Form->palette();
        Palette.setColor(QPalette::Window, ParentColor);
        Form->setPalette(Palette);
    }
    if (Form->isHidden()) Form->show();
}
