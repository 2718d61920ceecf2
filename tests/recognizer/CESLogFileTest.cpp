// The worker log's lines, byte for byte, over one and several runs, in the
// C locale (dates as "%m/%d/%y", times as "%H:%M:%S").
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>

#include "common/TestEnv.h"
#include "recognizer/CESLogFile.h"

namespace {

// Builds a local time for the fake clock; mktime is called only to fill in tm_wday for the weekday
// name, and the hour, minute and second are set again afterwards because mktime may shift them
// across a daylight-saving change.
std::tm At(int Year, int Month, int Day, int Hour, int Minute, int Second)
{
    std::tm T{};
    T.tm_year = Year - 1900;
    T.tm_mon = Month - 1;
    T.tm_mday = Day;
    T.tm_hour = Hour;
    T.tm_min = Minute;
    T.tm_sec = Second;
    std::mktime(&T); // fills in the weekday
    T.tm_hour = Hour;
    T.tm_min = Minute;
    T.tm_sec = Second;
    return T;
}

class CESLogFileTest : public ::testing::Test {
protected:
    // The C locale fixes English day and month names and turns text the locale can't represent
    // into question marks; every test resets it here, so the UTF-8 test below can't leak into the
    // others.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }

    std::unique_ptr<TCESLogFile> NewLog()
    {
        auto Log = std::make_unique<TCESLogFile>();
        Log->SetFolder(Dir.path());
        // The lambda reads the Clock member on every call, so a test can move time forward between
        // calls on the same log.
        Log->SetClock([this] { return Clock; });
        return Log;
    }
    void Message(TCESLogFile& Log, const std::string& Text)
    {
        // The message is taken from StdErrorMsg, so the field has to be set before OWCStdErrorMsg
        // runs.
        Log.StdErrorMsg = Text;
        Log.OWCStdErrorMsg();
    }
    std::string Content() const { return tvxtest::ReadFile(Dir / "TarnvoxDI1.log"); }

    tvxtest::TempDir Dir;
    // 5 March 2012 was a Monday, which the expected start lines rely on.
    std::tm Clock = At(2012, 3, 5, 14, 7, 9);
};

TEST_F(CESLogFileTest, FirstRunCreatesTheFileWithTheStartLineOnly)
{
    auto Log = NewLog();
    EXPECT_EQ(Log->LogFile, "TarnvoxDI1");
    Log->OpenLogFile();
    EXPECT_TRUE(Log->IsOpen());
    // Opening turns the bare name into the full path in the folder with .log appended.
    EXPECT_EQ(Log->LogFile, (Dir / "TarnvoxDI1.log").string());
    EXPECT_EQ(Log->TempLogFile, Log->LogFile);
    EXPECT_EQ(Content(), "Logging started: Monday, 05 March 2012 - 14:07\r\n");

    Message(*Log, "Dragon 11 Detected");
    // Writing a message leaves the file closed, and each line ends in CR LF with the date and the
    // time to the second.
    EXPECT_FALSE(Log->IsOpen());
    EXPECT_EQ(Content(), "Logging started: Monday, 05 March 2012 - 14:07\r\n"
                         "Dragon 11 Detected 03/05/12 14:07:09\r\n");
}

TEST_F(CESLogFileTest, NormalExitWritesEndLinesAfterTheFileWasClosed)
{
    auto Log = NewLog();
    Log->OpenLogFile();
    Message(*Log, "Dragon 10 Detected");
    Clock = At(2012, 3, 5, 14, 9, 0);
    Message(*Log, "Voice Command detected:Dictation Mode");
    Message(*Log, "Mic Command detected");
    Clock = At(2012, 3, 6, 8, 0, 30);
    // Closing reopens the file for the end line, stamped to the minute, and adds a line holding
    // one space.
    Log->CloseLogFile();
    EXPECT_FALSE(Log->IsOpen());
    EXPECT_EQ(Content(), "Logging started: Monday, 05 March 2012 - 14:07\r\n"
                         "Dragon 10 Detected 03/05/12 14:07:09\r\n"
                         "Voice Command detected:Dictation Mode 03/05/12 14:09:00\r\n"
                         "Mic Command detected 03/05/12 14:09:00\r\n"
                         "Logging ended: Tuesday, 06 March 2012 - 08:00\r\n"
                         " \r\n");
}

TEST_F(CESLogFileTest, CloseRightAfterOpenUsesTheOpenFile)
{
    auto Log = NewLog();
    Log->OpenLogFile();
    Log->CloseLogFile();
    EXPECT_EQ(Content(), "Logging started: Monday, 05 March 2012 - 14:07\r\n"
                         "Logging ended: Monday, 05 March 2012 - 14:07\r\n"
                         " \r\n");
}

TEST_F(CESLogFileTest, SecondRunAppendsToTheFirst)
{
    {
        // A terminated run: no end lines.
        auto Log = NewLog();
        Log->OpenLogFile();
        // This log is destroyed without CloseLogFile, so the second run's start line must be
        // appended after this message rather than replace it.
        Message(*Log, "Dragon 11 Detected");
    }
    Clock = At(2012, 3, 7, 9, 15, 1);
    auto Log = NewLog();
    Log->OpenLogFile();
    Log->CloseLogFile();
    EXPECT_EQ(Content(), "Logging started: Monday, 05 March 2012 - 14:07\r\n"
                         "Dragon 11 Detected 03/05/12 14:07:09\r\n"
                         "Logging started: Wednesday, 07 March 2012 - 09:15\r\n"
                         "Logging ended: Wednesday, 07 March 2012 - 09:15\r\n"
                         " \r\n");
}

TEST_F(CESLogFileTest, MessageAtMidnightCarriesTheDateOnly)
{
    Clock = At(2012, 12, 31, 0, 0, 0);
    auto Log = NewLog();
    // There is no OpenLogFile here: the message alone creates the file, without a start line, and
    // at 00:00:00 the time part is left off.
    Message(*Log, "Mic Command detected");
    EXPECT_EQ(Content(), "Mic Command detected 12/31/12\r\n");
}

TEST_F(CESLogFileTest, TextOutsideTheLocalesCharacterSetBecomesQuestionMarks)
{
    auto Log = NewLog();
    Message(*Log, "Voice Command detected:Caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(Content(), "Voice Command detected:Caf? ? 03/05/12 14:07:09\r\n");
}

TEST_F(CESLogFileTest, Utf8LocaleKeepsTheText)
{
    if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(TCESLogFile::ToLocaleCharset("Caf\xC3\xA9"), "Caf\xC3\xA9");
}

TEST_F(CESLogFileTest, UnwritableFolderRaisesAFailureNamingTheFile)
{
    // File permissions don't stop root, so the test would see no failure.
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    std::filesystem::permissions(Dir.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto Log = NewLog();
    try {
        Log->OpenLogFile();
        ADD_FAILURE() << "no failure";
    } catch (const ECESLogError& E) {
        EXPECT_NE(std::string(E.what()).find("TarnvoxDI1.log"), std::string::npos) << E.what();
    }
    EXPECT_FALSE(Log->IsOpen());
    // Write permission is restored so the temporary directory can be removed.
    std::filesystem::permissions(Dir.path(), std::filesystem::perms::owner_all);
}

TEST_F(CESLogFileTest, MissingFolderRaisesAFailure)
{
    auto Log = std::make_unique<TCESLogFile>();
    Log->SetFolder(Dir / "missing");
    // Both opening and a lone message throw when the folder is missing.
    EXPECT_THROW(Log->OpenLogFile(), ECESLogError);
    Log->StdErrorMsg = "Dragon 11 Detected";
    EXPECT_THROW(Log->OWCStdErrorMsg(), ECESLogError);
}

} // namespace
