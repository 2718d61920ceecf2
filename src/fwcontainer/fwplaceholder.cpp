// fwplaceholder: writes the deterministic stand-in application image that
// the shipped and the test containers carry (layout in PlaceholderImage.h).
//
//   fwplaceholder VENDOR PRODUCT MAJOR.MINOR.BUILD SIZE OUTPUT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "PlaceholderImage.h"

namespace {

// Base 0 accepts decimal, 0x hexadecimal or 0-prefixed octal. Empty text, a leading '-', trailing
// characters and values above max are rejected. An overflowing strtoul yields ULONG_MAX, which
// exceeds every max used here.
bool Number(const char* text, unsigned long max, unsigned long& v)
{
    char* end = nullptr;
    v = std::strtoul(text, &end, 0);
    return *text && *text != '-' && !*end && v <= max;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long vendor, product, size;
    unsigned major, minor, build;
    char tail;
    // The trailing %c makes sscanf return 4 when anything follows the build, so "1.2.3x" is
    // refused. The range checks keep each part within the header field it is narrowed into below.
    if (argc != 6 || !Number(argv[1], 0xFFFF, vendor) || !Number(argv[2], 0xFFFF, product) ||
        std::sscanf(argv[3], "%u.%u.%u%c", &major, &minor, &build, &tail) != 3 || major > 255 ||
        minor > 255 || build > 65535 || !Number(argv[4], 0x7FFFFFFF, size)) {
        std::cerr << "usage: fwplaceholder VENDOR PRODUCT MAJOR.MINOR.BUILD SIZE OUTPUT\n";
        return 2;
    }
    tvx::PlaceholderHeader h;
    h.vendorID = uint16_t(vendor);
    h.productID = uint16_t(product);
    h.major = uint8_t(major);
    h.minor = uint8_t(minor);
    h.build = uint16_t(build);
    std::vector<uint8_t> img = tvx::MakePlaceholderImage(h, size);
    // Writing to OUTPUT.tmp and renaming it over OUTPUT means a failed write leaves an earlier
    // OUTPUT untouched.
    std::string tmp = std::string(argv[5]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
        if (!out.flush()) {
            std::cerr << "fwplaceholder: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[5]) != 0) {
        std::cerr << "fwplaceholder: cannot replace " << argv[5] << "\n";
        return 1;
    }
    return 0;
}
