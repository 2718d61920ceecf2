// libcvk.so as clients meet it: registration, activation by ProgID and class
// identifier, class factories, DllCanUnloadNow and unloading, the
// registration tool, and devices of an emulator daemon (in this process)
// seen through activated objects. Only the COM layer and the kit header are
// used to reach the library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include "com/ComRegistration.h"
#include "common/TestEnv.h"
#include "cvkEventSink.h"
#include "devkit/cvk.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"
#include "platform/Registry.h"

using namespace tvxcom;

namespace {

// Every manager object of this program finds its devices on one emulator daemon.
class DevsimEnvironment : public ::testing::Environment {
public:
    // Starts the emulator daemon on a socket in a temporary directory and puts its path in
    // TARNVOX_DEVSIM before any test runs; managers created in this process reach devices through
    // that variable.
    void SetUp() override
    {
        tvx::devsim::TServerOptions o;
        o.SocketPath = (dir_.path() / "devsim.sock").string();
        server_ = std::make_unique<tvx::devsim::TDevsimServerThread>(o);
        setenv("TARNVOX_DEVSIM", o.SocketPath.c_str(), 1);
    }
    void TearDown() override
    {
        // The variable is removed before the server stops.
        unsetenv("TARNVOX_DEVSIM");
        server_.reset();
    }

private:
    // Declared before server_, so when the environment is destroyed the server goes first and the
    // socket's directory outlives it.
    tvxtest::TempDir dir_;
    std::unique_ptr<tvx::devsim::TDevsimServerThread> server_;
};
// gtest takes ownership of the environment; the variable exists so that the registration runs
// during static initialisation.
const auto* const g_devsim = ::testing::AddGlobalTestEnvironment(new DevsimEnvironment);

std::string LibraryPath()
{
    // canonical resolves links, so the path can be compared string for string with the registered
    // InprocServer32 value; it throws if the file is missing.
    return std::filesystem::canonical(tvxtest::LibDir() / "libcvk.so").string();
}

// The library opened directly, as an installer would, for its exports.
class Library {
public:
    // RTLD_LOCAL keeps the library's symbols private; if loading fails h_ stays null, which SetUp
    // reports with dlerror.
    Library() : h_(dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (h_) dlclose(h_);
    }
    // Each wrapper below calls the looked-up export directly, so the export must exist.
    template <class Fn> Fn Get(const char* name) { return reinterpret_cast<Fn>(dlsym(h_, name)); }
    HRESULT Register() { return Get<HRESULT (*)()>("DllRegisterServer")(); }
    HRESULT Unregister() { return Get<HRESULT (*)()>("DllUnregisterServer")(); }
    HRESULT CanUnloadNow() { return Get<HRESULT (*)()>("DllCanUnloadNow")(); }
    // The library's own count of live objects, used to check that every object has been released.
    LONG LiveObjects() { return Get<LONG (*)()>("cvkLiveObjectCount")(); }
    bool Loaded() const { return h_ != nullptr; }

private:
    void* h_;
};

bool LibraryIsLoaded()
{
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already in the process and
    // never loads it; the extra reference is dropped at once.
    void* h = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// Returns a key's default value, or nullopt when the key is absent, which is how the tests check
// that a key is gone.
std::optional<std::string> Default(RegRoot root, const std::string& key)
{
    TRegistry reg(root);
    if (!reg.OpenKeyReadOnly(key)) return std::nullopt;
    return reg.ReadString("");
}

int RunTool(const std::string& command)
{
    // std::system returns a wait status; a tool that did not exit normally counts as -1, so it
    // never passes for exit code 0.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kManagerKey = "Software\\Classes\\CLSID\\{91E52AEE-6933-4D4D-9365-3F82A507C340}";

class Server : public ::testing::Test {
protected:
    // Each Server test starts with the library open and registered, and the fixture's handle keeps
    // it loaded for the whole test.
    void SetUp() override
    {
        ASSERT_TRUE(lib.Loaded()) << dlerror();
        ASSERT_EQ(lib.Register(), S_OK);
    }
    void TearDown() override
    {
        // Every object must be released before the classes are unregistered.
        EXPECT_EQ(lib.LiveObjects(), 0);
        lib.Unregister();
    }
    Library lib;
};

} // namespace

TEST_F(Server, RegistersBothCreatableClassesAndTheTypeLibrary)
{
    EXPECT_EQ(Default(RegRoot::CurrentUser, kManagerKey), "cvManager Object");
    EXPECT_EQ(Default(RegRoot::CurrentUser, kManagerKey + "\\InprocServer32"), LibraryPath());
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kManagerKey + "\\InprocServer32"));
    // The class is registered for apartment threading.
    EXPECT_EQ(reg.ReadString("ThreadingModel"), "Apartment");
    EXPECT_EQ(Default(RegRoot::CurrentUser, "Software\\Classes\\cvk.cvManager\\CLSID"),
              "{91E52AEE-6933-4D4D-9365-3F82A507C340}");
    EXPECT_EQ(Default(RegRoot::CurrentUser, "Software\\Classes\\cvk.cvActions\\CLSID"),
              "{98867339-2E6B-480F-981D-71A7AA94C9C1}");
    // A third class identifier gets no key at all.
    EXPECT_FALSE(
        Default(RegRoot::CurrentUser, "Software\\Classes\\CLSID\\{C7283DDB-0F02-4C8E-B85D-3DF4911FCD05}"));

    std::string text;
    // The registered type library reads back as exactly the IDL fixture's text.
    ASSERT_EQ(LoadRegTypeLibText(LIBID_cvk, 1, 0, text), S_OK);
    EXPECT_EQ(text, tvxtest::ReadFile(tvxtest::Fixture("../devkit/cvk.idl")));

    // After unregistering, both lookups fail: the ProgID gives CO_E_CLASSSTRING and the class
    // identifier REGDB_E_CLASSNOTREG.
    ASSERT_EQ(lib.Unregister(), S_OK);
    EXPECT_FALSE(reg.KeyExists("\\" + kManagerKey));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Classes\\cvk.cvManager"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Classes\\cvk.cvActions"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Classes\\TypeLib\\{1C34BEB8-0716-4D90-A279-8DE5B8A1890C}"));
    ComPtr<IcvManager> m;
    EXPECT_EQ(CreateInstance(cvkProgID_cvManager, m), CO_E_CLASSSTRING);
    EXPECT_EQ(CoCreateInstance(CLSID_cvManager, nullptr, CLSCTX_INPROC_SERVER, IcvManager::iid, m.putVoid()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Server, ActivatesByProgIdAndByClassIdentifier)
{
    ComPtr<IcvManager> byProgId, byClsid;
    ASSERT_EQ(CreateInstance(cvkProgID_cvManager, byProgId), S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_cvManager, nullptr, CLSCTX_INPROC_SERVER, IcvManager::iid, byClsid.putVoid()),
        S_OK);
    // Each activation gives a separate manager.
    EXPECT_NE(byProgId.get(), byClsid.get());
    ComPtr<IcvProducts> products;
    ASSERT_EQ(byClsid->get_Products(products.put()), S_OK);
    // The two managers and the product collection are alive.
    EXPECT_EQ(lib.LiveObjects(), 3);

    ComPtr<IUnknown> none;
    EXPECT_EQ(CoCreateInstance(CLSID_cvProduct, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, none.putVoid()),
              REGDB_E_CLASSNOTREG); // not creatable, not registered
    auto get = lib.Get<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    // Asking the library directly for a factory of a class it does not serve gives
    // CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(get(CLSID_cvProduct, IID_IClassFactory, none.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
    // The manager does not implement IcvAction, so activation with that interface fails.
    EXPECT_EQ(
        CoCreateInstance(CLSID_cvManager, nullptr, CLSCTX_INPROC_SERVER, IcvAction::iid, none.putVoid()),
        E_NOINTERFACE);
}

TEST_F(Server, ActivatesActionLists)
{
    ComPtr<IcvActions> list;
    ASSERT_EQ(CreateInstance(cvkProgID_cvActions, list), S_OK);
    ComPtr<IcvAction> action;
    // Adding a microphone action to the new list makes its count 1.
    ASSERT_EQ(list->Add(CVOB_MIC, action.put()), S_OK);
    LONG count = 0;
    list->get_Count(&count);
    EXPECT_EQ(count, 1);
    ComPtr<IcvActions> second;
    ASSERT_EQ(
        CoCreateInstance(CLSID_cvActions, nullptr, CLSCTX_INPROC_SERVER, IcvActions::iid, second.putVoid()),
        S_OK);
    second->get_Count(&count);
    EXPECT_EQ(count, 0); // every instance has its own list
}

TEST_F(Server, ManyInstancesFromOneFactoryAndUnloading)
{
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_cvManager, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.putVoid()),
              S_OK);
    std::vector<ComPtr<IcvManager>> managers(10);
    for (auto& m : managers)
        ASSERT_EQ(factory->CreateInstance(nullptr, IcvManager::iid, m.putVoid()), S_OK);
    EXPECT_EQ(lib.LiveObjects(), 11); // the factory counts too
    EXPECT_EQ(lib.CanUnloadNow(), S_FALSE);

    ComPtr<IUnknown> outer, aggregated;
    ASSERT_EQ(managers[0].As(outer), S_OK);
    // The factory refuses aggregation.
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, aggregated.putVoid()),
              CLASS_E_NOAGGREGATION);
    // The outer reference is dropped so that clearing the vector releases the last manager.
    outer.reset();

    managers.clear();
    EXPECT_EQ(lib.CanUnloadNow(), S_FALSE); // the factory is still held
    // The lock keeps the library from unloading after the factory is released: no objects live,
    // yet CanUnloadNow is S_FALSE.
    factory->LockServer(1);
    factory.reset();
    EXPECT_EQ(lib.LiveObjects(), 0);
    EXPECT_EQ(lib.CanUnloadNow(), S_FALSE); // locked
    // Unlock through a new factory: locks belong to the library, not the factory object.
    ASSERT_EQ(CoGetClassObject(CLSID_cvManager, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.putVoid()),
              S_OK);
    factory->LockServer(0);
    factory.reset();
    // With the lock released and nothing held, the library can unload.
    EXPECT_EQ(lib.CanUnloadNow(), S_OK);
}

TEST(ServerUnload, FreeUnusedLibrariesUnloadsOnlyWhenNothingLives)
{
    {
        // Registered inside a scope so this handle is closed again; its dlopen reference would
        // otherwise keep the library loaded and make the unload checks below meaningless.
        Library lib;
        ASSERT_EQ(lib.Register(), S_OK);
    }
    ComPtr<IcvManager> m;
    ASSERT_EQ(CreateInstance(cvkProgID_cvManager, m), S_OK);
    // CoFreeUnusedLibraries unloads only libraries whose DllCanUnloadNow allows it.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(LibraryIsLoaded()); // an object still lives
    m.reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(LibraryIsLoaded());
    // Activation after an unload loads the library again.
    ASSERT_EQ(CreateInstance(cvkProgID_cvManager, m), S_OK); // loads again
    m.reset();
    // The library is opened again only to unregister it; the handle is closed before the last
    // free.
    Library lib;
    lib.Unregister();
    CoFreeUnusedLibraries();
}

TEST(RegistrationTool, RegistersAndUnregistersPerUser)
{
    std::string tool = (tvxtest::BinDir() / "tarnvox-regsvr").string();
    // --user writes the class into the current user's keys only; the tool's output is discarded.
    ASSERT_EQ(RunTool(tool + " --user " + LibraryPath() + " >/dev/null"), 0);
    EXPECT_EQ(Default(RegRoot::CurrentUser, kManagerKey + "\\InprocServer32"), LibraryPath());
    EXPECT_FALSE(Default(RegRoot::LocalMachine, kManagerKey).has_value());
    ComPtr<IcvManager> m;
    ASSERT_EQ(CreateInstance(cvkProgID_cvManager, m), S_OK);
    m.reset();
    // -u removes the per-user registration again.
    ASSERT_EQ(RunTool(tool + " -u " + LibraryPath() + " >/dev/null"), 0);
    EXPECT_FALSE(Default(RegRoot::CurrentUser, kManagerKey).has_value());

    // The tool fails with no argument, with a missing file, and with another library of the
    // project.
    EXPECT_NE(RunTool(tool + " 2>/dev/null"), 0);
    EXPECT_NE(RunTool(tool + " /nonexistent/libcvk.so 2>/dev/null"), 0);
    EXPECT_NE(RunTool(tool + " " + (tvxtest::LibDir() / "libtarnvoxcom.so").string() + " 2>/dev/null"), 0);
    CoFreeUnusedLibraries();
}

TEST(RegistrationTool, MachineScopeWritesTheMachineHive)
{
    std::string tool = (tvxtest::BinDir() / "tarnvox-regsvr").string();
    // --machine writes the local-machine keys only, and activation still finds the class there.
    ASSERT_EQ(RunTool(tool + " --machine " + LibraryPath() + " >/dev/null"), 0);
    EXPECT_EQ(Default(RegRoot::LocalMachine, kManagerKey + "\\InprocServer32"), LibraryPath());
    EXPECT_FALSE(Default(RegRoot::CurrentUser, kManagerKey).has_value());
    ComPtr<IcvManager> m;
    EXPECT_EQ(CreateInstance(cvkProgID_cvManager, m), S_OK); // found on the machine
    m.reset();
    ASSERT_EQ(RunTool(tool + " -u --machine " + LibraryPath() + " >/dev/null"), 0);
    EXPECT_FALSE(Default(RegRoot::LocalMachine, kManagerKey).has_value());
    CoFreeUnusedLibraries();
}

// A client's whole session: activation, the device list, a table round
// trip, button and plug events through the event queue, and every object
// gone at the end.
TEST_F(Server, DevicesAndEventsThroughActivatedObjects)
{
    // A client for the same daemon the environment started, found through the variable.
    tvx::devsim::TDevsimClient devsim(std::getenv("TARNVOX_DEVSIM"));
    // The device is plugged before the manager exists, so the first list already holds it.
    int tabor = devsim.Plug("tabor", {"--serial", "K1"});
    {
        ComPtr<IcvManager> manager;
        ASSERT_EQ(CreateInstance(cvkProgID_cvManager, manager), S_OK);
        ComPtr<IcvEventQueue> queue;
        ASSERT_EQ(manager.As(queue), S_OK);
        std::vector<KitEvent> log;
        // The cookie returned here is needed to disconnect the sink later.
        DWORD cookie = Connect(manager.get(), &log);

        ComPtr<IcvProducts> products;
        ASSERT_EQ(manager->get_Products(products.put()), S_OK);
        LONG count = 0;
        products->get_Count(&count);
        ASSERT_EQ(count, 1);
        ComPtr<IcvProduct> product;
        ASSERT_EQ(products->get_Item(0, product.put()), S_OK);
        Bstr serial;
        product->get_SerialNumber(serial.put());
        EXPECT_EQ(serial.utf8(), "K1");

        Variant table;
        ASSERT_EQ(product->GetDeviceActionsData(&table), S_OK);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(BytesFromVariant(table, bytes));
        ASSERT_EQ(bytes.size(), 6384u);
        bytes[0] = 2; // the first record now belongs to the microphone
        ASSERT_EQ(product->SetDeviceActionsData(Variant::Bytes(bytes)), S_OK);
        Variant back;
        // Reading back gives exactly the bytes written.
        ASSERT_EQ(product->GetDeviceActionsData(&back), S_OK);
        std::vector<uint8_t> read;
        BytesFromVariant(back, read);
        EXPECT_EQ(read, bytes);

        // Pressing button 4 is reported in the event numbers below as 5.
        devsim.Press(tabor, 4);
        // Each wait pumps the queue until one more event is logged, so the order is press,
        // addition, removal.
        ASSERT_TRUE(DispatchUntil(queue.get(), [&] { return log.size() >= 1; }));
        int bracer = devsim.Plug("bracer", {"--serial", "K2"});
        ASSERT_TRUE(DispatchUntil(queue.get(), [&] { return log.size() >= 2; }));
        devsim.Unplug(bracer);
        ASSERT_TRUE(DispatchUntil(queue.get(), [&] { return log.size() >= 3; }));
        // Exactly three events: nothing else arrived.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].id, DISPID_cvOnButtonEvent);
        EXPECT_EQ(log[0].numbers, (std::vector<LONG>{CVEV_PRESS, 5}));
        EXPECT_EQ(log[1].id, DISPID_cvOnProductAdded);
        EXPECT_EQ(log[1].description, "Bracer 7401");
        EXPECT_EQ(log[2].id, DISPID_cvOnProductRemoved);
        // The removal carries the UID of the device that was added.
        EXPECT_EQ(log[2].uid, log[1].uid);

        EXPECT_EQ(DisconnectSink(manager.get(), IcvManagerEvents::iid, cookie), S_OK);
        // Objects are still held inside this scope.
        EXPECT_GT(lib.LiveObjects(), 0);
    }
    devsim.Unplug(tabor);
    // Once the scope ends every reference is released, so no objects live and the library may
    // unload.
    EXPECT_EQ(lib.LiveObjects(), 0);
    EXPECT_EQ(lib.CanUnloadNow(), S_OK);
}

TEST_F(Server, ManagerWithoutAnyDeviceAccessIsNotCreated)
{
    std::string socket = std::getenv("TARNVOX_DEVSIM");
    unsetenv("TARNVOX_DEVSIM"); // a test run may not reach real devices: no backend
    ComPtr<IcvManager> m;
    // Without the variable the manager is not created: E_UNEXPECTED, with a description that names
    // the variable.
    EXPECT_EQ(CreateInstance(cvkProgID_cvManager, m), E_UNEXPECTED);
    EXPECT_NE(TakeErrorDescription().find("TARNVOX_DEVSIM"), std::string::npos);
    // The variable is restored for later tests, and the failed creation leaves no object alive.
    setenv("TARNVOX_DEVSIM", socket.c_str(), 1);
    EXPECT_EQ(lib.LiveObjects(), 0);
}
