/*
 * Holds what both recognizer links share and runs their set-up: InitializeEngine creates the
 * engine-control object, checks it, attaches it and then sets up the microphone-button object, and
 * the destructor detaches both. The unique_ptr fields own each object from the moment it is
 * created. The raw DgnEngCtl and DgnMicBtn pointers are set only after attach succeeds, so every
 * other method tests those pointers alone. SendDNSCommand retries set-up when the engine is
 * missing, SetDgnMode never does, and a failing mimic goes to the release's CommandFailed.
 */
#include "recognizer/umcDgnLink.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace {

std::string ClassName(const std::exception& E)
{
    const char* Mangled = typeid(E).name();
    int Status = 0;
    char* Plain = abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status);
    // Any failure to demangle (nonzero Status or a null buffer) keeps the mangled name from typeid
    // instead of throwing; the buffer comes from malloc, hence free, which does nothing on null.
    std::string Name = Status == 0 && Plain ? Plain : Mangled;
    std::free(Plain);
    return Name;
}

} // namespace

TDgnLink::TDgnLink(TRelease Release, TDgnLinkReports Reports)
    : FRelease(Release), FReports(std::move(Reports))
{
}

TDgnLink::~TDgnLink()
{
    if (DgnEngCtl) {
        try {
            DgnEngCtl->EngineDetach(0);
        } catch (...) {
            // A recognizer that has gone cannot be detached; the object is released anyway.
        }
        DgnEngCtl = nullptr;
        FEngineObject.reset();
    }
    if (DgnMicBtn) {
        try {
            DgnMicBtn->MicDetach();
        } catch (...) {
        }
        DgnMicBtn = nullptr;
        FMicObject.reset();
    }
    // Objects that were created but never became usable go with the link.
    FEngineObject.reset();
    FMicObject.reset();
}

void TDgnLink::InitializeEngine()
{
    const bool Release10 = FRelease == TRelease::Dragon10;
    DgnEngCtl = nullptr;
    // An earlier attempt's engine object was never usable; it goes before the next one comes.
    FEngineObject.reset();
    bool WithMicButton = false;
    try {
        FEngineObject = TDgnEngineControl::Create();
        if (!FEngineObject || !FEngineObject->EngineAvailable()) {
            // The release 10 link still sets up the microphone.
            WithMicButton = Release10;
        } else {
            const int Major = FEngineObject->MajorVersion();
            const LONG Count = DgnItemCount(FEngineObject->ItemCollection().get());
            // Release 11 only: exactly one item with a major version other than 11 refuses the
            // engine. For example, Count 1 with Major 10 returns here, while Count 2, or Major 11,
            // goes on. The refusal leaves DgnEngCtl null, keeps the object in FEngineObject until
            // the next attempt or destruction, and sets up no microphone.
            if (!Release10 && Count == 1 && Major != 11) return;
            // Indices are 1-based, and each item is fetched and released at once; a failing fetch
            // throws and ends the attempt in the catch below.
            for (LONG Index = 1; Index <= Count; ++Index)
                DgnFetchItem(FEngineObject->ItemCollection().get(), Index);
            FEngineObject->EngineAttach(0);
            FEngineObject->EngineName();
            DgnEngCtl = FEngineObject.get();
            WithMicButton = true;
        }
    } catch (...) {
        DgnEngCtl = nullptr;
        return;
    }
    // Outside the try, so a microphone failure cannot undo an engine that was just published.
    if (WithMicButton) InitializeMicButton();
}

void TDgnLink::InitializeMicButton()
{
    // A microphone object attached by an earlier attempt stays in use.
    if (DgnMicBtn) return;
    try {
        FMicObject = TDgnMicBtn::Create();
        if (!FMicObject) return;
        FMicObject->MicAttach(0);
        DgnMicBtn = FMicObject.get();
    } catch (...) {
        DgnMicBtn = nullptr;
    }
}

bool TDgnLink::SendDNSCommand(const std::string& Cmd, int Param)
{
    if (!DgnEngCtl) {
        // A missing engine is tried again on every command, so a recognizer that comes up after
        // the link can still be reached.
        InitializeEngine();
        if (!DgnEngCtl) return false;
    }
    try {
        DgnEngCtl->RecognitionMimic(Cmd, Param);
        return true;
    } catch (const std::exception& E) {
        CommandFailed(E);
        return false;
    }
}

bool TDgnLink::SetDgnMode(int NewMicMode)
{
    // Out-of-range modes or a missing microphone give true without a call, so false only ever
    // means the state call itself failed; for example, mode 0 returns true.
    if (NewMicMode < sreMicOff || NewMicMode > sreMicSleeping || !DgnMicBtn) return true;
    try {
        DgnMicBtn->MicState(NewMicMode);
        return true;
    } catch (const std::exception& E) {
        if (FReports.Log) FReports.Log(std::string("Mic Command failed: ") + E.what());
        return false;
    }
}

std::string TDgnLink::FailureText(const std::exception& E)
{
    return "Exception class name = " + ClassName(E) + "\r\nException message = " + E.what();
}
