#pragma once
// The driver-cleaning request as the service receives it: UTF-16LE text
// "%.4x&%s" of a vendor ID and a product-ID mask, and the wildcard match that
// decides which USB enumeration keys the request names.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Largest request the service reads; a real one has a few dozen bytes.
constexpr size_t DevsweepMaxRequestBytes = 1024;

class EDevsweepRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TDevsweepRequest {
    uint16_t VendorID = 0;
    std::string Mask; // UTF-8
};

// UTF-16LE bytes to UTF-8 text. Throws EDevsweepRequest for more than
// DevsweepMaxRequestBytes, an odd number of bytes or unpaired surrogates.
std::string DecodeDevsweepMessage(const std::vector<uint8_t>& message);

// Vendor ID from characters 1-4 (hexadecimal), mask from character 6 on.
// Throws EDevsweepRequest when characters 1-4 are not four hex digits.
TDevsweepRequest ParseDevsweepRequest(const std::string& text);

// Whole-name match of a wildcard pattern ("*" any run of characters, "?" one
// character), letters compared without regard to case.
bool MatchesMask(const std::string& name, const std::string& pattern);
