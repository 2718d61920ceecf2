#pragma once
// The update control file "tvxcm.inf", read by the web-update component.
//
// An INI text file in UTF-8 (or plain ASCII), lines ending in "\n" or "\r\n".
// Blank lines and lines starting with ';' or '#' are ignored; leading and
// trailing blanks are dropped; section and key names are compared without
// regard to case; a key may appear once per section.
//
//   [Update]
//   Product=Tarnvox              must be "Tarnvox"
//   Version=2.2.0.20             numbers separated by dots (1 to 8 of them)
//   Date=2025-03-14              release date, YYYY-MM-DD
//
//   [File1]                      one section per file, numbered 1, 2, 3 ... without gaps
//   Name=Tarnvox                 a plain file name: no '/', no '\', not "." or "..",
//                                no control characters, at most 255 bytes
//   Size=1234567                 size in bytes (decimal, at most 2 GiB)
//   SHA256=9f86d08...            SHA-256 of the file, 64 hexadecimal digits
//   Executable=1                 optional: install with execute permission
//
//   [Signature]                  must be the last section
//   Ed25519=<base64>             Ed25519 signature (64 bytes) of every byte of the
//                                file before the "[Signature]" line
//
// Each file is downloaded from the update location + "/" + Name. Other
// sections and keys are ignored, so later versions can add to the format.
// Nothing in the file counts unless the signature checks out against the
// update public key (32 raw bytes, written as base64 in the settings).
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::update {

using PublicKey = std::array<uint8_t, 32>;

// The file cannot be read as a control file; the message says what and where.
class EControlFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signature is missing from the key or does not match the content.
class ESignature : public EControlFile {
public:
    using EControlFile::EControlFile;
};

struct UpdateFileEntry {
    std::string name;
    uint64_t size = 0;
    std::string sha256; // lower-case hex
    bool executable = false;
};

struct ControlFile {
    std::string product;
    std::string version;
    int year = 0, month = 0, day = 0;
    std::vector<UpdateFileEntry> files;
};

inline constexpr const char* kControlFileName = "tvxcm.inf";
inline constexpr const char* kProductName = "Tarnvox";
inline constexpr uint64_t kMaxFileSize = uint64_t(2) << 30;
inline constexpr size_t kMaxControlFileSize = 64 * 1024;

// Parses the signed part (no signature check). Throws EControlFile.
ControlFile ParseControlFile(std::string_view text);

// Splits the file into the signed bytes and the raw signature. Throws
// EControlFile when the signature section is missing or malformed.
struct SignedParts {
    std::string_view content;
    std::string signature;
};
SignedParts SplitSignature(std::string_view bytes);

// Checks the signature, then parses. Throws ESignature for a signature that
// does not match, EControlFile for anything else that is wrong, including a
// product other than kProductName.
ControlFile ReadControlFile(std::string_view bytes, const PublicKey& key);

bool VerifyEd25519(const PublicKey& key, std::string_view message, std::string_view signature);

// Version texts: numbers separated by dots. Missing trailing numbers count as
// 0 (2.1 equals 2.1.0). Throws std::invalid_argument for anything else.
std::vector<uint32_t> ParseVersion(std::string_view text);
bool IsValidVersion(std::string_view text);
// Negative, zero or positive as a is older than, equal to or newer than b.
int CompareVersions(std::string_view a, std::string_view b);

bool IsPlainFileName(std::string_view name);

// Strict base64 (standard alphabet, padding required, no blanks).
bool DecodeBase64(std::string_view text, std::string& out);
std::string EncodeBase64(std::string_view bytes);
// A public key written as base64 of its 32 raw bytes.
bool DecodePublicKey(std::string_view base64, PublicKey& out);

// SHA-256, fed in pieces; Hex() ends it.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* data, size_t size);
    std::string Hex();

private:
    void* ctx_;
};

std::string Sha256Hex(std::string_view bytes);

} // namespace tvx::update
