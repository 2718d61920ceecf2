#pragma once
// The settings window's accessor. The window is made the first time it is
// asked for and lives until the program ends (closing it only hides it);
// should it be destroyed anyway, the accessor forgets it and makes a new one
// on the next call.
#include <QWidget>

#include <functional>

// Makes the settings window (no parent: the application owns it). Until the
// settings window class is registered here, a placeholder window named
// "fmConfig" and captioned "CorvelMic Settings" stands in.
using TConfigWindowFactory = std::function<QWidget*()>;
void SetConfigWindowFactory(TConfigWindowFactory Factory);

// The settings window, made on first use.
QWidget* fmConfig();
// The settings window if it exists; never makes one.
QWidget* ExistingConfigWindow();
// Shows the settings window and brings it to the front.
void ShowConfigWindow();

// Whether the program lives in the notification area. Then closing the
// settings window only hides it; without a tray nothing could bring it back,
// so closing it ends the program as Exit does. The program tells how to
// find out; until it does, the program counts as living in the tray.
void SetTrayQuery(std::function<bool()> Query);
bool ProgramInTray();
