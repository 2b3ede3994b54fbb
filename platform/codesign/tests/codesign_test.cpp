// Signed folders as scripts/qv-sign-bundle.sh signs them with keys made by the openssl command line,
// checked by sha256sum as a peer, and every way a folder can fail the check.

#include <codesign/QVCodeSign.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Runs the command through the system shell and returns its exit code. A command that could not be
// started or was ended by a signal gives -1, so it matches neither the 0 nor the 1 the tests
// expect.
int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Paths
// with spaces pass through unchanged.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Replaces the whole content of an existing file and makes missing parent folders first. The
// stream is a temporary, so it is closed when the statement ends and a command started next reads
// the full text.
void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The key pairs are made once and shared by all tests of the suite, which only read them; each
// test gets its own folder to sign and damage.
class CodeSign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time from using each other's
        // keys.
        keys_ = ::testing::TempDir() + "/codesign-keys-" + std::to_string(getpid());
        fs::create_directories(keys_);
        std::string k = Quote(keys_);
        // The && chain stops at the first command that fails, so 0 means the whole set exists.
        // "maker" and "other" are both Ed25519, so swapping them changes the key but not its kind.
        // "weak" is a well-formed RSA key that differs from "rsa" in having 1024 bits instead of
        // 2048.
        ASSERT_EQ(
            Shell("cd " + k +
                  " && openssl genpkey -algorithm ed25519 -out maker.pem 2>/dev/null"
                  " && openssl pkey -in maker.pem -pubout -out maker.pub"
                  " && openssl genpkey -algorithm ed25519 -out other.pem 2>/dev/null"
                  " && openssl pkey -in other.pem -pubout -out other.pub"
                  " && openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:2048 -out rsa.pem 2>/dev/null"
                  " && openssl pkey -in rsa.pem -pubout -out rsa.pub"
                  " && openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:1024 -out weak.pem 2>/dev/null"
                  " && openssl pkey -in weak.pem -pubout -out weak.pub"
                  " && echo 'not a key' > garbage.pub"),
            0);
    }
    static void TearDownTestSuite() { fs::remove_all(keys_); }
    void SetUp() override {
        dir_ = ::testing::TempDir() + "/codesign-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A folder left by an earlier process with the same id would add files that the test did
        // not write, so it is cleared before use.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A firmware bundle with a few files, signed with the key.
    std::string SignedBundle(const std::string& name, const std::string& key = "maker") {
        // The files cover a space in a name, a nested localization folder and a larger binary.
        // Tests name these paths in their expected results, so a file added here also changes the
        // expected manifest list.
        std::string b = dir_ + "/" + name + ".QvFirmware";
        Write(b + "/Contents/Info.plist", "<plist><dict/></plist>\n");
        Write(b + "/Contents/Resources/image.ful", std::string(100000, '\x5a'));
        Write(b + "/Contents/Resources/fw compare", "#!/bin/sh\nexit 1\n");
        Write(b + "/Contents/Resources/empty", "");
        Write(b + "/Contents/Resources/en.lproj/Notes.txt", "notes\n");
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function has to return the path.
        EXPECT_EQ(Sign(key, b), 0);
        return b;
    }
    // Takes the name of a key pair and signs with its private half, while Key() gives the public
    // half for checking. The result is the signing tool's own exit code.
    int Sign(const std::string& key, const std::string& folder) {
        return Shell(Quote(QV_SIGN_TOOL) + " " + Quote(keys_ + "/" + key + ".pem") + " " + Quote(folder) +
                     " 2>/dev/null");
    }
    static std::string Key(const std::string& name) { return keys_ + "/" + name + ".pub"; }

    static std::string keys_;
    std::string dir_;
};
std::string CodeSign::keys_;

TEST_F(CodeSign, SignedFoldersVerifyAndTheirManifestIsWhatSha256sumChecks) {
    std::string ed = SignedBundle("Ed"), rsa = SignedBundle("Rsa", "rsa");
    EXPECT_TRUE(QVCodeSignVerifyFolder(ed, Key("maker")).valid());
    EXPECT_TRUE(QVCodeSignVerifyFolder(rsa, Key("rsa")).valid());
    // sha256sum reads the manifest as its own check list and finds every file as listed.
    EXPECT_EQ(Shell("cd " + Quote(ed) + " && sha256sum --quiet --strict -c Contents/_CodeSignature/Manifest"),
              0);
    std::ifstream manifest(ed + "/Contents/_CodeSignature/Manifest");
    std::vector<std::string> paths;
    for (std::string line; std::getline(manifest, line);) {
        // A line is 64 hex digits, two separator characters and the path, so the path starts at
        // offset 66. Cutting by position keeps the space in "fw compare", which splitting at
        // blanks would lose.
        paths.push_back(line.substr(66));
    }
    // The order is by bytes of the full path: "empty" comes before "en.lproj" because m sorts
    // before n. The manifest and the signature are not in the list themselves.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"Contents/Info.plist", "Contents/Resources/empty",
                                        "Contents/Resources/en.lproj/Notes.txt",
                                        "Contents/Resources/fw compare", "Contents/Resources/image.ful"}));
    // A file its user writes in later may be there unlisted, and only that one.
    Write(ed + "/Contents/Resources/firmwarefileinfo.plist", "<plist/>");
    EXPECT_EQ(QVCodeSignVerifyFolder(ed, Key("maker")).status, kQVCodeSignFileNotSealed);
    EXPECT_TRUE(
        QVCodeSignVerifyFolder(ed, Key("maker"), {"Contents/Resources/firmwarefileinfo.plist"}).valid());
    // The exemption is for unlisted files only. image.ful is in the manifest, so naming it as
    // exempt must not hide its change. The plist is still in the folder and stays exempt here, so
    // that it cannot be the cause of the failure.
    Write(ed + "/Contents/Resources/image.ful", "changed");
    EXPECT_EQ(
        QVCodeSignVerifyFolder(ed, Key("maker"),
                               {"Contents/Resources/firmwarefileinfo.plist", "Contents/Resources/image.ful"})
            .status,
        kQVCodeSignFileModified);
    // A plain folder carries its signature at its top.
    Write(dir_ + "/plain/package.deb", "package");
    // This folder has no Contents, so the signature folder is expected directly inside it.
    ASSERT_EQ(Sign("maker", dir_ + "/plain"), 0);
    EXPECT_TRUE(fs::exists(dir_ + "/plain/_CodeSignature/Signature"));
    EXPECT_TRUE(QVCodeSignVerifyFolder(dir_ + "/plain", Key("maker")).valid());
}

TEST_F(CodeSign, EveryChangeOrStrangerIsRefused) {
    // One way to spoil a freshly signed bundle: change is applied to it, key names the public key
    // to check with, and status and path are the expected answer, with path relative to the
    // bundle.
    struct Case {
        const char* name;
        std::function<void(const std::string& bundle)> change;
        std::string key;
        QVCodeSignStatus status;
        std::string path;
    };
    // Builds a change that replaces the manifest and signs the new text with the real maker key.
    // The signature then matches, so a refusal has to come from what the manifest says. The text
    // is captured by value because the change runs long after the argument is gone.
    auto resigned = [this](const std::string& text) {
        return [this, text](const std::string& b) {
            std::string m = b + "/Contents/_CodeSignature/Manifest";
            Write(m, text);
            ASSERT_EQ(Shell("openssl pkeyutl -sign -inkey " + Quote(keys_ + "/maker.pem") + " -rawin -in " +
                            Quote(m) + " -out " + Quote(b + "/Contents/_CodeSignature/Signature")),
                      0);
        };
    };
    // A digest of the right length and alphabet, so that in the cases using it the path, the order
    // or the missing entries are what is wrong, not the form of the digest.
    const std::string zeros(64, '0');
    // The expected path pins down which finding is reported. In "signed, files left out" the
    // digest given for Info.plist is wrong too, yet the answer is the unlisted
    // Contents/Resources/empty: unlisted files are reported ahead of digest mismatches, and the
    // first of the four in sorted order is named.
    const Case cases[] = {
        {"another key", [](const std::string&) {}, "other", kQVCodeSignSignatureInvalid,
         "Contents/_CodeSignature/Signature"},
        {"changed image", [](const std::string& b) { Write(b + "/Contents/Resources/image.ful", "evil"); },
         "maker", kQVCodeSignFileModified, "Contents/Resources/image.ful"},
        {"changed script",
         [](const std::string& b) { Write(b + "/Contents/Resources/fw compare", "#!/bin/sh\nexit 0\n"); },
         "maker", kQVCodeSignFileModified, "Contents/Resources/fw compare"},
        {"added file", [](const std::string& b) { Write(b + "/Contents/Resources/extra.sh", "x"); }, "maker",
         kQVCodeSignFileNotSealed, "Contents/Resources/extra.sh"},
        {"file beside the signature",
         [](const std::string& b) { Write(b + "/Contents/_CodeSignature/More", "x"); }, "maker",
         kQVCodeSignFileNotSealed, "Contents/_CodeSignature/More"},
        {"removed file", [](const std::string& b) { fs::remove(b + "/Contents/Resources/empty"); }, "maker",
         kQVCodeSignFileMissing, "Contents/Resources/empty"},
        {"link",
         [](const std::string& b) { fs::create_symlink("/etc/passwd", b + "/Contents/Resources/link"); },
         "maker", kQVCodeSignUnsupportedFile, "Contents/Resources/link"},
        {"link in place of a file",
         [](const std::string& b) {
             // The file has to go first, since create_symlink fails on a name that exists. The
             // path stays listed in the manifest, so the refusal must be about the kind of entry,
             // not about a missing or modified file.
             fs::remove(b + "/Contents/Resources/empty");
             fs::create_symlink("/dev/null", b + "/Contents/Resources/empty");
         },
         "maker", kQVCodeSignUnsupportedFile, "Contents/Resources/empty"},
        {"fifo", [](const std::string& b) { mkfifo((b + "/Contents/Resources/pipe").c_str(), 0600); },
         "maker", kQVCodeSignUnsupportedFile, "Contents/Resources/pipe"},
        {"no signature", [](const std::string& b) { fs::remove(b + "/Contents/_CodeSignature/Signature"); },
         "maker", kQVCodeSignUnsigned, "Contents/_CodeSignature/Signature"},
        {"never signed", [](const std::string& b) { fs::remove_all(b + "/Contents/_CodeSignature"); },
         "maker", kQVCodeSignUnsigned, "Contents/_CodeSignature"},
        {"manifest edited",
         [](const std::string& b) {
             std::string m = b + "/Contents/_CodeSignature/Manifest";
             std::ifstream f(m);
             std::stringstream s;
             // The whole text is read into memory before Write empties the same file.
             s << f.rdbuf();
             std::string text = s.str();
             // Changes the first digest digit whatever it was: a becomes b, anything else becomes
             // a. The line remains well-formed lower-case hex, so the signature is what no longer
             // fits.
             text[0] = text[0] == 'a' ? 'b' : 'a';
             Write(m, text);
         },
         "maker", kQVCodeSignSignatureInvalid, "Contents/_CodeSignature/Signature"},
        {"signed path out", resigned(zeros + "  ../outside\n"), "maker", kQVCodeSignManifestInvalid,
         "Contents/_CodeSignature/Manifest"},
        {"signed absolute path", resigned(zeros + "  /etc/passwd\n"), "maker", kQVCodeSignManifestInvalid,
         "Contents/_CodeSignature/Manifest"},
        {"signed unsorted", resigned(zeros + "  b\n" + zeros + "  a\n"), "maker", kQVCodeSignManifestInvalid,
         "Contents/_CodeSignature/Manifest"},
        {"signed upper-case digest", resigned(std::string(64, 'A') + "  a\n"), "maker",
         kQVCodeSignManifestInvalid, "Contents/_CodeSignature/Manifest"},
        {"signed, files left out", resigned(zeros + "  Contents/Info.plist\n"), "maker",
         kQVCodeSignFileNotSealed, "Contents/Resources/empty"},
        {"unusable key", [](const std::string&) {}, "garbage", kQVCodeSignIdentityUnusable, ""},
        {"weak key", [](const std::string&) {}, "weak", kQVCodeSignIdentityUnusable, ""},
        {"missing key", [](const std::string&) {}, "absent", kQVCodeSignIdentityUnusable, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case signs a new bundle (B0, B1 and so on), so the damage of one case cannot reach
        // the next. The trace above puts the case name into any failure message.
        std::string b = SignedBundle("B" + std::to_string(n++));
        c.change(b);
        QVCodeSignResult r = QVCodeSignVerifyFolder(b, Key(c.key));
        EXPECT_EQ(r.status, c.status) << QVCodeSignStatusText(r.status);
        EXPECT_EQ(r.path, c.path);
    }
    EXPECT_EQ(QVCodeSignVerifyFolder(dir_ + "/none", Key("maker")).status, kQVCodeSignNotAFolder);
    // A link to a signed bundle is not the bundle.
    std::string real = SignedBundle("Real");
    fs::create_symlink(real, dir_ + "/Linked.QvFirmware");
    EXPECT_EQ(QVCodeSignVerifyFolder(dir_ + "/Linked.QvFirmware", Key("maker")).status,
              kQVCodeSignNotAFolder);
}

TEST_F(CodeSign, RSASignaturesMustBePSS) {
    std::string b = SignedBundle("Pkcs", "rsa");
    std::string seal = b + "/Contents/_CodeSignature";
    // The bundle is already signed properly, and only its signature is replaced. For an RSA key,
    // openssl dgst -sign uses PKCS#1 v1.5 padding unless told otherwise, so key, hash and manifest
    // are all right and the padding alone must cause the refusal.
    ASSERT_EQ(Shell("openssl dgst -sha256 -sign " + Quote(keys_ + "/rsa.pem") + " -out " +
                    Quote(seal + "/Signature") + " " + Quote(seal + "/Manifest")),
              0);
    EXPECT_EQ(QVCodeSignVerifyFolder(b, Key("rsa")).status, kQVCodeSignSignatureInvalid);
}

TEST_F(CodeSign, TheSignerRefusesLinksAndTheMakersIdentityIsASetting) {
    Write(dir_ + "/linked/Contents/Info.plist", "x");
    fs::create_symlink("/etc", dir_ + "/linked/Contents/etc");
    // Exactly 1 is expected, so a shell that cannot find the tool, which gives 127, does not pass
    // for a refusal. The next check makes sure that the refused folder was left without a
    // signature folder.
    EXPECT_EQ(Sign("maker", dir_ + "/linked"), 1);
    EXPECT_FALSE(fs::exists(dir_ + "/linked/Contents/_CodeSignature"));

    // The path built into the test is the default. The setting belongs to the process, not to a
    // test, so the default is put back and checked at the end.
    EXPECT_EQ(QVCodeSignMakerIdentityPath(), QV_TEST_MAKER_SIGNING_KEY);
    QVCodeSignSetMakerIdentityPath(Key("maker"));
    EXPECT_EQ(QVCodeSignMakerIdentityPath(), Key("maker"));
    QVCodeSignSetMakerIdentityPath("");
    EXPECT_EQ(QVCodeSignMakerIdentityPath(), QV_TEST_MAKER_SIGNING_KEY);
}

} // namespace
