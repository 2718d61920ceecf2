/*
 * Implements a fixed COM collection of product objects. Create stores the manager and a vector of
 * product pointers, and Count, Item and Manager answer from those two fields alone. An
 * out-of-range index in Item is raised as an exception inside Member. InterfaceSupportsErrorInfo
 * claims rich error information for IcvProducts only.
 */
#include "devkit/ucvProducts.h"

#include <stdexcept>

#include "devkit/cvkTypeLib.h"

namespace cvk {

TcvProducts* TcvProducts::Create(IcvManager* manager, std::vector<tvxcom::ComPtr<IcvProduct>> items)
{
    return new TcvProducts(manager, std::move(items));
}

TcvProducts::TcvProducts(IcvManager* manager, std::vector<tvxcom::ComPtr<IcvProduct>> items)
    : DispatchObject(&Module()), FManager(manager), FItems(std::move(items))
{
}

TcvProducts::~TcvProducts() = default;

const tvxcom::InterfaceInfo& TcvProducts::TypeInfo()
{
    return IcvProductsInfo;
}

HRESULT TcvProducts::InterfaceSupportsErrorInfo(REFIID riid)
{
    // S_OK only for IcvProducts; any other interface id gets S_FALSE.
    return riid == IcvProducts::iid ? S_OK : S_FALSE;
}

HRESULT TcvProducts::get_Count(LONG* Value)
{
    if (!Value) return E_POINTER;
    *Value = LONG(FItems.size());
    return S_OK;
}

HRESULT TcvProducts::get_Item(LONG Index, IcvProduct** Value)
{
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return Member(IcvProducts::iid, [&] {
        if (Index < 0 || size_t(Index) >= FItems.size())
            throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
        return FItems[size_t(Index)].CopyTo(Value);
    });
}

HRESULT TcvProducts::get_Manager(IcvManager** Value)
{
    return FManager.CopyTo(Value);
}

} // namespace cvk
