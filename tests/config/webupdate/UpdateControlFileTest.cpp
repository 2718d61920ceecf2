// The update control file: versions, parsing, signatures, and the release
// managers' signing script.
#include "UpdateControlFile.h"
#include "UpdateTestKit.h"

#include "common/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

using namespace tvx::update;
using tvxtest::FileSpec;

namespace {

// One row: expected is the result of comparing a with b, which is 1, 0 or -1.
struct VersionCase {
    const char* a;
    const char* b;
    int expected;
};

class VersionCompare : public ::testing::TestWithParam<VersionCase> {};

// Compares in both orders, so each row also checks that swapping the arguments negates the result.
TEST_P(VersionCompare, ComparesNumbersPerComponent)
{
    const VersionCase& c = GetParam();
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(Table, VersionCompare,
                         ::testing::Values(VersionCase{"2.10", "2.9", 1}, VersionCase{"2.1", "2.1.0", 0},
                                           VersionCase{"2.1.0.17", "2.1.0.18", -1},
                                           VersionCase{"10.0", "9.99", 1}, VersionCase{"1.02", "1.2", 0},
                                           VersionCase{"3", "2.99.99.99", 1},
                                           VersionCase{"2.1.1", "2.1.0.99", 1},
                                           VersionCase{"0", "0.0.0.0", 0},
                                           VersionCase{"999999999", "999999998.9", 1}));

class BadVersion : public ::testing::TestWithParam<const char*> {};

// An invalid version fails IsValidVersion and makes CompareVersions throw invalid_argument instead
// of giving an order.
TEST_P(BadVersion, IsRefused)
{
    EXPECT_FALSE(IsValidVersion(GetParam()));
    EXPECT_THROW(CompareVersions(GetParam(), "1.0"), std::invalid_argument);
}

// Refused: empty components, letters, signs, surrounding spaces, a "v" prefix, a comma, nine
// components and a ten-digit number; the nine-digit 999999999 passes in the table above.
INSTANTIATE_TEST_SUITE_P(Table, BadVersion,
                         ::testing::Values("", ".", "2..1", "2.a", "-1", "1.2.", ".1", " 1.2", "1.2 ", "v1.2",
                                           "1.2.3.4.5.6.7.8.9", "1234567890", "1,2", "+1"));

// Digest of the five-byte content "alpha", matching the Size=5 used by the file sections below.
const std::string kDigestA = Sha256Hex("alpha");

TEST(ControlFile, ReadsEveryField)
{
    // The text mixes CRLF line ends, comment lines starting with ; and #, padded values, keys and
    // section names in differing case, unknown keys and sections, and file sections out of order.
    // Files must still come out ordered by section number.
    std::string text = "; comment\r\n# another\r\n[update]\r\n  Product = Tarnvox \r\nVERSION=2.2.0.20\r\n"
                       "Date=2024-02-29\r\nFuture=ignored\r\n\r\n[File2]\r\nName=libtarnvoxcore.so.2\r\n"
                       "Size=0\r\nSHA256=" +
                       Sha256Hex("") + "\r\n[File1]\r\nname=Tarnvox\r\nSize=5\r\nSHA256=" + kDigestA +
                       "\r\nExecutable=1\r\n[Extra]\r\nAnything=goes\r\n";
    ControlFile cf = ParseControlFile(text);
    EXPECT_EQ(cf.product, "Tarnvox");
    EXPECT_EQ(cf.version, "2.2.0.20");
    EXPECT_EQ(cf.year, 2024);
    EXPECT_EQ(cf.month, 2);
    EXPECT_EQ(cf.day, 29);
    ASSERT_EQ(cf.files.size(), 2u);
    EXPECT_EQ(cf.files[0].name, "Tarnvox");
    EXPECT_EQ(cf.files[0].size, 5u);
    EXPECT_EQ(cf.files[0].sha256, kDigestA);
    EXPECT_TRUE(cf.files[0].executable);
    EXPECT_EQ(cf.files[1].name, "libtarnvoxcore.so.2");
    EXPECT_EQ(cf.files[1].size, 0u);
    EXPECT_FALSE(cf.files[1].executable);
}

// Upper-case hex is stored in lower case, so it compares equal to Sha256Hex output.
TEST(ControlFile, DigestIsKeptInLowerCase)
{
    std::string upper = kDigestA;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    ControlFile cf =
        ParseControlFile("[Update]\nProduct=Tarnvox\nVersion=1\nDate=2025-01-01\n[File1]\nName=a\n"
                         "Size=5\nSHA256=" +
                         upper + "\n");
    EXPECT_EQ(cf.files[0].sha256, kDigestA);
}

struct BadCase {
    const char* what;
    std::string text;
};

// A valid update section with a chosen date, used to build the malformed cases.
std::string Head(const std::string& date = "2025-03-14")
{
    return "[Update]\nProduct=Tarnvox\nVersion=2.2\nDate=" + date + "\n";
}

// Builds section FileN; the defaults give a valid 5-byte file whose digest matches.
std::string File(int n, const std::string& name, const std::string& size = "5",
                 const std::string& digest = kDigestA)
{
    return "[File" + std::to_string(n) + "]\nName=" + name + "\nSize=" + size + "\nSHA256=" + digest + "\n";
}

class MalformedControlFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedControlFile, IsRefused)
{
    EXPECT_THROW(ParseControlFile(GetParam().text), EControlFile) << GetParam().what;
}

// Each row breaks one rule in an otherwise valid file. 2025-02-29 fails because 2025 is not a leap
// year, while 2024-02-29 parses above. 2147483649 is one byte over 2 GiB (2147483648).
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedControlFile,
    ::testing::Values(
        BadCase{"no update section", File(1, "a")},
        BadCase{"no version", "[Update]\nProduct=Tarnvox\nDate=2025-01-01\n" + File(1, "a")},
        BadCase{"bad version", "[Update]\nProduct=Tarnvox\nVersion=2.x\nDate=2025-01-01\n" + File(1, "a")},
        BadCase{"no date", "[Update]\nProduct=Tarnvox\nVersion=2\n" + File(1, "a")},
        BadCase{"impossible date", Head("2025-02-29") + File(1, "a")},
        BadCase{"date in another format", Head("14.03.2025") + File(1, "a")}, BadCase{"no files", Head()},
        BadCase{"gap in numbering", Head() + File(1, "a") + File(3, "b")},
        BadCase{"parent folder", Head() + File(1, "..")}, BadCase{"current folder", Head() + File(1, ".")},
        BadCase{"path", Head() + File(1, "../Tarnvox")}, BadCase{"absolute", Head() + File(1, "/usr/bin/x")},
        BadCase{"sub-folder", Head() + File(1, "lib/x")}, BadCase{"backslash", Head() + File(1, "..\\x")},
        BadCase{"control character", Head() + File(1, "a\tb")},
        BadCase{"name too long", Head() + File(1, std::string(256, 'n'))},
        BadCase{"same file twice", Head() + File(1, "a") + File(2, "a")},
        BadCase{"size not a number", Head() + File(1, "a", "5k")},
        BadCase{"negative size", Head() + File(1, "a", "-5")},
        BadCase{"size over 2 GiB", Head() + File(1, "a", "2147483649")},
        BadCase{"short digest", Head() + File(1, "a", "5", kDigestA.substr(1))},
        BadCase{"digest not hex", Head() + File(1, "a", "5", std::string(64, 'g'))},
        BadCase{"executable not 0 or 1", Head() + File(1, "a") + "Executable=yes\n"},
        BadCase{"key outside a section", "Product=Tarnvox\n" + Head() + File(1, "a")},
        BadCase{"key twice", Head() + "Version=9\n" + File(1, "a")},
        BadCase{"section twice", Head() + File(1, "a") + "[update]\n"},
        BadCase{"stray line", Head() + "junk\n" + File(1, "a")}),
    [](const auto& info) {
        // Turns each row's description into a test name by replacing every non-alphanumeric
        // character with an underscore.
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// Each test gets a new key pair and a one-file control text; SetUp decodes the public half into
// pub and stops the test if that fails.
class Signed : public ::testing::Test {
protected:
    tvxtest::TestKey key = tvxtest::MakeKey();
    PublicKey pub{};
    std::string content =
        tvxtest::ControlText("2.2.0.20", "2025-03-14", {FileSpec{"Tarnvox", "alpha", true}});

    void SetUp() override { ASSERT_TRUE(DecodePublicKey(key.PublicBase64(), pub)); }
};

TEST_F(Signed, GoodSignatureReads)
{
    ControlFile cf = ReadControlFile(tvxtest::SignControl(key, content), pub);
    EXPECT_EQ(cf.version, "2.2.0.20");
    ASSERT_EQ(cf.files.size(), 1u);
    EXPECT_EQ(cf.files[0].sha256, kDigestA);
}

TEST_F(Signed, AnyChangedByteBreaksIt)
{
    std::string file = tvxtest::SignControl(key, content);
    for (const char* from : {"2.2.0.20", "Size=5", "Name=Tarnvox"}) {
        std::string tampered = file;
        size_t at = tampered.find(from);
        // Flips the lowest bit of each value's last character, changing one signed byte; "Size=5"
        // becomes "Size=4". Each change must fail as a signature mismatch.
        tampered[at + std::string(from).size() - 1] ^= 1;
        EXPECT_THROW(ReadControlFile(tampered, pub), ESignature) << from;
    }
}

TEST_F(Signed, AnotherKeysSignatureIsRefused)
{
    tvxtest::TestKey other = tvxtest::MakeKey();
    EXPECT_THROW(ReadControlFile(tvxtest::SignControl(other, content), pub), ESignature);
}

TEST_F(Signed, NothingAfterTheSignatureCounts)
{
    // A file section slipped in after the signature would be unsigned.
    std::string file = tvxtest::SignControl(key, content) + File(2, "evil");
    // Only EControlFile passes: a signature error or no exception at all fails the test.
    try {
        ReadControlFile(file, pub);
        FAIL() << "accepted";
    } catch (const ESignature&) {
        FAIL() << "should be refused as malformed, not as a bad signature";
    } catch (const EControlFile&) {
    }
}

TEST_F(Signed, MissingOrBrokenSignatureSectionIsMalformed)
{
    // Five broken sections: none, an empty one, the signature missing its first four characters,
    // the key given twice, and an unknown key name. Each must throw EControlFile, not ESignature.
    std::string sig = EncodeBase64(tvxtest::Sign(key, content));
    for (const std::string& file :
         {content, content + "[Signature]\n", content + "[Signature]\nEd25519=" + sig.substr(4) + "\n",
          content + "[Signature]\nEd25519=" + sig + "\nEd25519=" + sig + "\n",
          content + "[Signature]\nRSA=" + sig + "\n"}) {
        try {
            ReadControlFile(file, pub);
            ADD_FAILURE() << "accepted:\n" << file;
        } catch (const ESignature&) {
            ADD_FAILURE() << "a malformed signature section is not a signature mismatch:\n" << file;
        } catch (const EControlFile&) {
        }
    }
}

TEST_F(Signed, ProductMustBeOurs)
{
    std::string other = content;
    // 15 is the length of "Product=Tarnvox", replaced by a name of the same length. The file is
    // signed properly, so the refusal comes from the product check.
    other.replace(other.find("Product=Tarnvox"), 15, "Product=Another");
    EXPECT_THROW(ReadControlFile(tvxtest::SignControl(key, other), pub), EControlFile);
}

TEST(Base64, RoundTripsAndIsStrict)
{
    // The inputs cover every length remainder modulo three, plus a NUL and a high byte.
    for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                         std::string("\0\xff\x10", 3)}) {
        std::string back;
        ASSERT_TRUE(DecodeBase64(EncodeBase64(s), back)) << s;
        EXPECT_EQ(back, s);
    }
    EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
    std::string out;
    // Rejected in turn: missing padding, a trailing newline, padding mid-string, too much padding,
    // an inner space and a character outside the alphabet.
    for (const char* bad : {"Zm9", "Zm9v\n", "Zm=v", "Z===", "Zm9v YmFy", "Zm9v*mFy"})
        EXPECT_FALSE(DecodeBase64(bad, out)) << bad;
    PublicKey key;
    // A public key must decode to exactly 32 bytes; 31 bytes fail, while spaces around the text
    // are accepted.
    EXPECT_FALSE(DecodePublicKey(EncodeBase64(std::string(31, 'k')), key));
    EXPECT_TRUE(DecodePublicKey(" " + EncodeBase64(std::string(32, 'k')) + " ", key));
}

TEST(Sha256, KnownDigestInPieces)
{
    // Feeding "a" and then "bc" must give the digest of the whole three-byte input, so state
    // carries across Update calls.
    Sha256 h;
    h.Update("a", 1);
    h.Update("bc", 2);
    EXPECT_EQ(h.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The release managers' script, checked against the component's reader.
class SignScript : public ::testing::Test {
protected:
    tvxtest::TempDir dir;
    // Path of the script under the source tree named by TARNVOX_SOURCE_DIR.
    std::string script = std::string(std::getenv("TARNVOX_SOURCE_DIR")) + "/scripts/sign-update";

    // Runs the script through the shell with stderr discarded and copies stdout into out when
    // given. Returns the exit code, or -1 if popen fails or the script did not exit normally, for
    // example when killed by a signal.
    int Run(const std::string& args, std::string* out = nullptr)
    {
        std::string cmd = "'" + script + "' " + args + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        std::string text;
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            text.append(buf, n);
        int status = pclose(p);
        if (out) *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(SignScript, SignsWhatTheReaderAccepts)
{
    std::string keyFile = (dir / "release.pem").string();
    std::string pubText;
    // keygen prints the public key on its first line, and a second keygen to the same file must
    // fail.
    ASSERT_EQ(Run("keygen '" + keyFile + "'", &pubText), 0);
    EXPECT_NE(Run("keygen '" + keyFile + "'"), 0) << "must not overwrite a key";
    PublicKey pub;
    ASSERT_TRUE(DecodePublicKey(pubText.substr(0, pubText.find('\n')), pub)) << pubText;

    // Windows line ends and an old signature: the old one goes, the content stays.
    std::string content =
        "[Update]\r\nProduct=Tarnvox\r\nVersion=2.3\r\nDate=2025-04-01\r\n[File1]\r\nName=a\r\n"
        "Size=5\r\nSHA256=" +
        kDigestA + "\r\n";
    tvxtest::WriteFile(dir / "tvxcm.inf", content + "[Signature]\r\nEd25519=AAAA\r\n");
    ASSERT_EQ(Run("sign '" + keyFile + "' '" + (dir / "tvxcm.inf").string() + "'"), 0);
    std::string signedFile = tvxtest::ReadFile(dir / "tvxcm.inf");
    // Signing keeps the content byte for byte, CRLF included, and replaces the old signature
    // section.
    EXPECT_EQ(signedFile.substr(0, content.size()), content);
    ControlFile cf = ReadControlFile(signedFile, pub);
    EXPECT_EQ(cf.version, "2.3");

    std::string pubB64 = EncodeBase64(std::string(pub.begin(), pub.end()));
    // verify takes the public key in base64. Once the version reads 9.9, both the script and
    // ReadControlFile must reject the file.
    EXPECT_EQ(Run("verify " + pubB64 + " '" + (dir / "tvxcm.inf").string() + "'"), 0);
    signedFile.replace(signedFile.find("2.3"), 3, "9.9");
    tvxtest::WriteFile(dir / "tvxcm.inf", signedFile);
    EXPECT_NE(Run("verify " + pubB64 + " '" + (dir / "tvxcm.inf").string() + "'"), 0);
    EXPECT_THROW(ReadControlFile(signedFile, pub), ESignature);
}

} // namespace
