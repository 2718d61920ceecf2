#pragma once
// The methods of a product object: their names and argument signatures,
// which the bus side checks before a call is queued, and what each does on
// the device thread.
#include <QString>
#include <QVariantList>
#include <functional>

class TmcHIDProduct;
class TmcHIDManager;

namespace tvx::bus {

// A call that fails: a D-Bus error name and its message.
struct TBusError {
    QString Name;
    QString Text;
};

struct TBusCall {
    TmcHIDManager& Manager;
    TmcHIDProduct& Product;
    const QVariantList& Args;
    // The object path of a published product (a restarted device's new object).
    std::function<QString(TmcHIDProduct*)> PathOf;
};

struct TBusMethod {
    const char* Name;
    const char* InSignature;
    // The reply's arguments; failures throw TBusError, or EHIDException,
    // which becomes ErrorDevice with the device link's text.
    QVariantList (*Run)(TBusCall& Call);
};

// The method of the product interface with that name, or null.
const TBusMethod* FindProductMethod(const QString& Name);

} // namespace tvx::bus
