// The update control file comes from the network: any bytes must end in a
// control file whose every entry is safe to act on, or in EControlFile.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "UpdateControlFile.h"

using namespace tvx::update;

namespace {

void CheckEntries(const ControlFile& cf)
{
    if (cf.files.empty() || !IsValidVersion(cf.version)) std::abort();
    for (const UpdateFileEntry& e : cf.files) {
        if (!IsPlainFileName(e.name) || e.size > kMaxFileSize || e.sha256.size() != 64) std::abort();
        for (char c : e.sha256)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        CheckEntries(ParseControlFile(bytes));
    } catch (const EControlFile&) {
    }
    try {
        SignedParts parts = SplitSignature(bytes);
        if (parts.signature.size() != 64 || parts.content.size() > bytes.size()) std::abort();
        // No key signs what the fuzzer makes up.
        PublicKey key{};
        key[0] = 1;
        (void)ReadControlFile(bytes, key);
        std::abort();
    } catch (const EControlFile&) {
    }
    std::string raw;
    if (DecodeBase64(bytes, raw) && raw.size() > bytes.size()) std::abort();
    if (!DecodeBase64(EncodeBase64(bytes), raw) || raw != bytes) std::abort();
    PublicKey key;
    (void)DecodePublicKey(bytes, key);
    // Versions: a total order.
    const size_t half = size / 2;
    const std::string_view a = bytes.substr(0, half), b = bytes.substr(half);
    if (IsValidVersion(a) && IsValidVersion(b) && CompareVersions(a, b) != -CompareVersions(b, a))
        std::abort();
    return 0;
}
