/*
 * Wraps the recognizer's COM calls. Each method makes one raw interface call through Check, which
 * clears the thread's error info and hands a failing HRESULT to Fail. Fail turns it into an
 * EDgnLinkError carrying the recognizer's description or, without one, the call's name and code.
 * Creation goes through CreateObject instead, which reports failure as null, so only calls on an
 * existing object throw.
 */
#include "recognizer/umcDgnTools.h"

#include <cstdio>
#include <new>

namespace {

// The recognizer's own description of the failure when it left one, else
// the call and its result.
[[noreturn]] void Fail(const char* Call, HRESULT Result)
{
    std::string Message = tvxcom::TakeErrorDescription();
    if (Message.empty()) {
        char Code[16];
        // For example, E_FAIL gives "EngineAttach failed (0x80004005)"; the buffer fits "0x",
        // eight hex digits and the terminator.
        std::snprintf(Code, sizeof Code, "0x%08X", unsigned(Result));
        Message = std::string(Call) + " failed (" + Code + ")";
    }
    throw EDgnLinkError(Message, Result);
}

// Makes one call; error information left by an earlier call must not be
// taken for this one's.
template <class F> void Check(const char* Call, F&& Body)
{
    SetErrorInfo(0, nullptr);
    HRESULT Result = Body();
    if (FAILED(Result)) Fail(Call, Result);
}

template <class I> tvxcom::ComPtr<I> CreateObject(REFCLSID Clsid)
{
    tvxcom::ComPtr<I> Object;
    HRESULT Result = CoCreateInstance(Clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, Object.putVoid());
    // A success code that delivers no object counts as failure too.
    if (FAILED(Result) || !Object) {
        tvxcom::TakeErrorDescription(); // nothing was created: no failure to report later
        return nullptr;
    }
    return Object;
}

} // namespace

std::unique_ptr<TDgnEngineControl> TDgnEngineControl::Create()
{
    // Only the Auto8 interface is requested, so an object that does not answer it is treated as
    // absent.
    auto Engine = CreateObject<IDgnEngineControlAuto8>(CLSID_DgnEngineControl);
    if (!Engine) return nullptr;
    return std::unique_ptr<TDgnEngineControl>(new TDgnEngineControl(std::move(Engine)));
}

bool TDgnEngineControl::EngineAvailable()
{
    VARIANT_BOOL Available = VARIANT_FALSE;
    Check("EngineAvailable", [&] { return FEngine->EngineAvailable(&Available); });
    return Available != VARIANT_FALSE;
}

int TDgnEngineControl::MajorVersion()
{
    SHORT Major = 0, Minor = 0, Build = 0;
    Check("EngineVersion", [&] { return FEngine->EngineVersion(&Major, &Minor, &Build); });
    return Major;
}

tvxcom::ComPtr<IDgnItemCollection> TDgnEngineControl::ItemCollection()
{
    tvxcom::ComPtr<IDgnItemCollection> Items;
    Check("ItemCollection", [&] { return FEngine->ItemCollection(Items.put()); });
    // Recorded as E_POINTER, so callers never receive a null collection.
    if (!Items) throw EDgnLinkError("ItemCollection gave no collection", E_POINTER);
    return Items;
}

void TDgnEngineControl::EngineAttach(LONG Site)
{
    tvxcom::Variant V = tvxcom::Variant::I4(Site);
    Check("EngineAttach", [&] { return FEngine->EngineAttach(V); });
}

std::string TDgnEngineControl::EngineName()
{
    tvxcom::Bstr Name;
    Check("EngineName", [&] { return FEngine->EngineName(Name.put()); });
    return Name.utf8();
}

void TDgnEngineControl::EngineDetach(LONG Flags)
{
    Check("EngineDetach", [&] { return FEngine->EngineDetach(Flags); });
}

void TDgnEngineControl::RecognitionMimic(std::string_view Utterance, LONG Parameter)
{
    tvxcom::Bstr Text(Utterance);
    // For empty text a null BSTR is normal, since COM reads it as an empty string; for non-empty
    // text it can only mean the allocation failed.
    if (!Text.get() && !Utterance.empty()) throw std::bad_alloc();
    tvxcom::Variant V = tvxcom::Variant::I4(Parameter);
    Check("RecognitionMimic", [&] { return FEngine->RecognitionMimic(Text.get(), V); });
}

std::unique_ptr<TDgnMicBtn> TDgnMicBtn::Create()
{
    auto MicBtn = CreateObject<IDgnMicBtn>(CLSID_DgnMicBtn);
    if (!MicBtn) return nullptr;
    return std::unique_ptr<TDgnMicBtn>(new TDgnMicBtn(std::move(MicBtn)));
}

void TDgnMicBtn::MicAttach(LONG Site)
{
    tvxcom::Variant V = tvxcom::Variant::I4(Site);
    Check("MicAttach", [&] { return FMicBtn->MicAttach(V); });
}

void TDgnMicBtn::MicState(LONG Mode)
{
    Check("MicState", [&] { return FMicBtn->MicState(Mode); });
}

void TDgnMicBtn::MicDetach()
{
    Check("MicDetach", [&] { return FMicBtn->MicDetach(); });
}

LONG DgnItemCount(IDgnItemCollection* Items)
{
    LONG Count = 0;
    Check("Count", [&] { return Items->Count(&Count); });
    return Count;
}

void DgnFetchItem(IDgnItemCollection* Items, LONG Index)
{
    tvxcom::ComPtr<IDispatch> Item;
    // The item is released as the smart pointer leaves scope; only the success of the call
    // matters.
    Check("Item", [&] { return Items->Item(Index, Item.put()); });
}
