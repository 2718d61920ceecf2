/*
 * Resolves where tests find fixtures, build output and scratch space, each overridable by an
 * environment variable. TempDir makes a unique folder with mkdtemp and removes it with the object.
 * ReadFile and WriteFile move whole files as raw bytes and throw std::runtime_error when the file
 * cannot be opened.
 */
#include "TestEnv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tvxtest {

static fs::path EnvPath(const char* var, const fs::path& fallback)
{
    const char* v = std::getenv(var);
    // A variable that is set but empty counts as unset, so the fallback is used.
    return v && *v ? fs::path(v) : fallback;
}

fs::path Fixture(const std::string& name) { return fs::path(TARNVOX_FIXTURE_DIR) / name; }

fs::path BinDir() { return EnvPath("TARNVOX_BIN_DIR", fs::current_path()); }

fs::path LibDir() { return EnvPath("TARNVOX_LIB_DIR", BinDir() / ".." / "lib"); }

TempDir::TempDir()
{
    fs::path base = EnvPath("TARNVOX_TEST_ROOT", fs::temp_directory_path());
    std::string tmpl = (base / "tmp.XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why it gets the string's writable
    // buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + base.string());
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out << bytes;
}

} // namespace tvxtest
