/*
 * Asks for one line of text, through the test hook when one is set and through a modal Qt input
 * dialog otherwise; Value changes only on OK.
 */
#include "editor/umcInputQuery.h"

#include <QInputDialog>

namespace {

TInputQueryHook& Hook()
{
    static TInputQueryHook H;
    return H;
}

} // namespace

bool InputQuery(const QString& Caption, const QString& Prompt, QString& Value, QWidget* Parent)
{
    if (Hook()) return Hook()(Caption, Prompt, Value);
    bool Ok = false;
    const QString Answer = QInputDialog::getText(Parent, Caption, Prompt, QLineEdit::Normal, Value, &Ok);
    if (Ok) Value = Answer;
    return Ok;
}

void SetInputQueryHook(TInputQueryHook NewHook)
{
    Hook() = std::move(NewHook);
}
