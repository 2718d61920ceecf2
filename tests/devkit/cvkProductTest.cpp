// The product object on emulated devices: what it answers for a device, and
// after the device is gone; the action table round trip; bootloader mode;
// device failures; immediate LED action; factory restore.
#include "cvkTestSupport.h"

#include <functional>

#include "cvkEventSink.h"
#include "device/DeviceTestKit.h"
#include "devkit/ucvManager.h"

using namespace tvxcom;
using namespace cvk;
using tvxtest::TRigPlug;
using tvxtest::TSimRig;

namespace {

// Fixture that plugs one emulated device into the simulated rig and holds the manager, its event
// queue and the first product object; every test calls Adopt first, since each helper below
// dereferences product or manager.
class Product : public KitObjects {
protected:
    // Plugs a device, creates the manager and takes the device's product object.
    void Adopt(const std::string& model, TRigPlug plug = {})
    {
        // The device is plugged before the manager is created, so the manager's backend already
        // sees it and item 0 of the product list exists right away.
        Id = Rig.Plug(model, plug);
        manager = ComPtr<TcvManager>::Adopt(TcvManager::Create(Rig.Backend()));
        // The event queue is another interface of the manager itself; tests pump it with
        // DispatchUntil so that removals and additions reach the manager.
        ASSERT_EQ(manager.As(queue), S_OK);
        ComPtr<IcvProducts> list;
        ASSERT_EQ(manager->get_Products(list.put()), S_OK);
        // Only one device is plugged, so item 0 is the product object for Id.
        ASSERT_EQ(list->get_Item(0, product.put()), S_OK);
    }
    void TearDown() override
    {
        // Releases in order: the recorded events, the product, the queue, then the manager, and
        // only then the base teardown, so the product is dropped before the manager that made it.
        log.clear();
        product.reset();
        queue.reset();
        manager.reset();
        KitObjects::TearDown();
    }
    // Calls a BSTR getter through a member pointer, expects S_OK and a non-null string, and
    // returns it as UTF-8; the non-null check shows that empty answers are real empty strings
    // rather than missing ones.
    std::string Text(HRESULT (IcvProduct::*get)(BSTR*))
    {
        Bstr b;
        EXPECT_EQ((product.get()->*get)(b.put()), S_OK);
        EXPECT_NE(b.get(), nullptr);
        return b.utf8();
    }
    // Starts at -1 so that a getter returning S_OK without writing fails a check that expects 0.
    LONG Number(HRESULT (IcvProduct::*get)(LONG*))
    {
        LONG n = -1;
        EXPECT_EQ((product.get()->*get)(&n), S_OK);
        return n;
    }
    // Starts at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an unwritten
    // result fails either expectation.
    VARIANT_BOOL Flag(HRESULT (IcvProduct::*get)(VARIANT_BOOL*))
    {
        VARIANT_BOOL v = 1;
        EXPECT_EQ((product.get()->*get)(&v), S_OK);
        return v;
    }
    // Unlike Text, this does not require a non-null string, so it also serves indexes that have no
    // description.
    std::string Led(LONG index)
    {
        Bstr b;
        EXPECT_EQ(product->get_LedDescription(index, b.put()), S_OK);
        return b.utf8();
    }
    // Goes past the COM layer to the manager's own device list, so the COM answers can be compared
    // with the device object; it needs a device to be present at index 0.
    TmcHIDProduct& Device() { return *manager->Devices().GetProduct(0); }

    // Records UI messages; the factory restore test checks that none arrive.
    tvxtest::TRecordingUI UI;
    TSimRig Rig;
    int Id = 0;
    ComPtr<TcvManager> manager;
    ComPtr<IcvEventQueue> queue;
    ComPtr<IcvProduct> product;
    // Filled by Connect with the manager's events, in the order they arrive.
    std::vector<KitEvent> log;
};

// Turns a byte-array VARIANT into a vector; if the conversion fails, the test records a failure
// and goes on with whatever was read.
std::vector<uint8_t> Bytes(const VARIANT& v)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(BytesFromVariant(v, out));
    return out;
}

} // namespace

TEST_F(Product, AnswersWithTheDevicesFacts)
{
    TRigPlug plug;
    // The serial is set explicitly so the getter can be matched against a known string.
    plug.Options.Serial = "T-0042";
    Adopt("tabor", plug);
    EXPECT_EQ(Text(&IcvProduct::get_Description), "Tabor 7203");
    EXPECT_EQ(Text(&IcvProduct::get_SerialNumber), "T-0042");
    EXPECT_EQ(Flag(&IcvProduct::get_IsValid), VARIANT_TRUE);
    EXPECT_EQ(Number(&IcvProduct::get_ProductID), 0x7203);
    EXPECT_EQ(Text(&IcvProduct::get_ProductIDStr), "7203");
    // Manufacturer and UID are compared with the device object's own values instead of literals.
    EXPECT_EQ(Text(&IcvProduct::get_Manufacturer), Device().Manufacturer());
    EXPECT_EQ(Number(&IcvProduct::get_VendorID), 0x2958);
    EXPECT_EQ(Text(&IcvProduct::get_VendorIDStr), "2958");
    EXPECT_EQ(Text(&IcvProduct::get_FirmwareVersionStr), "2.2.776");
    EXPECT_EQ(Number(&IcvProduct::get_ButtonCount), 10);
    EXPECT_EQ(Number(&IcvProduct::get_LedCount), 3);
    EXPECT_EQ(Flag(&IcvProduct::get_HasMicrophone), VARIANT_TRUE);
    EXPECT_EQ(Flag(&IcvProduct::get_HasSpeaker), VARIANT_TRUE);
    EXPECT_EQ(Flag(&IcvProduct::get_IsBootloader), VARIANT_FALSE);
    EXPECT_EQ(Number(&IcvProduct::get_MaxActionCount), 532);
    EXPECT_EQ(Number(&IcvProduct::get_UID), LONG(Device().UID()));
    EXPECT_EQ(Number(&IcvProduct::get_ConfigurablePartCount), 12);
    EXPECT_EQ(Text(&IcvProduct::get_HardwareVersionStr), "1.23");
    EXPECT_EQ(Text(&IcvProduct::get_BootloaderVersionStr), "1.5.700");
    ComPtr<IcvManager> m;
    ASSERT_EQ(product->get_Manager(m.put()), S_OK);
    // get_Manager answers the very manager that made the product, compared as an IcvManager
    // pointer.
    EXPECT_EQ(m.get(), static_cast<IcvManager*>(manager.get()));

    // Dispatch clients get the same.
    Variant r;
    // The dispatch path is checked for the variant type as well as the value: an integer property
    // comes back as VT_I4 and a flag as VT_BOOL.
    ASSERT_EQ(InvokeWith(product.get(), 205, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 0x7203);
    ASSERT_EQ(InvokeWith(product.get(), 204, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
}

TEST_F(Product, LedDescriptionsOnlyForIndexesZeroToNine)
{
    Adopt("7107"); // a Sorrel 65 names its two LEDs
    EXPECT_EQ(Led(0), "RGB LED on USB box");
    EXPECT_EQ(Led(1), "RGB LED on Sorrel body");
    // Index 9 is inside the accepted range, but this model names only two LEDs, so it answers an
    // empty string; 10 and -1 are outside the range and also answer empty with S_OK.
    EXPECT_EQ(Led(9), "");
    EXPECT_EQ(Led(10), "");
    EXPECT_EQ(Led(-1), "");
    // This model reports no speaker, unlike the model in the previous test.
    EXPECT_EQ(Flag(&IcvProduct::get_HasSpeaker), VARIANT_FALSE);
}

TEST_F(Product, UnpluggedDeviceAnswersEmptyValuesAndEveryCallSucceeds)
{
    Adopt("tabor");
    // Unplugging is asynchronous: the manager drops the device only when its queue dispatches the
    // removal, so the getters are checked after ProductCount reaches zero.
    Rig.Unplug(Id);
    ASSERT_TRUE(DispatchUntil(queue.get(), [&] { return manager->Devices().ProductCount() == 0; }));

    EXPECT_EQ(Flag(&IcvProduct::get_IsValid), VARIANT_FALSE);
    // Each string getter answers an empty, non-null string.
    for (auto get :
         {&IcvProduct::get_Description, &IcvProduct::get_SerialNumber, &IcvProduct::get_ProductIDStr,
          &IcvProduct::get_Manufacturer, &IcvProduct::get_VendorIDStr, &IcvProduct::get_FirmwareVersionStr,
          &IcvProduct::get_HardwareVersionStr, &IcvProduct::get_BootloaderVersionStr})
        EXPECT_EQ(Text(get), "");
    // Each numeric getter answers 0.
    for (auto get : {&IcvProduct::get_ProductID, &IcvProduct::get_VendorID, &IcvProduct::get_ButtonCount,
                     &IcvProduct::get_LedCount, &IcvProduct::get_MaxActionCount, &IcvProduct::get_UID,
                     &IcvProduct::get_ConfigurablePartCount})
        EXPECT_EQ(Number(get), 0);
    // Each flag answers VARIANT_FALSE.
    for (auto get :
         {&IcvProduct::get_HasMicrophone, &IcvProduct::get_HasSpeaker, &IcvProduct::get_IsBootloader})
        EXPECT_EQ(Flag(get), VARIANT_FALSE);
    EXPECT_EQ(Led(0), "");

    Variant data;
    // With no device, reading the table still succeeds but gives VT_NULL.
    EXPECT_EQ(product->GetDeviceActionsData(&data), S_OK);
    EXPECT_EQ(data.vt, VT_NULL);
    // Writes, LED updates and restores are accepted with S_OK and affect nothing.
    EXPECT_EQ(product->SetDeviceActionsData(Variant::Bytes({1, 2, 3})), S_OK);
    EXPECT_EQ(product->SetDeviceActionsData(Variant::I4(1)), S_OK); // not even checked
    EXPECT_EQ(product->UpdateLed(0, CVLC_RED, 0x1FF), S_OK);
    ComPtr<IcvProduct> restored;
    // Restoring on a gone device succeeds but hands back no new object.
    EXPECT_EQ(product->RestoreFactoryActions(restored.put()), S_OK);
    EXPECT_EQ(restored.get(), nullptr);
    ComPtr<IcvManager> m;
    // The link to the manager outlives the device.
    EXPECT_EQ(product->get_Manager(m.put()), S_OK);
    EXPECT_EQ(m.get(), static_cast<IcvManager*>(manager.get()));

    Variant r;
    // Dispatch calls follow the same rule: S_OK, with a VT_NULL result here and a BSTR for the
    // property below.
    ASSERT_EQ(InvokeWith(product.get(), 220, DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_NULL);
    ASSERT_EQ(InvokeWith(product.get(), 201, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(
        InvokeWith(product.get(), 225, DISPATCH_METHOD, {Variant::I4(0), Variant::I4(4), Variant::I4(1)}),
        S_OK);
}

TEST_F(Product, ActionTableRoundTrip)
{
    Adopt("tabor");
    Variant data;
    ASSERT_EQ(product->GetDeviceActionsData(&data), S_OK);
    // The table comes back as a SAFEARRAY of unsigned bytes.
    ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
    LONG lower = -1;
    // The returned array is zero-based.
    SafeArrayGetLBound(data.parray, 1, &lower);
    EXPECT_EQ(lower, 0);
    std::vector<uint8_t> table = Bytes(data);
    // The bytes read equal the table the emulated device holds.
    EXPECT_EQ(table, Rig.Device(Id).Table());
    ASSERT_EQ(table.size(), 6384u);

    table[0] = ot_Mic; // the first record now belongs to the microphone
    // The whole edited table is written, and afterwards the device holds exactly these bytes.
    ASSERT_EQ(product->SetDeviceActionsData(Variant::Bytes(table)), S_OK);
    EXPECT_EQ(Rig.Device(Id).Table(), table);

    // An array with another lower bound is written whole.
    std::vector<uint8_t> small{ot_Button, 0, et_Press, at_LED, 1, lcBlue, 0, 0, 0, 0, 0, 0};
    // Builds by hand a byte array whose lower bound is 5 instead of 0, to show that the setter
    // takes the bytes from the array's start whatever its bound.
    Variant shifted;
    shifted.vt = VT_ARRAY | VT_UI1;
    shifted.parray = SafeArrayCreateVector(VT_UI1, 5, ULONG(small.size()));
    void* p = nullptr;
    // The data pointer is valid only between AccessData and UnaccessData; the array is unlocked
    // before it is handed to the setter.
    SafeArrayAccessData(shifted.parray, &p);
    std::copy(small.begin(), small.end(), static_cast<uint8_t*>(p));
    SafeArrayUnaccessData(shifted.parray);
    ASSERT_EQ(product->SetDeviceActionsData(shifted), S_OK);
    std::vector<uint8_t> written = Rig.Device(Id).Table();
    // Only the first small.size() bytes are compared; the test does not check what the device
    // holds beyond them.
    EXPECT_TRUE(std::equal(small.begin(), small.end(), written.begin()));
}

TEST_F(Product, SetDeviceActionsDataRefusesWhatIsNoByteArray)
{
    Adopt("tabor");
    const std::vector<uint8_t> before = Rig.Device(Id).Table();
    // An integer, a null, an empty variant and a string: none of them is a byte array.
    for (Variant v : {Variant::I4(1), Variant::Null(), Variant(), Variant::String("table")}) {
        // Each is refused with E_UNEXPECTED and the same fixed error description, read back after
        // each call.
        EXPECT_EQ(product->SetDeviceActionsData(v), E_UNEXPECTED);
        EXPECT_EQ(TakeErrorDescription(), "SetDeviceActionsData: the data is not an array of bytes");
    }
    // The refused writes leave the device's table exactly as it was.
    EXPECT_EQ(Rig.Device(Id).Table(), before);
}

TEST_F(Product, BootloaderHasNoTable)
{
    TRigPlug plug;
    // The device is plugged in bootloader mode.
    plug.Options.Bootloader = true;
    Adopt("tabor", plug);
    EXPECT_EQ(Flag(&IcvProduct::get_IsBootloader), VARIANT_TRUE);
    EXPECT_EQ(Number(&IcvProduct::get_ProductID), 0x7203); // the application it belongs to
    // Here the ID string does not follow the numeric ID: it answers "7002", not "7203".
    EXPECT_EQ(Text(&IcvProduct::get_ProductIDStr), "7002");
    Variant data = Variant::I4(5);
    // VariantClear turns data into VT_EMPTY before the call; the check below sees VT_EMPTY, unlike
    // the VT_NULL an unplugged device gives.
    VariantClear(&data);
    ASSERT_EQ(product->GetDeviceActionsData(&data), S_OK);
    EXPECT_EQ(data.vt, VT_EMPTY);
}

// A device that stops answering: E_UNEXPECTED with the device layer's
// message, and the object keeps working once the device does.
TEST_F(Product, DeviceFailureIsUnexpectedWithItsMessage)
{
    Adopt("tabor");
    // A count of 1 makes only the next status answer a fault, so the second read below succeeds.
    Rig.Device(Id).Faults().Status = stFault;
    Rig.Device(Id).Faults().StatusCount = 1;
    Variant data;
    EXPECT_EQ(product->GetDeviceActionsData(&data), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "Error while sending feature report. (Fault Error)");
    // The product reports that IcvProduct supports error info, so clients may look for the
    // description set with the failure.
    ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(product.As(sei), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IcvProduct::iid), S_OK);

    // Once the device answers again, the same object reads the full table and is still valid.
    ASSERT_EQ(product->GetDeviceActionsData(&data), S_OK);
    EXPECT_EQ(Bytes(data).size(), 6384u);
    EXPECT_EQ(Flag(&IcvProduct::get_IsValid), VARIANT_TRUE);
}

// The kinds of device failure the kit tells apart; the others stay E_UNEXPECTED.
TEST_F(Product, DeviceFailuresGiveTheResultOfTheirKind)
{
    Adopt("tabor");
    // Each case arranges faults on the device, then expects its HRESULT and a non-empty error
    // description.
    const struct {
        const char* Label;
        std::function<void(tvx::devsim::TFaults&)> Arrange;
        HRESULT Result;
    } cases[] = {
        {"busy past the wait",
         [](auto& f) {
             // Busy for 6000 ms, past the wait, so the read ends in CVK_E_TIMEOUT.
             f.BusyMs = 6000;
             f.BusyCount = 1;
         },
         CVK_E_TIMEOUT},
        {"parameter error",
         [](auto& f) {
             // A parameter error is not one of the kinds told apart, so it stays E_UNEXPECTED.
             f.Status = stParamError;
             f.StatusCount = 1;
         },
         E_UNEXPECTED},
        // Last: the device stays gone.
        {"unplugged during the read", [](auto& f) { f.UnplugAfter = 3; }, CVK_E_DEVICEGONE},
    };
    // The cases run in order on one device, and each fault is used up before the next is arranged;
    // the unplug case must come last because the device does not come back.
    for (const auto& c : cases) {
        // Failures inside the loop are labelled with the case.
        SCOPED_TRACE(c.Label);
        c.Arrange(Rig.Device(Id).Faults());
        Variant data;
        EXPECT_EQ(product->GetDeviceActionsData(&data), c.Result);
        EXPECT_FALSE(TakeErrorDescription().empty());
    }
}

TEST_F(Product, UpdateLedKeepsTheLowByteOfTheBlinkRate)
{
    Adopt("tabor");
    // Only the low byte of 0x102 reaches the device, so the blink rate is 2.
    ASSERT_EQ(product->UpdateLed(1, CVLC_CYAN, 0x102), S_OK);
    EXPECT_EQ(Rig.Device(Id).Observable().Leds[1].Color, lcCyan);
    EXPECT_EQ(Rig.Device(Id).Observable().Leds[1].Blink, 2);
    // Through dispatch, -1 as a 32-bit value has the low byte 0xFF, so the blink rate becomes 255.
    ASSERT_EQ(InvokeWith(product.get(), 225, DISPATCH_METHOD,
                         {Variant::I4(2), Variant::I4(CVLC_RED), Variant::I4(-1)}),
              S_OK);
    EXPECT_EQ(Rig.Device(Id).Observable().Leds[2].Color, lcRed);
    EXPECT_EQ(Rig.Device(Id).Observable().Leds[2].Blink, 255);
}

TEST_F(Product, RestoreFactoryActionsGivesANewObjectAndInvalidatesTheOld)
{
    Adopt("palmer");
    // The log is connected before the restore, so the removal and addition it causes are recorded.
    Connect(manager->Identity(), &log);
    // Writes 24 zero bytes, which makes the table differ from the factory table; the next line
    // checks this, so the restore has something to undo.
    ASSERT_EQ(product->SetDeviceActionsData(Variant::Bytes(std::vector<uint8_t>(24, 0))), S_OK);
    ASSERT_NE(Rig.Device(Id).Table(), Rig.Device(Id).FactoryTable());
    const LONG oldUID = Number(&IcvProduct::get_UID);

    ComPtr<IcvProduct> back;
    ASSERT_EQ(product->RestoreFactoryActions(back.put()), S_OK);
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(Rig.Device(Id).Table(), Rig.Device(Id).FactoryTable());
    // After the restore the old object answers invalid, while the returned object is valid.
    EXPECT_EQ(Flag(&IcvProduct::get_IsValid), VARIANT_FALSE);
    VARIANT_BOOL valid = VARIANT_FALSE;
    back->get_IsValid(&valid);
    EXPECT_EQ(valid, VARIANT_TRUE);
    LONG uid = 0;
    back->get_UID(&uid);
    // The new object has a fresh UID, the one the device object now carries.
    EXPECT_NE(uid, oldUID);
    EXPECT_EQ(uid, LONG(Device().UID()));
    // The restore shows no UI messages.
    EXPECT_TRUE(UI.Messages().empty());

    // The sinks heard the device leave and come back, during the call.
    ASSERT_EQ(log.size(), 2u);
    // The removal carries the old UID and the addition the new one, in that order.
    EXPECT_EQ(log[0].id, DISPID_cvOnProductRemoved);
    EXPECT_EQ(log[0].uid, oldUID);
    EXPECT_EQ(log[1].id, DISPID_cvOnProductAdded);
    EXPECT_EQ(log[1].uid, uid);
}

TEST_F(Product, RestoreFactoryActionsFailureLeavesTheObjectUsable)
{
    Adopt("tabor");
    // A single parameter-error status makes the restore fail.
    Rig.Device(Id).Faults().Status = stParamError;
    Rig.Device(Id).Faults().StatusCount = 1;
    ComPtr<IcvProduct> back;
    EXPECT_EQ(product->RestoreFactoryActions(back.put()), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "Error while sending feature report. (Param Error)");
    // On failure no new object is handed back, and the old object stays valid and keeps reading
    // the device.
    EXPECT_EQ(back.get(), nullptr);
    EXPECT_EQ(Flag(&IcvProduct::get_IsValid), VARIANT_TRUE);
    EXPECT_EQ(Text(&IcvProduct::get_FirmwareVersionStr), "2.2.776");
}
