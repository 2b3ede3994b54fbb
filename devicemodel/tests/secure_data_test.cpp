// Deciphering and digests of the model database, against the openssl command line with the keys of the
// installation settings (the fixture's invented ones), and the stored file names and the family list of
// the fixture database that its script enciphered with openssl.

#include <devicemodel/ADMInfoFileManager.h>
#include <devicemodel/ADMSecureData.h>
#include <devicemodel/DMExtensions.h>

#include "dm_modeldb_util.h"

#include <gtest/gtest.h>

#include <cstring>

using dmtest::Bytes;
using dmtest::D;
using dmtest::S;
using dmtest::Text;

namespace {

// The quotes keep a program path with spaces in one piece for the shell. The arguments stay
// outside them, so that they are split into words.
std::string OpenSSL(const std::string& args, const std::string& input) {
    return dmtest::RunWithInput(std::string("'") + QV_TEST_OPENSSL + "' " + args, input);
}

// With a raw key and no salt the output is bare cipher text that can be compared byte for byte.
// RC4 lives in the legacy provider, and naming one provider stops the default from loading by
// itself, so both are named.
std::string RC4Args() {
    return "enc -rc4 -nosalt -provider legacy -provider default -K " +
           dmtest::Hex(dmtest::SettingBytes("kDMKey"));
}

// This mode has no chaining and needs no initial vector. The command pads by default, which the
// size check below relies on.
std::string TripleDESArgs() {
    return "enc -des-ede3 -nosalt -K " + dmtest::Hex(dmtest::SettingBytes("kDM3DESKey"));
}

// Bytes of every value, of a length that crosses the cipher's 1,024-byte steps.
std::string Sample(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // 131 is odd, so 256 successive positions give 256 different bytes. The sequence starts
        // with 7 and is the same on each run.
        s[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    return s;
}

class SecureDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Other key lengths mean that the fixture's settings are not in use. The skip leaves this
        // method at once, so secure_ is still null when TearDown runs.
        if (dmtest::SettingBytes("kDMKey").size() != 16 || dmtest::SettingBytes("kDM3DESKey").size() != 24) {
            GTEST_SKIP() << "the fixture's keys are not in the settings (root prefix outside the build)";
        }
        secure_ = ADMSecureData::alloc()->init();
    }
    void TearDown() override { NSRelease(secure_); }
    NSAutoreleasePool pool_;
    ADMSecureData* secure_ = nullptr;
};

TEST_F(SecureDataTest, CiphersAgreeWithOpenSSL) {
    // The lengths lie on both sides of the 8-byte block and of the 1,024-byte step, with longer
    // ones that take several steps.
    for (size_t n : {1, 7, 8, 9, 1023, 1024, 1025, 5000, 7777}) {
        SCOPED_TRACE(n);
        std::string plain = Sample(n);
        std::string rc4 = OpenSSL(RC4Args(), plain);
        EXPECT_EQ(Bytes(secure_->encryptData(D(plain), kDMContentCipher)), rc4);
        // The two content cipher numbers must give the same bytes.
        EXPECT_EQ(Bytes(secure_->encryptData(D(plain), kDMContentCipherAlt)), rc4);
        EXPECT_EQ(Bytes(secure_->decryptData(D(rc4), kDMContentCipher)), plain);
        std::string des = OpenSSL(TripleDESArgs(), plain);
        EXPECT_EQ(Bytes(secure_->encryptData(D(plain), kDMNameCipher)), des);
        EXPECT_EQ(Bytes(secure_->decryptData(D(des), kDMNameCipher)), plain);
        // PKCS#5: a whole block of padding after a whole number of blocks.
        EXPECT_EQ(des.size(), 8 * (n / 8 + 1));
    }
}

// Starts from the enciphered side, as the database does: what was read and deciphered must
// encipher to the same stored bytes again.
TEST_F(SecureDataTest, DecipheringThenEncipheringGivesTheStoredBytesBack) {
    std::string stored = OpenSSL(RC4Args(), "stored contents");
    CFDataRef plain = secure_->decryptData(D(stored), kDMContentCipher);
    EXPECT_EQ(Bytes(secure_->encryptData(plain, kDMContentCipher)), stored);
    std::string name = OpenSSL(TripleDESArgs(), "modelname");
    plain = secure_->decryptData(D(name), kDMNameCipher);
    EXPECT_EQ(Bytes(plain), "modelname");
    EXPECT_EQ(Bytes(secure_->encryptData(plain, kDMNameCipher)), name);
}

TEST_F(SecureDataTest, UnknownCipherEmptyDataAndBrokenPaddingFail) {
    // 3 and -1 lie just outside the numbers 0 to 2 tried below.
    EXPECT_EQ(secure_->encryptData(D("abc"), 3), nullptr);
    EXPECT_EQ(secure_->decryptData(D("abc"), -1), nullptr);
    for (int cipher : {0, 1, 2}) {
        EXPECT_EQ(secure_->encryptData(D(""), cipher), nullptr);
        EXPECT_EQ(secure_->decryptData(nullptr, cipher), nullptr);
    }
    // Not a whole number of blocks, and a last block whose padding is wrong.
    EXPECT_EQ(secure_->decryptData(D("1234567"), kDMNameCipher), nullptr);
    // Eight bytes of text give two blocks, the second being padding alone. Changing its last byte
    // garbles that whole block when it is deciphered, so the padding no longer fits.
    std::string des = OpenSSL(TripleDESArgs(), "12345678");
    des[des.size() - 1] ^= 0x55;
    EXPECT_EQ(secure_->decryptData(D(des), kDMNameCipher), nullptr);
}

TEST_F(SecureDataTest, DigestsAgreeWithOpenSSL) {
    // Unlike the ciphers, the digest accepts empty data and returns 16 bytes for it.
    for (const std::string& input : {std::string(""), std::string("abc"), Sample(3000)}) {
        std::string digest = OpenSSL("dgst -md5 -binary", input);
        ASSERT_EQ(digest.size(), 16u);
        EXPECT_EQ(Bytes(secure_->MD5DataForData(D(input))), digest);
        // Bytes 0-7 and 8-15, least significant first, combined by exclusive or.
        uint64_t low = 0, high = 0;
        // For "abc" the digest starts 90 01 50 98, so low is 0xb04fd23c98500190; high is
        // 0x727fe1287d3f96d6, and the hash is 0xc2303314e56f9746.
        for (int i = 0; i < 8; ++i) {
            low |= static_cast<uint64_t>(static_cast<unsigned char>(digest[i])) << (8 * i);
            high |= static_cast<uint64_t>(static_cast<unsigned char>(digest[8 + i])) << (8 * i);
        }
        EXPECT_EQ(secure_->MD5HashForData(D(input)), low ^ high);
        EXPECT_EQ(com_qv_dmf_MD5Hash(D(input)), low ^ high);
    }
    EXPECT_EQ(secure_->MD5DataForData(nullptr), nullptr);
    EXPECT_EQ(secure_->MD5HashForData(nullptr), 0u);
}

TEST(SecureDataMemory, ZeroSizesAndNullBlocksAllocateNothing) {
    // This differs from the standard realloc, which would allocate a new block for a null pointer.
    EXPECT_EQ(DMRealloc(nullptr, 16), nullptr);
    void* block = DMMalloc(8);
    ASSERT_NE(block, nullptr);
    // A null result here does not mean that the block was freed. The caller still owns it and has
    // to pass it to DMFree in the end.
    EXPECT_EQ(DMRealloc(block, 0), nullptr); // and the block is still there
    block = DMRealloc(block, 64);
    EXPECT_NE(block, nullptr);
    DMFree(block);
    DMFree(nullptr);
    EXPECT_EQ(DMCalloc(0, 4), nullptr);
    EXPECT_EQ(DMCalloc(4, 0), nullptr);
    auto* zeroed = static_cast<unsigned char*>(DMCalloc(4, 4));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(zeroed[i], 0);
    }
    DMFree(zeroed);
}

// ---- stored file names and families ----
class InfoFileManagerTest : public SecureDataTest {
protected:
    void SetUp() override {
        SecureDataTest::SetUp();
        // The skip in the base returns from the base's SetUp alone, so it has to be asked for here
        // before the manager is made.
        if (IsSkipped()) {
            return;
        }
        manager_ =
            ADMInfoFileManager::alloc()->initWithPathToFiles(S(QV_TEST_FRAMEWORK_DIR "/Contents/Resources"));
        names_ = dmtest::StoredNames();
    }
    void TearDown() override {
        // The manager goes first, then the base releases what it set up. After a skip manager_ is
        // still null here.
        NSRelease(manager_);
        SecureDataTest::TearDown();
    }
    ADMInfoFileManager* manager_ = nullptr;
    std::map<std::string, std::string> names_;
};

// Each step between slashes is lower-cased and enciphered by itself, and the results are joined
// with "/". Case in the given name therefore makes no difference.
TEST_F(InfoFileManagerTest, StoredNamesAreTheEncipheredStepsOfTheLowerCasedName) {
    struct Case {
        const char* plain;
        std::string stored;
    } cases[] = {
        {"ModelName/Default", names_["modelname"] + "/" + names_["default"]},
        {"MODELNAME/Astra 200", names_["modelname"] + "/" + names_["astra 200"]},
        {"FamilyName/vela", names_["familyname"] + "/" + names_["vela"]},
        {"modelname//default/", names_["modelname"] + "/" + names_["default"]}, // empty steps are left out
        {"Default", names_["default"]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        ASSERT_FALSE(c.stored.empty());
        EXPECT_EQ(Text(manager_->realFileNameForFile(S(c.plain))), c.stored);
    }
    dmtest::LogCapture log;
    // Two slashes hold no step at all, so there is no name, and the failure is logged as an error.
    EXPECT_EQ(manager_->realFileNameForFile(S("//")), nullptr);
    EXPECT_TRUE(log.hasLine('E', "ModelInfo: unknown real file name for file with name '//'.")) << log.text();
    EXPECT_EQ(manager_->realFileNameForFile(nullptr), nullptr);
}

TEST_F(InfoFileManagerTest, AStepOfEightBytesIsStoredAsThirtyTwoDigits) {
    for (const char* step : {"a", "abcdefg", "abcdefgh", "abcdefghi"}) {
        size_t n = std::strlen(step);
        // The name is padded to whole 8-byte blocks and written as two hex digits a byte: 1 and 7
        // bytes give 16 digits, 8 and 9 give 32.
        EXPECT_EQ(CFStringGetLength(manager_->nameStepForStep(S(step))),
                  static_cast<CFIndex>(16 * (n / 8 + 1)))
            << step;
    }
    EXPECT_EQ(manager_->nameStepForStep(S("")), nullptr);
}

TEST_F(InfoFileManagerTest, FamilyListSkipsEntriesThatAreNoFamily) {
    std::vector<std::string> expected = dmtest::FileLines(dmtest::FixtureFile("families.txt"));
    ASSERT_EQ(expected.size(), 2u);
    CFArrayRef list = manager_->familyList();
    std::vector<std::string> got;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        got.push_back(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i))));
    }
    EXPECT_EQ(got, expected);                // the two junk entries of the folder are not there
    // The same array object comes back, so the manager keeps the list and callers share it.
    EXPECT_EQ(manager_->familyList(), list); // read once
}

// The whole family name must occur somewhere in the model name, whatever the case: "superVELAx"
// matches, "Astr" does not. When two families occur, their order in the list decides, not their
// order in the model name.
TEST_F(InfoFileManagerTest, FamilyOfAModelIsTheFirstFamilyItsNameContains) {
    std::vector<std::string> families = dmtest::FileLines(dmtest::FixtureFile("families.txt"));
    struct Case {
        const char* model;
        std::string family;
    } cases[] = {
        {"QV Astra 200", "astra"},
        {"ASTRA", "astra"},
        {"Vela 7 (USB)", "vela"},
        {"superVELAx", "vela"},
        {"Vela Astra Combo", families[0]}, // two families: the one listed first
        {"Astra Vela Combo", families[0]},
        {"Nomad", ""},
        {"Astr", ""},
    };
    dmtest::LogCapture log;
    for (const Case& c : cases) {
        CFStringRef family = manager_->familyNameForModel(S(c.model));
        // No family is returned as null, which the table writes as an empty string.
        EXPECT_EQ(family ? Text(family) : "", c.family) << c.model;
    }
    EXPECT_EQ(manager_->familyNameForModel(nullptr), nullptr);
    EXPECT_TRUE(log.hasLine('D', "ModelInfo: unknown family name of device 'Nomad'")) << log.text();
}

TEST_F(InfoFileManagerTest, WithoutAFolderThereIsNoFamily) {
    ADMInfoFileManager* none = ADMInfoFileManager::alloc()->init();
    EXPECT_EQ(none->pathToFamily(), nullptr);
    // The list is an empty array and not null, so callers can count it without a check.
    EXPECT_EQ(CFArrayGetCount(none->familyList()), 0);
    EXPECT_EQ(none->familyNameForModel(S("Astra")), nullptr);
    none->release();
}

} // namespace
