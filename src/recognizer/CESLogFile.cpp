/*
 * Writes the worker's text log. OpenLogFile, OWCStdErrorMsg and CloseLogFile each open the file
 * for appending when it is not open, write CR LF terminated lines and flush them; the last two
 * also close it. The path is built once, at the first opening, and from then on both LogFile and
 * TempLogFile hold it. Times come from the SetClock function when one is set, else from the local
 * time.
 */
#include "recognizer/CESLogFile.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Processes.h"

namespace {

// strftime returns 0 both for an empty result and for a buffer that is too small. The buffer
// therefore doubles from 256 bytes, and after the 8192-byte try an empty string is returned.
std::string Format(const char* Pattern, const std::tm& Time)
{
    std::vector<char> Buffer(256);
    for (;;) {
        size_t N = std::strftime(Buffer.data(), Buffer.size(), Pattern, &Time);
        if (N > 0 || Buffer.size() > 4096) return std::string(Buffer.data(), N);
        Buffer.resize(Buffer.size() * 2);
    }
}

// Case, '-' and '_' are ignored, so "UTF-8", "utf8" and "UTF_8" all match.
bool IsUtf8Codeset(const char* Codeset)
{
    std::string C;
    for (const char* P = Codeset; *P; ++P)
        if (*P != '-' && *P != '_') C += char(std::tolower(static_cast<unsigned char>(*P)));
    return C == "utf8";
}

// Length of the UTF-8 sequence that starts with Lead (1 for a stray byte).
size_t SequenceLength(unsigned char Lead)
{
    if (Lead >= 0xF0 && Lead < 0xF8) return 4;
    // Leads 0xF8 to 0xFF cannot start a sequence and count as one byte.
    if (Lead >= 0xE0) return Lead < 0xF0 ? 3 : 1;
    if (Lead >= 0xC0) return 2;
    return 1;
}

} // namespace

TCESLogFile::TCESLogFile() = default;

TCESLogFile::~TCESLogFile()
{
    if (FFile) std::fclose(FFile);
}

std::tm TCESLogFile::Now() const
{
    if (FClock) return FClock();
    std::time_t T = std::time(nullptr);
    std::tm Local{};
    localtime_r(&T, &Local);
    return Local;
}

std::string TCESLogFile::LongDateTime(const std::tm& Time)
{
    return Format("%A, %d %B %Y - %H:%M", Time);
}

std::string TCESLogFile::ShortDateTime(const std::tm& Time)
{
    std::string Text = Format(tvx::ShortDateFormat().c_str(), Time);
    if (Time.tm_hour != 0 || Time.tm_min != 0 || Time.tm_sec != 0)
        Text += " " + Format(nl_langinfo(T_FMT), Time);
    return Text;
}

std::string TCESLogFile::ToLocaleCharset(const std::string& Utf8)
{
    const char* Codeset = nl_langinfo(CODESET);
    // A missing or UTF-8 codeset, or one iconv cannot convert to, returns the text unchanged.
    if (!Codeset || !*Codeset || IsUtf8Codeset(Codeset)) return Utf8;
    iconv_t Cd = iconv_open(Codeset, "UTF-8");
    if (Cd == iconv_t(-1)) return Utf8;
    std::string Out;
    char* In = const_cast<char*>(Utf8.data());
    size_t InLeft = Utf8.size();
    char Buffer[256];
    while (InLeft > 0) {
        char* OutPtr = Buffer;
        size_t OutLeft = sizeof Buffer;
        // E2BIG only means the 256-byte buffer is full, so its bytes are appended and the loop
        // continues from where iconv stopped.
        size_t R = iconv(Cd, &In, &InLeft, &OutPtr, &OutLeft);
        Out.append(Buffer, size_t(OutPtr - Buffer));
        if (R != size_t(-1) || errno == E2BIG) continue;
        // A character the locale's set lacks, or a broken sequence: one '?' for it.
        size_t Skip = std::min(InLeft, SequenceLength(static_cast<unsigned char>(*In)));
        In += Skip;
        InLeft -= Skip;
        Out += '?';
    }
    iconv_close(Cd);
    return Out;
}

void TCESLogFile::Open()
{
    // The folder is SetFolder's, else the executable's; with folder /w the path becomes
    // /w/TarnvoxDI1.log.
    if (TempLogFile.empty()) {
        std::filesystem::path Folder = FFolder;
        if (Folder.empty()) Folder = std::filesystem::path(tvx::ExecutablePath()).parent_path();
        TempLogFile = (Folder / (LogFile + ".log")).string();
        LogFile = TempLogFile;
    }
    std::FILE* F = std::fopen(TempLogFile.c_str(), "ab");
    if (!F) throw ECESLogError("cannot open the log file " + TempLogFile + ": " + std::strerror(errno));
    FFile = F;
}

void TCESLogFile::Close()
{
    if (!FFile) return;
    int R = std::fclose(FFile);
    // errno is saved before anything can change it. FFile is cleared even on failure, because the
    // stream is gone after fclose either way.
    int Error = errno;
    FFile = nullptr;
    if (R != 0) throw ECESLogError("cannot write the log file " + TempLogFile + ": " + std::strerror(Error));
}

void TCESLogFile::WriteLine(const std::string& Line)
{
    std::string Bytes = Line + "\r\n";
    // Callers open the file first. The flush makes each line reach the file at once, even while
    // the log stays open after OpenLogFile.
    if (std::fwrite(Bytes.data(), 1, Bytes.size(), FFile) != Bytes.size() || std::fflush(FFile) != 0) {
        int Error = errno;
        std::fclose(FFile);
        FFile = nullptr;
        throw ECESLogError("cannot write the log file " + TempLogFile + ": " + std::strerror(Error));
    }
}

void TCESLogFile::OpenLogFile()
{
    if (!FFile) Open();
    WriteLine("Logging started: " + LongDateTime(Now()));
}

void TCESLogFile::OWCStdErrorMsg()
{
    if (!FFile) Open();
    WriteLine(ToLocaleCharset(StdErrorMsg) + " " + ShortDateTime(Now()));
    Close();
}

void TCESLogFile::CloseLogFile()
{
    if (!FFile) Open();
    WriteLine("Logging ended: " + LongDateTime(Now()));
    WriteLine(" ");
    Close();
    LogFile = TempLogFile;
}
