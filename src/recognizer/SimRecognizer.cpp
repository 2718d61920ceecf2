// The simulated recognizer: the engine-control object (release 10 or 11), its
// item collection and the microphone-button object, registered under the
// recognizer's class identifiers. Behaviour comes from the settings in
// SimRecognizerSettings.h; every call is appended to the journal.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "com/ComObject.h"
#include "com/ComRegistration.h"
#include "platform/Folders.h"
#include "platform/QuotedText.h"
#include "platform/Registry.h"
#include "recognizer/SimRecognizerSettings.h"
#include "recognizer/umcDgnTools.h"

// Gives the entry points below C linkage and default visibility, so the loader finds them by their
// plain names.
#define SIMREC_API extern "C" __attribute__((visibility("default")))

namespace simrec {
namespace {

// One module object per loaded library, created on first use; each object and factory here is
// built with it, and DllCanUnloadNow asks it.
tvxcom::ServerModule& Module()
{
    static tvxcom::ServerModule M;
    return M;
}

// The defaults match the settings header and apply when the key is missing. Each object keeps its
// own copy, so registry changes reach only objects created later.
struct TSettings {
    int Release = 11;
    bool Available = true;
    long ItemCount = 1;
    bool MicButton = true;
    std::set<std::string> FailCalls;
    std::string Journal;
    bool JournalTimes = false;

    bool Fails(const std::string& Call) const { return FailCalls.count(Call) != 0; }
};

// Only a fully used number counts: "12" gives 12, while "12x", an empty text, an out-of-range
// number or a missing value give Default.
long ToNumber(const std::optional<std::string>& Text, long Default)
{
    if (!Text) return Default;
    try {
        size_t Used = 0;
        long V = std::stol(*Text, &Used);
        return Used == Text->size() ? V : Default;
    } catch (...) {
        return Default;
    }
}

TSettings ReadSettings()
{
    TSettings S;
    TRegistry Reg(RegRoot::CurrentUser);
    if (Reg.OpenKeyReadOnly(kSettingsKey)) {
        // Any value other than 10, unreadable text included, becomes 11.
        S.Release = ToNumber(Reg.ReadString(kRelease), 11) == 10 ? 10 : 11;
        S.Available = ToNumber(Reg.ReadString(kAvailable), 1) != 0;
        S.ItemCount = ToNumber(Reg.ReadString(kItemCount), 1);
        S.MicButton = ToNumber(Reg.ReadString(kMicButton), 1) != 0;
        S.JournalTimes = ToNumber(Reg.ReadString(kJournalTimes), 0) != 0;
        std::string Fail = Reg.ReadString(kFailCall).value_or("");
        // Commas become blanks, so "Count, Item" and "Count  Item" both give {Count, Item}. The
        // blank appended below flushes the last name, and repeated separators add nothing.
        std::replace(Fail.begin(), Fail.end(), ',', ' ');
        std::string Name;
        for (char C : Fail + " ") {
            if (C == ' ' || C == '\t') {
                if (!Name.empty()) S.FailCalls.insert(Name);
                Name.clear();
            } else {
                Name += C;
            }
        }
        S.Journal = Reg.ReadString(kJournal).value_or("");
    }
    // An empty Journal value is treated like a missing one.
    if (S.Journal.empty())
        S.Journal =
            (tvx::DataHomeFolder() / "Orvane Zorazo" / "Simulated Recognizer" / "journal.txt").string();
    return S;
}

std::string Quote(std::string_view Text)
{
    return tvx::QuoteText(std::string(Text));
}

// Renders an argument as the journal shows it: VT_I4 in plain decimal (7), other integer types
// tagged (I2(7)), strings quoted, and any other type by its vt number.
std::string VariantText(const VARIANT& V)
{
    switch (V.vt) {
    case VT_EMPTY:
        return "Empty";
    case VT_NULL:
        return "Null";
    case VT_I4:
        return std::to_string(V.lVal);
    case VT_I2:
        return "I2(" + std::to_string(V.iVal) + ")";
    case VT_UI1:
        return "UI1(" + std::to_string(V.bVal) + ")";
    case VT_BOOL:
        return V.boolVal ? "True" : "False";
    case VT_BSTR:
        return Quote(tvxcom::Utf8FromBstr(V.bstrVal));
    default:
        return "Variant(vt=" + std::to_string(V.vt) + ")";
    }
}

// Appends one line; the file is opened and closed each time so that readers
// in other processes see every line at once.
void Journal(const TSettings& S, const std::string& Line)
{
    std::string Text = Line + "\n";
    // With JournalTimes, 5 s and 20 ns become the prefix 5000000020.
    if (S.JournalTimes) {
        timespec T{};
        clock_gettime(CLOCK_MONOTONIC, &T);
        Text = std::to_string(int64_t(T.tv_sec) * 1000000000 + T.tv_nsec) + " " + Text;
    }
    std::error_code Ec;
    // Missing folders are created first; an error is ignored here because the open below reports
    // it.
    std::filesystem::create_directories(std::filesystem::path(S.Journal).parent_path(), Ec);
    // O_APPEND puts each write at the end even when several processes journal at once. A new file
    // gets owner read and write permission only.
    int Fd = ::open(S.Journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (Fd < 0) {
        std::fprintf(stderr, "simulated recognizer: cannot open the journal %s\n", S.Journal.c_str());
        return;
    }
    [[maybe_unused]] ssize_t N = ::write(Fd, Text.data(), Text.size());
    ::close(Fd);
}

// Journals a call and answers it: E_FAIL with error information when the
// settings make it fail, else S_OK.
HRESULT Call(const TSettings& S, REFIID Iid, const std::string& Name, const std::string& Args = "")
{
    // The line is journaled before the answer, so a failing call still appears, for example as
    // "Count() failed".
    if (S.Fails(Name)) {
        Journal(S, Name + "(" + Args + ") failed");
        tvxcom::SetErrorDescription(Iid, "Simulated Recognizer", "Simulated failure of " + Name);
        return E_FAIL;
    }
    Journal(S, Name + "(" + Args + ")");
    return S_OK;
}

// Methods nobody is meant to call: journaled, and not implemented.
#define SIMREC_PLACEHOLDER(Name)                                                                             \
    HRESULT Name() override                                                                                  \
    {                                                                                                        \
        return Unused(#Name);                                                                                \
    }

// The object Item hands out; it adds no members of its own.
class TSimItem final : public tvxcom::NoDispatchObject<TSimItem, IDispatch> {
public:
    TSimItem() : NoDispatchObject(&Module()) {}
};

// Keeps its own copy of the engine's settings, so it does not depend on the engine's lifetime.
class TSimItems final : public tvxcom::NoDispatchObject<TSimItems, IDgnItemCollection> {
public:
    explicit TSimItems(const TSettings& S) : NoDispatchObject(&Module()), FSettings(S) {}

    HRESULT Item(LONG Index, IDispatch** Result) override
    {
        if (!Result) return E_POINTER;
        *Result = nullptr;
        // Call runs before the index check, so an index out of range is still journaled, as
        // Item(0), before DISP_E_BADINDEX.
        HRESULT Hr = Call(FSettings, iid, "Item", std::to_string(Index));
        if (FAILED(Hr)) return Hr;
        // Valid indexes run from 1 to ItemCount: with ItemCount 3, Item(3) succeeds and Item(4)
        // fails.
        if (Index < 1 || Index > FSettings.ItemCount) return DISP_E_BADINDEX;
        *Result = new TSimItem;
        return S_OK;
    }
    HRESULT Count(LONG* Result) override
    {
        if (!Result) return E_POINTER;
        *Result = 0;
        HRESULT Hr = Call(FSettings, iid, "Count");
        if (SUCCEEDED(Hr)) *Result = LONG(FSettings.ItemCount);
        return Hr;
    }

private:
    TSettings FSettings;
};

// The part both releases share: everything up to the engine's own interface.
template <class Derived, class Engine>
class TSimEngineBase : public tvxcom::NoDispatchObject<Derived, Engine> {
public:
    void* QueryExtra(REFIID Riid) { return DgnEngineControlCast(this, Riid); }

    HRESULT EngineAttach(VARIANT Site) override
    {
        return Call(FSettings, Engine::iid, "EngineAttach", VariantText(Site));
    }
    HRESULT EngineDetach(LONG Flags) override
    {
        return Call(FSettings, Engine::iid, "EngineDetach", std::to_string(Flags));
    }
    HRESULT EngineName(BSTR* Name) override
    {
        // Each output is cleared before Call, so a failed call leaves a null or zero result.
        if (!Name) return E_POINTER;
        *Name = nullptr;
        HRESULT Hr = Call(FSettings, Engine::iid, "EngineName");
        if (SUCCEEDED(Hr)) *Name = tvxcom::BstrFromUtf8("Simulated Recognizer");
        return Hr;
    }
    HRESULT ItemCollection(IDgnItemCollection** Items) override
    {
        if (!Items) return E_POINTER;
        *Items = nullptr;
        HRESULT Hr = Call(FSettings, Engine::iid, "ItemCollection");
        if (SUCCEEDED(Hr)) *Items = new TSimItems(FSettings);
        return Hr;
    }
    HRESULT EngineVersion(SHORT* Major, SHORT* Minor, SHORT* Build) override
    {
        if (!Major || !Minor || !Build) return E_POINTER;
        *Major = *Minor = *Build = 0;
        HRESULT Hr = Call(FSettings, Engine::iid, "EngineVersion");
        // Only the major number carries information: release 10 reports 10.0.0.
        if (SUCCEEDED(Hr)) *Major = SHORT(FSettings.Release);
        return Hr;
    }
    HRESULT EngineAvailable(VARIANT_BOOL* Available) override
    {
        if (!Available) return E_POINTER;
        *Available = VARIANT_FALSE;
        HRESULT Hr = Call(FSettings, Engine::iid, "EngineAvailable");
        if (SUCCEEDED(Hr)) *Available = FSettings.Available ? VARIANT_TRUE : VARIANT_FALSE;
        return Hr;
    }
    HRESULT RecognitionMimic(BSTR Utterance, VARIANT Parameter) override
    {
        return Call(FSettings, Engine::iid, "RecognitionMimic",
                    Quote(tvxcom::Utf8FromBstr(Utterance)) + ", " + VariantText(Parameter));
    }

    // Each list expands to methods that journal "Name()" through Unused and return E_NOTIMPL.
    DGN_PLACEHOLDERS_AUTO(SIMREC_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO2(SIMREC_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO3(SIMREC_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO4(SIMREC_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO5(SIMREC_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO6(SIMREC_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO7(SIMREC_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO8(SIMREC_PLACEHOLDER)

protected:
    // Only the two release classes build this base; the settings are taken by value and moved in.
    explicit TSimEngineBase(TSettings S)
        : tvxcom::NoDispatchObject<Derived, Engine>(&Module()), FSettings(std::move(S))
    {
    }
    // Written when the object is destroyed, so this line ends the journal of an engine's life.
    ~TSimEngineBase() { Journal(FSettings, "ReleaseEngineControl()"); }

    HRESULT Unused(const char* Name)
    {
        Journal(FSettings, std::string(Name) + "()");
        return E_NOTIMPL;
    }

    TSettings FSettings;
};

// CreateEngine picks this class when Release is 10 and TSimEngine11 otherwise. The two differ only
// in the engine interface and its placeholder list.
class TSimEngine10 final : public TSimEngineBase<TSimEngine10, IDgnEngine10> {
public:
    explicit TSimEngine10(TSettings S) : TSimEngineBase(std::move(S)) {}
    DGN_PLACEHOLDERS_ENGINE10(SIMREC_PLACEHOLDER)
};

class TSimEngine11 final : public TSimEngineBase<TSimEngine11, IDgnEngine11> {
public:
    explicit TSimEngine11(TSettings S) : TSimEngineBase(std::move(S)) {}
    DGN_PLACEHOLDERS_ENGINE11(SIMREC_PLACEHOLDER)
};

class TSimMicBtn final : public tvxcom::NoDispatchObject<TSimMicBtn, IDgnMicBtn> {
public:
    explicit TSimMicBtn(TSettings S) : NoDispatchObject(&Module()), FSettings(std::move(S)) {}
    // ReleaseMicBtn() is journaled when the object is destroyed.
    ~TSimMicBtn() { Journal(FSettings, "ReleaseMicBtn()"); }

    // Apart from the base interface, only IDgnMicBtnObsolete is answered, as a pointer to this
    // same object.
    void* QueryExtra(REFIID Riid)
    {
        return Riid == IDgnMicBtnObsolete::iid ? static_cast<IDgnMicBtnObsolete*>(this) : nullptr;
    }

    HRESULT MicState(LONG Mode) override { return Call(FSettings, iid, "MicState", std::to_string(Mode)); }
    HRESULT MicAttach(VARIANT Site) override { return Call(FSettings, iid, "MicAttach", VariantText(Site)); }
    HRESULT MicDetach() override { return Call(FSettings, iid, "MicDetach"); }

    DGN_PLACEHOLDERS_MICBTNOBSOLETE(SIMREC_PLACEHOLDER)
    DGN_PLACEHOLDERS_MICBTN(SIMREC_PLACEHOLDER)

private:
    HRESULT Unused(const char* Name)
    {
        Journal(FSettings, std::string(Name) + "()");
        return E_NOTIMPL;
    }

    TSettings FSettings;
};

// A creation the settings refuse is journaled and fails with a description.
void Refuse(const TSettings& S, const std::string& Call, const std::string& Reason)
{
    // Journals "<Call>() failed" and throws with Reason as the text, so the object is never built.
    Journal(S, Call + "() failed");
    throw std::runtime_error(Reason);
}

IUnknown* CreateEngine()
{
    TSettings S = ReadSettings();
    // The failure check comes first, so a refused creation journals only "CreateEngineControl()
    // failed".
    if (S.Fails("CreateEngineControl"))
        Refuse(S, "CreateEngineControl", "Simulated failure of CreateEngineControl");
    Journal(S, "CreateEngineControl()");
    // Settings are read afresh at each creation, so changing Release between two creations changes
    // the interface the next engine offers.
    if (S.Release == 10) return (new TSimEngine10(std::move(S)))->Identity();
    return (new TSimEngine11(std::move(S)))->Identity();
}

IUnknown* CreateMicBtn()
{
    TSettings S = ReadSettings();
    // A disabled button is refused before FailCall is checked. Both cases journal "CreateMicBtn()
    // failed", but they throw different texts.
    if (!S.MicButton) Refuse(S, "CreateMicBtn", "The microphone-button object is not available");
    if (S.Fails("CreateMicBtn")) Refuse(S, "CreateMicBtn", "Simulated failure of CreateMicBtn");
    Journal(S, "CreateMicBtn()");
    return (new TSimMicBtn(std::move(S)))->Identity();
}

// The table DllRegisterServer and DllUnregisterServer walk; both classes use the Apartment
// threading model.
const tvxcom::ServerClass kClasses[] = {
    {CLSID_DgnEngineControl, "Simulated recognizer engine control", nullptr, "Apartment"},
    {CLSID_DgnMicBtn, "Simulated recognizer microphone button", nullptr, "Apartment"},
};

} // namespace
} // namespace simrec

using namespace simrec;

// Settings are not read here; CreateEngine and CreateMicBtn read them each time the factory
// creates an object.
SIMREC_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* Factory = nullptr;
    try {
        if (rclsid == CLSID_DgnEngineControl)
            Factory = tvxcom::MakeClassFactory(&Module(), [] { return CreateEngine(); });
        else if (rclsid == CLSID_DgnMicBtn)
            Factory = tvxcom::MakeClassFactory(&Module(), [] { return CreateMicBtn(); });
        else
            return CLASS_E_CLASSNOTAVAILABLE;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The reference MakeClassFactory returned is dropped after QueryInterface, so the caller holds
    // the only reference this call added.
    HRESULT Hr = Factory->QueryInterface(riid, ppv);
    Factory->Release();
    return Hr;
}

SIMREC_API HRESULT DllCanUnloadNow(void)
{
    return Module().CanUnload() ? S_OK : S_FALSE;
}

SIMREC_API HRESULT DllRegisterServer(void)
{
    // The library's own path is found from the address of this function; without a path nothing is
    // registered.
    std::string Path = tvxcom::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
    if (Path.empty()) return SELFREG_E_CLASS;
    return tvxcom::RegisterServer(Path, kClasses, nullptr);
}

SIMREC_API HRESULT DllUnregisterServer(void)
{
    return tvxcom::UnregisterServer(kClasses, nullptr);
}
