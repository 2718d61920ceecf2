#include "platform/Folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tvx {

namespace {

fs::path AbsoluteFromEnv(const char* var)
{
    const char* v = std::getenv(var);
    if (v && *v == '/') return v;
    return {};
}

} // namespace

fs::path HomeFolder()
{
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path ConfigHomeFolder()
{
    fs::path p = AbsoluteFromEnv("XDG_CONFIG_HOME");
    return p.empty() ? HomeFolder() / ".config" : p;
}

fs::path DataHomeFolder()
{
    fs::path p = AbsoluteFromEnv("XDG_DATA_HOME");
    return p.empty() ? HomeFolder() / ".local" / "share" : p;
}

fs::path RuntimeFolder()
{
    return AbsoluteFromEnv("XDG_RUNTIME_DIR");
}

} // namespace tvx
