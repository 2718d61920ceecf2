#include "editor/TcvActions.h"

#include <cstdio>

void OleCheck(HRESULT hr, const char* Member)
{
    if (SUCCEEDED(hr)) return;
    std::string Message = tvxcom::TakeErrorDescription();
    if (Message.empty()) {
        char Text[160];
        // Builds text such as "IcvActions.Count failed (0x80004005)"; the 160-byte buffer cuts off
        // a longer text.
        std::snprintf(Text, sizeof Text, "%s failed (0x%08X)", Member, unsigned(hr));
        Message = Text;
    }
    throw EOleException(Message, hr);
}

tvxcom::ComPtr<IcvActions> TcvActions::Create()
{
    tvxcom::ComPtr<IcvActions> Actions;
    OleCheck(tvxcom::CreateInstance(cvkProgID_cvActions, Actions), "Creating cvk.cvActions");
    return Actions;
}

namespace cv {

bool IsValid(IcvAction* Action)
{
    return Action && GetBool(Action, &IcvAction::get_IsValid, "IcvAction.IsValid");
}

LONG UID(IcvAction* Action)
{
    return Get(Action, &IcvAction::get_UID, "IcvAction.UID");
}

LONG Count(IcvActions* Actions)
{
    return Get(Actions, &IcvActions::get_Count, "IcvActions.Count");
}

tvxcom::ComPtr<IcvAction> Item(IcvActions* Actions, LONG Index)
{
    tvxcom::ComPtr<IcvAction> Action;
    OleCheck(Actions->get_Item(Index, Action.put()), "IcvActions.Item");
    return Action;
}

tvxcom::ComPtr<IcvAction> FindByUID(IcvActions* Actions, LONG Uid)
{
    // A UID of 0 returns none at once, without reading the list.
    if (Uid == 0) return {};
    const LONG N = Count(Actions);
    for (LONG I = 0; I < N; ++I) {
        tvxcom::ComPtr<IcvAction> Action = Item(Actions, I);
        // Searches item by item from index 0, skips null items, and the first match wins.
        if (Action && UID(Action.get()) == Uid) return Action;
    }
    return {};
}

std::vector<uint8_t> GetRawData(IcvActions* Actions)
{
    tvxcom::Variant Data;
    OleCheck(Actions->GetRawData(&Data), "IcvActions.GetRawData");
    std::vector<uint8_t> Bytes;
    tvxcom::BytesFromVariant(Data, Bytes);
    return Bytes;
}

void SetRawData(IcvActions* Actions, const std::vector<uint8_t>& Data)
{
    tvxcom::Variant Value = tvxcom::Variant::Bytes(Data);
    OleCheck(Actions->SetRawData(Value), "IcvActions.SetRawData");
}

} // namespace cv
