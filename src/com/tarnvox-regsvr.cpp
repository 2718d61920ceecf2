// tarnvox-regsvr [-u] [--user|--machine] LIBRARY
// Loads an in-process server library and calls its DllRegisterServer (or,
// with -u, DllUnregisterServer) for the current user (default) or the local
// machine. Installers and scripts use it.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "com/ComRegistration.h"

namespace {

// Prints the option summary to stderr and returns 2, the status for a bad command line; --help
// reuses it but exits with 0 through the comma expression.
int Usage()
{
    std::fprintf(stderr, "usage: tarnvox-regsvr [-u] [--user|--machine] LIBRARY\n"
                         "  -u         unregister instead of register\n"
                         "  --user     the current user's registrations (default)\n"
                         "  --machine  the local machine's registrations\n");
    return 2;
}

std::string HResultText(HRESULT hr)
{
    // Eight upper-case hex digits after "0x", such as 0x80004005, need 11 bytes with the
    // terminator, so 16 is enough.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    tvxcom::RegistrationScope scope = tvxcom::RegistrationScope::User;
    const char* library = nullptr;
    // Arguments may come in any order, and a later --user or --machine overrides an earlier one;
    // an unknown dash option or a second library name stops with the usage text.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-u" || a == "--unregister")
            unregister = true;
        else if (a == "--user")
            scope = tvxcom::RegistrationScope::User;
        else if (a == "--machine")
            scope = tvxcom::RegistrationScope::Machine;
        else if (a == "-h" || a == "--help")
            return Usage(), 0;
        else if (!a.empty() && a[0] == '-')
            return Usage();
        else if (library)
            return Usage();
        else
            library = argv[i];
    }
    if (!library) return Usage();

    // Registered paths are absolute; a relative argument is taken from the working folder.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(library, ec);
    // A failure of absolute or a path that is not a regular file ends with status 1 before
    // anything is loaded.
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
        std::fprintf(stderr, "tarnvox-regsvr: %s: no such library file\n", library);
        return 1;
    }
    // Removes . and .. parts and resolves symbolic links, so dlopen and the messages get the
    // file's own path.
    path = std::filesystem::weakly_canonical(path, ec);

    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not during
    // the entry call; RTLD_LOCAL keeps the library's symbols out of later lookups.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        std::fprintf(stderr, "tarnvox-regsvr: cannot load %s: %s\n", path.c_str(), e ? e : "unknown error");
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // The export is called as a function with no arguments that returns an HRESULT.
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, entry));
    if (!fn) {
        std::fprintf(stderr, "tarnvox-regsvr: %s does not export %s\n", path.c_str(), entry);
        dlclose(h);
        return 1;
    }
    // The scope must be set before the entry runs, so the registration the library does uses the
    // chosen scope.
    tvxcom::SetRegistrationScope(scope);
    HRESULT hr = fn();
    const char* where =
        scope == tvxcom::RegistrationScope::Machine ? "the local machine" : "the current user";
    if (FAILED(hr)) {
        // The text the failed call left, if any, goes after a colon; when it is empty, only the
        // code is shown.
        std::string why = tvxcom::TakeErrorDescription();
        std::fprintf(stderr, "tarnvox-regsvr: %s of %s for %s failed (%s)%s%s\n", entry, path.c_str(), where,
                     HResultText(hr).c_str(), why.empty() ? "" : ": ", why.c_str());
        // The library is closed on every path after a load that worked.
        dlclose(h);
        return 1;
    }
    std::printf("%s %s for %s.\n", unregister ? "Unregistered" : "Registered", path.c_str(), where);
    dlclose(h);
    return 0;
}
