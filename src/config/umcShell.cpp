/*
 * Finds the program folder and help file and opens URLs, with process-wide overrides: a non-empty
 * SetProgramFolder path replaces the application directory, and a hook set by SetShellOpenHook
 * receives every ShellOpen and ShellOpenFile call instead of the desktop services.
 */
#include "umcShell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace {

TShellOpenHook& Hook()
{
    static TShellOpenHook H;
    return H;
}

QString& ProgramFolderOverride()
{
    static QString Path;
    return Path;
}

} // namespace

QString ProgramFolder()
{
    if (!ProgramFolderOverride().isEmpty()) return ProgramFolderOverride();
    return QCoreApplication::applicationDirPath();
}

QString HelpContentsFile()
{
    const QDir Help(QDir(ProgramFolder()).filePath(QLatin1String(HelpFolder)));
    const QString Index = Help.filePath(QLatin1String(HelpIndexFile));
    // Prefers the help index page when it exists; otherwise returns the main help file's path
    // without checking that it exists.
    return QFileInfo::exists(Index) ? Index : Help.filePath(QLatin1String(HelpMainFile));
}

void SetProgramFolder(const QString& Path)
{
    ProgramFolderOverride() = Path;
}

bool ShellOpen(const QUrl& Url)
{
    if (Hook()) return Hook()(Url);
    return QDesktopServices::openUrl(Url);
}

bool ShellOpenFile(const QString& Path)
{
    return ShellOpen(QUrl::fromLocalFile(Path));
}

void SetShellOpenHook(TShellOpenHook NewHook)
{
    Hook() = std::move(NewHook);
}
