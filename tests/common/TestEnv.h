#pragma once
// Small helpers shared by the test programs. Every test program already runs
// inside tests/isolate (fresh HOME, XDG folders and registry root).
#include <filesystem>
#include <string>

namespace tvxtest {

// tests/fixtures/<name>
std::filesystem::path Fixture(const std::string& name);

// The build's bin/ folder (executables) and lib/ folder (shared objects).
std::filesystem::path BinDir();
std::filesystem::path LibDir();

// A fresh folder below the test's private root, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

} // namespace tvxtest
