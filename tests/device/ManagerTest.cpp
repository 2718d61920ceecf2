// The device manager against emulated devices: adoption and grouping,
// announcement and removal, input routing, the waits, restart and factory
// restore, and the interfaces it must not adopt.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "device/DeviceTestKit.h"
#include "device/umcHIDManager.h"

using tvxtest::TRigPlug;
using tvxtest::TSimRig;

namespace {

class Manager : public ::testing::Test {
protected:
    void Create()
    {
        M = std::make_unique<TmcHIDManager>(Rig.Backend());
        M->OnProductAdded = [this](TmcHIDProduct* p) { Log.push_back("added " + p->Description()); };
        M->OnProductRemoved = [this](TmcHIDProduct* p) { Log.push_back("removed " + p->Description()); };
    }
    // Lets the manager see what changed on the bus.
    void Pump() { M->ProcessEvents(); }

    tvxtest::TRecordingUI UI;
    TSimRig Rig;
    std::unique_ptr<TmcHIDManager> M;
    std::vector<std::string> Log;
};

// Products are listed in the order their devices were plugged, and GetProduct past the end gives
// nullptr. FindProduct matches "TREADLE 7301" to "Treadle 7301", so it ignores case. Devices
// already present when the manager is built raise no OnProductAdded.
TEST_F(Manager, DevicesPresentAtCreationAreAdoptedWithoutEvents)
{
    Rig.Plug("tabor");
    Rig.Plug("treadle");
    Create();
    ASSERT_EQ(2, M->ProductCount());
    EXPECT_EQ("Tabor 7203", M->GetProduct(0)->Description());
    EXPECT_EQ("Treadle 7301", M->GetProduct(1)->Description());
    EXPECT_EQ(nullptr, M->GetProduct(2));
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(M->GetProduct(1), M->FindProduct("TREADLE 7301"));
    EXPECT_EQ(M->GetProduct(1), M->FindProductByUID(M->GetProduct(1)->UID()));
}

// A plug raises one "added" on the next Pump. A RefreshDevices with nothing new adds no second
// one. An unplug raises one "removed" and leaves no product.
TEST_F(Manager, PlugAndUnplugAreAnnouncedOnce)
{
    Create();
    int id = Rig.Plug("bracer");
    Pump();
    EXPECT_EQ((std::vector<std::string>{"added Bracer 7401"}), Log);
    EXPECT_TRUE(M->GetProduct(0)->Added());
    // The product is already counted as announced, so a second enumeration of the same interface
    // must not announce it again.
    M->RefreshDevices(); // nothing new
    Rig.Unplug(id);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"added Bracer 7401", "removed Bracer 7401"}), Log);
    EXPECT_EQ(0, M->ProductCount());
}

// A product made from its input interface alone exists but is not valid, so it stays unannounced.
// It is announced once, when the feature interface that makes it valid arrives.
TEST_F(Manager, ProductIsAnnouncedWithTheInterfaceThatCompletesIt)
{
    Create();
    TRigPlug plug;
    plug.Options.TwoInterfaces = true;
    plug.OnlyInterface = 1; // input interface first
    int id = Rig.Plug("tabor", plug);
    Pump();
    ASSERT_EQ(1, M->ProductCount());
    EXPECT_FALSE(M->GetProduct(0)->IsValid());
    EXPECT_TRUE(Log.empty());
    // -1 shows every interface of the device again, so the feature interface now appears beside
    // the input one.
    Rig.ShowOnlyInterface(id, -1);
    Pump();
    ASSERT_EQ(1, M->ProductCount());
    TmcHIDProduct* p = M->GetProduct(0);
    EXPECT_EQ(2, p->DeviceCount());
    EXPECT_NE(p->FeatureDevice(), p->InputDevice());
    EXPECT_TRUE(p->DevDetailsValid()); // read with the interface that made it valid
    EXPECT_EQ((std::vector<std::string>{"added Tabor 7203"}), Log);
    // Losing one interface raises nothing; losing the last one, one removal.
    Rig.ShowOnlyInterface(id, 0);
    Pump();
    EXPECT_EQ(1, p->DeviceCount());
    EXPECT_EQ(1u, Log.size());
    Rig.Unplug(id);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"added Tabor 7203", "removed Tabor 7203"}), Log);
}

// Two units of one model: one product each, whatever tells them apart.
struct UnitsCase {
    // Used by the parameter-name lambda to name each case.
    const char* Name;
    bool Bootloader;                      // both sit in their bootloader
    // nullopt keeps each unit's own serial string. "" gives both no serial string. "SAME" gives
    // both one serial string, so only their parent can tell them apart.
    std::optional<std::string> HidSerial; // both report this serial string (unset: their own)
};

// Reuses the Manager fixture, with one UnitsCase per instantiation.
class ManagerUnits : public Manager, public ::testing::WithParamInterface<UnitsCase> {};

// Mended: interfaces were grouped by product name alone, so the second unit
// joined the first one's product and could not be listed or chosen.
TEST_P(ManagerUnits, TwoUnitsOfOneModelAreTwoProducts)
{
    // The first unit is plugged before Create, so it is adopted silently. The second arrives
    // afterwards and is the only one announced.
    const UnitsCase& c = GetParam();
    auto plug = [&](const char* serial) {
        TRigPlug p;
        p.Options.Serial = serial;
        p.Options.Bootloader = c.Bootloader;
        p.HidSerial = c.HidSerial;
        return Rig.Plug("tabor", p);
    };
    int first = plug("UNIT1");
    Create();
    int second = plug("UNIT2");
    Pump();
    ASSERT_EQ(2, M->ProductCount());
    TmcHIDProduct* a = M->GetProduct(0);
    TmcHIDProduct* b = M->GetProduct(1);
    // Both units share one model name, so the description alone cannot be what separates the two
    // products.
    EXPECT_EQ(a->Description(), b->Description());
    EXPECT_EQ(1, a->DeviceCount());
    EXPECT_EQ(1, b->DeviceCount());
    EXPECT_TRUE(a->IsValid());
    EXPECT_TRUE(b->IsValid());
    EXPECT_EQ(c.Bootloader, b->GetIsBootloader());
    const std::string name = a->Description();
    EXPECT_EQ((std::vector<std::string>{"added " + name}), Log); // the second unit, announced

    // Each product talks to its own unit.
    if (!c.Bootloader) {
        // The LED command must reach only the first unit's emulated device, and the second keeps
        // color 0.
        a->UpdateLed(0, lcRed, 0);
        EXPECT_EQ(lcRed, Rig.Device(first).Observable().Leds[0].Color);
        EXPECT_EQ(0, Rig.Device(second).Observable().Leds[0].Color);
    }
    // Removing the first unit must leave the second's product object in place, now at index 0.
    Rig.Unplug(first);
    Pump();
    ASSERT_EQ(1, M->ProductCount());
    EXPECT_EQ(b, M->GetProduct(0));
    EXPECT_EQ((std::vector<std::string>{"added " + name, "removed " + name}), Log);
    Rig.Unplug(second);
    Pump();
    EXPECT_EQ(0, M->ProductCount());
    // One "added" for the second unit, one "removed" for the first and one for the second make
    // three.
    EXPECT_EQ(3u, Log.size());
}

// The last argument turns each case's Name into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, ManagerUnits,
                         ::testing::Values(UnitsCase{"BySerialNumber", false, std::nullopt},
                                           UnitsCase{"WithoutSerialNumbersByParent", false, ""},
                                           UnitsCase{"WithOneSerialNumberByParent", false, "SAME"},
                                           UnitsCase{"BootloadersBySerialNumber", true, std::nullopt},
                                           UnitsCase{"BootloadersWithoutSerialNumbers", true, ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The interfaces of one unit stay one product; so do interfaces nothing
// tells apart (one name, one serial number, no parent known).
TEST_F(Manager, InterfacesNothingTellsApartBecomeOneProduct)
{
    // The two plugs differ only in their details' serial numbers and in the case of their product
    // names. Both have an empty HID serial and an empty parent.
    TRigPlug a, b;
    a.Options.Serial = "A1";
    a.ProductName = "Tabor Desk";
    a.HidSerial = "";
    a.Parent = "";
    b.Options.Serial = "B2";
    b.ProductName = "TABOR desk";
    b.HidSerial = "";
    b.Parent = "";
    int ia = Rig.Plug("tabor", a);
    int ib = Rig.Plug("tabor", b);
    Create();
    // The names "Tabor Desk" and "TABOR desk" are grouped together, so name matching ignores case,
    // and the two interfaces form one product.
    ASSERT_EQ(1, M->ProductCount());
    TmcHIDProduct* p = M->GetProduct(0);
    EXPECT_EQ(2, p->DeviceCount());
    EXPECT_EQ("A1", p->GetSerialNumber()); // from the details the first interface read
    // Losing one of the two interfaces raises nothing. Only the last one leaving raises the
    // removal, under the first interface's name.
    Rig.Unplug(ia);
    Pump();
    EXPECT_EQ(1, M->ProductCount());
    EXPECT_EQ(1, p->DeviceCount());
    EXPECT_TRUE(Log.empty());
    Rig.Unplug(ib);
    Pump();
    EXPECT_EQ((std::vector<std::string>{"removed Tabor Desk"}), Log);
}

TEST_F(Manager, InputReportsGoToTheProductThenToTheManager)
{
    int id = Rig.Plug("tabor");
    Create();
    std::vector<std::string> order;
    TmcHIDProduct* p = M->GetProduct(0);
    // The product's own OnInput must run first, with the product itself as its argument.
    p->OnInput = [&](TmcHIDProduct* prod, TmcHIDDevice*, const TJoystickReports& r, uint16_t) {
        EXPECT_EQ(p, prod);
        order.push_back("product " + std::to_string(r.BtnMask()));
    };
    // The manager's OnInput sees the same product, the product's input device and an 8-byte
    // report.
    M->OnInput = [&](TmcHIDProduct* prod, TmcHIDDevice* dev, const TJoystickReports& r, uint16_t size) {
        EXPECT_EQ(p, prod);
        EXPECT_EQ(p->InputDevice(), dev);
        EXPECT_EQ(8, size);
        order.push_back("manager " + std::to_string(r.CmdType()) + " " + std::to_string(r.Payload()) + " " +
                        std::to_string(r.BtnMask()));
    };
    // Button index 2 gives BtnMask 4 (bit 2). The manager also sees CmdType 0 and Payload 1 from
    // the same report.
    Rig.Press(id, 2); // the factory table reports press of button 3
    // Reports arrive asynchronously, so the loop waits in 100-unit slices, up to 50 times, until
    // both handlers have logged.
    for (int i = 0; i < 50 && order.size() < 2; ++i)
        M->Controller().WaitAndProcess(100);
    EXPECT_EQ((std::vector<std::string>{"product 4", "manager 0 1 4"}), order);
}

// The development kit's manager overrides DoInput and keeps OnInput.
class TKitManager : public TmcHIDManager {
public:
    using TmcHIDManager::TmcHIDManager;
    // Collects the button mask of every report that DoInput receives.
    std::vector<int> Masks;
    void DoInput(TmcHIDProduct* p, TmcHIDDevice* d, const TJoystickReports& r, uint16_t s) override
    {
        // Calling the base DoInput is what keeps OnInput firing, as the test below checks.
        TmcHIDManager::DoInput(p, d, r, s);
        Masks.push_back(r.BtnMask());
    }
};

// Reports are delivered without any Pump or ProcessEvents, since the loop only waits on the
// controller.
TEST_F(Manager, SubclassSeesEveryReportThroughDoInput)
{
    int id = Rig.Plug("tabor");
    TKitManager kit(Rig.Backend());
    int onInput = 0;
    kit.OnInput = [&](TmcHIDProduct*, TmcHIDDevice*, const TJoystickReports&, uint16_t) { ++onInput; };
    // The press and the release of button 0 both carry mask 1. Each goes through DoInput and
    // OnInput once.
    Rig.Press(id, 0);
    Rig.Button(id, et_Release, 0);
    for (int i = 0; i < 50 && kit.Masks.size() < 2; ++i)
        kit.Controller().WaitAndProcess(100);
    EXPECT_EQ((std::vector<int>{1, 1}), kit.Masks);
    EXPECT_EQ(2, onInput);
}

// A failed enumeration adds nothing and raises nothing. The next good RefreshDevices adopts and
// announces the device.
TEST_F(Manager, EnumerationErrorsAreIgnored)
{
    Rig.Plug("tabor");
    Rig.FailEnumeration = true;
    Create();
    EXPECT_EQ(0, M->ProductCount());
    M->RefreshDevices();
    Rig.FailEnumeration = false;
    M->RefreshDevices();
    EXPECT_EQ(1, M->ProductCount());
    EXPECT_EQ((std::vector<std::string>{"added Tabor 7203"}), Log);
}

// ClearProducts empties the list without raising OnProductRemoved for the two products.
TEST_F(Manager, ClearProductsFreesWithoutEvents)
{
    Rig.Plug("tabor");
    Rig.Plug("palmer");
    Create();
    M->ClearProducts();
    EXPECT_EQ(0, M->ProductCount());
    EXPECT_TRUE(Log.empty());
}

// --- Interfaces that are not adopted -------------------------------------------

TEST_F(Manager, InterfaceWithAnOversizedFeatureReportIsRefused)
{
    // A feature report of 300 bytes is longer than the 265 the command record holds.
    TRigPlug plug;
    plug.ReportedFeatureLength = 300;
    Rig.Plug("tabor", plug);
    Create();
    EXPECT_EQ(0, M->ProductCount());
    ASSERT_EQ(1u, M->RefusedInterfaces().size());
    // Code 0 marks a refusal that did not come from an errno.
    EXPECT_EQ(0, M->RefusedInterfaces()[0].Code);
    EXPECT_EQ("its feature report has 300 bytes; at most 265 fit the command record",
              M->RefusedInterfaces()[0].Reason);
    // Refused interfaces are remembered, so a later enumeration neither retries them nor lists
    // them twice.
    M->RefreshDevices(); // refused once, not again
    EXPECT_EQ(1u, M->RefusedInterfaces().size());
}

TEST_F(Manager, InterfaceThatCannotBeOpenedIsRefusedWithItsErrno)
{
    TRigPlug plug;
    // The open fails with EACCES, and that errno is kept as the refusal's Code.
    plug.OpenError = EACCES;
    Rig.Plug("tabor", plug);
    Create();
    EXPECT_EQ(0, M->ProductCount());
    ASSERT_EQ(1u, M->RefusedInterfaces().size());
    EXPECT_EQ(EACCES, M->RefusedInterfaces()[0].Code);
}

TEST_F(Manager, FeatureOnlyInterfaceWithoutPermissionIsRefusedQuickly)
{
    TRigPlug plug;
    plug.OpenError = EACCES;
    // In bootloader mode there is one feature interface, which would make the product valid by
    // itself.
    plug.Options.Bootloader = true; // one feature interface, valid alone
    Rig.Plug("tabor", plug);
    Create();
    EXPECT_EQ(0, M->ProductCount());
    ASSERT_EQ(1u, M->RefusedInterfaces().size());
    EXPECT_EQ(EACCES, M->RefusedInterfaces()[0].Code);
    // The rig clock records no sleep at all, so the open failure is not retried.
    EXPECT_EQ(0u, Rig.Clock().Slept()); // no 50 s of retries
}

// Mended: a device that leaves while its facts are read is not announced
// with the fallbacks of its failed reads, and leaves no product behind.
TEST_F(Manager, DeviceLeavingDuringAdoptionLeavesNoProduct)
{
    Create();
    int id = Rig.Plug("tabor");
    // The device is set to vanish partway through the reads that adoption makes.
    Rig.Device(id).Faults().UnplugAfter = 3; // gone in the middle of the details
    Pump();
    M->RefreshDevices();
    EXPECT_EQ(0, M->ProductCount());
    EXPECT_TRUE(Log.empty());
    // The vanished device is not refused either, so a later return would be adopted normally.
    EXPECT_TRUE(M->RefusedInterfaces().empty());
}

TEST_F(Manager, SecondInterfaceLeavingDuringAdoptionKeepsTheFirstUnannounced)
{
    Create();
    TRigPlug plug;
    plug.Options.TwoInterfaces = true;
    // Only the input interface is visible at first, so the product is created but not valid.
    plug.OnlyInterface = 1;
    int id = Rig.Plug("tabor", plug);
    Pump();
    // The device is set to leave as soon as the feature interface, shown next, starts being read.
    Rig.Device(id).Faults().UnplugAfter = 1;
    Rig.ShowOnlyInterface(id, -1);
    Pump();
    M->RefreshDevices();
    EXPECT_TRUE(Log.empty()); // never announced, so not announced gone either
    // The input-only product from the first Pump is gone as well, not left behind half-built.
    EXPECT_EQ(0, M->ProductCount());
}

// --- Waits, restart, factory restore ------------------------------------------

TEST_F(Manager, RestartWaitsForTheDeviceToLeaveAndComeBack)
{
    int id = Rig.Plug("tabor");
    Create();
    TmcHIDProduct* old = M->GetProduct(0);
    // Records whether the old product's destroy notification fires.
    struct TNote : TmcHIDProductNotifier {
        bool Told = false;
        void ProductDestroyed(TmcHIDProduct*) override { Told = true; }
    } note;
    old->AddDestroyNotification(&note);
    // Restart destroys the old product and notifies its watchers before it returns true.
    EXPECT_TRUE(M->Restart(old, "Restarting."));
    EXPECT_TRUE(note.Told);
    ASSERT_EQ(1, M->ProductCount());
    // Generation 2 means the emulated device enumerated once more.
    EXPECT_EQ(2u, Rig.Device(id).Generation());
    // Two waits run under one busy cursor: one for the device to leave and one for it to come
    // back. Each opens, takes one step and closes.
    EXPECT_EQ((std::vector<std::string>{"cursor on", "open Waiting|Restarting.", "step", "close",
                                        "open Waiting|Restarting.", "step", "close", "cursor off"}),
              UI.Calls);
    // The restart is seen as an ordinary removal followed by an ordinary arrival.
    EXPECT_EQ((std::vector<std::string>{"removed Tabor 7203", "added Tabor 7203"}), Log);
}

// Mended: a device back within one pass used to look as if it never left,
// and the removal wait ran its 500 passes.
TEST_F(Manager, DeviceBackWithinOnePassCountsAsRemoved)
{
    int id = Rig.Plug("tabor");
    Create();
    // The device is made to come back so quickly that no pass sees it absent.
    Rig.Device(id).SetDelays(20, 0);
    EXPECT_TRUE(M->Restart(M->GetProduct(0), "Restarting."));
    // Two steps in total, one per wait, and no message show that the removal wait took the return
    // as a removal.
    EXPECT_EQ(2, UI.Steps());
    EXPECT_TRUE(UI.Messages().empty());
    EXPECT_EQ(2u, Rig.Device(id).Generation());
}

TEST_F(Manager, RestartOfADeviceThatDoesNotAnswerFails)
{
    int id = Rig.Plug("tabor");
    Create();
    // The device is unplugged while the manager still holds its product.
    Rig.Device(id).Unplug();
    EXPECT_FALSE(M->Restart(M->GetProduct(0), "Restarting."));
    // Restart fails before either wait opens its dialog, so only the cursor is switched.
    EXPECT_EQ((std::vector<std::string>{"cursor on", "cursor off"}), UI.Calls);
}

TEST_F(Manager, ArrivalWaitTimesOutAfterTimeoutPlusOnePasses)
{
    Create();
    // With a timeout of 3, the wait makes 4 passes. Each pass sleeps 20 × 50 on the rig clock,
    // 4000 in total.
    EXPECT_EQ(nullptr, M->WaitProductArrival(0x7203, "Waiting for the device.", 3));
    EXPECT_EQ(4, UI.Steps());
    EXPECT_EQ(4u * 20 * 50, Rig.Clock().Slept());
    EXPECT_EQ("open Waiting|Waiting for the device.", UI.Calls.front());
    // On a timeout the wait closes its dialog and then shows its message.
    EXPECT_EQ((std::vector<std::string>{"close", "message Could not restart device."}),
              std::vector<std::string>(UI.Calls.end() - 2, UI.Calls.end()));
}

TEST_F(Manager, TimeoutZeroMeansFiveHundredPasses)
{
    Rig.Plug("tabor");
    Create();
    // A timeout of 0 becomes 500, and timeout + 1 gives 501 steps before it gives up.
    EXPECT_FALSE(M->WaitProductRemoval(0x7203, "", 0));
    EXPECT_EQ(501, UI.Steps());
}

TEST_F(Manager, ArrivalWaitSucceedsWhenTheDeviceComesBack)
{
    Create();
    int plugged = -1;
    // The palmer device is plugged during step 2.
    UI.OnStep = [&] {
        if (UI.Steps() == 2) plugged = Rig.Plug("palmer");
    };
    TmcHIDProduct* p = M->WaitProductArrival(0x7701, "Waiting.", 10);
    ASSERT_NE(nullptr, p);
    EXPECT_NE(-1, plugged);
    // The next pass finds the plugged device, so the wait ends after 3 steps without a message.
    EXPECT_EQ(3, UI.Steps()); // found in the pass after the plug
    EXPECT_TRUE(UI.Messages().empty());
}

TEST_F(Manager, ArrivalWaitRejectsADeviceInTheOtherMode)
{
    int id = Rig.Plug("tabor");
    Create();
    TParamRec rec;
    // cmdEnterBootloader, sent as a feature report, makes the emulated device leave and come back
    // in bootloader mode.
    rec.SetCommand(cmdEnterBootloader);
    M->GetProduct(0)->FeatureDevice()->DeviceSendFeature(rec, false);
    EXPECT_TRUE(M->WaitProductRemoval(0x7203, "", 5));
    // It comes back as its bootloader: found by its application ID, but the wrong mode.
    EXPECT_EQ(nullptr, M->WaitProductArrival(0x7203, "", 5));
    EXPECT_TRUE(Rig.Device(id).InBootloader());
    // The bootloader product stays in the list even though WaitProductArrival turned it down.
    EXPECT_EQ(1, M->ProductCount());
    TmcHIDProduct* boot = M->WaitBootloaderArrival(0x7203, "", 5);
    ASSERT_NE(nullptr, boot);
    // The bootloader is found under its application ID 0x7203, but its own product ID string is
    // 7002.
    EXPECT_EQ("7002", boot->GetProductIDStr());
    // And back to the application.
    rec.SetCommand(cmdRestart);
    boot->FeatureDevice()->DeviceSendFeature(rec, false);
    EXPECT_TRUE(M->WaitBootloaderRemoval(0x7203, "", 5));
    EXPECT_NE(nullptr, M->WaitProductArrival(0x7203, "", 5));
}

TEST_F(Manager, RemovalWaitFailsWhileTheDeviceStays)
{
    Rig.Plug("tabor");
    Create();
    EXPECT_FALSE(M->WaitProductRemoval(0x7203, "Going.", 2));
    // A removal wait that times out shows "Could not restart device." as well.
    EXPECT_EQ((std::vector<std::string>{"Could not restart device."}), UI.Messages());
}

TEST_F(Manager, FactoryRestoreRestartsAndGivesTheNewProduct)
{
    int id = Rig.Plug("tabor");
    Create();
    TmcHIDProduct* old = M->GetProduct(0);
    // Writing 12 bytes of 0x01 makes the device's table differ from its factory table, so the
    // restore has a visible effect.
    old->SetActionsDataToDevice(std::vector<uint8_t>(12, 0x01));
    ASSERT_NE(Rig.Device(id).FactoryTable(), Rig.Device(id).Table());
    const uint32_t oldUID = old->UID();
    // RestoreFactoryActions restarts the device and returns the newly adopted product, which has a
    // new UID. Index 0 now holds it.
    TmcHIDProduct* p = M->RestoreFactoryActions(old);
    ASSERT_NE(nullptr, p);
    EXPECT_NE(oldUID, p->UID());
    EXPECT_EQ(p, M->GetProduct(0));
    EXPECT_EQ(Rig.Device(id).FactoryTable(), Rig.Device(id).Table());
    EXPECT_EQ(2u, Rig.Device(id).Generation());
    // Index 1 follows "cursor on". The wait dialog uses the factory-restore text.
    EXPECT_EQ("open Waiting|Restoring Factory Defaults.", UI.Calls[1]);
    EXPECT_EQ("cursor off", UI.Calls.back());
}

TEST_F(Manager, FactoryRestoreFailureReachesTheCallerBeforeAnyWait)
{
    int id = Rig.Plug("tabor");
    Create();
    // One faulted status makes the restore command itself fail.
    Rig.Device(id).Faults().Status = stFault;
    Rig.Device(id).Faults().StatusCount = 1;
    try {
        M->RestoreFactoryActions(M->GetProduct(0));
        FAIL();
    } catch (const EHIDException& e) {
        // The exception reaches the caller before any cursor or dialog. Generation 1 shows the
        // device was never restarted.
        EXPECT_STREQ("Error while sending feature report. (Fault Error)", e.what());
    }
    EXPECT_TRUE(UI.Calls.empty());
    EXPECT_EQ(1u, Rig.Device(id).Generation());
}

TEST_F(Manager, FactoryRestoreOfADeviceThatNeverReturnsGivesNull)
{
    int id = Rig.Plug("tabor");
    Create();
    // The device is set never to enumerate again after its restart.
    Rig.Device(id).Faults().NoReenum = true;
    EXPECT_EQ(nullptr, M->RestoreFactoryActions(M->GetProduct(0)));
    EXPECT_EQ((std::vector<std::string>{"Could not restart device."}), UI.Messages());
    // A device that never returns gives nullptr with the usual message, and its old product is
    // gone from the list.
    EXPECT_EQ(0, M->ProductCount());
}

// Mended: a unit whose valid details name another product ID was found only
// by that ID, so restarting it (by its USB product ID) waited all 501
// passes and said the device did not come back.
TEST_F(Manager, UnitWhoseDetailsNameAnotherProductIDIsFoundByItsOwn)
{
    int id = Rig.Plug("tabor"); // USB product ID 0x7203
    Create();
    TmcHIDProduct* p = M->GetProduct(0);
    TDevDetailRec details;
    p->GetDevDetails(details);
    // The details are saved with product ID 0x7205, while USB still reports 0x7203.
    details.SetProductID(0x7205);
    p->SaveDevDetails(details);
    p->ForceUpdateDeviceDetails();
    ASSERT_TRUE(p->DevDetailsValid());
    p->GetDevDetails(details);
    ASSERT_EQ(0x7205, details.ProductID());
    // FindProductByPID matches either the USB product ID or the ID in valid details. An ID
    // matching neither gives nullptr.
    EXPECT_EQ(p, M->FindProductByPID(0x7203));
    EXPECT_EQ(p, M->FindProductByPID(0x7205));
    EXPECT_EQ(nullptr, M->FindProductByPID(0x7207));

    p->SetActionsDataToDevice(std::vector<uint8_t>(12, 0x01));
    TmcHIDProduct* back = M->RestoreFactoryActions(p);
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(UI.Messages().empty()) << UI.Messages().front();
    // Both the restore and the restart must find the unit quickly by its USB ID, rather than
    // waiting out the full 501 passes.
    EXPECT_LE(UI.Steps(), 4);
    EXPECT_EQ(Rig.Device(id).FactoryTable(), Rig.Device(id).Table());
    EXPECT_TRUE(M->Restart(back, "Restarting."));
    EXPECT_TRUE(UI.Messages().empty());
    // Generation 3: the factory restore restarted the device once, and Restart did so once more.
    EXPECT_EQ(3u, Rig.Device(id).Generation());
}

// Two devices of one model: a factory restore or a restart of one waits for
// that one and gives that one back, whether or not their product names or
// serial numbers differ.
struct TwinCase {
    const char* Name;
    // Index of the device to restart or restore. The other is 1 - Target.
    int Target;      // 0 or 1: the device restored
    bool SameSerial; // both report one serial number
    bool FactoryRestore;
    // When false, each plug gets its own name "Tabor 7203 #1" or "#2".
    bool SameName = false; // both report the model's product name
};

class ManagerTwins : public Manager, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(ManagerTwins, RestartFindsTheDeviceItRestarted)
{
    const TwinCase& c = GetParam();
    int ids[2];
    for (int i = 0; i < 2; ++i) {
        TRigPlug plug;
        // With SameName set, ProductName is left unset, so both devices report the model's default
        // name.
        if (!c.SameName) plug.ProductName = "Tabor 7203 #" + std::to_string(i + 1);
        plug.Options.Serial = c.SameSerial ? "TWIN" : "TWIN" + std::to_string(i + 1);
        ids[i] = Rig.Plug("tabor", plug);
    }
    Create();
    ASSERT_EQ(2, M->ProductCount());
    TmcHIDProduct* target = M->GetProduct(c.Target);
    TmcHIDProduct* other = M->GetProduct(1 - c.Target);
    // The other product's UID is kept, to show later that it was never dropped and adopted again.
    const uint32_t targetUID = target->UID(), otherUID = other->UID();
    const std::string targetName = target->Description();
    // Both tables are changed so that a restore of the wrong device would show.
    for (int i = 0; i < 2; ++i)
        M->GetProduct(i)->SetActionsDataToDevice(std::vector<uint8_t>(12, 0x01));

    if (c.FactoryRestore) {
        TmcHIDProduct* p = M->RestoreFactoryActions(target);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(targetName, p->Description());
        EXPECT_NE(targetUID, p->UID());
        // Only the target's table is back to its factory contents. The other device still holds
        // the written bytes.
        EXPECT_EQ(Rig.Device(ids[c.Target]).FactoryTable(), Rig.Device(ids[c.Target]).Table());
        EXPECT_NE(Rig.Device(ids[1 - c.Target]).FactoryTable(), Rig.Device(ids[1 - c.Target]).Table());
    } else {
        EXPECT_TRUE(M->Restart(target, "Restarting."));
    }
    // The stream output dereferences UI.Messages().front() only when the expectation fails, that
    // is, when there is a message.
    EXPECT_TRUE(UI.Messages().empty()) << "a wait gave up: " << UI.Messages().front();
    // Only the target re-enumerated: generation 2 for it, 1 for the other device.
    EXPECT_EQ(2u, Rig.Device(ids[c.Target]).Generation());
    EXPECT_EQ(1u, Rig.Device(ids[1 - c.Target]).Generation());
    EXPECT_NE(nullptr, M->FindProductByUID(otherUID));
    EXPECT_EQ(2, M->ProductCount());
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerTwins,
                         ::testing::Values(TwinCase{"RestoreFirst", 0, false, true},
                                           TwinCase{"RestoreSecond", 1, false, true},
                                           TwinCase{"RestoreSecondSameSerial", 1, true, true},
                                           TwinCase{"RestoreFirstSameSerial", 0, true, true},
                                           TwinCase{"RestartSecondSameSerial", 1, true, false},
                                           TwinCase{"RestoreSecondSameName", 1, false, true, true},
                                           TwinCase{"RestoreFirstSameNameSameSerial", 0, true, true, true},
                                           TwinCase{"RestartFirstSameName", 0, false, false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
