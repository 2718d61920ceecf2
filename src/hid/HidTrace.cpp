#include "hid/HidTrace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace tvx::hid {

std::unique_ptr<THidTrace> THidTrace::FromEnvironment()
{
    const char* path = std::getenv("TARNVOX_HID_TRACE");
    if (!path || !*path) return nullptr;
    std::FILE* f = std::fopen(path, "a");
    if (!f) {
        std::fprintf(stderr, "tarnvox: cannot open HID trace file %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    return std::make_unique<THidTrace>(f);
}

THidTrace::THidTrace(std::FILE* f) : FFile(f) {}

THidTrace::~THidTrace()
{
    std::fclose(FFile);
}

std::string THidTrace::Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    size_t used = n;
    while (used > 0 && p[used - 1] == 0)
        --used;
    // Keep short zero tails; a long one becomes a count.
    if (n - used < 4) used = n;
    std::string s;
    s.reserve(used * 3 + 24);
    for (size_t i = 0; i < used; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    if (used < n) s += " +" + std::to_string(n - used) + " zero bytes";
    return s;
}

void THidTrace::Line(const std::string& text)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm t;
    localtime_r(&tv.tv_sec, &t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%06ld ", t.tm_hour, t.tm_min, t.tm_sec,
                  long(tv.tv_usec));
    std::lock_guard<std::mutex> g(FLock);
    std::fputs(stamp, FFile);
    std::fputs(text.c_str(), FFile);
    std::fputc('\n', FFile);
    std::fflush(FFile);
}

void THidTrace::Note(const std::string& id, const char* what)
{
    Line(std::string(what) + " " + id);
}

void THidTrace::Feature(const char* dir, const std::string& id, const uint8_t* report, size_t length,
                        const THidStatus& st)
{
    std::string s = std::string(dir) + " " + id + " len " + std::to_string(length);
    if (st.Ok())
        s += ": " + Hex(report, length);
    else
        s += " failed: " + st.Text + " (" + std::to_string(st.Code) + ")" +
             (std::strcmp(dir, "SET") == 0 ? ": " + Hex(report, length) : std::string());
    Line(s);
}

void THidTrace::Input(const std::string& id, const uint8_t* report, size_t length)
{
    Line("IN  " + id + " len " + std::to_string(length) + ": " + Hex(report, length));
}

} // namespace tvx::hid
