#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <system_error>
#include <utility>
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

// Temporary files of this target are "." + name + "." + six characters.
bool IsTemporaryOf(const std::string& entry, const std::string& prefix)
{
    return entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0;
}

// A writer killed part-way leaves its temporary file behind. Each writer
// holds a lock on its temporary file until it closes it, so one that nobody
// holds, and that has not changed for a minute, belongs to nobody.
void RemoveAbandonedTemporaries(const std::filesystem::path& dir, const std::string& prefix)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    const time_t now = time(nullptr);
    for (; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (!IsTemporaryOf(entry, prefix)) continue;
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        if (now - st.st_mtime < 60) continue;
        const int fd = open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(it->path().c_str());
        close(fd);
    }
}

// The folder a target's temporary files go to, and the prefix of their names.
std::pair<std::filesystem::path, std::string> TemporariesOf(const std::filesystem::path& target)
{
    std::filesystem::path dir = target.parent_path();
    return {dir.empty() ? "." : dir, "." + target.filename().string() + "."};
}

} // namespace

std::filesystem::path WriteFileBeside(const std::filesystem::path& target, std::string_view bytes,
                                      bool executable)
{
    const auto [dir, prefix] = TemporariesOf(target);
    std::string tmpl = (dir / (prefix + "XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) Fail("cannot create a temporary file for", target, errno);
    // Held until the file is closed: it tells others the file is in use.
    flock(fd, LOCK_EX | LOCK_NB);

    auto cleanup = [&](const std::string& what, int err) {
        close(fd);
        unlink(tmpl.c_str());
        Fail(what, target, err);
    };

    // mkstemp creates the file 0600: keep the permissions of the file being
    // replaced, or give a new file what creating it would have given, so a
    // user who keeps a private umask gets private files.
    struct stat st {};
    mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (executable) mode |= (mode & 0444) >> 2;
    fchmod(fd, mode);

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
    return tmpl;
}

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    const std::string tmpl = WriteFileBeside(target, bytes).string();
    if (rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        unlink(tmpl.c_str());
        Fail("cannot replace", target, err);
    }
    const auto [dir, prefix] = TemporariesOf(target);
    RemoveAbandonedTemporaries(dir, prefix);
}

} // namespace tvx
