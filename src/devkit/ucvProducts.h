#pragma once
// TcvProducts: a snapshot of the connected devices as product objects
// (IcvProducts), taken when the manager's Products is read. Devices plugged
// in later are not added; products of unplugged devices stay as invalid
// objects.
#include <vector>

#include "com/ComTypeInfo.h"
#include "devkit/cvkServer.h"

namespace cvk {

class TcvProducts final : public tvxcom::DispatchObject<TcvProducts, IcvProducts, ISupportErrorInfo> {
public:
    // A new object with one reference.
    static TcvProducts* Create(IcvManager* manager, std::vector<tvxcom::ComPtr<IcvProduct>> items);
    static const tvxcom::InterfaceInfo& TypeInfo();

    HRESULT get_Count(LONG* Value) override;
    // An index outside 0 to Count-1 fails with a list index error.
    HRESULT get_Item(LONG Index, IcvProduct** Value) override;
    HRESULT get_Manager(IcvManager** Value) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    ~TcvProducts();

private:
    TcvProducts(IcvManager* manager, std::vector<tvxcom::ComPtr<IcvProduct>> items);

    tvxcom::ComPtr<IcvManager> FManager;
    std::vector<tvxcom::ComPtr<IcvProduct>> FItems;
};

} // namespace cvk
