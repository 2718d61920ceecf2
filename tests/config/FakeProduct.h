/*
 * Answers IcvProduct from public fields that a test sets directly, for window tests that need a
 * product object but no emulated device. Every getter goes through Str, Num or Flag, so setting
 * Valid to false turns all answers into an empty string, 0 or false at once. The transfer, restore
 * and LED methods do nothing and succeed, and IDispatch is not offered.
 */
#pragma once
// A product object of the kit's interface, answered from fields: the windows'
// tests use it where no emulated device is needed. Like the kit's, a product
// that is no longer valid answers empty values.
#include <cstdio>
#include <string>

#include "com/ComObject.h"
#include "devkit/cvk.h"

class TFakeProduct final : public tvxcom::ComObject<TFakeProduct, IcvProduct> {
public:
    std::string Description = "Tabor 7203";
    std::string Serial = "S0001";
    std::string Maker = "Orvane Zorazo";
    LONG PID = 0x7203;
    LONG VID = 0x2958;
    LONG Uid = 1;
    bool Valid = true;
    bool Bootloader = false;
    LONG Buttons = 3, Leds = 2, Parts = 6;
    bool Mic = true, Speaker = false;

    // A new product holding one reference.
    static tvxcom::ComPtr<IcvProduct> Make(const std::string& Description, LONG PID, LONG Uid,
                                           const std::string& Serial = "S0001", bool Bootloader = false)
    {
        // Only description, product ID, UID, serial and bootloader come from the arguments; every
        // other field keeps its default.
        auto* P = new TFakeProduct;
        P->Description = Description;
        P->PID = PID;
        P->Uid = Uid;
        P->Serial = Serial;
        P->Bootloader = Bootloader;
        return tvxcom::ComPtr<IcvProduct>::Adopt(P);
    }
    // The cast assumes the pointer holds a TFakeProduct made here. It lets a test reach the fields
    // of a product it passed on as IcvProduct.
    static TFakeProduct* Of(const tvxcom::ComPtr<IcvProduct>& P)
    {
        return static_cast<TFakeProduct*>(P.get());
    }

    TFakeProduct() : ComObject(nullptr) {}

    HRESULT GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT get_Description(BSTR* V) override { return Str(Description, V); }
    HRESULT get_SerialNumber(BSTR* V) override { return Str(Serial, V); }
    HRESULT get_Manager(IcvManager** V) override
    {
        *V = nullptr;
        return S_OK;
    }
    // IsValid passes true through Flag, so it answers false exactly when Valid is false.
    HRESULT get_IsValid(VARIANT_BOOL* V) override { return Flag(true, V); }
    HRESULT get_ProductID(LONG* V) override { return Num(PID, V); }
    HRESULT get_ProductIDStr(BSTR* V) override { return Str(Hex(PID), V); }
    HRESULT get_Manufacturer(BSTR* V) override { return Str(Maker, V); }
    HRESULT get_VendorID(LONG* V) override { return Num(VID, V); }
    HRESULT get_VendorIDStr(BSTR* V) override { return Str(Hex(VID), V); }
    // In bootloader mode the firmware version is empty even while the product is valid.
    HRESULT get_FirmwareVersionStr(BSTR* V) override { return Str(Bootloader ? "" : "1.2.3", V); }
    HRESULT get_ButtonCount(LONG* V) override { return Num(Buttons, V); }
    HRESULT get_LedCount(LONG* V) override { return Num(Leds, V); }
    HRESULT get_LedDescription(LONG, BSTR* V) override { return Str("", V); }
    HRESULT get_HasMicrophone(VARIANT_BOOL* V) override { return Flag(Mic, V); }
    HRESULT get_HasSpeaker(VARIANT_BOOL* V) override { return Flag(Speaker, V); }
    HRESULT get_IsBootloader(VARIANT_BOOL* V) override { return Flag(Bootloader, V); }
    // Unlike the other counts, the action limit is fixed at 100 and has no field.
    HRESULT get_MaxActionCount(LONG* V) override { return Num(100, V); }
    HRESULT RestoreFactoryActions(IcvProduct** V) override
    {
        *V = nullptr;
        return S_OK;
    }
    HRESULT get_UID(LONG* V) override { return Num(Uid, V); }
    // Leaves the variant VT_EMPTY, so readers get no table; SetDeviceActionsData discards whatever
    // it is given.
    HRESULT GetDeviceActionsData(VARIANT* V) override
    {
        VariantInit(V);
        return S_OK;
    }
    HRESULT SetDeviceActionsData(VARIANT) override { return S_OK; }
    HRESULT get_ConfigurablePartCount(LONG* V) override { return Num(Parts, V); }
    HRESULT get_HardwareVersionStr(BSTR* V) override { return Str("2.0", V); }
    HRESULT get_BootloaderVersionStr(BSTR* V) override { return Str("1.1.7", V); }
    HRESULT UpdateLed(LONG, CVLEDCOLOR, LONG) override { return S_OK; }

private:
    // Only the low 16 bits are printed, as four hex digits: 0x7203 gives "7203" and -1 gives
    // "FFFF". The text therefore always fits the buffer.
    static std::string Hex(LONG V)
    {
        char Buffer[8];
        std::snprintf(Buffer, sizeof Buffer, "%04X", unsigned(V) & 0xFFFF);
        return Buffer;
    }
    HRESULT Str(const std::string& S, BSTR* V)
    {
        *V = tvxcom::BstrFromUtf8(Valid ? S : std::string());
        return S_OK;
    }
    HRESULT Num(LONG N, LONG* V)
    {
        *V = Valid ? N : 0;
        return S_OK;
    }
    HRESULT Flag(bool B, VARIANT_BOOL* V)
    {
        *V = Valid && B ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
};
