#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tvx {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& p, int err)
{
    throw std::system_error(err, std::generic_category(), what + " " + p.string());
}

// umask() can only be read by changing it, which would race with threads
// creating files; the kernel reports it without that.
mode_t CurrentUmask()
{
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return 022;
    char line[256];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(f);
    return mode_t(mask & 0777);
}

} // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) Fail("cannot create a temporary file for", target, errno);

    auto cleanup = [&](const std::string& what, int err) {
        close(fd);
        unlink(tmpl.c_str());
        Fail(what, target, err);
    };

    // mkstemp creates the file 0600: keep the permissions of the file being
    // replaced, or give a new file what creating it would have given, so a
    // user who keeps a private umask gets private files.
    struct stat st {};
    fchmod(fd, stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));

    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            cleanup("cannot write", errno);
        }
        p += n;
        left -= size_t(n);
    }
    if (fsync(fd) != 0) cleanup("cannot flush", errno);
    if (close(fd) != 0) {
        int err = errno;
        unlink(tmpl.c_str());
        Fail("cannot close", target, err);
    }
    if (rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        unlink(tmpl.c_str());
        Fail("cannot replace", target, err);
    }
}

} // namespace tvx
