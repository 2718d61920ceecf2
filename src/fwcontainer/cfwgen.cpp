// cfwgen: writes the data source of one firmware container (its image, its
// version record and its release history as byte arrays) at build time.
//
//   cfwgen --image FILE --history FILE --version MAJOR.MINOR.BUILD
//          --date YYYY-MM-DD --vendor ID --product ID --bootloader ID
//          --output FILE.cpp
//
// History file: the release history, oldest entry first, at most 13 entries,
// one per line as "<major>.<minor>.<build> <description>". Blank lines and
// lines starting with '#' are skipped. The description runs to the end of the
// line and holds at most 255 ASCII characters.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfwInterface.h"

namespace {

struct Version {
    unsigned major = 0, minor = 0, build = 0;
};

[[noreturn]] void Fail(const std::string& msg)
{
    throw std::runtime_error(msg);
}

// base 0 takes 0x-prefixed hexadecimal numbers (IDs), base 10 decimal ones.
unsigned long ParseNumber(const std::string& text, unsigned long max, const std::string& what, int base = 0)
{
    if (text.empty()) Fail(what + " is empty");
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    if (errno || *end || text[0] == '-' || v > max)
        Fail(what + " '" + text + "' is not a number up to " + std::to_string(max));
    return v;
}

Version ParseVersion(const std::string& text, const std::string& where)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string p; std::getline(in, p, '.');)
        parts.push_back(p);
    if (parts.size() != 3) Fail(where + ": version '" + text + "' is not MAJOR.MINOR.BUILD");
    auto dec = [&](const std::string& s, unsigned long max) {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
            Fail(where + ": version '" + text + "' is not MAJOR.MINOR.BUILD");
        return ParseNumber(s, max, where + ": version part", 10);
    };
    return Version{unsigned(dec(parts[0], 255)), unsigned(dec(parts[1], 255)),
                   unsigned(dec(parts[2], 65535))};
}

bool IsLeapYear(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

void ParseDate(const std::string& text, TFWVersionRec& rec)
{
    unsigned y = 0, m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3)
        Fail("date '" + text + "' is not YYYY-MM-DD");
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > days[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0))
        Fail("date '" + text + "' is not a calendar date");
    rec.SetYear(uint16_t(y));
    rec.SetMonth(uint16_t(m));
    rec.SetDay(uint16_t(d));
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<TFWHistoryRec> ReadHistory(const std::string& path)
{
    std::vector<TFWHistoryRec> entries;
    std::stringstream in(ReadAll(path));
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        std::string where = path + ":" + std::to_string(lineNo);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t sep = line.find_first_of(" \t", start);
        if (sep == std::string::npos) Fail(where + ": entry has no description");
        Version v = ParseVersion(line.substr(start, sep - start), where);
        std::string desc = line.substr(line.find_first_not_of(" \t", sep));
        if (desc.size() > TFWHistoryRec::MaxDescription)
            Fail(where + ": description is longer than 255 characters");
        for (unsigned char c : desc)
            if (c < 0x20 || c > 0x7E)
                Fail(where + ": description holds a character that is not printable ASCII");
        if (entries.size() == cfwMaxHistoryEntries)
            Fail(where + ": more than " + std::to_string(cfwMaxHistoryEntries) + " history entries");
        TFWHistoryRec rec;
        rec.SetMajor(uint8_t(v.major));
        rec.SetMinor(uint8_t(v.minor));
        rec.SetBuild(uint16_t(v.build));
        rec.SetDescription(desc);
        entries.push_back(rec);
    }
    if (entries.empty()) Fail(path + ": no history entries");
    return entries;
}

void WriteArray(std::ostream& out, const char* decl, const uint8_t* data, size_t size)
{
    out << decl << " = {";
    for (size_t i = 0; i < size; ++i) {
        if (i % 16 == 0) out << "\n   ";
        char buf[8];
        std::snprintf(buf, sizeof buf, " 0x%02x,", data[i]);
        out << buf;
    }
    out << "\n};\n";
}

int Run(int argc, char** argv)
{
    std::map<std::string, std::string> opt;
    for (int i = 1; i < argc; i += 2) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) Fail("usage: see the head of cfwgen.cpp");
        opt[key.substr(2)] = argv[i + 1];
    }
    for (const char* k : {"image", "history", "version", "date", "vendor", "product", "bootloader", "output"})
        if (!opt.count(k)) Fail(std::string("missing --") + k);

    std::string image = ReadAll(opt["image"]);
    if (image.empty()) Fail(opt["image"] + ": image is empty");
    if (image.size() > 0x7FFFFFFF) Fail(opt["image"] + ": image is larger than 2 GiB");
    std::vector<TFWHistoryRec> history = ReadHistory(opt["history"]);

    TFWVersionRec rec;
    rec.SetVendorID(uint16_t(ParseNumber(opt["vendor"], 0xFFFF, "vendor ID")));
    rec.SetProductID(uint16_t(ParseNumber(opt["product"], 0xFFFF, "product ID")));
    rec.SetBootloaderID(uint16_t(ParseNumber(opt["bootloader"], 0xFFFF, "bootloader product ID")));
    rec.SetHistoryCount(uint16_t(history.size()));
    Version v = ParseVersion(opt["version"], "--version");
    rec.SetMajor(uint8_t(v.major));
    rec.SetMinor(uint8_t(v.minor));
    rec.SetBuild(uint16_t(v.build));
    ParseDate(opt["date"], rec);

    std::vector<uint8_t> historyBytes;
    for (const TFWHistoryRec& h : history)
        historyBytes.insert(historyBytes.end(), h.Bytes, h.Bytes + h.Size);

    std::ostringstream out;
    out << "// Generated by cfwgen from " << opt["image"] << " and " << opt["history"] << ". Do not edit.\n"
        << "#include \"fwcontainer/cfwProcess.h\"\n\nnamespace cfw {\n\n";
    WriteArray(out, "const uint8_t ImageData[]", reinterpret_cast<const uint8_t*>(image.data()),
               image.size());
    out << "const uint32_t ImageSize = " << image.size() << ";\n\n";
    WriteArray(out, "const uint8_t VersionRecord[]", rec.Bytes, rec.Size);
    out << "\n";
    WriteArray(out, "const uint8_t HistoryRecords[]", historyBytes.data(), historyBytes.size());
    out << "const uint16_t HistoryCount = " << history.size() << ";\n\n} // namespace cfw\n";

    std::string tmp = opt["output"] + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out.str();
        if (!f.flush()) Fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), opt["output"].c_str()) != 0) Fail("cannot replace " + opt["output"]);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "cfwgen: " << e.what() << "\n";
        return 1;
    }
}
