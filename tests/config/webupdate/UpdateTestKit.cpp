/*
 * Prepares the signed inputs for the update tests. MakeKey creates an Ed25519 pair through OpenSSL
 * and keeps both halves as 32 raw bytes. Sign rebuilds the private key from those bytes for each
 * message. ControlText writes the [Update] and numbered [File] sections with each file's size and
 * SHA-256. SignControl appends a [Signature] section over exactly that text, so any edit to the
 * text after signing makes the signature fail. FolderFiles reads a folder back into a
 * name-to-content map for comparison.
 */
#include "UpdateTestKit.h"

#include "UpdateControlFile.h"

#include "common/TestEnv.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace tvxtest {

using tvx::update::EncodeBase64;

std::string TestKey::PublicBase64() const
{
    return EncodeBase64(publicRaw);
}

TestKey MakeKey()
{
    // The unique_ptr deleters free the context and key on every path, including the throw.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        throw std::runtime_error("cannot generate an Ed25519 key");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
    TestKey key;
    // Both buffers are sized to the 32-byte Ed25519 raw key length; len is reset to 32 before each
    // call because it is in/out.
    key.privateRaw.resize(32);
    key.publicRaw.resize(32);
    size_t len = 32;
    EVP_PKEY_get_raw_private_key(pkey.get(), reinterpret_cast<unsigned char*>(key.privateRaw.data()), &len);
    len = 32;
    EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(key.publicRaw.data()), &len);
    return key;
}

std::string Sign(const TestKey& key, std::string_view message)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(key.privateRaw.data()), 32),
        EVP_PKEY_free);
    // Ed25519 takes no separate digest, so DigestSignInit gets a null md and the whole message is
    // signed in one EVP_DigestSign call.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // An Ed25519 signature is always 64 bytes.
    std::string sig(64, '\0');
    size_t len = sig.size();
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("cannot sign");
    return sig;
}

std::string ControlText(const std::string& version, const std::string& date,
                        const std::vector<FileSpec>& files)
{
    std::string text =
        "; Tarnvox update\n[Update]\nProduct=Tarnvox\nVersion=" + version + "\nDate=" + date + "\n";
    // Sections are numbered from 1: the first file is [File1]. Size is the byte count, so "new
    // program" gives Size=11.
    for (size_t i = 0; i < files.size(); ++i) {
        text += "\n[File" + std::to_string(i + 1) + "]\nName=" + files[i].name +
                "\nSize=" + std::to_string(files[i].content.size()) +
                "\nSHA256=" + tvx::update::Sha256Hex(files[i].content) + "\n";
        if (files[i].executable) text += "Executable=1\n";
    }
    // The trailing blank line separates the last section from the [Signature] section that
    // SignControl appends.
    return text + "\n";
}

std::string SignControl(const TestKey& key, const std::string& content)
{
    return content + "[Signature]\nEd25519=" + EncodeBase64(Sign(key, content)) + "\n";
}

std::map<std::string, std::string> FolderFiles(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    // Only the folder's direct entries are read. The std::map keeps them sorted by name, so
    // comparisons do not depend on directory order.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files[e.path().filename().string()] = ReadFile(e.path());
    return files;
}

} // namespace tvxtest
