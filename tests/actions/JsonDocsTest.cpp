// The JSON table form as the help page and the tarnvoxctl man page show it:
// their examples are exactly what profile export prints for them, cover every
// action type, and every field they print is described; the short form and
// the error they show are the program's.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "actions/ProfileJson.h"
#include "common/TestEnv.h"

namespace {

std::string SourceFile(const std::string& relative)
{
    return tvxtest::ReadFile(tvxtest::Fixture("../../" + relative));
}

std::string UnescapeHtml(std::string s)
{
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#x27;", "'"}, {"&amp;", "&"}};
    for (auto& [from, to] : entities)
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
            s.replace(at, std::strlen(from), to);
    return s;
}

std::string UnescapeRoff(std::string s)
{
    for (size_t at = 0; (at = s.find('\\', at)) != std::string::npos; ++at) {
        if (at + 1 < s.size() && s[at + 1] == '-')
            s.replace(at, 2, "-");
        else if (at + 1 < s.size() && s[at + 1] == 'e')
            s.replace(at, 2, "\\");
    }
    return s;
}

// What export prints for the table the text describes.
std::string Exported(const std::string& json)
{
    TmcDeviceActions actions;
    tvx::ActionsFromJson(tvx::ParseJson(json), actions);
    return tvx::WriteJson(tvx::ActionsToJson(actions));
}

// The example is what export prints for it, holds an action of every type
// that has named fields, and each field it prints is described.
void CheckExample(const std::string& example, const std::function<bool(const std::string&)>& described)
{
    EXPECT_EQ(example, Exported(example));
    std::set<int> types;
    const tvx::JsonValue root = tvx::ParseJson(example);
    for (const tvx::JsonValue& a : root.Find("Actions")->Items()) {
        types.insert(int(a.Find("ActionType")->AsInteger()));
        for (auto& [key, value] : a.GetMembers())
            EXPECT_TRUE(described(key)) << key << " is not described";
    }
    for (int t : {1, 2, 3, 4, 5, 6, 7, 8, 9})
        EXPECT_TRUE(types.count(t)) << "no example of action type " << t;
}

// The text from `start` to the next `end`.
std::string Section(const std::string& page, const std::string& start, const std::string& end)
{
    const size_t from = page.find(start);
    return from == std::string::npos ? std::string() : page.substr(from, page.find(end, from + 1) - from);
}

} // namespace

TEST(JsonDocs, TheHelpPageShowsWhatExportPrints)
{
    const std::string section = Section(SourceFile("Doc/profiles.html"), "<h2 id=\"json\">", "<h2");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(section, m, std::regex("<pre class=\"json-example\">\n([^<]*)</pre>")));
    CheckExample(UnescapeHtml(m[1]), [&](const std::string& f) {
        return section.find("<code>" + f + "</code>") != std::string::npos;
    });

    // The short form imports as it is.
    const std::regex shortForm("<pre>(\\{\"Actions\": \\[[^<]*)</pre>");
    ASSERT_TRUE(std::regex_search(section, m, shortForm));
    EXPECT_NO_THROW(Exported(UnescapeHtml(m[1])));

    // The error shown is the one import gives.
    std::string bad = R"({"Actions": [)";
    for (int i = 0; i < 4; ++i)
        bad += std::string(i ? ", " : "") +
               R"({"ObjectType": 1, "ObjectIndex": 0, "EventType": 1, "ActionType": 5, )" +
               R"("LedColor": )" + (i == 3 ? "256" : "1") + "}";
    bad += "]}";
    try {
        Exported(bad);
        ADD_FAILURE() << "imported";
    } catch (const tvx::JsonError& e) {
        EXPECT_NE(section.find(UnescapeHtml(std::string("<code>") + e.what() + "</code>")), std::string::npos)
            << e.what();
    }
}

TEST(JsonDocs, TheManPageShowsWhatExportPrints)
{
    const std::string section = Section(SourceFile("packaging/man/tarnvoxctl.1"), ".SH JSON FORM", ".SH ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        section, m,
        std::regex("json-example[^\n]*\n\\.PP\n\\.nf\n\\.ft CR\n([^.]*(\n[^.][^\n]*)*\n)\\.ft\n")));
    const std::string prose = section.substr(0, section.find("json-example"));
    CheckExample(UnescapeRoff(m[1]), [&](const std::string& f) {
        return std::regex_search(prose, std::regex("(^|[ \"])" + f + "([ ,;.\"\n]|$)"));
    });
}
