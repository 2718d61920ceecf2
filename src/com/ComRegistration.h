#pragma once
// Class registration for in-process servers and the look-ups behind
// activation. Registry layout (below the chosen root):
//   Software\Classes\CLSID\{clsid}                 default: class description
//       InprocServer32                             default: absolute library path; ThreadingModel
//       ProgID                                     default: the ProgID
//       TypeLib                                    default: {libid}
//       Version                                    default: "major.minor"
//   Software\Classes\<ProgID>                      default: class description
//       CLSID                                      default: {clsid}
//   Software\Classes\TypeLib\{libid}\major.minor   default: library help string
//       0\linux                                    default: library path (holds the text resource)
//       FLAGS                                      default: "0"
//       HELPDIR                                    default: the library's folder
// Look-ups read the current user's registrations first, then the local machine's.
#include <span>
#include <string>

#include "com/TvxCom.h"

namespace tvxcom {

enum class RegistrationScope { User, Machine };

// Where DllRegisterServer and DllUnregisterServer of the servers loaded in
// this process write (the registering program chooses; per user by default).
void SetRegistrationScope(RegistrationScope scope);
RegistrationScope GetRegistrationScope();

struct ServerClass {
    CLSID clsid;
    const char* description;
    const char* progId; // may be null
    const char* threadingModel;
};

struct ServerTypeLib {
    GUID libid;
    WORD major;
    WORD minor;
    const char* help;
};

// Writes the classes, their ProgIDs and the type library for the library at
// libraryPath (absolute) into the current scope. SELFREG_E_CLASS when the
// registry cannot be written (the reason as error information).
HRESULT RegisterServer(const std::string& libraryPath, std::span<const ServerClass> classes,
                       const ServerTypeLib* typeLib);
// Removes the same entries from the current scope.
HRESULT UnregisterServer(std::span<const ServerClass> classes, const ServerTypeLib* typeLib);

// Absolute path of the shared object that contains address ("" if unknown).
std::string ModulePath(const void* address);

// The registered in-process library of a class; REGDB_E_CLASSNOTREG when none.
HRESULT ClassLibraryPath(REFCLSID clsid, std::string& path);

// The text resource (identifier 1, exported as DllGetTypeLibResource) of a
// registered type library; TYPE_E_LIBNOTREGISTERED when not registered.
HRESULT LoadRegTypeLibText(REFGUID libid, WORD major, WORD minor, std::string& text);

} // namespace tvxcom
