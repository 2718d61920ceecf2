/*
 * Wraps the kit's manager object for the settings window. Connect creates it by ProgID, attaches a
 * dispatch sink to its event interface and, when the manager also offers an event queue with a
 * descriptor, watches that descriptor with a socket notifier. When the descriptor turns readable,
 * QueueReadable runs DispatchEvents; the kit then calls the sink, and SinkInvoke decodes the
 * arguments and calls the matching handler. An exception from a handler is held in FHandlerError
 * and FHandlerFailed while the kit is still dispatching, and DispatchEvents throws it once the kit
 * has returned. The cv readers fetch product properties and turn any failed call into an empty
 * string, zero or false.
 */
#include "settings/TcvManager.h"

#include <QSocketNotifier>

#include "com/ComConnectionPoint.h"

namespace {

// Eight upper-case hex digits, zero-padded; the cast to quint32 keeps a failure code, which is
// negative as a signed HRESULT, from printing with a minus sign.
QString HResultText(HRESULT Hr)
{
    return QStringLiteral("%1").arg(quint32(Hr), 8, 16, QLatin1Char('0')).toUpper();
}

// "What failed: why (code)" with the kit's own description when it left one.
[[noreturn]] void RaiseComError(const QString& What, HRESULT Hr)
{
    // The text the kit left for this failure is preferred; only when it is empty is a generic
    // reason chosen from the code.
    QString Why = QString::fromStdString(tvxcom::TakeErrorDescription());
    if (Why.isEmpty()) {
        if (Hr == REGDB_E_CLASSNOTREG || Hr == CO_E_CLASSSTRING)
            Why = QStringLiteral("class not registered");
        else if (Hr == CO_E_DLLNOTFOUND || Hr == CO_E_ERRORINDLL)
            Why = QStringLiteral("the kit's library could not be loaded");
        else
            Why = QStringLiteral("call failed");
    }
    // For example, a failed creation with no description and REGDB_E_CLASSNOTREG gives "Cannot
    // create cvk.cvManager: class not registered (" followed by the code's eight hex digits and
    // ")".
    throw EcvError(QStringLiteral("%1: %2 (%3)").arg(What, Why, HResultText(Hr)).toStdString());
}

// Coerces an argument of any variant type to a 32-bit integer; a value that cannot be converted
// reads as 0. A VT_I4 result owns no memory, so Out needs no clearing.
LONG LongArg(const VARIANT& V)
{
    VARIANT Out;
    VariantInit(&Out);
    if (FAILED(VariantChangeType(&Out, &V, 0, VT_I4))) return 0;
    return Out.lVal;
}

tvxcom::ComPtr<IcvProduct> ProductArg(const VARIANT& V)
{
    tvxcom::ComPtr<IcvProduct> Product;
    IUnknown* Unk = nullptr;
    // The type is masked so that by-reference arguments are accepted as well; a null reference
    // pointer yields no product.
    const VARTYPE Type = V.vt & VT_TYPEMASK;
    const bool ByRef = V.vt & VT_BYREF;
    if (Type == VT_DISPATCH)
        Unk = ByRef ? (V.ppdispVal ? *V.ppdispVal : nullptr) : V.pdispVal;
    else if (Type == VT_UNKNOWN)
        Unk = ByRef ? (V.ppunkVal ? *V.ppunkVal : nullptr) : V.punkVal;
    // The QueryInterface result is not checked: an object that does not offer IcvProduct leaves
    // Product empty, and the handlers then receive null.
    if (Unk) Unk->QueryInterface(IcvProduct::iid, Product.putVoid());
    return Product;
}

} // namespace

TcvManager::TcvManager(QObject* Parent) : QObject(Parent) {}

TcvManager::~TcvManager()
{
    Disconnect();
}

void TcvManager::Connect()
{
    // A second call does nothing while a manager is held.
    if (FManager) return;
    tvxcom::ComPtr<IcvManager> Manager;
    const HRESULT Hr = tvxcom::CreateInstance(ProgID, Manager);
    if (FAILED(Hr) || !Manager)
        RaiseComError(QStringLiteral("Cannot create %1").arg(QLatin1String(ProgID)), Hr);
    // The manager is stored before the sink is connected, so the Disconnect on failure below
    // releases it as well.
    FManager = Manager;

    // The sink forwards each event's DISPID and arguments to SinkInvoke and captures this, so it
    // has to be disconnected before this object goes; the destructor does that through Disconnect.
    FSink = tvxcom::ComPtr<IDispatch>::Adopt(
        new tvxcom::DispatchSink(IcvManagerEvents::iid, [this](DISPID Id, const std::vector<VARIANT>& Args) {
            return SinkInvoke(Id, Args);
        }));
    const HRESULT Advised = tvxcom::ConnectSink(FManager.get(), IcvManagerEvents::iid, FSink.get(), &FCookie);
    if (FAILED(Advised)) {
        // Disconnect runs before the throw so that a failed Connect leaves nothing held and a
        // later Connect starts again from scratch.
        Disconnect();
        RaiseComError(QStringLiteral("Cannot connect to the events of %1").arg(QLatin1String(ProgID)),
                      Advised);
    }

    // Kits without the queue raise their events from their own calls; those
    // reach the sink all the same.
    if (SUCCEEDED(FManager.As(FQueue)) && FQueue) {
        LONG Fd = -1;
        // A negative descriptor leaves no notifier. The notifier is a child of this object, and
        // Disconnect deletes it.
        if (SUCCEEDED(FQueue->GetEventDescriptor(&Fd)) && Fd >= 0) {
            FNotifier = new QSocketNotifier(Fd, QSocketNotifier::Read, this);
            connect(FNotifier, &QSocketNotifier::activated, this, &TcvManager::QueueReadable);
        }
    }
}

void TcvManager::Disconnect()
{
    // The notifier goes first, so no readable signal can reach a queue that is being released.
    // Each step tolerates an empty member, so Disconnect can run twice, as happens when an
    // explicit call is followed by the destructor.
    delete FNotifier;
    FNotifier = nullptr;
    // A cookie of 0 means no sink connection was made, so there is nothing to undo.
    if (FManager && FCookie) tvxcom::DisconnectSink(FManager.get(), IcvManagerEvents::iid, FCookie);
    FCookie = 0;
    FSink.reset();
    FQueue.reset();
    FManager.reset();
}

tvxcom::ComPtr<IcvProducts> TcvManager::Products()
{
    // Connect throws when the manager cannot be created, so FManager is set from here on.
    Connect();
    tvxcom::ComPtr<IcvProducts> List;
    const HRESULT Hr = FManager->get_Products(List.put());
    if (FAILED(Hr) || !List) RaiseComError(QStringLiteral("Cannot read the product list"), Hr);
    return List;
}

int TcvManager::DispatchEvents()
{
    // Without a queue there is nothing to run here; the kit's own calls deliver events instead.
    if (!FQueue) return 0;
    // The handlers may free this object (the window closing at the end of
    // the run): keep the queue alive for the call.
    tvxcom::ComPtr<IcvEventQueue> Queue = FQueue;
    LONG Dispatched = 0;
    // Reset before each dispatch, so an error noted in an earlier run cannot be thrown for this
    // one.
    FHandlerFailed = false;
    Queue->DispatchEvents(&Dispatched);
    // One error per dispatch: if several handlers failed, SinkInvoke kept only the first message.
    if (FHandlerFailed) {
        FHandlerFailed = false;
        // Back in our own code: the error goes to the application's handler.
        throw EcvError(FHandlerError.toStdString());
    }
    return Dispatched;
}

void TcvManager::QueueReadable()
{
    DispatchEvents();
}

HRESULT TcvManager::SinkInvoke(DISPID Id, const std::vector<VARIANT>& Args)
{
    // Every event's first argument is the product; an event with no arguments is acknowledged and
    // runs no handler.
    if (Args.empty()) return S_OK;
    tvxcom::ComPtr<IcvProduct> Product = ProductArg(Args[0]);
    // Missing arguments read as 0. For example, a button event carrying only its product reaches
    // OnButtonEvent with event type 0 and button 0.
    auto Number = [&Args](size_t I) { return I < Args.size() ? int(LongArg(Args[I])) : 0; };
    // An exception may not pass through the kit: note it and raise it again
    // once the kit has returned.
    try {
        switch (Id) {
        case DISPID_cvOnProductAdded:
            if (OnProductAdded) OnProductAdded(Product.get());
            break;
        case DISPID_cvOnProductRemoved:
            if (OnProductRemoved) OnProductRemoved(Product.get());
            break;
        case DISPID_cvOnButtonEvent:
            if (OnButtonEvent) OnButtonEvent(Product.get(), CVEVENTTYPE(Number(1)), Number(2));
            break;
        case DISPID_cvOnVoiceCommand:
            if (OnVoiceCommand) OnVoiceCommand(Product.get(), Number(1), Number(2));
            break;
        case DISPID_cvOnMicControl:
            if (OnMicControl) OnMicControl(Product.get(), CVMICACTIONTYPE(Number(1)), Number(2));
            break;
        case DISPID_cvOnJSButtonEvent:
            if (OnJSButtonEvent) OnJSButtonEvent(Product.get(), Number(1));
            break;
        default:
            // An unknown DISPID is reported to the kit without any handler running.
            return DISP_E_MEMBERNOTFOUND;
        }
    } catch (const std::exception& E) {
        // Only the first message is kept: if two handlers fail in one dispatch, the first one's
        // text is thrown.
        if (!FHandlerFailed) FHandlerError = QString::fromUtf8(E.what());
        FHandlerFailed = true;
    } catch (...) {
        if (!FHandlerFailed) FHandlerError = QStringLiteral("Unknown error in a device event.");
        FHandlerFailed = true;
    }
    // The kit ends an event's fan-out at a failing sink; ours is the only one,
    // and later events should still come.
    return S_OK;
}

namespace cv {

namespace {

// Calls the given getter through a member pointer, so one body serves every string property. A
// null product or a failed call gives an empty string, and any error text the kit left is
// discarded so that it cannot be mistaken for a later failure's.
QString Text(IcvProduct* P, HRESULT (IcvProduct::*Get)(BSTR*))
{
    if (!P) return {};
    tvxcom::Bstr Value;
    if (FAILED((P->*Get)(Value.put()))) {
        tvxcom::TakeErrorDescription();
        return {};
    }
    // A BSTR holds UTF-16, so its view converts without a change of encoding.
    return QString::fromStdU16String(std::u16string(Value.view()));
}

int Number(IcvProduct* P, HRESULT (IcvProduct::*Get)(LONG*))
{
    LONG Value = 0;
    if (!P || FAILED((P->*Get)(&Value))) {
        tvxcom::TakeErrorDescription();
        return 0;
    }
    return Value;
}

bool Flag(IcvProduct* P, HRESULT (IcvProduct::*Get)(VARIANT_BOOL*))
{
    VARIANT_BOOL Value = VARIANT_FALSE;
    if (!P || FAILED((P->*Get)(&Value))) {
        tvxcom::TakeErrorDescription();
        return false;
    }
    // A true VARIANT_BOOL is -1, so anything other than VARIANT_FALSE reads as true.
    return Value != VARIANT_FALSE;
}

} // namespace

QString Description(IcvProduct* P)
{
    return Text(P, &IcvProduct::get_Description);
}
QString SerialNumber(IcvProduct* P)
{
    return Text(P, &IcvProduct::get_SerialNumber);
}
QString Manufacturer(IcvProduct* P)
{
    return Text(P, &IcvProduct::get_Manufacturer);
}
QString ProductIDStr(IcvProduct* P)
{
    return Text(P, &IcvProduct::get_ProductIDStr);
}
QString VendorIDStr(IcvProduct* P)
{
    return Text(P, &IcvProduct::get_VendorIDStr);
}
QString FirmwareVersionStr(IcvProduct* P)
{
    return Text(P, &IcvProduct::get_FirmwareVersionStr);
}
QString HardwareVersionStr(IcvProduct* P)
{
    return Text(P, &IcvProduct::get_HardwareVersionStr);
}
QString BootloaderVersionStr(IcvProduct* P)
{
    return Text(P, &IcvProduct::get_BootloaderVersionStr);
}
int ProductID(IcvProduct* P)
{
    return Number(P, &IcvProduct::get_ProductID);
}
int UID(IcvProduct* P)
{
    return Number(P, &IcvProduct::get_UID);
}
int ButtonCount(IcvProduct* P)
{
    return Number(P, &IcvProduct::get_ButtonCount);
}
int LedCount(IcvProduct* P)
{
    return Number(P, &IcvProduct::get_LedCount);
}
int ConfigurablePartCount(IcvProduct* P)
{
    return Number(P, &IcvProduct::get_ConfigurablePartCount);
}
bool IsValid(IcvProduct* P)
{
    return Flag(P, &IcvProduct::get_IsValid);
}
bool IsBootloader(IcvProduct* P)
{
    return Flag(P, &IcvProduct::get_IsBootloader);
}
bool HasMicrophone(IcvProduct* P)
{
    return Flag(P, &IcvProduct::get_HasMicrophone);
}
bool HasSpeaker(IcvProduct* P)
{
    return Flag(P, &IcvProduct::get_HasSpeaker);
}

} // namespace cv
