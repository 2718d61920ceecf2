#include "platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tvx {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& p, int err)
{
    throw std::system_error(err, std::generic_category(), what + " " + p.string());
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
    // replaced, or give a new file the usual 0644.
    struct stat st {};
    fchmod(fd, stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);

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
