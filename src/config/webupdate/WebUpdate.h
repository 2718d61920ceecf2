#pragma once
// The web-update component: reads the signed control file "tvxcm.inf" at the
// update location (format in UpdateControlFile.h and docs/update-format.md),
// compares versions, downloads the listed files into a staging folder,
// checks their sizes and SHA-256 digests, installs them into the program's
// folder when the user may write there, and restarts the program.
//
// Nothing is installed unless the control file's signature, every file's size
// and every file's digest check out. An installation is all or nothing: every
// file is first written beside its target, then each replaces its target by a
// rename while the replaced file is kept; if any file cannot be put in place,
// every replaced file is put back and new ones are removed.
//
// StartConnection, NewVersionAvailable and DoUpdate block the calling thread
// (which must be able to run a Qt event loop) while events keep being
// processed. Cancel() may be called from any thread.
#include "UpdateControlFile.h"
#include "UpdateFetcher.h"

#include "platform/DateTime.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Error codes, shown to the user as "Error code: %d". An HTTP error answer
// gives its HTTP status instead (404, 503, ...), which never collides with these.
enum TWebUpdateError : int {
    wueNone = 0,
    wueConnection = 1,   // the server could not be reached (unknown host, refused, TLS)
    wueTimeout = 2,      // the server stopped answering
    wueControlFile = 3,  // the control file is malformed, too large or for another product
    wueSignature = 4,    // the control file's signature does not match the update key
    wueFileSize = 5,     // a downloaded file is not the size the control file lists
    wueFileDigest = 6,   // a downloaded file's SHA-256 differs from the control file's
    wueStaging = 7,      // the staging folder cannot be written
    wueInstall = 8,      // a file could not be put into the program folder
    wueNotConnected = 9, // DoUpdate without a control file read first
    wuePublicKey = 10,   // the update key setting is not an Ed25519 public key
    wueCancelled = 11,   // cancelled before the control file was read
    wueCutShort = 12,    // a transfer ended before all of it came
    wueContent = 13,     // the server's compressed data is damaged or expands beyond reason
    wueRedirect = 14,    // the server redirected to a host the update location does not allow
};

// Status codes of OnStatus.
enum TWebUpdateStatus : int { wusInfo = 0, wusDone = 1, wusFailed = 2 };

class TWebUpdate : public QObject {
    Q_OBJECT
public:
    explicit TWebUpdate(QObject* parent = nullptr);
    ~TWebUpdate() override;

    // The control file's full address; files are fetched beside it.
    void SetURL(const QString& url) { FURL = url; }
    QString URL() const { return FURL; }
    // Base64 of the 32-byte Ed25519 key; false (and every check fails with
    // wuePublicKey) when the text is not one.
    bool SetPublicKey(const QString& base64);
    // The running program's folder by default.
    void SetProgramFolder(const QString& folder) { FProgramFolder = folder; }
    QString ProgramFolder() const { return FProgramFolder; }
    // The compiled-in program version by default.
    void SetCurrentVersion(const QString& version) { FCurrentVersion = version; }
    QString CurrentVersion() const { return FCurrentVersion; }
    // Downloads go to <staging folder>/<new version>/ first.
    void SetStagingFolder(const QString& folder) { FStagingFolder = folder; }
    QString StagingFolder() const { return FStagingFolder; }
    void SetLogging(bool on) { FLogging = on; }
    void SetLogFile(const QString& path) { FLogFile = path; }
    QString LogFile() const { return FLogFile; }
    void SetFetcher(std::shared_ptr<TUpdateFetcher> fetcher) { FFetcher = std::move(fetcher); }
    // Hosts besides the update location's own that its redirects may lead to
    // ("*": any); a redirect elsewhere fails with wueRedirect.
    void SetRedirectHosts(const QStringList& hosts) { FRedirectHosts = hosts; }

    // Asked during downloads; true stops the download (the OnProgressCancel answer).
    void SetProgressCancelQuery(std::function<bool()> query) { FProgressCancelQuery = std::move(query); }
    // Asked by DoRestart; false keeps the program running (the OnAppRestart answer).
    void SetAppRestartQuery(std::function<bool()> query) { FAppRestartQuery = std::move(query); }
    // Starts `executable` and ends this program. The default waits in a small
    // shell for this process to end, then starts the executable, and quits
    // the application, so the new instance never meets the old one's lock.
    using RestartHandler = std::function<void(const QString& executable)>;
    void SetRestartHandler(RestartHandler handler) { FRestartHandler = std::move(handler); }
    // The default's arguments for /bin/sh: wait for process `pid` to end
    // (at most 30 s), then run `executable`.
    static QStringList RestartArguments(qint64 pid, const QString& executable);
    // Whether the user may create files in a folder. The default tries it.
    using WritableCheck = std::function<bool(const QString& folder)>;
    void SetWritableCheck(WritableCheck check) { FWritableCheck = std::move(check); }
    static bool FolderWritable(const QString& folder);

    // Reads and checks the control file; 0 or an error code.
    int StartConnection();
    // Ends the connection: a running transfer stops. The control file read stays.
    void StopConnection();
    // Whether the control file offers a newer version than the current one;
    // reads the control file first when StartConnection has not.
    bool NewVersionAvailable();
    QString NewVersion() const;
    // The new version's release date (day count), 0 when unknown.
    TDateTime NewVersionDate() const;

    // Downloads, checks and installs (or only stages) the new version. False
    // when it failed or was cancelled; the error is in LastErrorCode.
    bool DoUpdate();
    void Cancel() { FCancelled = true; }
    bool Cancelled() const { return FCancelled; }
    // The files were installed; the program must restart to use them.
    bool AppNeedsRestart() const { return FRestartNeeded; }
    // The files were checked but left in StagedFolder() because the program
    // folder is not writable.
    bool FilesStaged() const { return FStaged; }
    QString StagedFolder() const { return FStagedFolder; }
    void DoRestart();

    int FilesToDownload() const { return FFilesToDownload; }
    int CurrentFileIndex() const { return FCurrentFileIndex; }
    int LastErrorCode() const;
    // What went wrong, in words (the log has it too).
    QString LastErrorText() const;

    void Log(const QString& text);

signals:
    void OnFileProgress(const QString& file, qint64 position, qint64 size);
    void OnStatus(const QString& text, int statusCode, int errorCode);

private:
    int Fail(int code, const QString& text);
    int FetchErrorCode(const TFetchResult& r) const;
    TFetchResult Fetch(const QUrl& url, QIODevice& sink, qint64 maxBytes,
                       const TUpdateFetcher::Progress& progress);
    bool StopRequested();
    int DownloadFile(const tvx::update::UpdateFileEntry& entry, const QString& folder);
    int InstallFiles(const tvx::update::ControlFile& cf, const QString& folder);

    QString FURL;
    std::optional<tvx::update::PublicKey> FPublicKey;
    QString FProgramFolder;
    QString FCurrentVersion;
    QString FStagingFolder;
    bool FLogging = false;
    QString FLogFile;
    std::shared_ptr<TUpdateFetcher> FFetcher;
    QStringList FRedirectHosts;
    std::function<bool()> FProgressCancelQuery;
    std::function<bool()> FAppRestartQuery;
    RestartHandler FRestartHandler;
    WritableCheck FWritableCheck;

    mutable QMutex FMutex; // guards the control file and the last error (background check)
    std::optional<tvx::update::ControlFile> FControl;
    int FLastErrorCode = 0;
    QString FLastErrorText;

    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FStopped{false};
    bool FRestartNeeded = false;
    bool FStaged = false;
    QString FStagedFolder;
    int FFilesToDownload = 0;
    int FCurrentFileIndex = 0;
};
