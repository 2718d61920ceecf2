/*
 * Opens the voice-command editor through a hook set by SetCommandEditorHook. While the hook is
 * empty, OpenCommandEditor shows one shared placeholder window instead, built on first use.
 */
#include "shell/umcCommandEditorHook.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

std::function<void()>& Hook()
{
    static std::function<void()> H;
    return H;
}

QPointer<QWidget> Placeholder;

void ShowPlaceholder()
{
    // Placeholder turns null once the closed window deletes itself (WA_DeleteOnClose), so the next
    // call builds a fresh one.
    if (!Placeholder) {
        Placeholder = new QWidget;
        Placeholder->setObjectName(QStringLiteral("fmCommandEditor"));
        Placeholder->setWindowTitle(QStringLiteral("Command Database"));
        Placeholder->setAttribute(Qt::WA_DeleteOnClose);
        auto* Layout = new QVBoxLayout(Placeholder);
        Layout->addWidget(new QLabel(
            QStringLiteral("The voice-command editor is not available in this version of Tarnvox."),
            Placeholder));
    }
    Placeholder->show();
    Placeholder->raise();
    Placeholder->activateWindow();
}

} // namespace

void SetCommandEditorHook(std::function<void()> Show)
{
    Hook() = std::move(Show);
}

void OpenCommandEditor()
{
    if (Hook())
        Hook()();
    else
        ShowPlaceholder();
}
