// The JSON reader and writer of the action tables' JSON form.
#include <gtest/gtest.h>

#include "actions/Json.h"

using tvx::JsonError;
using tvx::JsonValue;
using tvx::ParseJson;
using tvx::WriteJson;

TEST(Json, ReadsEveryKind)
{
    JsonValue v =
        ParseJson(R"( {"a": [1, -2, 3.5, 1e3, 18446744073709551616], "b": {"t": true, "f": false, "n": null},
                               "s": "q\"\\\/\b\f\n\r\t\u00e9\ud83c\udf84", "e": [], "o": {}} )");
    ASSERT_TRUE(v.IsObject());
    const JsonValue& a = *v.Find("a");
    ASSERT_EQ(a.Items().size(), 5u);
    EXPECT_TRUE(a.Items()[1].IsInteger());
    EXPECT_EQ(a.Items()[1].AsInteger(), -2);
    EXPECT_FALSE(a.Items()[2].IsInteger());
    EXPECT_DOUBLE_EQ(a.Items()[2].AsDouble(), 3.5);
    // 1e3 has a whole value but is written with an exponent, and that alone keeps it from being an
    // integer.
    EXPECT_FALSE(a.Items()[3].IsInteger());
    EXPECT_FALSE(a.Items()[4].IsInteger()) << "beyond 64 bits";
    EXPECT_TRUE(v.Find("b")->Find("t")->AsBool());
    EXPECT_TRUE(v.Find("b")->Find("n")->IsNull());
    EXPECT_EQ(v.Find("s")->AsString(), "q\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x8E\x84");
    // Find gives nullptr for an absent key instead of throwing.
    EXPECT_EQ(v.Find("missing"), nullptr);
}

TEST(Json, WriteThenReadGivesTheSameValue)
{
    JsonValue o = JsonValue::Object();
    o.Set("text", JsonValue::String("tab\tcr\r\x01\"\\ \xC3\xA9"));
    JsonValue arr = JsonValue::Array();
    // The lowest 64-bit value is written as a sum because 9223372036854775808 does not fit a long
    // long before the minus applies.
    arr.Append(JsonValue::Integer(-9223372036854775807LL - 1));
    arr.Append(JsonValue::Number(0.1));
    o.Set("numbers", std::move(arr));
    // Set returns a reference to the stored member, so the nested object is filled in place.
    o.Set("nested", JsonValue::Object()).Set("x", JsonValue::Boolean(false));
    std::string text = WriteJson(o);
    JsonValue back = ParseJson(text);
    EXPECT_EQ(back.Find("text")->AsString(), "tab\tcr\r\x01\"\\ \xC3\xA9");
    EXPECT_EQ(back.Find("numbers")->Items()[0].AsInteger(), -9223372036854775807LL - 1);
    EXPECT_DOUBLE_EQ(back.Find("numbers")->Items()[1].AsDouble(), 0.1);
    EXPECT_FALSE(back.Find("nested")->Find("x")->AsBool());
    // Equal text shows that the written form depends only on the value, and that reading loses
    // nothing the writer puts out.
    EXPECT_EQ(WriteJson(back), text);
}

struct BadJson {
    const char* name;
    std::string text;
    const char* message;
};

class RejectsBadJson : public ::testing::TestWithParam<BadJson> {};

TEST_P(RejectsBadJson, NamesPlaceAndFault)
{
    try {
        ParseJson(GetParam().text);
        FAIL() << "no error";
    } catch (const JsonError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Columns count from 1. In "[1,]" the ']' is the fourth character. On the second line of
// SecondLine, after two spaces, the quoted key and one space, the 1 stands at column 7.
INSTANTIATE_TEST_SUITE_P(
    Texts, RejectsBadJson,
    ::testing::Values(BadJson{"Empty", "", "line 1, column 1: expected a value, found end of input"},
                      BadJson{"TrailingComma", "[1,]", "column 4: expected a value, found ']'"},
                      BadJson{"SecondLine", "{\n  \"a\" 1}", "line 2, column 7: expected ':' after the key"},
                      BadJson{"Duplicate", "{\"a\":1,\"a\":2}", "duplicate key \"a\""},
                      BadJson{"Garbage", "{} x", "expected end of input after the value"},
                      BadJson{"ControlInString", "\"a\nb\"", "control characters must be escaped"},
                      BadJson{"BadUtf8", "\"\xC3\x28\"", "invalid UTF-8"},
                      BadJson{"LoneLowSurrogate", "\"\\udc00\"", "a low surrogate without a high surrogate"},
                      BadJson{"HighWithoutLow", "\"\\ud800x\"", "followed by a low surrogate"},
                      BadJson{"BadEscape", "\"\\x\"", "a valid escape character"},
                      BadJson{"LeadingZero", "01", "expected end of input"},
                      BadJson{"BareMinus", "-", "expected a digit"},
                      BadJson{"Unclosed", "{\"a\": [1, 2", "expected ',' or ']', found end of input"},
                      BadJson{"Deep", std::string(100000, '['), "nesting deeper than 64 levels"}),
    [](const auto& info) { return info.param.name; });
