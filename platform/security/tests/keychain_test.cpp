// The keychain layer over its memory store, and over the Secret Service when the test runs inside the
// D-Bus session with gnome-keyring that run_secret_service_test.sh makes (QV_TEST_SECRET_SERVICE set):
// items are created once, found by their attributes, read back, wiped when freed and deleted; the
// Secret Service item is read back by another client (secret-tool), and the keyring's files never hold
// the secret in the clear. Generic passwords likewise, found by service and account or by account alone.

#include <security/Security.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The attribute points into s and copies nothing, so the string must outlive each call that uses
// the attribute. The const_cast is there because the attribute structure has a non-const data
// pointer.
SecKeychainAttribute Text(SecKeychainAttrType tag, const std::string& s) {
    return SecKeychainAttribute{tag, static_cast<UInt32>(s.size()), const_cast<char*>(s.data())};
}

// The type comes last and has a default, so a test can name just server, account and label, and
// adds a fourth value when the authentication type matters.
struct Fields {
    std::string server, account, label;
    FourCharCode authType = kSecAuthenticationTypeHTTPBasic;
};

// Puts the highest byte first, so a code reads as its characters on any host: 0x68747470 becomes
// 68 74 74 70, "http". Copying the integer's memory would reverse them on a little-endian machine.
std::array<unsigned char, 4> BigEndian(FourCharCode code) {
    return {static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
            static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
}

OSStatus Add(const Fields& f, const std::string& secret) {
    // Kept in a local because the attribute below holds a pointer to these bytes until the call
    // returns.
    auto type = BigEndian(f.authType);
    SecKeychainAttribute attrs[] = {Text(kSecServerItemAttr, f.server), Text(kSecAccountItemAttr, f.account),
                                    Text(kSecLabelItemAttr, f.label),
                                    SecKeychainAttribute{kSecAuthenticationTypeItemAttr, 4, type.data()}};
    // The count must match the array above; the call cannot work it out from the pointer.
    SecKeychainAttributeList list{4, attrs};
    return SecKeychainItemCreateFromContent(kSecInternetPasswordItemClass, &list,
                                            static_cast<UInt32>(secret.size()), secret.data(), nullptr,
                                            nullptr, nullptr);
}

// "account:secret" of each item found by server and label, in order; "" when none.
std::string Find(const std::string& server, const std::string& label, bool remove = false) {
    // The type is fixed to HTTP Basic, so an item added with another type is not found here even
    // when its server and label match.
    auto type = BigEndian(kSecAuthenticationTypeHTTPBasic);
    SecKeychainAttribute attrs[] = {Text(kSecServerItemAttr, server), Text(kSecLabelItemAttr, label),
                                    SecKeychainAttribute{kSecAuthenticationTypeItemAttr, 4, type.data()}};
    SecKeychainAttributeList list{3, attrs};
    SecKeychainSearchRef search = nullptr;
    EXPECT_EQ(SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, &list, &search),
              errSecSuccess);
    std::string out;
    SecKeychainItemRef item = nullptr;
    // Each successful call yields an item reference that this loop must release. Any other status
    // ends the loop, the expected one being errSecItemNotFound after the last match.
    while (search != nullptr && SecKeychainSearchCopyNext(search, &item) == errSecSuccess) {
        // Only the tags are set; the call fills in length and data for each. The account is at
        // index 0 and the server at index 1, which the reads below rely on.
        SecKeychainAttribute want[] = {{kSecAccountItemAttr, 0, nullptr}, {kSecServerItemAttr, 0, nullptr}};
        SecKeychainAttributeList wanted{2, want};
        UInt32 length = 0;
        void* data = nullptr;
        SecItemClass cls = 0;
        EXPECT_EQ(SecKeychainItemCopyContent(item, &cls, &wanted, &length, &data), errSecSuccess);
        EXPECT_EQ(cls, kSecInternetPasswordItemClass);
        EXPECT_EQ(std::string(static_cast<char*>(want[1].data), want[1].length), server);
        // The lengths are passed explicitly, as the data need not end in a zero and a secret may
        // contain one. Two matches give, for example, "admin:s3cret|guest:g".
        out += (out.empty() ? "" : "|") + std::string(static_cast<char*>(want[0].data), want[0].length) +
               ":" + std::string(static_cast<char*>(data), length);
        // Releases the attribute data together with the secret, so the strings above must have
        // been copied by now. The next check shows that the attribute pointers are cleared as
        // well.
        EXPECT_EQ(SecKeychainItemFreeContent(&wanted, data), errSecSuccess);
        EXPECT_EQ(want[0].data, nullptr);
        // Deletes while the search is still open, so a caller that gets several items back with
        // remove set also shows that deleting one does not disturb the ones still to come.
        if (remove) {
            EXPECT_EQ(SecKeychainItemDelete(item), errSecSuccess);
        }
        CFRelease(item);
    }
    if (search != nullptr) {
        CFRelease(search);
    }
    return out;
}

// The store selection outlives a single test, so it is saved on entry and put back at the end.
class MemoryKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = QVSecKeychainUseStore(kQVSecKeychainMemory);
        // Items live on in the memory store between tests; without this, one left by an earlier
        // test could turn an add into a duplicate.
        QVSecKeychainResetMemoryStore();
    }
    void TearDown() override {
        // Must come before the switch back, so that the items are dropped while the memory store
        // is still the selected one.
        QVSecKeychainResetMemoryStore();
        QVSecKeychainUseStore(previous_);
    }
    QVSecKeychainStore previous_ = kQVSecKeychainSecretService;
};

TEST_F(MemoryKeychainTest, ItemsAreCreatedOnceFoundByTheirAttributesAndDeleted) {
    EXPECT_EQ(Add({"usb://QV/Astra?serial=1", "admin", "Astra"}, "s3cret"), errSecSuccess);
    // The label is not part of an item's identity, so a new label with the same server, account
    // and type is refused. The old secret must survive, which the first Find below confirms.
    EXPECT_EQ(Add({"usb://QV/Astra?serial=1", "admin", "Other label"}, "new"),
              errSecDuplicateItem); // not replaced
    EXPECT_EQ(Add({"usb://QV/Astra?serial=1", "guest", "Astra"}, "g"), errSecSuccess);
    // The same server, account and label with another authentication type is a separate item. Find
    // looks for HTTP Basic, so "d" does not appear in its results.
    EXPECT_EQ(Add({"usb://QV/Astra?serial=1", "admin", "Astra", kSecAuthenticationTypeDefault}, "d"),
              errSecSuccess);
    // The length of 3 keeps the zero byte in the secret; built from the literal alone, the string
    // would end after "a".
    EXPECT_EQ(Add({"socket://192.0.2.7/?bidi", "admin", "socket://192.0.2.7/?bidi"}, std::string("a\0b", 3)),
              errSecSuccess);
    EXPECT_EQ(Find("usb://QV/Astra?serial=1", "Astra"), "admin:s3cret|guest:g");
    EXPECT_EQ(Find("usb://QV/Astra?serial=1", "astra"), ""); // attributes compare exactly
    // Nine bytes: six for "admin:" and three for the secret with its zero byte.
    EXPECT_EQ(Find("socket://192.0.2.7/?bidi", "socket://192.0.2.7/?bidi"), std::string("admin:a\0b", 9));
    // Returns the same text as before while deleting both items, so the Find after it comes back
    // empty.
    EXPECT_EQ(Find("usb://QV/Astra?serial=1", "Astra", true), "admin:s3cret|guest:g");
    EXPECT_EQ(Find("usb://QV/Astra?serial=1", "Astra"), "");
}

TEST_F(MemoryKeychainTest, BadArgumentsAreRefused) {
    // Claims three bytes but has no data pointer.
    SecKeychainAttribute bad{kSecServerItemAttr, 3, nullptr};
    SecKeychainAttributeList list{1, &bad};
    EXPECT_EQ(SecKeychainItemCreateFromContent(kSecInternetPasswordItemClass, &list, 0, nullptr, nullptr,
                                               nullptr, nullptr),
              errSecParam);
    // "cert" is neither of the two password classes, so the class is refused even though the
    // secret is well formed.
    EXPECT_EQ(
        SecKeychainItemCreateFromContent(QVFourCharCode("cert"), nullptr, 1, "x", nullptr, nullptr, nullptr),
        errSecParam);
    // A secret length of 3 with a null pointer, the same mismatch as above but for the content.
    EXPECT_EQ(SecKeychainItemCreateFromContent(kSecInternetPasswordItemClass, nullptr, 3, nullptr, nullptr,
                                               nullptr, nullptr),
              errSecParam);
    // Here the attribute list may be null, as a later test shows; what is refused is the missing
    // place for the search reference.
    EXPECT_EQ(SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, nullptr, nullptr),
              errSecParam);
    SecKeychainItemRef item = nullptr;
    EXPECT_EQ(SecKeychainSearchCopyNext(nullptr, &item), errSecParam);
    EXPECT_EQ(SecKeychainItemCopyContent(nullptr, nullptr, nullptr, nullptr, nullptr), errSecParam);
    EXPECT_EQ(SecKeychainItemDelete(nullptr), errSecParam);
    // The address of a local variable, which would be an invalid free if the call released
    // whatever pointer it was given.
    int notOurs = 0;
    EXPECT_EQ(SecKeychainItemFreeContent(nullptr, &notOurs),
              errSecSuccess); // memory it did not hand out stays
}

TEST_F(MemoryKeychainTest, CreatedItemsAndAnEmptySearchAnswerTheirContent) {
    auto type = BigEndian(kSecAuthenticationTypeHTTPBasic);
    const std::string server = "lpd://192.0.2.1";
    // Leaves out the account and the label on purpose, to see how a missing attribute is reported.
    SecKeychainAttribute attrs[] = {Text(kSecServerItemAttr, server),
                                    SecKeychainAttribute{kSecAuthenticationTypeItemAttr, 4, type.data()}};
    SecKeychainAttributeList list{2, attrs};
    SecKeychainItemRef item = nullptr;
    ASSERT_EQ(SecKeychainItemCreateFromContent(kSecInternetPasswordItemClass, &list, 2, "pw", nullptr,
                                               nullptr, &item),
              errSecSuccess);
    ASSERT_NE(item, nullptr);
    // The length starts at 7 so that the check for 0 below proves the call writes it even when the
    // item has no such attribute.
    SecKeychainAttribute want[] = {{kSecAccountItemAttr, 7, nullptr},
                                   {kSecAuthenticationTypeItemAttr, 0, nullptr}};
    SecKeychainAttributeList wanted{2, want};
    void* data = nullptr;
    UInt32 length = 0;
    ASSERT_EQ(SecKeychainItemCopyContent(item, nullptr, &wanted, &length, &data), errSecSuccess);
    EXPECT_EQ(want[0].length, 0u); // no account
    EXPECT_EQ(want[0].data, nullptr);
    ASSERT_EQ(want[1].length, 4u);
    EXPECT_EQ(std::string(static_cast<char*>(want[1].data), 4), "http");
    EXPECT_EQ(std::string(static_cast<char*>(data), length), "pw");
    SecKeychainItemFreeContent(&wanted, data);
    CFRelease(item);
    SecKeychainSearchRef all = nullptr;
    // A null attribute list matches the items of the class without a filter. The store was emptied
    // in SetUp, so the search must give the one item made above and then end.
    ASSERT_EQ(SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, nullptr, &all),
              errSecSuccess);
    ASSERT_EQ(SecKeychainSearchCopyNext(all, &item), errSecSuccess);
    CFRelease(item);
    // The failed call hands out no new reference, so item is not released again; the one it held
    // went with the CFRelease above.
    EXPECT_EQ(SecKeychainSearchCopyNext(all, &item), errSecItemNotFound);
    CFRelease(all);
}

// The secret of the first generic password found ("<none>" when there is none); an empty service
// searches every service.
std::string FindGeneric(const std::string& service, const std::string& account) {
    UInt32 length = 0;
    void* data = nullptr;
    // An empty service goes in as length 0 with a null pointer, which is how the call is asked to
    // match any service. The final null says that no item reference is wanted, so there is just
    // the secret to free.
    OSStatus status = SecKeychainFindGenericPassword(
        nullptr, static_cast<UInt32>(service.size()), service.empty() ? nullptr : service.data(),
        static_cast<UInt32>(account.size()), account.data(), &length, &data, nullptr);
    if (status != errSecSuccess) {
        EXPECT_EQ(status, errSecItemNotFound);
        return "<none>";
    }
    std::string out(static_cast<char*>(data), length);
    // The list is null because no attributes were asked for.
    SecKeychainItemFreeContent(nullptr, data);
    return out;
}

OSStatus AddGeneric(const std::string& service, const std::string& account, const std::string& secret) {
    return SecKeychainAddGenericPassword(nullptr, static_cast<UInt32>(service.size()), service.data(),
                                         static_cast<UInt32>(account.size()), account.data(),
                                         static_cast<UInt32>(secret.size()), secret.data(), nullptr);
}

// Generic passwords are unique by service and account, found by both or by the account in any
// service, and kept apart from internet passwords of the same names.
void GenericPasswordsBehave() {
    // Both fixtures run these steps, so the two stores must behave alike. This is a plain
    // function, so a failed ASSERT here leaves just this function and not the test that called it.
    EXPECT_EQ(AddGeneric("com.example.wlan.Home", "AirPort", "k-home"), errSecSuccess);
    EXPECT_EQ(AddGeneric("com.example.wlan.Home", "AirPort", "again"), errSecDuplicateItem);
    EXPECT_EQ(AddGeneric("com.example.wlan.Attic", "AirPort", "k-attic"), errSecSuccess);
    // The only generic item whose account is "Home", so the search by account alone further down
    // has one possible answer.
    EXPECT_EQ(AddGeneric("AirPort Network", "Home", "k-old"), errSecSuccess);
    // Uses the same texts as the first generic item. It must neither count as a duplicate nor be
    // returned by the generic searches.
    EXPECT_EQ(Add({"com.example.wlan.Home", "AirPort", "Home"}, "internet"), errSecSuccess);
    EXPECT_EQ(FindGeneric("com.example.wlan.Home", "AirPort"), "k-home");
    EXPECT_EQ(FindGeneric("com.example.wlan.Attic", "AirPort"), "k-attic");
    EXPECT_EQ(FindGeneric("", "Home"), "k-old");
    EXPECT_EQ(FindGeneric("", "Cellar"), "<none>");
    EXPECT_EQ(FindGeneric("com.example.wlan.Cellar", "AirPort"), "<none>");
    SecKeychainItemRef item = nullptr;
    // Asks for the item reference without the secret; the length 4 is that of "Home".
    ASSERT_EQ(SecKeychainFindGenericPassword(nullptr, 0, nullptr, 4, "Home", nullptr, nullptr, &item),
              errSecSuccess);
    SecKeychainAttribute want[] = {{kSecServiceItemAttr, 0, nullptr}, {kSecLabelItemAttr, 0, nullptr}};
    SecKeychainAttributeList wanted{2, want};
    SecItemClass cls = 0;
    // Null length and data pointers read the attributes without the secret.
    ASSERT_EQ(SecKeychainItemCopyContent(item, &cls, &wanted, nullptr, nullptr), errSecSuccess);
    EXPECT_EQ(cls, kSecGenericPasswordItemClass);
    EXPECT_EQ(std::string(static_cast<char*>(want[0].data), want[0].length), "AirPort Network");
    // No label was given when the item was added, so this expects the service name to stand in for
    // it.
    EXPECT_EQ(std::string(static_cast<char*>(want[1].data), want[1].length), "AirPort Network");
    SecKeychainItemFreeContent(&wanted, nullptr);
    EXPECT_EQ(SecKeychainItemDelete(item), errSecSuccess);
    CFRelease(item);
    EXPECT_EQ(FindGeneric("", "Home"), "<none>");
    // Deleting the item with account "Home" must leave the one whose service merely ends in
    // ".Home".
    EXPECT_EQ(FindGeneric("com.example.wlan.Home", "AirPort"), "k-home");
    EXPECT_EQ(Find("com.example.wlan.Home", "Home", true), "AirPort:internet");
    // Removes the remaining generic items. The Secret Service test depends on this, as it later
    // searches by the account "AirPort" alone and expects its own item. The 7 is the length of
    // "AirPort".
    for (const char* service : {"com.example.wlan.Home", "com.example.wlan.Attic"}) {
        ASSERT_EQ(SecKeychainFindGenericPassword(nullptr, static_cast<UInt32>(strlen(service)), service, 7,
                                                 "AirPort", nullptr, nullptr, &item),
                  errSecSuccess);
        EXPECT_EQ(SecKeychainItemDelete(item), errSecSuccess);
        CFRelease(item);
    }
}

TEST_F(MemoryKeychainTest, GenericPasswordsAreFoundByServiceAndAccountOrByAccountAlone) {
    GenericPasswordsBehave();
}

// ---- the Secret Service, inside the test's own D-Bus session ----

std::string ReadAll(const std::string& path) {
    // Binary mode keeps the bytes unchanged for the comparisons with the secret. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> FilesUnder(const std::string& dir) {
    std::vector<std::string> out;
    // Fails for a regular file, and the recursion uses that: an empty result from a path makes the
    // caller list the path itself.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return out;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Following these two entries would make the recursion go round the same directories or
        // climb out of dir.
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = dir + "/" + name;
        std::vector<std::string> inner = FilesUnder(path);
        if (inner.empty()) {
            out.push_back(path);
        }
        out.insert(out.end(), inner.begin(), inner.end());
    }
    closedir(d);
    return out;
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so no keyring is touched
        // outside the script's session. TearDown still runs, and previous_ then holds its initial
        // value, so that value must be a valid store.
        if (std::getenv("QV_TEST_SECRET_SERVICE") == nullptr) {
            GTEST_SKIP() << "runs inside run_secret_service_test.sh";
        }
        previous_ = QVSecKeychainUseStore(kQVSecKeychainSecretService);
    }
    void TearDown() override { QVSecKeychainUseStore(previous_); }
    QVSecKeychainStore previous_ = kQVSecKeychainSecretService;
};

TEST_F(SecretServiceKeychainTest, ItemsRoundTripAreReadByAnotherClientAndTheKeyringFilesHoldNoSecret) {
    // An unusual text, so that a match in the keyring files could hardly be chance.
    const std::string secret = "Kx7-unique-secret-93";
    const std::string server = "usb://QV/Astra%20200?serial=X1";
    ASSERT_EQ(Add({server, "admin", "Astra 200"}, secret), errSecSuccess);
    EXPECT_EQ(Add({server, "admin", "Astra 200"}, "other"), errSecDuplicateItem);
    EXPECT_EQ(Find(server, "Astra 200"), "admin:" + secret);
    // "Astra" is the start of the label "Astra 200"; a prefix must not match.
    EXPECT_EQ(Find(server, "Astra"), "");

    // Another client of the service finds it by its attributes.
    std::string out = std::string(std::getenv("QV_TEST_WORK_DIR")) + "/secret-tool.out";
    // The single quotes keep the shell from treating the "?" in the server as a pattern.
    std::string command = "secret-tool lookup server '" + server + "' account admin > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The exact comparison also shows that the secret was stored without added bytes.
    EXPECT_EQ(ReadAll(out), secret);
    // The output file holds the secret in the clear, so it is removed once it has been compared.
    std::remove(out.c_str());

    // The keyring the service keeps on disk is enciphered.
    std::string keyrings = std::string(std::getenv("XDG_DATA_HOME")) + "/keyrings";
    std::vector<std::string> files = FilesUnder(keyrings);
    // Without this check, a wrong path would give no files and the loop below would pass without
    // testing anything.
    ASSERT_FALSE(files.empty()) << keyrings;
    for (const std::string& f : files) {
        std::string bytes = ReadAll(f);
        EXPECT_EQ(bytes.find(secret), std::string::npos) << f;
        EXPECT_EQ(bytes.find("admin"), std::string::npos) << f; // attributes are enciphered too
    }
    // Deletes the item through the keychain layer, and the search after it confirms that the
    // service no longer has it.
    EXPECT_EQ(Find(server, "Astra 200", true), "admin:" + secret);
    EXPECT_EQ(Find(server, "Astra 200"), "");
}

} // namespace

namespace {

TEST_F(SecretServiceKeychainTest, GenericPasswordsAreFoundByServiceAndAccountOrByAccountAlone) {
    // Must come first and clean up after itself: an "AirPort" item left behind could be the one
    // the last search returns.
    GenericPasswordsBehave();
    // Another client's item of the schema is found too.
    std::string command =
        "printf 'from-tool' | secret-tool store --label=Cellar xdg:schema com.qv.GenericPassword service "
        "com.example.wlan.Cellar account AirPort";
    // The tool names the schema through xdg:schema, so that name must equal the one the store uses
    // for generic passwords. printf adds no newline, so the secret is exactly "from-tool".
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(FindGeneric("com.example.wlan.Cellar", "AirPort"), "from-tool");
    // The service is left open here, so the item made by the other client is also found by its
    // account alone.
    EXPECT_EQ(FindGeneric("", "AirPort"), "from-tool");
}

} // namespace
