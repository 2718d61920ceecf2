#pragma once
// The tray module: the notification-area icon, its menu and the commands
// behind the menu, and the program's updater.
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

#include "shell/umcShell.h"
#include "shell/umcUpdaterHook.h"

class QAction;

// The quick start guide, relative to the working directory.
inline constexpr const char* QuickStartGuideFile = "doc/Corvel Sorrel 7G Quick Start Guide.pdf";

// A menu with a coloured side bar along its left edge carrying a caption.
// Desktops that draw tray menus themselves show the entries only.
class TSideBarMenu : public QMenu {
    Q_OBJECT
public:
    explicit TSideBarMenu(const QString& Caption, QWidget* Parent = nullptr);
    static constexpr int SideBarWidth = 22;
    QString SideBarCaption() const { return FCaption; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QString FCaption;
};

class TdmMain : public QObject {
    Q_OBJECT
public:
    // Creates the updater, shows the tray icon and runs CheckUpdates.
    explicit TdmMain(QObject* Parent = nullptr);
    ~TdmMain() override;

    QSystemTrayIcon* TrayIcon1;
    TSideBarMenu* pmTray;
    // The tray commands are this object's children.
    QObject* alTray;
    QAction* acConfigure;
    QAction* acCommandDB;
    QAction* acCheckUpdates;
    QAction* acOrvaneHome;
    QAction* acTarnvox;
    QAction* acTarnvoxForum;
    QAction* acHelpContents;
    QAction* acQSG;
    QAction* acAbout;
    QAction* acExit;

    // Opens the maker's home page; the settings window's web-site command
    // uses it too.
    void ShowHomePage();
    // The background update check, when the user allows it at start.
    void CheckUpdates();
    // Brings the program to the front and opens the settings window.
    void TrayIcon1DblClick();

    TUpdaterHook* Updater() const { return FUpdater.get(); }

    static QString HelpContentsPath();
    // The copy in the program's help folder when there is one, else the file
    // relative to the working directory.
    static QString QuickStartGuidePath();

private:
    QAction* NewCommand(const char* Name, const QString& Caption, void (TdmMain::*Handler)());
    void AddEntry(const char* Name, const QString& Caption, QAction* Command);
    void AddSeparator();
    void TrayIconActivated(QSystemTrayIcon::ActivationReason Reason);

    void acConfigureExecute();
    void acCommandDBExecute();
    void acCheckUpdatesExecute();
    void acTarnvoxExecute();
    void acTarnvoxForumExecute();
    void acHelpContentsExecute();
    void acQSGExecute();
    void acAboutExecute();
    void acExitExecute();

    std::unique_ptr<TUpdaterHook> FUpdater;
};

// The tray module of the run, or none.
TdmMain* dmMain();
