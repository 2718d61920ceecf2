#pragma once
// The settings window's client of the development kit's manager object
// ("cvk.cvManager"): creates it through activation on first use, offers its
// product list, and turns the manager's events into calls of the handlers
// below. Events reach the handlers on the thread that owns this object, from
// its event loop: the kit's event descriptor is watched by a socket notifier
// and DispatchEvents runs when it becomes readable.
#include <QObject>
#include <QString>

#include <functional>
#include <stdexcept>

#include "devkit/cvk.h"

class QSocketNotifier;

using TcvProductEvent = std::function<void(IcvProduct* Product)>;
using TcvButtonEvent = std::function<void(IcvProduct* Product, CVEVENTTYPE Event, int Button)>;
using TcvVoiceCommandEvent = std::function<void(IcvProduct* Product, int CommandID, int Data)>;
using TcvMicControlEvent = std::function<void(IcvProduct* Product, CVMICACTIONTYPE MicAction, int Data)>;
using TcvJSButtonEvent = std::function<void(IcvProduct* Product, int BtnMask)>;

// A failure of the kit: what failed, and the kit's own description when it
// gave one.
class EcvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TcvManager : public QObject {
    Q_OBJECT
public:
    // The ProgID the manager object is created by.
    static constexpr const char* ProgID = "cvk.cvManager";

    explicit TcvManager(QObject* Parent = nullptr);
    ~TcvManager() override;

    // Creates the manager object, connects the event sink and starts watching
    // the event queue, unless that happened already. Throws EcvError when the
    // object cannot be created (for example the kit is not registered).
    void Connect();
    bool Connected() const { return static_cast<bool>(FManager); }
    // Disconnects the sink and releases the manager object.
    void Disconnect();

    // The manager's current product list (connecting first). Throws EcvError.
    tvxcom::ComPtr<IcvProducts> Products();
    tvxcom::ComPtr<IcvManager> DefaultInterface() const { return FManager; }

    // Runs the waiting events now (also done by the event loop); the number run.
    int DispatchEvents();

    TcvProductEvent OnProductAdded;
    TcvProductEvent OnProductRemoved;
    TcvButtonEvent OnButtonEvent;
    TcvVoiceCommandEvent OnVoiceCommand;
    TcvMicControlEvent OnMicControl;
    TcvJSButtonEvent OnJSButtonEvent;

private:
    HRESULT SinkInvoke(DISPID Id, const std::vector<VARIANT>& Args);
    void QueueReadable();

    tvxcom::ComPtr<IcvManager> FManager;
    tvxcom::ComPtr<IcvEventQueue> FQueue;
    tvxcom::ComPtr<IDispatch> FSink;
    DWORD FCookie = 0;
    QSocketNotifier* FNotifier = nullptr;
    // An error of a handler, raised again once the kit's dispatch has returned.
    QString FHandlerError;
    bool FHandlerFailed = false;
};

// Small readers of product facts for the windows: a failing call gives the
// empty value, as a product of a device that has gone does.
namespace cv {
QString Description(IcvProduct* P);
QString SerialNumber(IcvProduct* P);
QString Manufacturer(IcvProduct* P);
QString ProductIDStr(IcvProduct* P);
QString VendorIDStr(IcvProduct* P);
QString FirmwareVersionStr(IcvProduct* P);
QString HardwareVersionStr(IcvProduct* P);
QString BootloaderVersionStr(IcvProduct* P);
int ProductID(IcvProduct* P);
int UID(IcvProduct* P);
int ButtonCount(IcvProduct* P);
int LedCount(IcvProduct* P);
int ConfigurablePartCount(IcvProduct* P);
bool IsValid(IcvProduct* P);
bool IsBootloader(IcvProduct* P);
bool HasMicrophone(IcvProduct* P);
bool HasSpeaker(IcvProduct* P);
} // namespace cv
