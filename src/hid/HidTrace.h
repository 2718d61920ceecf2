#pragma once
// A readable trace of everything that passes between a HID controller and
// its backend, written when TARNVOX_HID_TRACE names a file, so that a user
// with a misbehaving device can attach it to a bug report and the fault can
// be played back as a test (hid/HidReplay.h).
//
// Format (text, one event a line; several programs may append to one file):
//   # tarnvox HID trace 2: program tarnvoxctl, process 4242, controller 1, backend sim
//   12:00:00.000001 4242.1 ENUM 1 interfaces
//   12:00:00.000001 4242.1 IFACE "devsim:1:0:1" vendor 2958 product 7203 input 9 feature 65 ...
//   12:00:00.000120 4242.1 SET devsim:1:0:1 len 65: 00 1f +63 zero bytes
//   12:00:00.000150 4242.1 GET devsim:1:0:1 len 65: 00 1f 00 00 ...
//   12:00:00.000300 4242.1 SET devsim:1:0:1 len 65 failed: errno 19 (No such device): 00 05 ...
//   12:00:00.000400 4242.1 IN  devsim:1:0:1 len 9: 00 00 00 01 00 00 00 01 00
// Every line after the time carries "process.controller", the run it
// belongs to. ENUM is written when an enumeration finds the list changed
// (IFACE lines give each interface's identity and report lengths), MONITOR
// for hotplug news, SET/GET for every exchange that reached the device, IN
// for every input report as it was read, "IN ... ended" when reading
// stopped. ARRIVAL, REMOVAL, GONE, READ and exchanges "refused" by the
// controller itself are notes for the reader; a replay skips them.
// Safe to call from any thread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid/HidBackend.h"
#include "hid/HidTypes.h"

namespace tvx::hid {

class THidTrace {
public:
    // Null when the variable is unset or the file cannot be opened (a
    // warning then goes to stderr: tracing must never stop the program).
    static std::unique_ptr<THidTrace> FromEnvironment(const std::string& backendName);
    // Takes the file; writes the run's header line.
    THidTrace(std::FILE* f, const std::string& backendName);
    ~THidTrace();

    // What the controller itself did (ARRIVAL, REMOVAL, GONE).
    void Note(const std::string& id, const char* what);
    // An enumeration's result; written only when it differs from the last.
    void Enumerated(const std::vector<THidAttributes>& list);
    void EnumerateFailed(const EHidError& e);
    void Monitor(const THidMonitorNews& news);
    // reached: false when the controller refused it without the backend
    // (the interface was closed or seen gone).
    void Feature(bool set, const std::string& id, const uint8_t* report, size_t length, const THidStatus& st,
                 bool reached = true);
    void Input(const std::string& id, const uint8_t* report, size_t length);
    void InputEnded(const std::string& id, int err);
    // The reading of an interface's input reports started (or could not).
    void ReadStarted(const std::string& id, const std::string& failure = {});

    // "00 1f 00 00 ..." with a run of trailing zero bytes shortened ("+60
    // zero bytes"), and a run of at least MinRun equal bytes ("ff*200").
    static std::string Hex(const uint8_t* p, size_t n);
    static constexpr size_t MinRun = 8;
    // The IFACE line's text after the keyword.
    static std::string AttributesText(const THidAttributes& a);
    // ": errno 19 (No such device)"
    static std::string FailureText(int code, const std::string& text);

private:
    void Line(const std::string& text);
    std::mutex FLock;
    std::FILE* FFile;
    std::string FTag; // "process.controller"
    std::vector<THidAttributes> FLastList;
    bool FListed = false;
};

} // namespace tvx::hid
