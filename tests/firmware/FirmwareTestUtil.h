#pragma once
// Paths of the built containers and golden files of the firmware tests.
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestEnv.h"

namespace fwtest {

inline std::string Shipped()
{
    return SHIPPED_CONTAINER;
}
inline std::string TestContainer(const std::string& name)
{
    return (std::filesystem::path(TEST_CONTAINER_DIR) / (name + ".cfw")).string();
}

// Hex bytes separated by white space; lines starting with '#' are comments.
inline std::vector<uint8_t> ReadGoldenHex(const std::string& name)
{
    std::istringstream in(tvxtest::ReadFile(std::filesystem::path(GOLDEN_DIR) / name));
    std::vector<uint8_t> bytes;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream words(line);
        for (std::string w; words >> w;)
            bytes.push_back(uint8_t(std::stoul(w, nullptr, 16)));
    }
    return bytes;
}

} // namespace fwtest
