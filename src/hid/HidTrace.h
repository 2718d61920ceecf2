#pragma once
// Readable hex trace of every feature exchange and input report, written
// when TARNVOX_HID_TRACE names a file, so a user with a misbehaving device can
// attach it to a bug report. Safe to call from any thread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "hid/HidTypes.h"

namespace tvx::hid {

class THidTrace {
public:
    // Null when the variable is unset or the file cannot be opened (a
    // warning then goes to stderr: tracing must never stop the program).
    static std::unique_ptr<THidTrace> FromEnvironment();
    explicit THidTrace(std::FILE* f);
    ~THidTrace();

    void Note(const std::string& id, const char* what);
    void Feature(const char* dir, const std::string& id, const uint8_t* report, size_t length,
                 const THidStatus& st);
    void Input(const std::string& id, const uint8_t* report, size_t length);

    // "00 1f 00 00 ..." with a run of trailing zero bytes shortened.
    static std::string Hex(const uint8_t* p, size_t n);

private:
    void Line(const std::string& text);
    std::mutex FLock;
    std::FILE* FFile;
};

} // namespace tvx::hid
