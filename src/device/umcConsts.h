/*
 * Defines the wire layout of the device command protocol: the 264-byte command record sent and
 * received as a feature report, the command and status codes in its header, and the records
 * carried in its 256-byte data area (capabilities, MCU info, device details). Each record is a
 * fixed byte array whose size a static_assert pins. Accessors read and write multi-byte fields
 * little-endian at fixed offsets through the tvx byte-order helpers, whatever the host byte order.
 * The flash layout shared by the current models closes the file.
 */
#pragma once
// Records and codes of the device command protocol: the 264-byte command
// record carried in feature reports and the device records carried by it.
// Every record is a byte array with little-endian field accessors.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ByteOrder.h"

// The same vendor ID appears as idVendor in the udev rule of CtlDevices.h.
constexpr uint16_t MC_VENDOR_ID = 0x2958;

// Product IDs of interest outside the product-ID table lookups.
constexpr uint16_t PID_Corvel7GBL = 0x7002; // bootloader of the current models
constexpr uint16_t PID_Sorrel = 0x7101;     // first Sorrel model
constexpr uint16_t PID_SorrelBL = 0x7102;   // its bootloader

// Command codes.
enum TDeviceCommandCode : uint8_t {
    cmdRestart = 1,
    cmdGetFirmwareVersion = 3,
    cmdReadActionTable = 4,
    cmdWriteActionTable = 5,
    cmdStoreActionTable = 6,
    cmdBeginFirmwareWrite = 12,
    cmdWriteFirmwarePage = 13,
    cmdEnterBootloader = 17,
    cmdRestoreFactoryActions = 19,
    cmdWriteDevDetails = 26,
    cmdReadDevDetails = 27,
    cmdGetCapabilities = 31,
    cmdExecuteAction = 32,
    cmdGetMCUInfo = 36,
};

// Reply status in TParamRec::RetCode.
enum TDeviceStatus : uint8_t {
    stDone = 0,
    stBusy = 1,
    stParamError = 2,
    stFault = 3,
};

// "Timeout Error", "Param Error", "Fault Error"; empty for anything else.
inline const char* StatusText(uint8_t code)
{
    // Codes follow TDeviceStatus, except that stBusy (1) reads "Timeout Error"; 0 (stDone) and any
    // code above 3 give an empty string.
    switch (code) {
    case 1: return "Timeout Error";
    case 2: return "Param Error";
    case 3: return "Fault Error";
    default: return "";
    }
}

// Command record: Command, RetCode, Param1 (16-bit), Param2 (32-bit), Data.
struct TParamRec {
    // Size is HeaderSize plus DataSize: 8 header bytes (command, return code, Param1 at 2, Param2
    // at 4), then 256 data bytes.
    static constexpr size_t Size = 264;
    static constexpr size_t HeaderSize = 8;
    static constexpr size_t DataSize = 256;

    // Zero-initialised, so a fresh record is all zero bytes.
    uint8_t FeatureData[Size]{};

    uint8_t Command() const { return FeatureData[0]; }
    void SetCommand(uint8_t v) { FeatureData[0] = v; }
    uint8_t RetCode() const { return FeatureData[1]; }
    void SetRetCode(uint8_t v) { FeatureData[1] = v; }
    // Param1 occupies bytes 2..3 little-endian; e.g. 0x1234 is stored as 34 12.
    uint16_t Param1() const { return tvx::GetLE16(FeatureData + 2); }
    void SetParam1(uint16_t v) { tvx::PutLE16(FeatureData + 2, v); }
    uint32_t Param2() const { return tvx::GetLE32(FeatureData + 4); }
    void SetParam2(uint32_t v) { tvx::PutLE32(FeatureData + 4, v); }
    uint8_t* Data() { return FeatureData + HeaderSize; }
    const uint8_t* Data() const { return FeatureData + HeaderSize; }
};
// Holds the struct to exactly the 264 payload bytes, with no padding.
static_assert(sizeof(TParamRec) == 264);

// Clears all 264 bytes, the data area included.
inline void ClearParamRec(TParamRec& rec) { std::memset(rec.FeatureData, 0, sizeof rec.FeatureData); }

// Feature-report lengths include the report-ID byte; the record holds at most
// 264 bytes, so no interface may have more than 265.
constexpr size_t MaxFeatureReportSize = TParamRec::Size + 1;

// TDevCapFeatures bit numbers.
enum TDevCapFeature : uint8_t {
    // These are bit positions in the 16-bit Features() word, not masks; e.g. cfDSP = 8 tests the
    // bit of value 0x0100.
    cfBarcode = 0,
    cfJoystick = 1,
    cfTrackball = 2,
    cfSpeaker = 3,
    cfMicrophone = 4,
    cfExternalSpeaker = 5,
    cfExternalMic = 6,
    cfDSPCoProc = 7,
    cfDSP = 8,
};

// Reply of command 31.
struct TDevCapabilityRec {
    static constexpr size_t Size = 12;
    uint8_t Bytes[Size]{};

    // Bytes 0..4 are single-byte fields, 5..8 the LED color word, 9 the button count, 10..11 the
    // feature bits.
    uint8_t CapVersion() const { return Bytes[0]; }
    void SetCapVersion(uint8_t v) { Bytes[0] = v; }
    uint8_t IsBootloader() const { return Bytes[1]; }
    void SetIsBootloader(uint8_t v) { Bytes[1] = v; }
    uint8_t NumMicChannels() const { return Bytes[2]; }
    void SetNumMicChannels(uint8_t v) { Bytes[2] = v; }
    uint8_t NumSpkChannels() const { return Bytes[3]; }
    void SetNumSpkChannels(uint8_t v) { Bytes[3] = v; }
    uint8_t NumLeds() const { return Bytes[4]; }
    void SetNumLeds(uint8_t v) { Bytes[4] = v; }
    // A 32-bit field starting at the odd offset 5, read little-endian from the byte array.
    uint32_t LedColors() const { return tvx::GetLE32(Bytes + 5); }
    void SetLedColors(uint32_t v) { tvx::PutLE32(Bytes + 5, v); }
    uint8_t NumButtons() const { return Bytes[9]; }
    void SetNumButtons(uint8_t v) { Bytes[9] = v; }
    uint16_t Features() const { return tvx::GetLE16(Bytes + 10); }
    void SetFeatures(uint16_t v) { tvx::PutLE16(Bytes + 10, v); }
    // Shifts the feature word right by the bit number and keeps the low bit; e.g. Features 0x0018
    // gives true for cfSpeaker (3) and cfMicrophone (4) only.
    bool HasFeature(TDevCapFeature f) const { return (Features() >> f) & 1; }
};
static_assert(sizeof(TDevCapabilityRec) == 12);

// Reply of command 36: a GUID (Windows byte order) and a part number.
struct TMCUInfoRec {
    // 16 serial bytes at offset 0, then the 16-bit part number at 16.
    static constexpr size_t Size = 18;
    uint8_t Bytes[Size]{};

    // Returns the raw 16 bytes; no byte-order conversion happens here.
    const uint8_t* MCUSerialNo() const { return Bytes; }
    uint8_t* MCUSerialNo() { return Bytes; }
    uint16_t MCUPartNo() const { return tvx::GetLE16(Bytes + 16); }
    void SetMCUPartNo(uint16_t v) { tvx::PutLE16(Bytes + 16, v); }
};
static_assert(sizeof(TMCUInfoRec) == 18);

// Device details record (commands 26 and 27). Bytes 0..235 may be held
// scrambled by the device; see XorCrypt in the device link.
struct TDevDetailRec {
    // The 32-bit checksum sits at offset 236, right after the 236-byte data part; the key at 240
    // runs to the end at 256, 16 bytes.
    static constexpr size_t Size = 256;
    static constexpr size_t DataPartSize = 236;
    static constexpr size_t SerialSize = 10;

    uint8_t Bytes[Size]{};

    // Offsets of the fields.
    enum : size_t {
        // Byte-array fields get pointer accessors (serial 10 bytes at 0, the two GUIDs 16 bytes
        // each at 10 and 26); numeric fields go through Get16 or GetDate with these offsets.
        oDevSerialNumber = 0,
        oProductGUID = 10,
        oUniqueGUID = 26,
        oProductID = 42,
        oBootloaderID = 44,
        oHardwareID = 46,
        oHardwareVersion = 48,
        oNumConfigComp = 50,
        oNumUSBEnums = 52,
        oMagicID = 54,
        oDateManufactured = 58,
        // Each date is an 8-byte little-endian double, so the date offsets step by 8 from 58 to
        // 90.
        oDateFlashAndTest = 66,
        oDateAudioTest = 74,
        oDateShipped = 82,
        oDateFirstUsed = 90,
        oMicGainSetting = 98,
        oBLVersion = 100,
        oBLBuildNo = 102,
        oMCUPartNumber = 104,
        oMCUPartUniqueID = 106,
        oChecksum = 236,
        oDevEncryptKey = 240,
    };

    uint8_t* DevSerialNumber() { return Bytes + oDevSerialNumber; }
    const uint8_t* DevSerialNumber() const { return Bytes + oDevSerialNumber; }
    uint8_t* ProductGUID() { return Bytes + oProductGUID; }
    const uint8_t* ProductGUID() const { return Bytes + oProductGUID; }
    uint8_t* UniqueGUID() { return Bytes + oUniqueGUID; }
    const uint8_t* UniqueGUID() const { return Bytes + oUniqueGUID; }
    uint8_t* MagicID() { return Bytes + oMagicID; }
    const uint8_t* MagicID() const { return Bytes + oMagicID; }
    uint8_t* MCUPartUniqueID() { return Bytes + oMCUPartUniqueID; }
    const uint8_t* MCUPartUniqueID() const { return Bytes + oMCUPartUniqueID; }
    uint8_t* DevEncryptKey() { return Bytes + oDevEncryptKey; }
    const uint8_t* DevEncryptKey() const { return Bytes + oDevEncryptKey; }

    // off must leave 2 bytes (8 for a date) inside the 256-byte array; the enum offsets above all
    // do.
    uint16_t Get16(size_t off) const { return tvx::GetLE16(Bytes + off); }
    void Set16(size_t off, uint16_t v) { tvx::PutLE16(Bytes + off, v); }
    double GetDate(size_t off) const { return tvx::GetLEDouble(Bytes + off); }
    void SetDate(size_t off, double v) { tvx::PutLEDouble(Bytes + off, v); }

    uint16_t ProductID() const { return Get16(oProductID); }
    void SetProductID(uint16_t v) { Set16(oProductID, v); }
    uint16_t BootloaderID() const { return Get16(oBootloaderID); }
    void SetBootloaderID(uint16_t v) { Set16(oBootloaderID, v); }
    uint16_t HardwareID() const { return Get16(oHardwareID); }
    void SetHardwareID(uint16_t v) { Set16(oHardwareID, v); }
    uint16_t HardwareVersion() const { return Get16(oHardwareVersion); }
    void SetHardwareVersion(uint16_t v) { Set16(oHardwareVersion, v); }
    uint16_t NumConfigComp() const { return Get16(oNumConfigComp); }
    void SetNumConfigComp(uint16_t v) { Set16(oNumConfigComp, v); }
    uint16_t NumUSBEnums() const { return Get16(oNumUSBEnums); }
    void SetNumUSBEnums(uint16_t v) { Set16(oNumUSBEnums, v); }
    uint16_t MicGainSetting() const { return Get16(oMicGainSetting); }
    void SetMicGainSetting(uint16_t v) { Set16(oMicGainSetting, v); }
    uint16_t BLVersion() const { return Get16(oBLVersion); }
    void SetBLVersion(uint16_t v) { Set16(oBLVersion, v); }
    uint16_t BLBuildNo() const { return Get16(oBLBuildNo); }
    void SetBLBuildNo(uint16_t v) { Set16(oBLBuildNo, v); }
    uint16_t MCUPartNumber() const { return Get16(oMCUPartNumber); }
    void SetMCUPartNumber(uint16_t v) { Set16(oMCUPartNumber, v); }
    uint32_t Checksum() const { return tvx::GetLE32(Bytes + oChecksum); }
    void SetChecksum(uint32_t v) { tvx::PutLE32(Bytes + oChecksum, v); }
};
static_assert(sizeof(TDevDetailRec) == 256);

// Flash layout for firmware updates (all current models share one).
struct TFirmwareBounds {
    // Zero by default; StandardFirmwareBounds holds the values in use.
    uint32_t FWStart = 0;
    uint32_t FWEnd = 0;
    uint32_t FWPage = 0;
    uint32_t FWSkipEnd = 0;
    uint32_t FWVolatileStart = 0;
    uint32_t FWVolatileEnd = 0;
};

// Positional values in field order: FWStart 0x4000, FWEnd 0x1FFFF, FWPage 256, FWSkipEnd 512,
// FWVolatileStart 0x6000, FWVolatileEnd 0x7FFF.
constexpr TFirmwareBounds StandardFirmwareBounds{0x4000, 0x1FFFF, 256, 512, 0x6000, 0x7FFF};
