/*
 * Checks for, downloads and installs program updates described by a signed control file.
 * StartConnection reads the control file at FURL into memory, verifies it with the public key and
 * keeps it under FMutex. NewVersionAvailable compares its version with the running one. DoUpdate
 * downloads each listed file into a folder per version, checking size and SHA-256, and then either
 * leaves the files staged when the program folder is not writable or installs them all or nothing.
 * DoRestart starts the installed executable once the running process has ended. Errors pass
 * through Fail, which records the last error, logs it and emits OnStatus.
 */
#include "WebUpdate.h"

#include "platform/AtomicFile.h"
#include "platform/Processes.h"
#include "platform/Version.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <filesystem>
#include <system_error>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tvx::update;

namespace {

QString FromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

fs::path ToPath(const QString& s)
{
    return fs::path(s.toStdString());
}

// Reads in 64 KiB blocks; an empty string means the file could not be opened or a read failed.
QString HashFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    Sha256 h;
    QByteArray buf(64 * 1024, Qt::Uninitialized);
    qint64 n;
    while ((n = f.read(buf.data(), buf.size())) > 0)
        h.Update(buf.constData(), size_t(n));
    // `n` holds the last read: 0 at end of file, negative on a read error.
    return n < 0 ? QString() : FromStd(h.Hex());
}

// Waits (at most 30 s) for the old process to end, then starts the new program.
constexpr const char* kRestartScript = "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 300 ]; do "
                                       "sleep 0.1; i=$((i+1)); done; exec \"$2\"";

// The script receives this process's id as $1 and the executable as $2, waits up to 300 × 0.1 s
// for the process to end, and then execs the executable; quitting the application lets that wait
// end.
void DefaultRestart(const QString& executable)
{
    QProcess::startDetached(QStringLiteral("/bin/sh"), TWebUpdate::RestartArguments(getpid(), executable));
    QCoreApplication::quit();
}

// A single lock shared by every instance, so lines written from several threads do not interleave
// in a shared log file.
QMutex gLogMutex;

// Versions staged by earlier runs (kept because the program folder was not
// writable, or left by an install that failed) are superseded by the one
// being fetched. Only folders named as versions are taken: the staging
// folder may have been pointed elsewhere.
void RemoveStagedVersions(const QString& stagingFolder)
{
    std::error_code ec;
    // Iteration stops at the first error; a missing staging folder sets `ec` at once, and nothing
    // is removed.
    for (fs::directory_iterator it(ToPath(stagingFolder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // is_directory follows links, so the is_symlink test is what keeps a link to a folder from
        // being removed.
        if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
        if (!IsValidVersion(it->path().filename().string())) continue;
        std::error_code gone;
        fs::remove_all(it->path(), gone);
    }
}

} // namespace

// The default fetcher waits 30 s for data. With an unknown executable path, FProgramFolder stays
// empty, so FolderWritable reports it as not writable and updates are only staged.
TWebUpdate::TWebUpdate(QObject* parent)
    : QObject(parent), FCurrentVersion(FromStd(tvx::ProgramVersionString())),
      FFetcher(std::make_shared<TNetworkFetcher>())
{
    std::string exe = tvx::ExecutablePath();
    FProgramFolder = exe.empty() ? QString() : QFileInfo(FromStd(exe)).absolutePath();
}

TWebUpdate::~TWebUpdate() = default;

// Under "sh -c", the item after the script becomes $0, so the pid is $1 and the executable is $2.
QStringList TWebUpdate::RestartArguments(qint64 pid, const QString& executable)
{
    // Passed as arguments, never pasted into the script.
    return {QStringLiteral("-c"), QString::fromLatin1(kRestartScript), QStringLiteral("tarnvox-restart"),
            QString::number(pid), executable};
}

// A key that fails to decode clears the previous one, so StartConnection then fails with
// wuePublicKey instead of using an older key.
bool TWebUpdate::SetPublicKey(const QString& base64)
{
    PublicKey key;
    if (DecodePublicKey(base64.toStdString(), key)) {
        FPublicKey = key;
        return true;
    }
    FPublicKey.reset();
    return false;
}

// access checks write and search permission; the probe gets a unique name from mkstemp and is
// removed at once.
bool TWebUpdate::FolderWritable(const QString& folder)
{
    std::string dir = folder.toStdString();
    if (dir.empty() || access(dir.c_str(), W_OK | X_OK) != 0) return false;
    // Permission bits are not the whole story (read-only mounts, ACLs): try it.
    std::string probe = dir + "/.tvxupdate.XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

// Opens, appends and closes the file for each line; if the file cannot be opened, the line is
// dropped. The stamp is local time.
void TWebUpdate::Log(const QString& text)
{
    if (!FLogging || FLogFile.isEmpty()) return;
    QMutexLocker lock(&gLogMutex);
    QFile f(FLogFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return;
    f.write(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toUtf8());
    f.write(text.toUtf8());
    f.write("\n");
}

// Returns the code so callers can write "return Fail(...)". The error is stored before the signal,
// so a slot that reads LastErrorCode sees this one.
int TWebUpdate::Fail(int code, const QString& text)
{
    {
        QMutexLocker lock(&FMutex);
        FLastErrorCode = code;
        FLastErrorText = text;
    }
    Log(QStringLiteral("Error %1: %2").arg(code).arg(text));
    emit OnStatus(text, wusFailed, code);
    return code;
}

int TWebUpdate::LastErrorCode() const
{
    QMutexLocker lock(&FMutex);
    return FLastErrorCode;
}

QString TWebUpdate::LastErrorText() const
{
    QMutexLocker lock(&FMutex);
    return FLastErrorText;
}

// An HttpError whose status is known is reported as that status, so 404 gives 404; without a
// status it becomes wueConnection. The return after the switch covers values outside the enum.
int TWebUpdate::FetchErrorCode(const TFetchResult& r) const
{
    switch (r.kind) {
    case TFetchResult::Ok:
        return wueNone;
    case TFetchResult::ConnectionFailed:
        return wueConnection;
    case TFetchResult::TimedOut:
        return wueTimeout;
    case TFetchResult::HttpError:
        return r.httpStatus > 0 ? r.httpStatus : wueConnection;
    case TFetchResult::TooLarge:
        return wueFileSize;
    case TFetchResult::WriteFailed:
        return wueStaging;
    case TFetchResult::Cancelled:
        return wueCancelled;
    case TFetchResult::CutShort:
        return wueCutShort;
    case TFetchResult::BadContent:
        return wueContent;
    case TFetchResult::RedirectRefused:
        return wueRedirect;
    }
    return wueConnection;
}

// Copies the list on every call, so whichever fetcher FFetcher holds uses the current
// FRedirectHosts.
TFetchResult TWebUpdate::Fetch(const QUrl& url, QIODevice& sink, qint64 maxBytes,
                               const TUpdateFetcher::Progress& progress)
{
    FFetcher->SetRedirectHosts(FRedirectHosts);
    return FFetcher->Fetch(url, sink, maxBytes, progress);
}

// FCancelled stays set once set; the cancel query is asked only until it says yes, and
// StopConnection's FStopped counts as a cancel too.
bool TWebUpdate::StopRequested()
{
    if (!FCancelled && FProgressCancelQuery && FProgressCancelQuery()) FCancelled = true;
    if (FStopped) FCancelled = true;
    return FCancelled;
}

// Clears the previous control file and error first, so after a failed read none is held and
// NewVersionAvailable will read again.
int TWebUpdate::StartConnection()
{
    FCancelled = false;
    FStopped = false;
    {
        QMutexLocker lock(&FMutex);
        FControl.reset();
        FLastErrorCode = 0;
        FLastErrorText.clear();
    }
    if (!FPublicKey)
        return Fail(wuePublicKey, QStringLiteral("the update key setting is not an Ed25519 public key"));

    Log(QStringLiteral("Reading %1").arg(FURL));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // This callback checks only the flags, so StopConnection ends the read but
    // FProgressCancelQuery is not asked; the body stays in memory, bounded by kMaxControlFileSize.
    TFetchResult r = Fetch(QUrl(FURL), buffer, qint64(kMaxControlFileSize),
                           [this](qint64) { return !(FCancelled || FStopped); });
    // An oversized control file is reported as wueControlFile, not wueFileSize.
    if (r.kind == TFetchResult::TooLarge)
        return Fail(wueControlFile,
                    QStringLiteral("%1 is larger than %2 bytes").arg(FURL).arg(kMaxControlFileSize));
    if (r.kind != TFetchResult::Ok)
        return Fail(FetchErrorCode(r), QStringLiteral("cannot read %1: %2").arg(FURL, r.message));

    const QByteArray& bytes = buffer.data();
    try {
        // FControl is set only after both parsing and the signature check succeed; ESignature is
        // caught first and keeps its own code.
        ControlFile cf =
            ReadControlFile(std::string_view(bytes.constData(), size_t(bytes.size())), *FPublicKey);
        Log(QStringLiteral("Control file: version %1 of %2-%3-%4, %5 file(s); current version %6")
                .arg(FromStd(cf.version))
                .arg(cf.year, 4, 10, QLatin1Char('0'))
                .arg(cf.month, 2, 10, QLatin1Char('0'))
                .arg(cf.day, 2, 10, QLatin1Char('0'))
                .arg(cf.files.size())
                .arg(FCurrentVersion));
        // The lock covers only the assignment; parsing and logging run without it.
        QMutexLocker lock(&FMutex);
        FControl = std::move(cf);
    } catch (const ESignature& e) {
        return Fail(wueSignature, FromStd(e.what()));
    } catch (const EControlFile& e) {
        return Fail(wueControlFile, FromStd(e.what()));
    }
    return wueNone;
}

void TWebUpdate::StopConnection()
{
    FStopped = true;
}

bool TWebUpdate::NewVersionAvailable()
{
    bool haveControl;
    {
        QMutexLocker lock(&FMutex);
        haveControl = FControl.has_value();
    }
    // The control file is read only when none is held; a failed read gives false, the same answer
    // as "not newer".
    if (!haveControl && StartConnection() != wueNone) return false;
    QString version = NewVersion();
    try {
        // Greater than 0 means the offered version is newer; a version that cannot be parsed
        // throws and gives false.
        bool newer = CompareVersions(version.toStdString(), FCurrentVersion.toStdString()) > 0;
        Log(newer
                ? QStringLiteral("Version %1 is newer than %2").arg(version, FCurrentVersion)
                : QStringLiteral("No newer version (offered %1, running %2)").arg(version, FCurrentVersion));
        return newer;
    } catch (const std::invalid_argument& e) {
        Log(QStringLiteral("Cannot compare versions: %1").arg(FromStd(e.what())));
        return false;
    }
}

QString TWebUpdate::NewVersion() const
{
    QMutexLocker lock(&FMutex);
    return FControl ? FromStd(FControl->version) : QString();
}

TDateTime TWebUpdate::NewVersionDate() const
{
    QMutexLocker lock(&FMutex);
    TDateTime d = 0;
    // 0 when there is no control file or its date cannot be encoded.
    if (FControl && !tvx::TryEncodeDate(FControl->year, FControl->month, FControl->day, d)) d = 0;
    return d;
}

// The body goes to "<name>.part" with the listed size as the limit. For a listed size of 5000, a
// 5001st byte fails as TooLarge, and 4000 bytes fail the size check. The content is then hashed
// and renamed to its final name. A failure leaves the .part file for DoUpdate to remove with the
// folder.
int TWebUpdate::DownloadFile(const UpdateFileEntry& entry, const QString& folder)
{
    const QString name = FromStd(entry.name);
    const QString partPath = folder + QLatin1Char('/') + name + QStringLiteral(".part");
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Fail(wueStaging, QStringLiteral("cannot write %1: %2").arg(partPath, part.errorString()));

    // Plain names only, percent-encoded, so the name cannot turn into another
    // address: the file lies beside the control file.
    QUrl url = QUrl(FURL).resolved(QUrl(QString::fromLatin1(QUrl::toPercentEncoding(name))));
    const qint64 size = qint64(entry.size);
    Log(QStringLiteral("Downloading %1 (%2 bytes)").arg(url.toString()).arg(size));
    emit OnFileProgress(name, 0, size);
    // Called for each chunk and every 100 ms; StopRequested also asks the cancel query.
    TFetchResult r = Fetch(url, part, size, [&](qint64 received) {
        emit OnFileProgress(name, received, size);
        return !StopRequested();
    });
    // Closed before the size and hash are read, so every byte is on disk.
    part.close();
    // A cancel returns without Fail, so no failure status or last error is recorded.
    if (r.kind == TFetchResult::Cancelled || StopRequested()) {
        Log(QStringLiteral("Update cancelled while downloading %1").arg(name));
        return wueCancelled;
    }
    if (r.kind == TFetchResult::TooLarge)
        return Fail(wueFileSize, QStringLiteral("%1 is larger than the %2 bytes listed").arg(name).arg(size));
    if (r.kind != TFetchResult::Ok)
        return Fail(FetchErrorCode(r),
                    QStringLiteral("cannot download %1: %2").arg(url.toString(), r.message));
    if (QFileInfo(partPath).size() != size)
        return Fail(wueFileSize, QStringLiteral("%1 has %2 bytes, the control file lists %3")
                                     .arg(name)
                                     .arg(QFileInfo(partPath).size())
                                     .arg(size));
    QString digest = HashFile(partPath);
    if (digest != FromStd(entry.sha256))
        return Fail(wueFileDigest, QStringLiteral("%1 has SHA-256 %2, the control file lists %3")
                                       .arg(name, digest, FromStd(entry.sha256)));
    const QString finalPath = folder + QLatin1Char('/') + name;
    // QFile::rename does not overwrite an existing file, so any old file of that name is removed
    // first.
    QFile::remove(finalPath);
    if (!QFile::rename(partPath, finalPath))
        return Fail(wueStaging, QStringLiteral("cannot rename %1 to %2").arg(partPath, finalPath));
    emit OnFileProgress(name, size, size);
    return wueNone;
}

namespace {

std::string ErrnoText(int err)
{
    return std::error_code(err, std::generic_category()).message();
}

// One file of an installation: the new content beside its target, and, once
// the target is replaced, what it replaced.
struct PendingFile {
    fs::path target;
    // Empty once renamed over the target.
    fs::path fresh;  // the new content, renamed over the target on commit
    // Empty when the target was new or no copy was kept.
    fs::path backup; // the replaced file, kept until every file is in place
    // Whether the target existed before this install.
    bool existed = false;
    // Whether the new content now sits at the target.
    bool replaced = false;
};

// A hidden name beside the target that no other file has.
fs::path UniqueBeside(const fs::path& target, const char* kind, int& fd)
{
    std::string tmpl =
        (target.parent_path() / ("." + target.filename().string() + "." + kind + "-XXXXXX")).string();
    fd = mkstemp(tmpl.data());
    return fd < 0 ? fs::path() : fs::path(tmpl);
}

// Writes the new content of one file beside its target, flushed, with the
// target's permissions (or those a new file gets) plus execute when listed.
std::string PrepareFile(PendingFile& f, const QByteArray& bytes, bool executable)
{
    struct stat st {};
    // lstat, so a symbolic link at the target counts as existing without being followed.
    f.existed = lstat(f.target.c_str(), &st) == 0;
    try {
        f.fresh = tvx::WriteFileBeside(f.target, std::string_view(bytes.constData(), size_t(bytes.size())),
                                       executable);
    } catch (const std::system_error& e) {
        // The error text becomes the reason; nothing has been replaced yet.
        return e.what();
    }
    return {};
}

// Keeps the target under a backup name, then puts the new content in its
// place. A hard link keeps the target in place until the rename replaces it.
std::string CommitFile(PendingFile& f)
{
    if (f.existed) {
        struct stat st {};
        // A folder is refused before anything is changed.
        if (lstat(f.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return "cannot replace " + f.target.string() + ": it is a folder";
        int fd = -1;
        f.backup = UniqueBeside(f.target, "previous", fd);
        if (fd < 0) return "cannot keep a copy of " + f.target.string() + ": " + ErrnoText(errno);
        close(fd);
        // mkstemp only reserves a unique name; the empty file is removed because link cannot
        // create a name that exists.
        unlink(f.backup.c_str());
        // If linking fails, the target is renamed to the backup name instead, so it is briefly
        // absent until the rename below.
        if (link(f.target.c_str(), f.backup.c_str()) != 0 &&
            rename(f.target.c_str(), f.backup.c_str()) != 0) {
            int err = errno;
            f.backup.clear();
            return "cannot keep a copy of " + f.target.string() + ": " + ErrnoText(err);
        }
    }
    if (rename(f.fresh.c_str(), f.target.c_str()) != 0) {
        int err = errno;
        // The target may have moved to the backup name: put it back.
        struct stat st {};
        // A missing target means the backup was made by rename, so it is moved back; otherwise the
        // backup is a second link and only that link is removed.
        if (!f.backup.empty() && lstat(f.target.c_str(), &st) != 0)
            rename(f.backup.c_str(), f.target.c_str());
        else if (!f.backup.empty())
            unlink(f.backup.c_str());
        f.backup.clear();
        return "cannot replace " + f.target.string() + ": " + ErrnoText(err);
    }
    // Cleared so the later discard does not unlink the content now installed.
    f.fresh.clear();
    f.replaced = true;
    return {};
}

void SyncFolder(const fs::path& folder)
{
    // Syncing the folder makes its renames durable; if the folder cannot be opened, this is
    // skipped.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace

// All or nothing: every file is written beside its target first; then the
// targets are replaced one by one, each replaced file kept under a backup
// name; a failure puts every replaced file back (and removes files that were
// new), and only when all are in place are the backups removed.
int TWebUpdate::InstallFiles(const ControlFile& cf, const QString& folder)
{
    // Phase one writes the new content of every file beside its target; nothing is replaced until
    // all succeed.
    std::vector<PendingFile> files(cf.files.size());
    auto discard = [&] {
        for (PendingFile& f : files)
            if (!f.fresh.empty()) unlink(f.fresh.c_str());
    };

    for (size_t i = 0; i < cf.files.size(); ++i) {
        const UpdateFileEntry& e = cf.files[i];
        const QString name = FromStd(e.name);
        QFile staged(folder + QLatin1Char('/') + name);
        if (!staged.open(QIODevice::ReadOnly)) {
            discard();
            return Fail(wueInstall, QStringLiteral("cannot read the staged %1").arg(staged.fileName()));
        }
        // The whole file is read into memory.
        QByteArray bytes = staged.readAll();
        // Check the very bytes that get installed, not only the staged file.
        if (FromStd(Sha256Hex(std::string_view(bytes.constData(), size_t(bytes.size())))) !=
            FromStd(e.sha256)) {
            discard();
            return Fail(wueFileDigest,
                        QStringLiteral("the staged %1 changed after it was checked").arg(name));
        }
        // Each file keeps its name, inside the program folder.
        files[i].target = ToPath(FProgramFolder + QLatin1Char('/') + name);
        if (std::string why = PrepareFile(files[i], bytes, e.executable); !why.empty()) {
            discard();
            return Fail(wueInstall, QStringLiteral("%1; nothing was installed").arg(FromStd(why)));
        }
    }

    // Phase two: replace the targets in list order, stopping at the first failure.
    for (PendingFile& f : files) {
        std::string why = CommitFile(f);
        if (why.empty()) continue;
        // Put back, last replaced first.
        QStringList notRestored;
        // The file whose commit failed was already handled by CommitFile and has `replaced` false.
        // A replaced file without a backup was new and is unlinked, with an already missing file
        // counting as put back; one with a backup gets it renamed back.
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            if (!it->replaced) continue;
            bool back = it->backup.empty() ? unlink(it->target.c_str()) == 0 || errno == ENOENT
                                           : rename(it->backup.c_str(), it->target.c_str()) == 0;
            if (!back) {
                notRestored << QStringLiteral("%1 (%2)").arg(FromStd(it->target.string()),
                                                             FromStd(it->backup.string()));
                Log(QStringLiteral("Cannot put back %1: %2")
                        .arg(FromStd(it->target.string()), FromStd(ErrnoText(errno))));
            }
        }
        // Removes the new content of files not yet committed.
        discard();
        SyncFolder(ToPath(FProgramFolder));
        QString text =
            FromStd(why) + (notRestored.isEmpty()
                                ? QStringLiteral("; every file was put back as it was")
                                : QStringLiteral("; not put back: %1").arg(notRestored.join(", ")));
        return Fail(wueInstall, text);
    }
    // Synced before the backups are removed, so the new files are on disk before the old copies
    // go.
    SyncFolder(ToPath(FProgramFolder));
    for (PendingFile& f : files) {
        if (!f.backup.empty()) unlink(f.backup.c_str());
        Log(QStringLiteral("Installed %1").arg(FromStd(f.target.string())));
    }
    return wueNone;
}

// Works on a copy of the control file taken under the lock, so a StartConnection meanwhile does
// not change the files being installed.
bool TWebUpdate::DoUpdate()
{
    FCancelled = false;
    FStopped = false;
    FRestartNeeded = false;
    FStaged = false;
    FStagedFolder.clear();
    std::optional<ControlFile> cf;
    {
        QMutexLocker lock(&FMutex);
        cf = FControl;
    }
    // The comma operator records the failure and then returns false.
    if (!cf) return Fail(wueNotConnected, QStringLiteral("no control file has been read")), false;

    const QString folder = FStagingFolder + QLatin1Char('/') + FromStd(cf->version);
    std::error_code ec;
    // Removes every version-named folder, including an earlier attempt at this same version,
    // before making it again.
    RemoveStagedVersions(FStagingFolder);
    fs::create_directories(ToPath(folder), ec);
    if (ec)
        return Fail(wueStaging, QStringLiteral("cannot create %1: %2").arg(folder, FromStd(ec.message()))),
               false;

    // FFilesToDownload and FCurrentFileIndex track progress; after the loop, the index equals the
    // count.
    FFilesToDownload = int(cf->files.size());
    Log(QStringLiteral("Updating to version %1 through %2").arg(FromStd(cf->version), folder));
    for (size_t i = 0; i < cf->files.size(); ++i) {
        FCurrentFileIndex = int(i);
        // A stop is checked before each file. Any failure or cancel removes the whole version
        // folder, including .part files; a cancel gives false without Fail.
        if (StopRequested() || DownloadFile(cf->files[i], folder) != wueNone) {
            if (FCancelled) Log(QStringLiteral("Update cancelled"));
            fs::remove_all(ToPath(folder), ec);
            return false;
        }
    }
    FCurrentFileIndex = FFilesToDownload;

    // FWritableCheck, when set, replaces the probe.
    if (!(FWritableCheck ? FWritableCheck(FProgramFolder) : FolderWritable(FProgramFolder))) {
        // Counts as success but FRestartNeeded stays false; FStagedFolder says where the checked
        // files lie.
        FStaged = true;
        FStagedFolder = folder;
        QString text = QStringLiteral("%1 is not writable; the checked files of version %2 were saved in %3")
                           .arg(FProgramFolder, FromStd(cf->version), folder);
        Log(text);
        emit OnStatus(text, wusDone, wueNone);
        return true;
    }
    // After a failed install the staged folder stays; the next DoUpdate removes it through
    // RemoveStagedVersions.
    if (InstallFiles(*cf, folder) != wueNone) return false;
    fs::remove_all(ToPath(folder), ec);
    FRestartNeeded = true;
    QString text = QStringLiteral("Version %1 installed into %2").arg(FromStd(cf->version), FProgramFolder);
    Log(text);
    emit OnStatus(text, wusDone, wueNone);
    return true;
}

void TWebUpdate::DoRestart()
{
    // Without a query the restart goes ahead; a query that says no ends it here.
    if (FAppRestartQuery && !FAppRestartQuery()) {
        Log(QStringLiteral("Restart declined"));
        return;
    }
    std::string running = tvx::ExecutablePath();
    // The running executable's file name inside FProgramFolder, so the installed copy is started.
    QString exe = FProgramFolder + QLatin1Char('/') + QFileInfo(FromStd(running)).fileName();
    Log(QStringLiteral("Restarting %1").arg(exe));
    // FRestartHandler, when set, replaces starting the shell script and quitting.
    if (FRestartHandler)
        FRestartHandler(exe);
    else
        DefaultRestart(exe);
}
