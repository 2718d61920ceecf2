// "help.dat" lies beside the program and may have been edited by anyone with
// access to the folder: any bytes must give a text or "no such section", and
// the markup of any section must translate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "help/umcHelpFile.h"
#include "shell/umcHtmlText.h"

// Qt is built without frame pointers, so the fast unwinder records a
// different, partly random allocation stack for nearly every allocation made
// inside Qt; the sanitizer keeps each one, and the process grows by about
// 2 KB a run until the memory limit ends the fuzzing. The allocating frame
// alone is enough here (a fault still shows its full stack).
extern "C" const char* __asan_default_options()
{
    return "malloc_context_size=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString decoded = DecodeHelpFile(file);
    (void)HtmlToRichText(decoded);
    for (const char* name : {"fmMain", "fmActionEditor", "fmAbout", ""}) {
        QString text;
        if (FindHelpSection(file, QString::fromLatin1(name), text)) {
            // A section's text is lines of the file, never more than it holds.
            if (text.size() > decoded.size() * 2 + 2) std::abort();
            (void)HtmlToRichText(text);
            (void)HasShadow(text);
        }
    }
    return 0;
}
