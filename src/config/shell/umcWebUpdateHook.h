#pragma once
// Registers the online update component as the tray module's updater.
void InstallWebUpdater();
