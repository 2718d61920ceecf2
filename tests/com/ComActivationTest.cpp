// Class registration in the private registry root and the activation look-ups.
#include <gtest/gtest.h>

#include "com/ComRegistration.h"
#include "platform/Registry.h"

using namespace tvxcom;

namespace {

// The class and type library GUIDs differ only in their second group, and the tests check the
// registry text form of each.
constexpr CLSID kClass = MakeGuid("5D2C6A0E-8F3B-4C1D-9E2F-3A4B5C6D7E8F");
constexpr GUID kLib = MakeGuid("5D2C6A0E-0000-4C1D-9E2F-3A4B5C6D7E8F");
const ServerClass kClasses[] = {{kClass, "Thing Object", "sample.Thing", "Apartment"}};
const ServerTypeLib kTypeLib{kLib, 1, 0, "Sample Library"};

// Returns nullopt when the key is missing, so a test can tell an absent key from one with an empty
// default value.
std::optional<std::string> Default(RegRoot root, const std::string& key)
{
    TRegistry reg(root);
    if (!reg.OpenKeyReadOnly(key)) return std::nullopt;
    return reg.ReadString("");
}

class Registration : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The registration scope is global state. TearDown clears both scopes so no test leaves
        // entries behind, and it ends in User scope for the next test.
        SetRegistrationScope(RegistrationScope::User);
        UnregisterServer(kClasses, &kTypeLib);
        SetRegistrationScope(RegistrationScope::Machine);
        UnregisterServer(kClasses, &kTypeLib);
        SetRegistrationScope(RegistrationScope::User);
    }
};

} // namespace

TEST_F(Registration, WritesAndRemovesClassProgIdAndTypeLibrary)
{
    ASSERT_EQ(RegisterServer("/opt/sample/libthing.so", kClasses, &kTypeLib), S_OK);
    // In User scope, everything is written below Software\Classes of the current user: the CLSID
    // key in braces and its InprocServer32 subkey with ThreadingModel.
    const std::string cls = "Software\\Classes\\CLSID\\{5D2C6A0E-8F3B-4C1D-9E2F-3A4B5C6D7E8F}";
    EXPECT_EQ(Default(RegRoot::CurrentUser, cls), "Thing Object");
    EXPECT_EQ(Default(RegRoot::CurrentUser, cls + "\\InprocServer32"), "/opt/sample/libthing.so");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(cls + "\\InprocServer32"));
    EXPECT_EQ(reg.ReadString("ThreadingModel"), "Apartment");
    // The ProgID is linked both ways: from the class key to the name, and from the name's CLSID
    // subkey back to the braced GUID.
    EXPECT_EQ(Default(RegRoot::CurrentUser, cls + "\\ProgID"), "sample.Thing");
    EXPECT_EQ(Default(RegRoot::CurrentUser, "Software\\Classes\\sample.Thing\\CLSID"),
              "{5D2C6A0E-8F3B-4C1D-9E2F-3A4B5C6D7E8F}");
    // The type library version key "1.0" is formed from major 1 and minor 0. The library path sits
    // under the locale subkey "0" and then "linux".
    const std::string tl = "Software\\Classes\\TypeLib\\{5D2C6A0E-0000-4C1D-9E2F-3A4B5C6D7E8F}\\1.0";
    EXPECT_EQ(Default(RegRoot::CurrentUser, tl), "Sample Library");
    EXPECT_EQ(Default(RegRoot::CurrentUser, tl + "\\0\\linux"), "/opt/sample/libthing.so");
    EXPECT_FALSE(Default(RegRoot::LocalMachine, cls).has_value()); // per user only

    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(u"sample.Thing", &found), S_OK);
    EXPECT_TRUE(found == kClass);
    std::string path;
    ASSERT_EQ(ClassLibraryPath(kClass, path), S_OK);
    EXPECT_EQ(path, "/opt/sample/libthing.so");

    ASSERT_EQ(UnregisterServer(kClasses, &kTypeLib), S_OK);
    // Unregistering removes the whole class, ProgID and type library trees, and the look-ups then
    // fail with their not-found codes.
    EXPECT_FALSE(reg.KeyExists("\\" + cls));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Classes\\sample.Thing"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Classes\\TypeLib\\{5D2C6A0E-0000-4C1D-9E2F-3A4B5C6D7E8F}"));
    EXPECT_EQ(CLSIDFromProgID(u"sample.Thing", &found), CO_E_CLASSSTRING);
    EXPECT_EQ(ClassLibraryPath(kClass, path), REGDB_E_CLASSNOTREG);
}

TEST_F(Registration, PerUserComesBeforeLocalMachine)
{
    // With only a machine-wide entry, that entry is the one found.
    SetRegistrationScope(RegistrationScope::Machine);
    ASSERT_EQ(RegisterServer("/usr/lib/thing.so", kClasses, nullptr), S_OK);
    std::string path;
    ASSERT_EQ(ClassLibraryPath(kClass, path), S_OK);
    EXPECT_EQ(path, "/usr/lib/thing.so");

    SetRegistrationScope(RegistrationScope::User);
    // A per-user entry for the same class takes precedence. Once it is unregistered in User scope,
    // the machine entry shows through again.
    ASSERT_EQ(RegisterServer("/home/me/thing.so", kClasses, nullptr), S_OK);
    ASSERT_EQ(ClassLibraryPath(kClass, path), S_OK);
    EXPECT_EQ(path, "/home/me/thing.so");

    ASSERT_EQ(UnregisterServer(kClasses, nullptr), S_OK);
    ASSERT_EQ(ClassLibraryPath(kClass, path), S_OK);
    EXPECT_EQ(path, "/usr/lib/thing.so");
}

TEST_F(Registration, RefusesRelativeLibraryPaths)
{
    // A path without a leading directory is refused at registration, and the reason is left for
    // TakeErrorDescription.
    EXPECT_EQ(RegisterServer("libthing.so", kClasses, nullptr), SELFREG_E_CLASS);
    EXPECT_NE(TakeErrorDescription().find("not absolute"), std::string::npos);

    // An entry written by other means is still not loaded from the search path.
    TRegistry reg;
    reg.OpenKey("\\Software\\Classes\\CLSID\\{5D2C6A0E-8F3B-4C1D-9E2F-3A4B5C6D7E8F}\\InprocServer32", true);
    // Even when the registry holds a bare library name, activation refuses it with
    // CO_E_DLLNOTFOUND, so it is not loaded through the library search path.
    reg.WriteString("", "libc.so.6");
    ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.putVoid()),
              CO_E_DLLNOTFOUND);
    EXPECT_NE(TakeErrorDescription().find("not absolute"), std::string::npos);
}

TEST_F(Registration, ActivationFailures)
{
    ComPtr<IUnknown> obj;
    // Without any registration, the CLSID gives REGDB_E_CLASSNOTREG and the unknown ProgID gives
    // CO_E_CLASSSTRING.
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.putVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CreateInstance("sample.Nothing", IID_IUnknown, obj.putVoid()), CO_E_CLASSSTRING);

    // A library without the server export.
    ASSERT_EQ(RegisterServer("/nonexistent/libthing.so", kClasses, &kTypeLib), S_OK);
    // A registered path that does not exist fails at load time, with the same code for object
    // creation and for the type library text.
    EXPECT_EQ(CreateInstance("sample.Thing", IID_IUnknown, obj.putVoid()), CO_E_DLLNOTFOUND);
    std::string text;
    EXPECT_EQ(LoadRegTypeLibText(kLib, 1, 0, text), CO_E_DLLNOTFOUND);
    // Only version 1.0 is registered, so asking for 2.0 fails with TYPE_E_LIBNOTREGISTERED before
    // any load is attempted.
    EXPECT_EQ(LoadRegTypeLibText(kLib, 2, 0, text), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(obj.get(), nullptr);
}
