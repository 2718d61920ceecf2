#pragma once
// The lock that keeps other programs' reports out of one exchange or
// transfer with a device: an exclusive flock on a file named after the
// device in the user's private runtime folder (platform/Folders.h).
//
// It fails closed. Without a private folder, or when the file cannot be
// opened or locked, the exchange does not happen: an unguarded read that
// overlaps another program's write can return pages of two tables. A
// program that keeps the lock for too long (hung, stopped in a debugger)
// makes the others fail with its process id instead of waiting with it.
#include <cstdint>
#include <string>

#include "hid/HidTypes.h"

// How long an exchange waits for a device that another program is using:
// far more than a whole table takes, even from a device that keeps asking
// for retries.
constexpr uint32_t DeviceLockWaitMs = 30000;

// The lock's name: the unit (vendor and product ID and serial number, the
// same in every program), or the interface when the device has no serial.
std::string DeviceLockName(const tvx::hid::THidAttributes& Attributes);

// Opens (creating it 0600) the lock file of that name. Throws EHIDException
// (kind Lock) that says why there is no lock to be had.
int OpenDeviceLock(const std::string& Name);

// Takes the lock of the file open as Fd, waiting at most DeviceLockWaitMs on
// the device clock. Throws EHIDException naming the device and, after the
// wait (kind Busy), the program that holds the lock; other failures are of
// kind Lock.
void AcquireDeviceLock(int Fd, const tvx::hid::THidAttributes& Device);

// "process 1234 (tarnvoxctl)" for the process holding the flock on the file
// open as Fd, from /proc/locks; "another program" when that cannot be known.
std::string DeviceLockHolder(int Fd);
