#pragma once
// The value handed to and from an action list's raw data: empty, null, an
// array of bytes, or any other value. The COM layer maps it to and from a
// VARIANT (empty, null, one-dimensional array of unsigned bytes, the rest).
#include <cstdint>
#include <utility>
#include <vector>

class TByteArrayValue {
public:
    enum class Kind { Empty, Null, Bytes, Other };

    TByteArrayValue() = default;
    static TByteArrayValue Null() { return TByteArrayValue(Kind::Null); }
    static TByteArrayValue Other() { return TByteArrayValue(Kind::Other); }
    static TByteArrayValue FromBytes(std::vector<uint8_t> bytes)
    {
        TByteArrayValue v(Kind::Bytes);
        v.FBytes = std::move(bytes);
        return v;
    }

    Kind GetKind() const { return FKind; }
    bool IsEmpty() const { return FKind == Kind::Empty; }
    bool IsNull() const { return FKind == Kind::Null; }
    bool IsArray() const { return FKind == Kind::Bytes; }
    // The array's bytes, index 0 to the upper bound; empty for other kinds.
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

private:
    explicit TByteArrayValue(Kind k) : FKind(k) {}
    Kind FKind = Kind::Empty;
    std::vector<uint8_t> FBytes;
};
