#pragma once
// Tells whether a product object still exists. A firmware update hands
// control to its progress handlers and to the restart waits, and either may
// let the device manager free a product whose device went away.
#include "device/umcHIDInterface.h"

class TmcProductWatch final : public TmcHIDProductNotifier {
public:
    explicit TmcProductWatch(TmcHIDProduct* AProduct = nullptr) { Watch(AProduct); }
    ~TmcProductWatch() { Watch(nullptr); }
    TmcProductWatch(const TmcProductWatch&) = delete;
    TmcProductWatch& operator=(const TmcProductWatch&) = delete;

    void Watch(TmcHIDProduct* AProduct)
    {
        if (FProduct) FProduct->RemoveDestroyNotification(this);
        FProduct = AProduct;
        if (FProduct) FProduct->AddDestroyNotification(this);
    }
    // The product, or null once it was destroyed.
    TmcHIDProduct* Get() const { return FProduct; }
    void ProductDestroyed(TmcHIDProduct* AProduct) override
    {
        if (AProduct == FProduct) FProduct = nullptr;
    }

private:
    TmcHIDProduct* FProduct = nullptr;
};
