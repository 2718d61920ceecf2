#pragma once
// Reading the help panel's texts from "help.dat": an INI-like text file of
// sections "[<form name>]" whose lines up to the next section are that form's
// markup. Needs Qt Core only, so the reader can be tested and fuzzed without
// windows.
#include <QByteArray>
#include <QString>

// UTF-8 when the bytes decode as such, else Latin-1; a leading byte-order
// mark is dropped.
QString DecodeHelpFile(const QByteArray& Bytes);

// The text of section Name (case ignored), each line ending in "\r\n";
// false when the file has no such section.
bool FindHelpSection(const QByteArray& File, const QString& Name, QString& Text);
