#pragma once
// Opening web pages and documents in the user's default programs (the shell's
// "open" verb), and the program's web addresses.
#include <QString>
#include <QUrl>

#include <functional>

// The maker's home page, the product's home page and the product forum.
inline constexpr const char* OrvaneHomePage = "https://www.orvanezorazo.com/";
inline constexpr const char* TarnvoxHomePage = "https://www.orvanezorazo.com/tarnvox";
inline constexpr const char* TarnvoxForumPage = "https://www.orvanezorazo.com/forum";

// Hands the address to the desktop; what happens when nothing can open it is
// the desktop's business, as with the shell. Returns what the desktop said.
bool ShellOpen(const QUrl& Url);
// A local file, by path.
bool ShellOpenFile(const QString& Path);

// The folder of the program's executable, where its helper program, help
// texts and help documents lie; tests may point it elsewhere (an empty path
// restores it).
QString ProgramFolder();

// A file the program keeps beside its executable (help.dat, Doc): there in a
// build, in the installed data folder (../share/tarnvox from bin) in an
// installed tree. The first of the two that exists, else the one beside.
QString ProgramDataPath(const QString& RelativePath);

// The help documents: the contents page when it is there, else the main
// help page (the programs' "Help Contents").
inline constexpr const char* HelpFolder = "Doc";
inline constexpr const char* HelpIndexFile = "index.html";
inline constexpr const char* HelpMainFile = "Tarnvox.html";
QString HelpFolderPath();
QString HelpContentsFile();
void SetProgramFolder(const QString& Path);

// Replaces the desktop while set (tests); an empty hook restores it.
using TShellOpenHook = std::function<bool(const QUrl&)>;
void SetShellOpenHook(TShellOpenHook Hook);
