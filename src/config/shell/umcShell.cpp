/*
 * Routes URL and file opening through a replaceable hook that falls back to the desktop services,
 * and resolves folders from an overridable executable folder. A data lookup prefers the file
 * beside the executable, then the installed data folder, and otherwise returns the beside path
 * even when it does not exist.
 */
#include "shell/umcShell.h"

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

QString ProgramDataPath(const QString& RelativePath)
{
    const QDir Program(ProgramFolder());
    const QString Beside = Program.filePath(RelativePath);
    if (QFileInfo::exists(Beside)) return Beside;
    const QString Installed =
        QDir::cleanPath(Program.filePath(QStringLiteral(TARNVOX_DATA_FROM_BIN "/") + RelativePath));
    return QFileInfo::exists(Installed) ? Installed : Beside;
}

QString HelpFolderPath()
{
    return ProgramDataPath(QLatin1String(HelpFolder));
}

QString HelpContentsFile()
{
    const QDir Help(HelpFolderPath());
    const QString Index = Help.filePath(QLatin1String(HelpIndexFile));
    // The main page is returned without checking that it exists.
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
