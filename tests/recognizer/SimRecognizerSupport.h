#pragma once
// Test helpers around the simulated recognizer: registering it, its settings
// and its journal. Tests run in a private registry root (tests/isolate).
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/TvxCom.h"
#include "common/TestEnv.h"
#include "platform/Registry.h"
#include "recognizer/SimRecognizerSettings.h"

namespace simtest {

inline std::filesystem::path LibraryPath()
{
    return tvxtest::LibDir() / "libsimrecognizer.so";
}

// Calls the library's DllRegisterServer (or DllUnregisterServer).
inline HRESULT RegisterSimRecognizer(bool Register = true)
{
    void* H = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!H) return CO_E_DLLNOTFOUND;
    auto Fn =
        reinterpret_cast<HRESULT (*)()>(dlsym(H, Register ? "DllRegisterServer" : "DllUnregisterServer"));
    HRESULT Hr = Fn ? Fn() : CO_E_ERRORINDLL;
    dlclose(H);
    return Hr;
}

inline void SetSetting(const std::string& Name, const std::string& Value)
{
    TRegistry Reg(RegRoot::CurrentUser);
    Reg.OpenKey(simrec::kSettingsKey, true);
    Reg.WriteString(Name, Value);
}

inline void ClearSettings()
{
    TRegistry Reg(RegRoot::CurrentUser);
    Reg.DeleteKey(simrec::kSettingsKey);
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& File)
{
    std::vector<std::string> Lines;
    std::ifstream In(File, std::ios::binary);
    for (std::string Line; std::getline(In, Line);)
        Lines.push_back(Line);
    return Lines;
}

} // namespace simtest
