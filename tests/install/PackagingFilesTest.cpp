// The files of packaging/: the udev rule's syntax, number and match, the
// desktop entries and the manual pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ToolRun.h"
#include "common/ChildProcess.h"
#include "common/TestEnv.h"
#include "ctl/CtlDevices.h"
#include "device/umcConsts.h"

namespace fs = std::filesystem;

namespace {

// Every test below reads its files under this directory, which comes from TARNVOX_SOURCE_DIR in
// the environment.
fs::path Packaging()
{
    return fs::path(std::getenv("TARNVOX_SOURCE_DIR")) / "packaging";
}

// Tests use this to skip, rather than fail, on machines where the tool is not installed.
bool HaveProgram(const std::string& Name)
{
    return !tvxtest::Which(Name).empty();
}

// ------------------------------------------------------------- udev rule

// One key-operator-value item of a rule line, as udev reads it.
struct RuleItem {
    // Attr is the text in braces, as idVendor in ATTRS{idVendor}, and is empty for keys written
    // without braces; Value is the text between the quotes, without them.
    std::string Key, Attr, Op, Value;
};

// Splits a rule line into its comma-separated items; false with a reason
// for anything udev would refuse: an unknown key, an operator the key does
// not take, a value that is not one double-quoted string.
bool ParseRule(const std::string& Line, std::vector<RuleItem>& Items, std::string& Why)
{
    // Group 1 is the upper-case key, 3 the braced attribute, 4 the operator, 5 the quoted value
    // and 6 an optional trailing comma; the ^ pins each match to the start of the remaining text.
    // For SUBSYSTEM=="hidraw", TAG+="uaccess" the first pass yields SUBSYSTEM, no attribute, ==,
    // hidraw and a comma, and the second yields TAG, +=, uaccess with no comma and nothing left.
    static const std::regex Item(
        R"re(^\s*([A-Z]+)(\{([^}]+)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,?))re");
    // Match keys only compare; assignment keys only assign.
    static const std::map<std::string, bool> Keys = {
        {"ACTION", true}, {"SUBSYSTEM", true}, {"SUBSYSTEMS", true}, {"KERNEL", true},
        {"ATTRS", true},  {"ATTR", true},      {"ENV", true},        {"TAG", false},
        {"MODE", false},  {"GROUP", false},    {"OWNER", false}};
    // Rest loses one matched item per pass, and the loop ends once it is used up.
    std::string Rest = Line;
    std::smatch M;
    while (!Rest.empty()) {
        if (!std::regex_search(Rest, M, Item)) {
            Why = "cannot read \"" + Rest + "\"";
            return false;
        }
        RuleItem I{M[1], M[3], M[4], M[5]};
        auto K = Keys.find(I.Key);
        if (K == Keys.end()) {
            Why = "unknown key " + I.Key;
            return false;
        }
        // The map marks match keys true, so an operator of the other kind is refused:
        // SUBSYSTEM="hidraw" gives "key SUBSYSTEM does not take =", and TAG=="uaccess" gives "does
        // not take ==".
        const bool Match = I.Op == "==" || I.Op == "!=";
        if (Match != K->second) {
            Why = "key " + I.Key + " does not take " + I.Op;
            return false;
        }
        // The three attribute keys must carry braces and all other keys must not; comparing the
        // key test with Attr.empty() catches both cases, so ATTRS=="..." reports "needs an
        // attribute".
        if ((I.Key == "ATTRS" || I.Key == "ATTR" || I.Key == "ENV") == I.Attr.empty()) {
            Why = "key " + I.Key + (I.Attr.empty() ? " needs" : " takes no") + " an attribute";
            return false;
        }
        Items.push_back(I);
        Rest = M.suffix();
        // Only the last item may lack a comma. With an unclosed quote the value runs on to the
        // next quote, so the leftover text uaccess" follows an item with no comma and is named in
        // the reason.
        if (M[6] == "" && !Rest.empty()) {
            Why = "no comma before \"" + Rest + "\"";
            return false;
        }
    }
    // An empty line yields no items and so fails, leaving Why untouched.
    return !Items.empty();
}

// Returns the first item with the key, or nullptr. The pointer points into Items and is valid only
// while that vector is unchanged.
const RuleItem* Find(const std::vector<RuleItem>& Items, const std::string& Key)
{
    for (const auto& I : Items)
        if (I.Key == Key) return &I;
    return nullptr;
}

TEST(UdevRule, IsNamedToRunBeforeTheSeatRules)
{
    // 73-seat-late.rules turns the uaccess tag into access rights; a rule
    // numbered after it would tag too late.
    bool Found = false;
    // Found keeps an empty directory from passing. Because the exact name is also required, any
    // second .rules file fails.
    for (const auto& E : fs::directory_iterator(Packaging())) {
        const std::string Name = E.path().filename().string();
        if (E.path().extension() != ".rules") continue;
        Found = true;
        std::smatch M;
        // This is an assertion rather than an expectation because stoi below needs group 1 to have
        // matched.
        ASSERT_TRUE(std::regex_match(Name, M, std::regex(R"(([0-9]{2})-[a-z0-9-]+\.rules)"))) << Name;
        EXPECT_LT(std::stoi(M[1]), 73) << Name;
        EXPECT_EQ(Name, "70-tarnvox.rules");
    }
    EXPECT_TRUE(Found);
}

TEST(UdevRule, EveryLineParsesAndTheActiveOneIsWhatTarnvoxctlPrints)
{
    std::istringstream In(tvxtest::ReadFile(Packaging() / "70-tarnvox.rules"));
    std::vector<std::string> Active, Alternatives;
    // Lines not starting with '#' are active rules. Comment lines that mention SUBSYSTEM hold the
    // disabled alternative, with the '#' cut off so that it parses like a rule, and other comments
    // are prose.
    for (std::string Line; std::getline(In, Line);) {
        // Each physical line is read as one whole rule, so a trailing backslash would split a rule
        // across entries.
        ASSERT_TRUE(Line.empty() || Line.back() != '\\') << "continued lines are not used: " << Line;
        if (Line.empty()) continue;
        if (Line[0] != '#') {
            Active.push_back(Line);
        } else if (Line.find("SUBSYSTEM") != std::string::npos) {
            Alternatives.push_back(Line.substr(1));
        }
    }
    ASSERT_EQ(Active.size(), 1u);
    ASSERT_EQ(Alternatives.size(), 1u);

    // The line the permission message of tarnvoxctl tells users to install.
    EXPECT_EQ(Active[0], tvx::ctl::UdevRuleLine);

    std::vector<RuleItem> Items;
    std::string Why;
    ASSERT_TRUE(ParseRule(Active[0], Items, Why)) << Why;
    ASSERT_NE(Find(Items, "SUBSYSTEM"), nullptr);
    EXPECT_EQ(Find(Items, "SUBSYSTEM")->Value, "hidraw");
    const RuleItem* Vendor = Find(Items, "ATTRS");
    ASSERT_NE(Vendor, nullptr);
    EXPECT_EQ(Vendor->Attr, "idVendor");
    // The vendor id is written as zero-padded lower-case hex with at least four digits, the form
    // the idVendor value must match.
    char Id[8];
    std::snprintf(Id, sizeof Id, "%04x", MC_VENDOR_ID);
    EXPECT_EQ(Vendor->Value, Id);
    ASSERT_NE(Find(Items, "TAG"), nullptr);
    // += adds uaccess to whatever tags the device already has, and the checker allows only
    // assignment operators on TAG.
    EXPECT_EQ(Find(Items, "TAG")->Op, "+=");
    EXPECT_EQ(Find(Items, "TAG")->Value, "uaccess");

    // The commented alternative: the same match, a group instead of the tag.
    std::vector<RuleItem> Alt;
    ASSERT_TRUE(ParseRule(Alternatives[0], Alt, Why)) << Why;
    EXPECT_EQ(Find(Alt, "ATTRS")->Value, Id);
    ASSERT_NE(Find(Alt, "MODE"), nullptr);
    EXPECT_EQ(Find(Alt, "MODE")->Value, "0660");
    ASSERT_NE(Find(Alt, "GROUP"), nullptr);
    EXPECT_EQ(Find(Alt, "GROUP")->Value, "plugdev");
    // The alternative must grant access through the group alone, without also carrying the tag.
    EXPECT_EQ(Find(Alt, "TAG"), nullptr);
}

// Why is a fragment that the reason returned by ParseRule must contain.
struct BadRule {
    const char* Line;
    const char* Why;
};

class UdevRuleReader : public ::testing::TestWithParam<BadRule> {};

TEST_P(UdevRuleReader, RefusesWhatUdevWouldRefuse)
{
    // The reader above must catch real mistakes, or the test proves nothing.
    std::vector<RuleItem> Items;
    std::string Why;
    EXPECT_FALSE(ParseRule(GetParam().Line, Items, Why));
    // A substring search, so each case needs to name only the distinguishing part of the reason.
    EXPECT_NE(Why.find(GetParam().Why), std::string::npos) << Why;
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, UdevRuleReader,
    ::testing::Values(BadRule{R"(SUBSYSTEM="hidraw", TAG+="uaccess")", "does not take ="},
                      BadRule{R"(SUBSYSTEM=="hidraw", TAG=="uaccess")", "does not take =="},
                      BadRule{R"(SUBSYSTEM=="hidraw" TAG+="uaccess")", "no comma"},
                      BadRule{R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2958, TAG+="uaccess")",
                              R"(no comma before "uaccess")"},
                      BadRule{R"(SUBSYSTEM=="hidraw", TAG+=uaccess)", "cannot read"},
                      BadRule{R"(SUBSYTEM=="hidraw", TAG+="uaccess")", "unknown key SUBSYTEM"},
                      BadRule{R"(ATTRS=="2958", TAG+="uaccess")", "needs an attribute"}));

TEST(UdevRule, UdevadmVerifyAcceptsIt)
{
    // Skips when udevadm lacks the verify subcommand, which shows as its help exiting non-zero
    // through the shell.
    if (!HaveProgram("udevadm") || std::system("udevadm verify --help >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "udevadm verify is not available here";
    const tvxtest::TRunResult R =
        tvxtest::RunTool({"udevadm", "verify", (Packaging() / "70-tarnvox.rules").string()});
    EXPECT_EQ(R.Status, 0) << R.Output;
}

// ------------------------------------------------------- desktop entries

TEST(DesktopEntries, AreValid)
{
    if (!HaveProgram("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    for (const char* Name :
         {"tarnvox.desktop", "tarnvox-autostart.desktop", "tarnvox-bus-autostart.desktop"}) {
        const tvxtest::TRunResult R =
            tvxtest::RunTool({"desktop-file-validate", (Packaging() / Name).string()});
        EXPECT_EQ(R.Status, 0) << Name << ": " << R.Output;
        // Hints can be printed alongside a zero exit status, so the output must also be empty.
        EXPECT_EQ(R.Output, "") << Name;
    }
}

TEST(DesktopEntries, StartTheInstalledProgram)
{
    // The leading and trailing newlines make each key a whole line, so a longer value such as
    // extra arguments fails. Both entries must start the program by bare name, leaving PATH to
    // find it.
    for (const char* Name : {"tarnvox.desktop", "tarnvox-autostart.desktop"}) {
        const std::string Text = tvxtest::ReadFile(Packaging() / Name);
        EXPECT_NE(Text.find("\nExec=Tarnvox\n"), std::string::npos) << Name;
        EXPECT_NE(Text.find("\nIcon=tarnvox\n"), std::string::npos) << Name;
    }
    // The autostart entry is for the session, not for the menu.
    EXPECT_NE(tvxtest::ReadFile(Packaging() / "tarnvox-autostart.desktop").find("\nNoDisplay=true\n"),
              std::string::npos);
    // The bus entry starts the other program and is also hidden from menus.
    const std::string Bus = tvxtest::ReadFile(Packaging() / "tarnvox-bus-autostart.desktop");
    EXPECT_NE(Bus.find("\nExec=tarnvox-bus\n"), std::string::npos);
    EXPECT_NE(Bus.find("\nNoDisplay=true\n"), std::string::npos);
}

// ----------------------------------------------------------- manual pages

class ManualPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ManualPage, FormatsWithoutWarnings)
{
    // -ww enables all warnings and -z discards the formatted page, so the separate error stream
    // carries only diagnostics.
    if (!HaveProgram("groff")) GTEST_SKIP() << "groff is not installed";
    const fs::path Page = Packaging() / "man" / GetParam();
    ASSERT_TRUE(fs::exists(Page));
    tvxtest::TChildProcess P({tvxtest::Which("groff"), "-man", "-Tutf8", "-ww", "-z", Page.string()},
                             tvxtest::TChildProcess::TStderr::Separate);
    P.Rest();
    const std::string Warnings = P.RestErr();
    EXPECT_EQ(P.Wait(), 0);
    // Any warning fails the page even when groff exits with status zero.
    EXPECT_EQ(Warnings, "");
}

// One case per page under packaging/man, with the section number as the file suffix.
INSTANTIATE_TEST_SUITE_P(Pages, ManualPage,
                         ::testing::Values("Tarnvox.1", "tarnvoxctl.1", "devsim.1", "tarnvox-regsvr.1",
                                           "tarnvox-bus.1", "Devsweep.8"));

} // namespace
