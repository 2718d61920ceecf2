#pragma once
// Keys, signatures and control files for the update tests.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tvxtest {

struct TestKey {
    std::string privateRaw; // 32 bytes
    std::string publicRaw;  // 32 bytes
    std::string PublicBase64() const;
};

// A fresh Ed25519 key pair.
TestKey MakeKey();
// The 64-byte Ed25519 signature of `message`.
std::string Sign(const TestKey& key, std::string_view message);

struct FileSpec {
    std::string name;
    std::string content;
    bool executable = false;
};

// The part of a control file that the signature covers.
std::string ControlText(const std::string& version, const std::string& date,
                        const std::vector<FileSpec>& files);
// `content` followed by its [Signature] section.
std::string SignControl(const TestKey& key, const std::string& content);

// The files of a folder: name to content.
std::map<std::string, std::string> FolderFiles(const std::filesystem::path& folder);

} // namespace tvxtest
