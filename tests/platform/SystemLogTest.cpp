/*
 * Checks the system log wrapper from outside: how entry types map to syslog priorities and names,
 * that every entry reaches an installed sink with its ident, type and literal text, that the sink
 * can be swapped while another thread writes, and that an environment variable sends entries to a
 * file in an escaped one-line form. The fixture's sink appends to a vector under a mutex and is
 * removed in TearDown, so it never outlives the fixture that owns the vector.
 */
#include <gtest/gtest.h>

#include "common/TestEnv.h"
#include "platform/SystemLog.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using tvx::LogEntryType;

namespace {

// One sink call as received: the log's ident, the entry type and the message text.
struct Entry {
    std::string ident;
    LogEntryType type;
    std::string message;
};

class SystemLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tvx::SetLogSink([this](const std::string& ident, LogEntryType type, const std::string& message) {
            std::lock_guard lock(mutex);
            entries.push_back({ident, type, message});
        });
    }
    // The sink captures this, so it is cleared here; a later entry would otherwise write into a
    // destroyed fixture.
    void TearDown() override { tvx::SetLogSink({}); }

    std::mutex mutex;
    std::vector<Entry> entries;
};

} // namespace

TEST(SystemLogTypes, MapToSyslogPrioritiesAndNames)
{
    struct {
        LogEntryType type;
        int priority;
        const char* name;
    } cases[] = {{LogEntryType::Information, LOG_INFO, "information"},
                 {LogEntryType::Success, LOG_NOTICE, "success"},
                 {LogEntryType::Warning, LOG_WARNING, "warning"},
                 {LogEntryType::Error, LOG_ERR, "error"}};
    for (auto& c : cases) {
        EXPECT_EQ(tvx::SyslogPriority(c.type), c.priority);
        EXPECT_STREQ(tvx::LogEntryTypeName(c.type), c.name);
    }
}

TEST_F(SystemLogTest, SinkReceivesEveryEntryWithItsIdentAndType)
{
    tvx::SystemLog log("DevsweepService", LOG_DAEMON);
    log.Information("Service started.");
    log.Success("Key removed: VID_2958&PID_2222");
    log.Error("Cannot remove key: VID_2958&PID_2223");
    log.Warning("%s %n"); // never used as a format
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].ident, "DevsweepService");
    EXPECT_EQ(entries[0].type, LogEntryType::Information);
    EXPECT_EQ(entries[0].message, "Service started.");
    EXPECT_EQ(entries[1].type, LogEntryType::Success);
    EXPECT_EQ(entries[2].type, LogEntryType::Error);
    EXPECT_EQ(entries[2].message, "Cannot remove key: VID_2958&PID_2223");
    EXPECT_EQ(entries[3].message, "%s %n");
}

TEST_F(SystemLogTest, ThreadsWriteWhileTheSinkIsReplaced)
{
    tvx::SystemLog log("t");
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            log.Information("x");
    });
    // Each SetUp call installs a new lambda over the same vector, so the count of 2000 holds only
    // if no entry is lost while the sink is being replaced.
    for (int i = 0; i < 50; ++i)
        SetUp(); // swap in fresh sinks meanwhile
    writer.join();
    EXPECT_EQ(entries.size(), 2000u);
}

TEST(SystemLogFile, EntriesGoToTheFileNamedByTheEnvironmentOneLineEach)
{
    tvxtest::TempDir dir;
    std::string file = (dir / "system.log").string();
    // The variable is set before the log is constructed and cleared only after the last write.
    setenv("TARNVOX_SYSTEM_LOG_FILE", file.c_str(), 1);
    tvx::SystemLog log("DevsweepService");
    log.Information("Received request: 2958&PID_2222*");
    log.Error("Error processing request: bad\nline\twith\\tab");
    log.Success("Done.");
    unsetenv("TARNVOX_SYSTEM_LOG_FILE");
    // Fields are the ident, the type name and the message joined by tabs, and a newline, tab or
    // backslash inside the message is written as a two-character escape, so each entry stays on
    // one line.
    EXPECT_EQ(tvxtest::ReadFile(file),
              "DevsweepService\tinformation\tReceived request: 2958&PID_2222*\n"
              "DevsweepService\terror\tError processing request: bad\\nline\\twith\\\\tab\n"
              "DevsweepService\tsuccess\tDone.\n");
}
