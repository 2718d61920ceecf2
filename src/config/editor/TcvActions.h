#pragma once
// Client side of the development kit for the action editor: the creatable
// action list (TcvActions, made through activation as "cvk.cvActions") and
// small helpers that turn a failed automation call into an exception that
// carries the server's error text.
#include <QString>

#include <stdexcept>
#include <vector>

#include "settings/TcvManager.h" // cv::IsValid(IcvProduct*)
#include "devkit/cvk.h"

// A failed automation call: the server's error information when it left
// one, else the member and the result code.
class EOleException : public std::runtime_error {
public:
    EOleException(const std::string& Message, HRESULT Code) : std::runtime_error(Message), FCode(Code) {}
    HRESULT Code() const { return FCode; }

private:
    HRESULT FCode;
};

// Raises EOleException when hr reports a failure; Member names the call.
void OleCheck(HRESULT hr, const char* Member);

class TcvActions {
public:
    // A new, empty action list of the kit. Raises EOleException when the
    // class is not registered or cannot be made.
    static tvxcom::ComPtr<IcvActions> Create();
};

namespace cv {

// A property get; raises EOleException on failure.
template <class I, class T> T Get(I* Object, HRESULT (I::*Getter)(T*), const char* Member)
{
    T Value{};
    OleCheck((Object->*Getter)(&Value), Member);
    return Value;
}

// A text property.
template <class I> QString GetStr(I* Object, HRESULT (I::*Getter)(BSTR*), const char* Member)
{
    tvxcom::Bstr Value;
    OleCheck((Object->*Getter)(Value.put()), Member);
    return QString::fromStdU16String(std::u16string(Value.view()));
}

// A Boolean property.
template <class I> bool GetBool(I* Object, HRESULT (I::*Getter)(VARIANT_BOOL*), const char* Member)
{
    return Get(Object, Getter, Member) != VARIANT_FALSE;
}

inline tvxcom::Bstr ToBstr(const QString& Text)
{
    return tvxcom::Bstr(
        std::u16string_view(reinterpret_cast<const char16_t*>(Text.utf16()), size_t(Text.size())));
}

// Common questions the editor asks; all raise EOleException on failure.
bool IsValid(IcvAction* Action);
LONG UID(IcvAction* Action);
LONG Count(IcvActions* Actions);
// The action at Index, none outside the list.
tvxcom::ComPtr<IcvAction> Item(IcvActions* Actions, LONG Index);
// The action of the list whose UID is this one, or none.
tvxcom::ComPtr<IcvAction> FindByUID(IcvActions* Actions, LONG Uid);
// The list's raw block; the product's table, empty when the device gave none.
std::vector<uint8_t> GetRawData(IcvActions* Actions);
void SetRawData(IcvActions* Actions, const std::vector<uint8_t>& Data);

} // namespace cv
