#pragma once
// Test helpers around the simulated recognizer: registering it, its settings
// and its journal. Tests run in a private registry root (tests/isolate).
#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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

// Polls until Done() holds; false after the deadline. For other processes'
// effects, never as a measure of speed.
inline bool WaitUntil(const std::function<bool()>& Done,
                      std::chrono::milliseconds Deadline = std::chrono::seconds(20))
{
    auto End = std::chrono::steady_clock::now() + Deadline;
    for (;;) {
        if (Done()) return true;
        if (std::chrono::steady_clock::now() >= End) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace simtest
