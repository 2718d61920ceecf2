#pragma once
// TcvActions: an editable list of device actions (IcvActions), empty at
// creation. It owns its TmcDeviceActions; every action object made from it
// holds a counted reference to it, so the list and its actions live as long
// as a client holds the list or any of its action objects.
#include <memory>

#include "actions/umcActions.h"
#include "com/ComTypeInfo.h"
#include "devkit/cvkServer.h"

namespace cvk {

class TcvActions final : public tvxcom::DispatchObject<TcvActions, IcvActions, ISupportErrorInfo> {
public:
    // A new, empty list with one reference (the class factory's creation).
    static TcvActions* Create();
    static const tvxcom::InterfaceInfo& TypeInfo();

    HRESULT get_Count(LONG* Value) override;
    // An index outside 0 to Count-1 gives no object and succeeds.
    HRESULT get_Item(LONG Index, IcvAction** Value) override;
    HRESULT LoadFromFile(BSTR FileName) override;
    HRESULT SaveToFile(BSTR FileName) override;
    HRESULT Exchange(LONG Index1, LONG Index2) override;
    HRESULT Clear() override;
    HRESULT get_DeviceActionCount(LONG* Value) override;
    HRESULT Add(CVOBJECTTYPE ObjectType, IcvAction** Action) override;
    HRESULT GetRawData(VARIANT* Buffer) override;
    // Empty or Null clears the list, a byte array replaces it, anything else leaves it.
    HRESULT SetRawData(VARIANT Buffer) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    ~TcvActions();

private:
    TcvActions();

    std::unique_ptr<TmcDeviceActions> FActions;
};

} // namespace cvk
