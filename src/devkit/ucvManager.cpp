#include "devkit/ucvManager.h"

#include "devkit/cvkTypeLib.h"
#include "devkit/ucvProducts.h"

namespace cvk {

std::optional<TcvReportEvent> DecodeCommandReport(const TJoystickReports& report)
{
    const uint16_t payload = report.Payload();
    switch (report.CmdType()) {
    case 0:
        if (payload != 0)
            return TcvReportEvent{DISPID_cvOnButtonEvent, LONG(payload & 0xFF),
                                  LONG(MaskToIndex(report.BtnMask())), 2};
        return TcvReportEvent{DISPID_cvOnJSButtonEvent, LONG(int16_t(report.BtnMask())), 0, 1};
    case 1:
        return TcvReportEvent{DISPID_cvOnVoiceCommand, LONG(int16_t(payload)), 0, 2};
    case 2:
        return TcvReportEvent{DISPID_cvOnMicControl, LONG(int8_t(payload & 0xFF)), 0, 2};
    default:
        return std::nullopt;
    }
}

TcvManager* TcvManager::Create()
{
    return new TcvManager();
}

TcvManager::TcvManager() : DispatchObject(&Module()), FEvents(this, IcvManagerEvents::iid) {}

TcvManager::~TcvManager()
{
    FEvents.UnadviseAll();
}

const tvxcom::InterfaceInfo& TcvManager::TypeInfo()
{
    return IcvManagerInfo;
}

HRESULT TcvManager::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IcvManager::iid ? S_OK : S_FALSE;
}

HRESULT TcvManager::get_Products(IcvProducts** Value)
{
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return Member(IcvManager::iid, [&] {
        // One product object per product of the device manager, in its order.
        std::vector<tvxcom::ComPtr<IcvProduct>> items;
        *Value = TcvProducts::Create(this, std::move(items));
        return S_OK;
    });
}

HRESULT TcvManager::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    tvxcom::ConnectionPoint* points[] = {&FEvents};
    return tvxcom::EnumConnectionPoints(points, ppEnum);
}

HRESULT TcvManager::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    tvxcom::ConnectionPoint* points[] = {&FEvents};
    return tvxcom::FindConnectionPoint(points, riid, ppCP);
}

HRESULT TcvManager::RaiseEvent(DISPID event, const ProductMaker& makeProduct,
                               std::initializer_list<LONG> numbers)
{
    return FEvents.Fire(event, [&](std::vector<tvxcom::Variant>& args) {
        IcvProduct* product = makeProduct ? makeProduct() : nullptr;
        args.push_back(tvxcom::Variant::Dispatch(product));
        if (product) product->Release(); // the argument holds it now
        for (LONG n : numbers)
            args.push_back(tvxcom::Variant::I4(n));
        return S_OK;
    });
}

HRESULT TcvManager::RaiseReport(const TJoystickReports& report, const ProductMaker& makeProduct)
{
    std::optional<TcvReportEvent> e = DecodeCommandReport(report);
    if (!e) return S_OK;
    if (e->Count == 1) return RaiseEvent(e->Event, makeProduct, {e->Arg1});
    return RaiseEvent(e->Event, makeProduct, {e->Arg1, e->Arg2});
}

} // namespace cvk
