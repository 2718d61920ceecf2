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
