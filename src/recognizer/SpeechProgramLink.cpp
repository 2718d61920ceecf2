// The speech-program link: an in-process server registered under the
// recognizer's class identifiers, like the simulated recognizer, so the
// worker drives it through the same engine-control and microphone-button
// interfaces. Instead of a speech engine it runs the programs the user
// configured (SpeechPrograms.h): a recognition mimic runs the voice-command
// program, a microphone state the program of that state. Runs never block
// the caller; what went wrong waits for the host as report lines
// (SpeechProgramLink.h).
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "actions/uCommandDB.h"
#include "com/ComObject.h"
#include "com/ComRegistration.h"
#include "recognizer/SpeechProgramLink.h"
#include "recognizer/SpeechProgramRunner.h"
#include "recognizer/SpeechPrograms.h"
#include "recognizer/umcDgnTools.h"

#define SPEECHLINK_API extern "C" __attribute__((visibility("default")))

namespace tvx::speech {
namespace {

tvxcom::ServerModule& Module()
{
    static tvxcom::ServerModule M;
    return M;
}

// What the engine and microphone objects share: the runner, the
// microphone's state and the voice-command database for names.
class TLinkState {
public:
    TProgramRunner Runner;
    TMicState Mic = TMicState::Off;

    // The command's name as the user wrote it, when the database still
    // holds the command the phrase was made from; else the phrase.
    std::string CommandName(int ID, const std::string& Phrase)
    {
        try {
            FCommands.ReloadIfNeeded();
            if (const TDeviceCommand* C = FCommands.Commands().FindByID(ID))
                if (PhraseOf(C->CommandName) == Phrase) return C->CommandName;
        } catch (const std::exception&) {
            // An unreadable database: the phrase is all there is.
        }
        return Phrase;
    }

    // Splits the entry's command line and starts it; a line that cannot be
    // read is reported instead.
    void Run(TEntry Entry, const TProgramEntry& Program, const std::optional<TVoiceCommand>& Command)
    {
        const std::string Caption(EntryInfo(Entry).Caption);
        std::vector<std::string> Words;
        try {
            Words = ProgramArguments(Program, Command ? &*Command : nullptr);
        } catch (const ECommandLineError& E) {
            Runner.Refuse(Caption, std::string("cannot read the command line: ") + E.what());
            return;
        }
        Runner.Start(Caption, std::move(Words), Program.TimeLimit);
    }

private:
    TCommandDB FCommands;
};

std::shared_ptr<TLinkState> SharedState()
{
    static std::mutex Lock;
    static std::weak_ptr<TLinkState> Current;
    std::lock_guard<std::mutex> Guard(Lock);
    std::shared_ptr<TLinkState> State = Current.lock();
    if (!State) {
        State = std::make_shared<TLinkState>();
        Current = State;
    }
    return State;
}

#define SPEECHLINK_PLACEHOLDER(Name)                                                                         \
    HRESULT Name() override                                                                                  \
    {                                                                                                        \
        return E_NOTIMPL;                                                                                    \
    }

// No items: the link has no vocabularies or users to offer.
class TLinkItems final : public tvxcom::NoDispatchObject<TLinkItems, IDgnItemCollection> {
public:
    TLinkItems() : NoDispatchObject(&Module()) {}

    HRESULT Item(LONG, IDispatch** Result) override
    {
        if (!Result) return E_POINTER;
        *Result = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT Count(LONG* Result) override
    {
        if (!Result) return E_POINTER;
        *Result = 0;
        return S_OK;
    }
};

// The engine of release 11: always available, so the worker's release 11
// link takes it at once.
class TLinkEngine final : public tvxcom::NoDispatchObject<TLinkEngine, IDgnEngine11, ISpeechProgramReports> {
public:
    TLinkEngine() : NoDispatchObject(&Module()), FState(SharedState()) {}

    void* QueryExtra(REFIID Riid) { return DgnEngineControlCast(this, Riid); }

    HRESULT EngineAttach(VARIANT) override { return S_OK; }
    HRESULT EngineDetach(LONG) override { return S_OK; }
    HRESULT EngineName(BSTR* Name) override
    {
        if (!Name) return E_POINTER;
        *Name = tvxcom::BstrFromUtf8("Speech programs");
        return *Name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT ItemCollection(IDgnItemCollection** Items) override
    {
        if (!Items) return E_POINTER;
        *Items = nullptr;
        return tvxcom::Guarded(IDgnEngine11::iid, "Speech-program link", [&] {
            *Items = new TLinkItems;
            return S_OK;
        });
    }
    HRESULT EngineVersion(SHORT* Major, SHORT* Minor, SHORT* Build) override
    {
        if (!Major || !Minor || !Build) return E_POINTER;
        *Major = 11;
        *Minor = *Build = 0;
        return S_OK;
    }
    HRESULT EngineAvailable(VARIANT_BOOL* Available) override
    {
        if (!Available) return E_POINTER;
        *Available = VARIANT_TRUE;
        return S_OK;
    }
    // A failure here would reach the user as a message box; every problem
    // with the program goes to the reports instead.
    HRESULT RecognitionMimic(BSTR Utterance, VARIANT Parameter) override
    {
        return tvxcom::Guarded(IDgnEngine11::iid, "Speech-program link", [&] {
            const TSpeechSettings Settings = LoadSettings();
            const TProgramEntry& Program = Settings[TEntry::VoiceCommand];
            if (!IsSet(Program)) return S_OK;
            TVoiceCommand Command;
            Command.Phrase = tvxcom::Utf8FromBstr(Utterance);
            Command.ID = Parameter.vt == VT_I4   ? int(Parameter.lVal)
                         : Parameter.vt == VT_I2 ? Parameter.iVal
                                                 : 0;
            Command.Name = FState->CommandName(Command.ID, Command.Phrase);
            FState->Run(TEntry::VoiceCommand, Program, Command);
            return S_OK;
        });
    }

    HRESULT ReportEvent(LONG* Fd) override
    {
        if (!Fd) return E_POINTER;
        *Fd = FState->Runner.EventFd();
        return S_OK;
    }
    HRESULT TakeReports(BSTR* Lines) override
    {
        if (!Lines) return E_POINTER;
        *Lines = nullptr;
        return tvxcom::Guarded(ISpeechProgramReports::iid, "Speech-program link", [&] {
            std::string Text;
            for (const TRunResult& R : FState->Runner.TakeResults()) {
                if (R.Succeeded()) continue;
                if (!Text.empty()) Text += '\n';
                Text += R.LogLine();
            }
            *Lines = tvxcom::BstrFromUtf8(Text);
            return S_OK;
        });
    }
    HRESULT EndPrograms() override
    {
        FState->Runner.EndAll();
        return S_OK;
    }

    DGN_PLACEHOLDERS_AUTO(SPEECHLINK_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO2(SPEECHLINK_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO3(SPEECHLINK_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO4(SPEECHLINK_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO5(SPEECHLINK_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO6(SPEECHLINK_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO7(SPEECHLINK_PLACEHOLDER)
    DGN_PLACEHOLDERS_AUTO8(SPEECHLINK_PLACEHOLDER)
    DGN_PLACEHOLDERS_ENGINE11(SPEECHLINK_PLACEHOLDER)

private:
    std::shared_ptr<TLinkState> FState;
};

class TLinkMicBtn final : public tvxcom::NoDispatchObject<TLinkMicBtn, IDgnMicBtn> {
public:
    TLinkMicBtn() : NoDispatchObject(&Module()), FState(SharedState()) {}

    void* QueryExtra(REFIID Riid)
    {
        return Riid == IDgnMicBtnObsolete::iid ? static_cast<IDgnMicBtnObsolete*>(this) : nullptr;
    }

    HRESULT MicState(LONG Mode) override
    {
        return tvxcom::Guarded(IDgnMicBtn::iid, "Speech-program link", [&] {
            const TSpeechSettings Settings = LoadSettings();
            const std::optional<TMicStep> Step = MicStep(FState->Mic, int(Mode), Settings);
            if (!Step) return S_OK;
            FState->Mic = Step->Next;
            if (IsSet(Settings[Step->Entry])) FState->Run(Step->Entry, Settings[Step->Entry], std::nullopt);
            return S_OK;
        });
    }
    HRESULT MicAttach(VARIANT) override { return S_OK; }
    HRESULT MicDetach() override { return S_OK; }

    DGN_PLACEHOLDERS_MICBTNOBSOLETE(SPEECHLINK_PLACEHOLDER)
    DGN_PLACEHOLDERS_MICBTN(SPEECHLINK_PLACEHOLDER)

private:
    std::shared_ptr<TLinkState> FState;
};

const tvxcom::ServerClass kClasses[] = {
    {CLSID_DgnEngineControl, "Speech-program link engine control", nullptr, "Apartment"},
    {CLSID_DgnMicBtn, "Speech-program link microphone button", nullptr, "Apartment"},
};

} // namespace
} // namespace tvx::speech

using namespace tvx::speech;

SPEECHLINK_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* Factory = nullptr;
    try {
        if (rclsid == CLSID_DgnEngineControl)
            Factory = tvxcom::MakeClassFactory(&Module(), [] { return (new TLinkEngine)->Identity(); });
        else if (rclsid == CLSID_DgnMicBtn)
            Factory = tvxcom::MakeClassFactory(&Module(), [] { return (new TLinkMicBtn)->Identity(); });
        else
            return CLASS_E_CLASSNOTAVAILABLE;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT Hr = Factory->QueryInterface(riid, ppv);
    Factory->Release();
    return Hr;
}

SPEECHLINK_API HRESULT DllCanUnloadNow(void)
{
    return Module().CanUnload() ? S_OK : S_FALSE;
}

SPEECHLINK_API HRESULT DllRegisterServer(void)
{
    std::string Path = tvxcom::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
    if (Path.empty()) return SELFREG_E_CLASS;
    return tvxcom::RegisterServer(Path, kClasses, nullptr);
}

SPEECHLINK_API HRESULT DllUnregisterServer(void)
{
    return tvxcom::UnregisterServer(kClasses, nullptr);
}
