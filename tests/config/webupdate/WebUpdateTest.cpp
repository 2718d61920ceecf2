// The web-update component against a local HTTP server: reading and checking
// the control file, downloading, checking and installing files, staging when
// the program folder is read-only, cancelling and restarting.
#include "WebUpdate.h"
#include "TestHttpServer.h"
#include "UpdateFetchHelper.h"
#include "UpdateTestKit.h"

#include "common/TestEnv.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using tvxtest::FileSpec;

namespace {

// Turns a filesystem path into the QString form that the component's folder setters take and that
// the test compares against its folder reports.
QString Q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// A fetcher that never touches the network: it records what it was asked for.
class RecordingFetcher : public TUpdateFetcher {
public:
    // Bodies to serve, keyed by the fully encoded URL string; a URL missing from this map gets a
    // 404 HTTP error.
    QMap<QString, QByteArray> files;
    // Each requested URL, fully encoded, in call order, so a test can compare the exact addresses
    // the component built.
    QStringList asked;
    // Checks the size before writing, so an entry over maxBytes leaves the sink untouched.
    // Progress is reported once, with the whole size, after the write; a false answer gives
    // Cancelled even though the data is already in the sink. A served file returns a
    // default-constructed result.
    TFetchResult Fetch(const QUrl& url, QIODevice& sink, qint64 maxBytes, const Progress& progress) override
    {
        asked << url.toString(QUrl::FullyEncoded);
        auto it = files.find(url.toString(QUrl::FullyEncoded));
        if (it == files.end()) return {TFetchResult::HttpError, 404, QStringLiteral("not found")};
        if (it->size() > maxBytes) return {TFetchResult::TooLarge, 0, {}};
        sink.write(*it);
        if (progress && !progress(it->size())) return {TFetchResult::Cancelled, 0, {}};
        return {};
    }
};

} // namespace

// init runs before every test slot and every data row, so each run gets a fresh server, signing
// key, temporary folder tree and empty restart record. cleanup stops the server before deleting
// the folders.
class WebUpdateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHttpServer> server;
    // Key pair that signs the control files; Make hands its public half to every component it
    // builds.
    tvxtest::TestKey key;
    // Temporary tree that holds the program folder, the staging folder and the log, so they all go
    // when it is reset.
    std::unique_ptr<tvxtest::TempDir> dir;
    fs::path program, staging, log;
    // Executables passed to the restart handler; the handler only records them, so no test ever
    // starts a real process.
    QStringList restarted;

    std::unique_ptr<TWebUpdate> Make()
    {
        auto wu = std::make_unique<TWebUpdate>();
        wu->SetURL(server->Url(QStringLiteral("/upd/tvxcm.inf")));
        wu->SetPublicKey(QString::fromStdString(key.PublicBase64()));
        wu->SetProgramFolder(Q(program));
        wu->SetCurrentVersion(QStringLiteral("2.1.0.17"));
        wu->SetStagingFolder(Q(staging));
        wu->SetLogging(true);
        wu->SetLogFile(Q(log));
        wu->SetRestartHandler([this](const QString& exe) { restarted << exe; });
        return wu;
    }

    // Serves the text as the control file at the path that Make points to, replacing any earlier
    // one.
    void PutControl(const std::string& text)
    {
        server->Put(QStringLiteral("/upd/tvxcm.inf"), QByteArray::fromStdString(text));
    }

    // Publishes a signed release with these files, served as listed.
    void Publish(const std::string& version, const std::vector<FileSpec>& files)
    {
        PublishRelease(*server, key, QStringLiteral("/upd"), version, "2025-03-14", files);
    }

    // Returns an empty string while no log file exists, so searches in it find nothing instead of
    // reading a missing file.
    std::string Log() { return fs::exists(log) ? tvxtest::ReadFile(log) : std::string(); }

    // File name to content map of the program folder; tests compare it before and after an update
    // to show that nothing changed.
    std::map<std::string, std::string> ProgramFiles() { return tvxtest::FolderFiles(program); }

    // Default two-file release: the first entry replaces the program file created in init and
    // carries a third field set to true; the second is a new library without it.
    const std::vector<FileSpec> kRelease{{"Tarnvox", "new program", true}, {"libextra.so", "new library"}};

private slots:
    void init()
    {
        server = std::make_unique<TestHttpServer>();
        key = tvxtest::MakeKey();
        dir = std::make_unique<tvxtest::TempDir>();
        program = dir->path() / "program";
        staging = dir->path() / "staging";
        log = dir->path() / "wupdate.log";
        fs::create_directories(program);
        tvxtest::WriteFile(program / "Tarnvox", "old program");
        // Executable mode 0755, which later tests expect to survive a replacement or to be
        // restored after a rollback.
        chmod((program / "Tarnvox").c_str(), 0755);
        restarted.clear();
    }

    // Stops the server first, then deletes the folder tree with everything the component wrote
    // into it.
    void cleanup()
    {
        server.reset();
        dir.reset();
    }

    // Each row names a scenario that startConnectionCodes sets up and the code StartConnection
    // must return. The 404 and 500 rows expect the raw HTTP status rather than a wue constant, so
    // HTTP failures pass their status through as the code.
    void startConnectionCodes_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("code");
        QTest::newRow("newer version") << "good" << int(wueNone);
        QTest::newRow("refused connection") << "refused" << int(wueConnection);
        QTest::newRow("server does not answer") << "silent" << int(wueTimeout);
        QTest::newRow("no control file") << "missing" << 404;
        QTest::newRow("server error") << "500" << 500;
        QTest::newRow("malformed control file") << "malformed" << int(wueControlFile);
        QTest::newRow("oversized control file") << "huge" << int(wueControlFile);
        QTest::newRow("unsigned control file") << "unsigned" << int(wueControlFile);
        QTest::newRow("tampered control file") << "tampered" << int(wueSignature);
        QTest::newRow("signed by another key") << "otherkey" << int(wueSignature);
        QTest::newRow("bad key setting") << "badkey" << int(wuePublicKey);
        QTest::newRow("control file cut short") << "cut" << int(wueCutShort);
        QTest::newRow("redirected to another host") << "away" << int(wueRedirect);
        QTest::newRow("redirected to a host the location allows") << "allowed" << int(wueNone);
    }

    void startConnectionCodes()
    {
        QFETCH(QString, scenario);
        QFETCH(int, code);
        std::string content = tvxtest::ControlText("2.2.0.20", "2025-03-14", kRelease);
        PutControl(tvxtest::SignControl(key, content));
        auto wu = Make();
        // Listens on a second loopback address, so a redirect to it counts as going to another
        // host.
        TestHttpServer other(QHostAddress(QStringLiteral("127.0.0.2")));
        if (scenario == "refused") {
            wu->SetURL(QStringLiteral("http://127.0.0.1:%1/upd/tvxcm.inf").arg(TestHttpServer::ClosedPort()));
        } else if (scenario == "silent") {
            server->SetSilent(true);
            // A short 300 ms time-out, so the silent server produces wueTimeout quickly.
            wu->SetFetcher(std::make_shared<TNetworkFetcher>(300));
        } else if (scenario == "missing") {
            server->Remove(QStringLiteral("/upd/tvxcm.inf"));
        } else if (scenario == "500") {
            server->Put(QStringLiteral("/upd/tvxcm.inf"), "oops", 500);
        } else if (scenario == "malformed") {
            // Signed correctly, so the wueControlFile result can only come from the thin content.
            PutControl(tvxtest::SignControl(key, "[Update]\nVersion=2.2\n"));
        } else if (scenario == "huge") {
            // Adds 70000 padding characters after valid content; the signature is still valid, so
            // the rejection comes from the size alone.
            PutControl(tvxtest::SignControl(key, content + std::string(70000, ';') + "\n"));
        } else if (scenario == "unsigned") {
            // Text with no signature at all counts as a bad control file (wueControlFile), not as
            // a bad signature.
            PutControl(content);
        } else if (scenario == "tampered") {
            std::string file = tvxtest::SignControl(key, content);
            // Changes the version after signing while keeping its 8 characters, so only the
            // signature check can notice.
            file.replace(file.find("2.2.0.20"), 8, "2.2.0.21");
            PutControl(file);
        } else if (scenario == "otherkey") {
            PutControl(tvxtest::SignControl(tvxtest::MakeKey(), content));
        } else if (scenario == "badkey") {
            // The setter refuses text that is not a key; StartConnection must then report
            // wuePublicKey rather than try to verify anything.
            QVERIFY(!wu->SetPublicKey(QStringLiteral("not a key")));
        } else if (scenario == "cut") {
            TestHttpServer::Answer a;
            a.body = QByteArray::fromStdString(tvxtest::SignControl(key, content));
            // Announces 100 bytes more than it sends, so the body ends before the declared
            // Content-Length is reached.
            a.declaredLength = a.body.size() + 100;
            server->Put(QStringLiteral("/upd/tvxcm.inf"), a);
        } else if (scenario == "away" || scenario == "allowed") {
            PublishRelease(other, key, QStringLiteral("/mirror"), "2.2.0.20", "2025-03-14", kRelease);
            server->Redirect(QStringLiteral("/upd/tvxcm.inf"),
                             other.Url(QStringLiteral("/mirror/tvxcm.inf")));
            if (scenario == "allowed") wu->SetRedirectHosts({QStringLiteral("127.0.0.2")});
        }

        // OnStatus arguments are read by index: index 1 holds the state and index 2 the error
        // code.
        QSignalSpy status(wu.get(), &TWebUpdate::OnStatus);
        // Both the return value and LastErrorCode must carry the same code.
        QCOMPARE(wu->StartConnection(), code);
        QCOMPARE(wu->LastErrorCode(), code);
        if (code == wueNone) {
            QVERIFY(wu->NewVersionAvailable());
            QCOMPARE(wu->NewVersion(), QStringLiteral("2.2.0.20"));
            QCOMPARE(wu->NewVersionDate(), tvx::EncodeDate(2025, 3, 14));
            QVERIFY(Log().find("Control file: version 2.2.0.20") != std::string::npos);
        } else {
            QVERIFY(!wu->NewVersionAvailable());
            QVERIFY(wu->NewVersion().isEmpty());
            // Failures are told as status 2 with the code, and logged.
            QVERIFY(!status.isEmpty());
            // The first emission must already be the failure, so no other status is reported
            // before it.
            QCOMPARE(status.first().at(1).toInt(), int(wusFailed));
            QCOMPARE(status.first().at(2).toInt(), code);
            QVERIFY2(Log().find("Error " + std::to_string(code) + ":") != std::string::npos, Log().c_str());
        }
    }

    // Expected kind and HTTP status per scenario; only a successful transfer reports 200, and
    // transport failures report 0.
    void helperFetcher_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("the data") << "ok" << int(TFetchResult::Ok) << 200;
        QTest::newRow("not found") << "404" << int(TFetchResult::HttpError) << 404;
        QTest::newRow("more than allowed") << "large" << int(TFetchResult::TooLarge) << 0;
        QTest::newRow("cancelled by the progress answer") << "cancel" << int(TFetchResult::Cancelled) << 0;
        QTest::newRow("refused") << "refused" << int(TFetchResult::ConnectionFailed) << 0;
        QTest::newRow("no answer") << "silent" << int(TFetchResult::TimedOut) << 0;
        QTest::newRow("no helper") << "nohelper" << int(TFetchResult::ConnectionFailed) << 0;
    }

    // The transfers in the helper program: the same results as in-process.
    void helperFetcher()
    {
        QFETCH(QString, scenario);
        QFETCH(int, kind);
        QFETCH(int, status);
        // 300000 bytes; the limit below is set to exactly this size, so the ok row fits and the
        // large row, one byte under, must fail.
        const QByteArray body(300000, 'z');
        server->Put(QStringLiteral("/file.bin"), body);
        // The helper must be built and executable; otherwise the failure message shows the path
        // that was tried.
        QString program = THelperFetcher::DefaultProgram();
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QUrl url(server->Url(QStringLiteral("/file.bin")));
        qint64 limit = body.size();
        bool keepGoing = true;
        if (scenario == "404") url = QUrl(server->Url(QStringLiteral("/gone.bin")));
        if (scenario == "large") limit = body.size() - 1;
        if (scenario == "cancel") keepGoing = false;
        if (scenario == "refused")
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/file.bin").arg(TestHttpServer::ClosedPort()));
        if (scenario == "silent") server->SetSilent(true);
        // A path inside the temporary folder that does not exist; a missing helper must come back
        // as ConnectionFailed.
        if (scenario == "nohelper") program = Q(dir->path() / "no-such-helper");
        // 500 ms time-out, so the silent row ends quickly with TimedOut.
        THelperFetcher fetcher(program, 500);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        qint64 reported = 0;
        // Keeps the last reported byte count and returns keepGoing; a false answer must end the
        // transfer as Cancelled.
        const TFetchResult r = fetcher.Fetch(url, sink, limit, [&](qint64 received) {
            reported = received;
            return keepGoing;
        });
        QVERIFY2(r.kind == kind, qPrintable(QStringLiteral("kind %1: %2").arg(int(r.kind)).arg(r.message)));
        QCOMPARE(r.httpStatus, status);
        if (scenario == "ok") {
            QCOMPARE(sink.data(), body);
            QCOMPARE(reported, qint64(body.size()));
        }
        // Even while failing, the helper must not write more than the limit into the sink.
        if (scenario == "large") QVERIFY(sink.data().size() <= limit);
    }

    // Each fault row is built twice, in-process and in the helper, with ", in the helper" added to
    // the row name. says is a fragment the message must contain; an empty one matches any message.
    void transferFaults_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("helper");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("says");
        for (bool helper : {false, true}) {
            const QString in = helper ? QStringLiteral(", in the helper") : QString();
            auto row = [&](const char* name, const char* scenario, TFetchResult::Kind kind,
                           const char* says) {
                QTest::newRow(qPrintable(QLatin1String(name) + in))
                    << QString::fromLatin1(scenario) << helper << int(kind) << QString::fromLatin1(says);
            };
            row("body cut short", "cut", TFetchResult::CutShort, "after 1000 of 2000 bytes");
            row("compressed body expanding beyond reason", "bomb", TFetchResult::BadContent,
                "compressed data (Content-Encoding gzip)");
            row("redirect to another host", "away", TFetchResult::RedirectRefused,
                "redirected to another host, 127.0.0.2");
            row("redirect to a host the location allows", "allowed", TFetchResult::Ok, "");
            row("redirect on the same host", "same", TFetchResult::Ok, "");
        }
        // A helper used to be ended after twice its time-out whatever came.
        QTest::newRow("slow but steady, in the helper") << "slow" << true << int(TFetchResult::Ok) << "";
    }

    // What went wrong with a transfer is told as such, not as an HTTP status.
    void transferFaults()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, helper);
        QFETCH(int, kind);
        QFETCH(QString, says);
        TestHttpServer other(QHostAddress(QStringLiteral("127.0.0.2")));
        other.Put(QStringLiteral("/file"), "far away");
        server->Put(QStringLiteral("/near"), "near");
        TestHttpServer::Answer a;
        // 1 << 20 = 1048576 bytes, enough for every body here except the expanded bomb.
        qint64 limit = 1 << 20;
        QByteArray expected;
        QStringList allowed;
        int timeoutMs = 5000;
        // Each scenario is served at its own path, such as /cut, so redirects and faulty answers
        // do not collide.
        QString path = QStringLiteral("/") + scenario;
        if (scenario == "cut") {
            a.body = QByteArray(1000, 'c');
            a.declaredLength = 2000;
        } else if (scenario == "bomb") {
            // Beyond the HTTP layer's own bound on what a small body may expand to.
            a.body = GzipBomb(qint64(64) << 20);
            a.headers << "Content-Encoding: gzip";
            // The 48 MiB limit (50331648 bytes) is below the 64 MiB the data expands to, yet the
            // row expects BadContent, not TooLarge.
            limit = qint64(48) << 20;
        } else if (scenario == "away" || scenario == "allowed") {
            server->Redirect(path, other.Url(QStringLiteral("/file")));
            if (scenario == "allowed") allowed << QStringLiteral("127.0.0.2");
            expected = "far away";
        } else if (scenario == "same") {
            server->Redirect(path, server->Url(QStringLiteral("/near")));
            expected = "near";
        } else if (scenario == "slow") {
            a.body = QByteArray(4000, 's');
            a.chunkBytes = 100;
            // 4000 / 100 = 40 chunks, 60 ms apart, which takes well past the 1000 ms time-out, so
            // the helper must keep going while data keeps arriving.
            a.chunkDelayMs = 60; // about 2.4 s in all
            timeoutMs = 1000;
            expected = a.body;
        }
        // Only scenarios with a body need an Answer; the redirect rows were set up through
        // Redirect.
        if (!a.body.isEmpty()) server->Put(path, a);
        std::unique_ptr<TUpdateFetcher> fetcher;
        if (helper)
            fetcher = std::make_unique<THelperFetcher>(THelperFetcher::DefaultProgram(), timeoutMs, 200);
        else
            fetcher = std::make_unique<TNetworkFetcher>(timeoutMs);
        // Empty except in the allowed rows, so the away rows check the refusal without an allow
        // list.
        fetcher->SetRedirectHosts(allowed);
        QUrl url(server->Url(path));
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        QList<qint64> progress;
        const TFetchResult r = fetcher->Fetch(url, sink, limit, [&](qint64 received) {
            // Records only changed counts, so repeated reports of the same total do not count as
            // progress.
            if (progress.isEmpty() || progress.last() != received) progress << received;
            return true;
        });
        QVERIFY2(r.kind == kind, qPrintable(QStringLiteral("kind %1: %2").arg(int(r.kind)).arg(r.message)));
        QVERIFY2(r.message.contains(says), qPrintable(r.message));
        if (kind == TFetchResult::Ok)
            QCOMPARE(sink.data(), expected);
        else
            QVERIFY(r.httpStatus != 200);
        // A slow download shows its progress as it goes.
        if (scenario == "slow") QVERIFY2(progress.size() >= 10, qPrintable(QString::number(progress.size())));
    }

    // allowed is a space-separated host list where "*" stands for any host; an empty refusal means
    // the redirect is accepted.
    void redirectRule_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("refusal");
        const QString from = QStringLiteral("https://updates.example/tarnvox/tvxcm.inf");
        QTest::newRow("same host") << from << "https://updates.example/other/tvxcm.inf"
                                   << ""
                                   << "";
        QTest::newRow("same host, other port") << from << "https://updates.example:8443/tvxcm.inf"
                                               << ""
                                               << "";
        QTest::newRow("host names ignore case") << from << "https://UPDATES.example/tvxcm.inf"
                                                << ""
                                                << "";
        QTest::newRow("from http to https") << "http://updates.example/a"
                                            << "https://updates.example/a"
                                            << ""
                                            << "";
        QTest::newRow("another host") << from << "https://mirror.example/tvxcm.inf"
                                      << ""
                                      << "the server redirected to another host, mirror.example "
                                         "(https://mirror.example/tvxcm.inf), which "
                                         "the update location does not allow";
        QTest::newRow("a host the location allows") << from << "https://mirror.example/tvxcm.inf"
                                                    << "cdn.example mirror.example"
                                                    << "";
        QTest::newRow("any host") << from << "https://mirror.example/tvxcm.inf"
                                  << "*"
                                  << "";
        // Moving from https to plain http is refused even with "*", so the host list never allows
        // a weaker scheme.
        QTest::newRow("from https to http")
            << from << "http://updates.example/tvxcm.inf"
            << "*"
            << "the server redirected to a plain http address, http://updates.example/tvxcm.inf";
    }

    void redirectRule()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, allowed);
        QFETCH(QString, refusal);
        // Splitting with SkipEmptyParts turns an empty allowed string into an empty list rather
        // than a list with one empty name.
        QCOMPARE(RedirectRefusal(QUrl(from), QUrl(to), allowed.split(u' ', Qt::SkipEmptyParts)), refusal);
    }

    void offersOnlyNewerVersions_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("same") << "2.1.0.17" << false;
        QTest::newRow("same, shorter") << "2.1.0.17.0" << false;
        QTest::newRow("older") << "2.1" << false;
        QTest::newRow("newer build") << "2.1.0.18" << true;
        QTest::newRow("2.10 after 2.1") << "2.10" << true;
    }

    void offersOnlyNewerVersions()
    {
        QFETCH(QString, offered);
        QFETCH(bool, newer);
        // Only publishes; NewVersionAvailable is called on a fresh component that has not
        // connected.
        Publish(offered.toStdString(), kRelease);
        // The background check asks without opening a connection first.
        QCOMPARE(Make()->NewVersionAvailable(), newer);
    }

    void installsCheckedFiles()
    {
        Publish("2.2.0.20", kRelease);
        auto wu = Make();
        QList<int> percents;
        // Adds 100 times the file index to each file's percentage, so two files run from 0 to 200;
        // a zero size counts as 100. The last event of the second file gives 100 + 1 * 100 = 200.
        connect(wu.get(), &TWebUpdate::OnFileProgress, this, [&](const QString&, qint64 pos, qint64 size) {
            percents << int(size ? pos * 100 / size : 100) + wu->CurrentFileIndex() * 100;
        });
        QCOMPARE(wu->StartConnection(), 0);
        QVERIFY(wu->DoUpdate());
        QVERIFY(wu->AppNeedsRestart());
        QVERIFY(!wu->FilesStaged());
        QVERIFY(!wu->Cancelled());
        // Both listed files are downloaded, including the program, which already exists in an
        // older form.
        QCOMPARE(wu->FilesToDownload(), 2);
        auto files = ProgramFiles();
        // Exactly two entries, so no temporary or backup file is left beside them.
        QCOMPARE(files.size(), size_t(2));
        QCOMPARE(files["Tarnvox"], std::string("new program"));
        QCOMPARE(files["libextra.so"], std::string("new library"));
        // The replaced program keeps its mode; the new file gets what the control file says.
        QVERIFY((fs::status(program / "Tarnvox").permissions() & fs::perms::owner_exec) != fs::perms::none);
        QVERIFY((fs::status(program / "libextra.so").permissions() & fs::perms::owner_exec) ==
                fs::perms::none);
        // A writable program folder is updated in place and leaves no version folder under
        // staging.
        QVERIFY(!fs::exists(staging / "2.2.0.20"));
        QVERIFY(!percents.isEmpty());
        QCOMPARE(percents.last(), 200);
        // Progress never goes back, even when it moves from one file to the next.
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QVERIFY(Log().find("Version 2.2.0.20 installed") != std::string::npos);

        // The handler gets the program folder joined with the running test executable's own file
        // name, not the name of a release file.
        wu->DoRestart();
        QCOMPARE(restarted, QStringList{Q(program) + "/" +
                                        QFileInfo(QCoreApplication::applicationFilePath()).fileName()});
    }

    // "new library" is 11 bytes. "new librarz" also has 11, so the size passes and only the digest
    // fails; 10 and 20 bytes fail the size. A missing file reports the raw 404.
    void refusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<int>("code");
        QTest::newRow("tampered, same size") << QByteArray("new librarz") << int(wueFileDigest);
        QTest::newRow("shorter") << QByteArray("new librar") << int(wueFileSize);
        QTest::newRow("longer") << QByteArray("new library and more") << int(wueFileSize);
        QTest::newRow("missing") << QByteArray() << 404;
    }

    void refusesBadFiles()
    {
        QFETCH(QByteArray, served);
        QFETCH(int, code);
        // The first file is good, the second bad: nothing at all is installed.
        Publish("2.2.0.20", kRelease);
        // An empty served value stands for a removed file.
        if (served.isEmpty())
            server->Remove(QStringLiteral("/upd/libextra.so"));
        else
            server->Put(QStringLiteral("/upd/libextra.so"), served);
        auto before = ProgramFiles();
        auto wu = Make();
        QSignalSpy status(wu.get(), &TWebUpdate::OnStatus);
        QCOMPARE(wu->StartConnection(), 0);
        QVERIFY(!wu->DoUpdate());
        QCOMPARE(wu->LastErrorCode(), code);
        QVERIFY(!wu->AppNeedsRestart());
        QVERIFY(!wu->FilesStaged());
        // The first file downloaded fine, yet the program folder is identical: installing starts
        // only after every file is checked.
        QVERIFY(ProgramFiles() == before);
        QVERIFY(!fs::exists(staging / "2.2.0.20"));
        QCOMPARE(status.last().at(1).toInt(), int(wusFailed));
        QCOMPARE(status.last().at(2).toInt(), code);
        // The log names the file that failed.
        QVERIFY2(Log().find("libextra.so") != std::string::npos, Log().c_str());
    }

    // 5 of 11 matches the cut row below: a 5-byte body "new l" under a declared length of 11.
    void downloadFaultsAreSaidInWords_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("cut short") << "cut" << int(wueCutShort) << "the transfer broke after 5 of 11 bytes";
        QTest::newRow("compressed beyond reason")
            << "bomb" << int(wueContent) << "compressed data (Content-Encoding gzip) is damaged or expands";
        QTest::newRow("redirected to another host")
            << "away" << int(wueRedirect) << "redirected to another host, 127.0.0.2";
    }

    // These used to show as "Error code: 200".
    void downloadFaultsAreSaidInWords()
    {
        QFETCH(QString, scenario);
        QFETCH(int, code);
        QFETCH(QString, says);
        // A copy, so one listed entry can change without touching kRelease.
        std::vector<FileSpec> release = kRelease;
        TestHttpServer other(QHostAddress(QStringLiteral("127.0.0.2")));
        TestHttpServer::Answer a;
        if (scenario == "cut") {
            a.body = "new l";
            a.declaredLength = 11;
        } else if (scenario == "bomb") {
            // Listed as big as the bomb may grow before the HTTP layer calls it one.
            release[1].content = std::string(size_t(48) << 20, 'x');
            a.body = GzipBomb(qint64(64) << 20);
            a.headers << "Content-Encoding: gzip";
        }
        // Publishing after the change makes the signed control file list the enlarged entry; the
        // served file is then replaced below.
        Publish("2.2.0.20", release);
        if (scenario == "away") {
            other.Put(QStringLiteral("/libextra.so"), "new library");
            server->Redirect(QStringLiteral("/upd/libextra.so"), other.Url(QStringLiteral("/libextra.so")));
        } else {
            // For the cut and bomb rows, the published library is replaced by the faulty answer.
            server->Put(QStringLiteral("/upd/libextra.so"), a);
        }
        auto before = ProgramFiles();
        auto wu = Make();
        QCOMPARE(wu->StartConnection(), 0);
        QVERIFY(!wu->DoUpdate());
        QCOMPARE(wu->LastErrorCode(), code);
        QVERIFY2(wu->LastErrorText().contains(says), qPrintable(wu->LastErrorText()));
        // Every message starts with the failed address, so a user sees which download broke.
        QVERIFY2(wu->LastErrorText().startsWith(QStringLiteral("cannot download http://")),
                 qPrintable(wu->LastErrorText()));
        QVERIFY(ProgramFiles() == before);
        QVERIFY2(Log().find("Error " + std::to_string(code) + ": cannot download") != std::string::npos,
                 Log().c_str());
    }

    // The writable check is replaced, so the folder reads as read-only without changing any
    // permissions.
    void readOnlyProgramFolderKeepsFilesStaged()
    {
        Publish("2.2.0.20", kRelease);
        auto before = ProgramFiles();
        auto wu = Make();
        QStringList asked;
        wu->SetWritableCheck([&](const QString& folder) {
            asked << folder;
            return false;
        });
        QCOMPARE(wu->StartConnection(), 0);
        QVERIFY(wu->DoUpdate());
        // The check is made once, for the program folder only.
        QCOMPARE(asked, QStringList{Q(program)});
        QVERIFY(wu->FilesStaged());
        QVERIFY(!wu->AppNeedsRestart());
        // Staged files go into a folder under staging named after the new version.
        QCOMPARE(wu->StagedFolder(), Q(staging / "2.2.0.20"));
        QVERIFY(ProgramFiles() == before);
        QCOMPARE(tvxtest::ReadFile(staging / "2.2.0.20" / "Tarnvox"), std::string("new program"));
        QCOMPARE(tvxtest::ReadFile(staging / "2.2.0.20" / "libextra.so"), std::string("new library"));
        // No partially written file is left in the staged folder.
        QVERIFY(!fs::exists(staging / "2.2.0.20" / "Tarnvox.part"));
        QVERIFY(Log().find("not writable") != std::string::npos);
    }

    void earlierStagedVersionsAreClearedByTheNextUpdate()
    {
        Publish("2.2.0.20", kRelease);
        auto wu = Make();
        // Forces staging, so that the first update leaves a version folder behind.
        wu->SetWritableCheck([](const QString&) { return false; });
        QCOMPARE(wu->StartConnection(), 0);
        QVERIFY(wu->DoUpdate());
        QVERIFY(fs::exists(staging / "2.2.0.20" / "Tarnvox"));
        // Whatever else lives in the staging folder is not ours to remove.
        fs::create_directories(staging / "notes");
        tvxtest::WriteFile(staging / "notes" / "keep.txt", "mine");
        // A file whose name looks like a version must still be kept, because it is not a folder.
        tvxtest::WriteFile(staging / "2.0", "a file named like a version");

        Publish("2.2.0.21", kRelease);
        auto next = Make();
        QCOMPARE(next->StartConnection(), 0);
        QVERIFY(next->DoUpdate());
        QVERIFY(next->AppNeedsRestart());
        QVERIFY(!fs::exists(staging / "2.2.0.20"));
        QVERIFY(!fs::exists(staging / "2.2.0.21"));
        QCOMPARE(tvxtest::ReadFile(staging / "notes" / "keep.txt"), std::string("mine"));
        QVERIFY(fs::exists(staging / "2.0"));
    }

    // Every entry of the program folder, hidden ones too: a folder as "<dir>".
    std::map<std::string, std::string> ProgramEntries()
    {
        // Unlike ProgramFiles, a folder appears as "<dir>" instead of being read, so a folder
        // blocking a name shows in the comparison.
        std::map<std::string, std::string> entries;
        for (const auto& e : fs::directory_iterator(program))
            entries[e.path().filename().string()] =
                e.is_directory() ? std::string("<dir>") : tvxtest::ReadFile(e.path());
        return entries;
    }

    // The third file fails only after the first two are in place, so the rollback has to undo a
    // replacement and remove an addition.
    void aFileThatCannotBeReplacedPutsBackTheOnesBeforeIt()
    {
        // The first file replaces the program, the second is new, the third
        // cannot be put in place: its name is taken by a folder.
        Publish(
            "2.2.0.20",
            {{"Tarnvox", "new program", true}, {"libnew.so", "new library"}, {"libextra.so", "new extra"}});
        // A folder under the library's name, holding a file, so a file cannot be put in place
        // there.
        fs::create_directories(program / "libextra.so");
        tvxtest::WriteFile(program / "libextra.so" / "inside", "the folder's own file");
        const auto before = ProgramEntries();
        auto wu = Make();
        QSignalSpy status(wu.get(), &TWebUpdate::OnStatus);
        QCOMPARE(wu->StartConnection(), 0);
        QVERIFY(!wu->DoUpdate());
        // As it was: the old program with its mode, no new library, no leftovers.
        QCOMPARE(ProgramEntries(), before);
        // Compares only the permission bits, which must be back to 0755 after the replaced program
        // is restored.
        QCOMPARE(fs::status(program / "Tarnvox").permissions() & fs::perms::all, fs::perms(0755));
        QCOMPARE(wu->LastErrorCode(), int(wueInstall));
        QVERIFY2(wu->LastErrorText().contains(QStringLiteral("libextra.so")),
                 qPrintable(wu->LastErrorText()));
        QVERIFY2(wu->LastErrorText().contains(QStringLiteral("every file was put back")),
                 qPrintable(wu->LastErrorText()));
        QVERIFY(!wu->AppNeedsRestart());
        QCOMPARE(status.last().at(1).toInt(), int(wusFailed));
        // Nothing in the log claims that a file was installed.
        QVERIFY(Log().find("Installed") == std::string::npos);

        // Once the name is free the same release installs whole.
        fs::remove_all(program / "libextra.so");
        // The same component connects again after a failed install and then succeeds.
        QCOMPARE(wu->StartConnection(), 0);
        QVERIFY(wu->DoUpdate());
        QCOMPARE(ProgramEntries(), (std::map<std::string, std::string>{{"Tarnvox", "new program"},
                                                                       {"libnew.so", "new library"},
                                                                       {"libextra.so", "new extra"}}));
    }

    // An existing folder passes; a missing folder and an empty path fail.
    void writableProbe()
    {
        QVERIFY(TWebUpdate::FolderWritable(Q(program)));
        QVERIFY(!TWebUpdate::FolderWritable(Q(program / "nowhere")));
        QVERIFY(!TWebUpdate::FolderWritable(QString()));
        // Root ignores mode bits, so the read-only case can only be checked as an ordinary user.
        if (geteuid() == 0) QSKIP("root may write into any folder");
        chmod(program.c_str(), 0555);
        // Probes between the two chmod calls and restores the mode before asserting, so a failure
        // cannot leave a read-only folder that cleanup cannot delete.
        bool writable = TWebUpdate::FolderWritable(Q(program));
        chmod(program.c_str(), 0755);
        QVERIFY(!writable);
    }

    void cancelStopsTheDownload()
    {
        Publish("2.2.0.20", kRelease);
        auto before = ProgramFiles();
        auto wu = Make();
        int asked = 0;
        // Answers yes on the first call, so the update is cancelled at the first progress query.
        wu->SetProgressCancelQuery([&] { return ++asked >= 1; });
        QCOMPARE(wu->StartConnection(), 0);
        QVERIFY(!wu->DoUpdate());
        QVERIFY(wu->Cancelled());
        QVERIFY(!wu->AppNeedsRestart());
        // A cancelled update leaves the program folder untouched.
        QVERIFY(ProgramFiles() == before);
        QVERIFY(Log().find("cancelled") != std::string::npos);
    }

    // Each name must be percent-encoded as a single path segment under the control file's folder.
    // The colon in "http:evil" must not become a scheme, and "#" and "?" must not start a fragment
    // or query.
    void fetchesPlainNamesBesideTheControlFile()
    {
        // Odd but plain names must not turn into other addresses.
        std::vector<FileSpec> files{{"a b#c?.txt", "x"}, {"http:evil", "y"}};
        // Shared, so the test keeps its own handle to inspect after giving it to the component.
        auto fetcher = std::make_shared<RecordingFetcher>();
        const QString base = QStringLiteral("https://updates.example/tarnvox/");
        fetcher->files[base + "tvxcm.inf"] = QByteArray::fromStdString(
            tvxtest::SignControl(key, tvxtest::ControlText("3.0", "2026-01-02", files)));
        fetcher->files[base + "a%20b%23c%3F.txt"] = "x";
        fetcher->files[base + "http%3Aevil"] = "y";
        auto wu = Make();
        wu->SetFetcher(fetcher);
        // The base matches the fetcher's keys, so every request it gets is one it can answer.
        wu->SetURL(base + "tvxcm.inf");
        QCOMPARE(wu->StartConnection(), 0);
        QVERIFY(wu->DoUpdate());
        // Exactly three requests in order: the control file, then each listed file once.
        QCOMPARE(fetcher->asked,
                 (QStringList{base + "tvxcm.inf", base + "a%20b%23c%3F.txt", base + "http%3Aevil"}));
        QCOMPARE(tvxtest::ReadFile(program / "a b#c?.txt"), std::string("x"));
        QCOMPARE(tvxtest::ReadFile(program / "http:evil"), std::string("y"));
    }

    // With no control file read yet, DoUpdate refuses with wueNotConnected.
    void doUpdateNeedsTheControlFile()
    {
        auto wu = Make();
        QVERIFY(!wu->DoUpdate());
        QCOMPARE(wu->LastErrorCode(), int(wueNotConnected));
    }

    // Checks the restart arguments by themselves: the new program must start only after the old
    // process has ended.
    void restartWaitsForTheOldProcess()
    {
        // The "new program" notes whether the old process was still there.
        fs::path marker = dir->path() / "marker";
        fs::path exe = program / "Tarnvox";
        QProcess old;
        // A shell that blocks on reading standard input and stands in for the running program
        // until that input is closed.
        old.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line")});
        QVERIFY(old.waitForStarted());
        // kill -0 only tests whether the process id still exists, and the script writes alive or
        // gone to the marker accordingly.
        tvxtest::WriteFile(exe, "#!/bin/sh\nkill -0 " + std::to_string(old.processId()) +
                                    " 2>/dev/null && echo alive > '" + marker.string() +
                                    "' || echo gone > '" + marker.string() + "'\n");
        chmod(exe.c_str(), 0755);
        // The arguments from RestartArguments are run by a detached shell, which must wait for the
        // given process id before starting the executable.
        QVERIFY(QProcess::startDetached(QStringLiteral("/bin/sh"),
                                        TWebUpdate::RestartArguments(old.processId(), Q(exe))));
        old.closeWriteChannel(); // the old process ends now
        QVERIFY(old.waitForFinished());
        // Waits up to 15 s for a non-empty marker, so an empty, half-written file is not read too
        // early.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(marker) && fs::file_size(marker) > 0, 15000);
        QCOMPARE(tvxtest::ReadFile(marker), std::string("gone\n"));
    }

    // With the query answering no, nothing restarts; with yes, the handler is called exactly once.
    void restartAsksFirst()
    {
        auto wu = Make();
        wu->SetAppRestartQuery([] { return false; });
        wu->DoRestart();
        QVERIFY(restarted.isEmpty());
        wu->SetAppRestartQuery([] { return true; });
        wu->DoRestart();
        QCOMPARE(restarted.size(), 1);
    }
};

// Runs the tests without a GUI application. The moc include below is needed because this Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(WebUpdateTest)
#include "WebUpdateTest.moc"
