#pragma once
// A small JSON reader and writer: the action tables' JSON form, which
// tarnvoxctl and tarnvox-bus read and write. The reader takes outside input: it bounds nesting, checks UTF-8 and reports
// the line and column of the first fault.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvx {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    using Members = std::vector<std::pair<std::string, JsonValue>>;

    JsonValue() = default;
    static JsonValue Boolean(bool b);
    static JsonValue Integer(int64_t v);
    static JsonValue Number(double v);
    static JsonValue String(std::string s);
    static JsonValue Array();
    static JsonValue Object();

    Kind GetKind() const { return FKind; }
    bool IsNull() const { return FKind == Kind::Null; }
    bool IsBool() const { return FKind == Kind::Bool; }
    bool IsNumber() const { return FKind == Kind::Number; }
    bool IsString() const { return FKind == Kind::String; }
    bool IsArray() const { return FKind == Kind::Array; }
    bool IsObject() const { return FKind == Kind::Object; }
    // A number written without fraction or exponent that fits 64 bits.
    bool IsInteger() const { return FKind == Kind::Number && FIsInteger; }

    bool AsBool() const { return FBool; }
    int64_t AsInteger() const { return FInteger; }
    double AsDouble() const { return FIsInteger ? double(FInteger) : FDouble; }
    const std::string& AsString() const { return FString; }
    const std::vector<JsonValue>& Items() const { return FItems; }
    const Members& GetMembers() const { return FMembers; }
    // The member with that key, or nullptr (also for non-objects).
    const JsonValue* Find(std::string_view key) const;

    JsonValue& Append(JsonValue v);
    // Replaces the member with that key or appends one.
    JsonValue& Set(std::string key, JsonValue v);
    // Appends without looking for an existing key.
    JsonValue& AddMember(std::string key, JsonValue v);

private:
    Kind FKind = Kind::Null;
    bool FBool = false;
    bool FIsInteger = false;
    int64_t FInteger = 0;
    double FDouble = 0;
    std::string FString;
    std::vector<JsonValue> FItems;
    Members FMembers;
};

// Parses one JSON text (RFC 8259). Duplicate keys, invalid UTF-8 and
// nesting deeper than 64 levels are errors.
JsonValue ParseJson(std::string_view text);

// Pretty-printed with two-space indentation and a final line break.
std::string WriteJson(const JsonValue& value);

} // namespace tvx
