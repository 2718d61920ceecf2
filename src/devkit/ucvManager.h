#pragma once
// TcvManager: the kit's entry object (IcvManager) with its connection point
// for IcvManagerEvents, and the decoding of the devices' command reports into
// those events.
//
// The device link is not part of the library yet. Until it is, a manager
// object has no device manager: Products is an empty list and no device
// raises events. The connection point, the event fan-out and the report
// decoding below are complete.
#include <functional>
#include <optional>

#include "actions/umcActionConsts.h"
#include "com/ComConnectionPoint.h"
#include "com/ComTypeInfo.h"
#include "devkit/cvkServer.h"

namespace cvk {

// An event decoded from the 8 data bytes of a command report: its DispID and
// the numbers that follow the product (Count of them).
struct TcvReportEvent {
    DISPID Event;
    LONG Arg1;
    LONG Arg2;
    int Count;
};

// Type 0 with a non-zero payload word: OnButtonEvent(low byte of the payload,
// 1-based lowest set bit of the mask or 0); type 0 with payload 0:
// OnJSButtonEvent(mask as signed 16-bit); type 1: OnVoiceCommand(payload as
// signed 16-bit, 0); type 2: OnMicControl(low byte as signed 8-bit, 0); any
// other type: nothing.
std::optional<TcvReportEvent> DecodeCommandReport(const TJoystickReports& report);

class TcvManager final
    : public tvxcom::DispatchObject<TcvManager, IcvManager, IConnectionPointContainer, ISupportErrorInfo> {
public:
    // A new object with one reference (the class factory's creation).
    static TcvManager* Create();
    static const tvxcom::InterfaceInfo& TypeInfo();

    HRESULT get_Products(IcvProducts** Value) override;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // Fan-out of one event to every connected sink, in connection order: each
    // sink gets a new product object from makeProduct, then the numbers as
    // 32-bit integers. A failing sink ends this event's fan-out (its result is
    // returned); later events are delivered again.
    using ProductMaker = std::function<IcvProduct*()>;
    HRESULT RaiseEvent(DISPID event, const ProductMaker& makeProduct, std::initializer_list<LONG> numbers);
    // Decodes a command report and raises its event, if it has one.
    HRESULT RaiseReport(const TJoystickReports& report, const ProductMaker& makeProduct);

    size_t SinkCount() const { return FEvents.SinkCount(); }

    ~TcvManager();

private:
    TcvManager();

    tvxcom::ConnectionPoint FEvents;
};

} // namespace cvk
