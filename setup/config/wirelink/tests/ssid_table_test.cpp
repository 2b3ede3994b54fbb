// The access-point table from product files of several models ("WSOW Details") and the user defaults,
// and the names of access points looked up in it, against the rule written out here: patterns in the
// order of the files' names and of "SSID Name", the defaults' patterns after them in the order of their
// text, a later entry of a pattern replacing an earlier one in its place; the first pattern that the
// whole name matches answers. Also the keychain entry of each system version.

#include <wirelink/STKWSOWUtils_WSOW.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSUserDefaults.h>

#include <security/Security.h>

#include <appkit/NSControls.h>

#include <qv_config.h>

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// This program's user defaults live in a configuration folder of its own, removed as it ends.
[[maybe_unused]] const bool kOwnDefaults = [] {
    // mkdtemp writes the chosen name over the X's, so the array must be writable. It is static
    // because the exit handler still reads it long after this initialiser has returned.
    static char folder[] = "/tmp/wirelink-defaults-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        // The variable is set during static initialisation, ahead of the tests' first use of the
        // user defaults, so that they do not touch the real configuration of whoever runs them.
        setenv("XDG_CONFIG_HOME", folder, 1);
        std::atexit([] { std::filesystem::remove_all(folder); });
    }
    return true;
}();

// "(none)" stands for null and for values that are not strings. The tests rely on this to compare
// missing dictionary keys and failed lookups as plain text. Strings must fit in 511 bytes plus the
// terminator.
std::string UTF8(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) {
        return "(none)";
    }
    char buf[512];
    CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// The result belongs to the autorelease pool of the calling test, so the pool has to be open
// first. Collections built from such strings retain them through their callbacks.
CFStringRef S(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// The body goes in as it is, without XML escaping, so product texts must not contain characters
// such as "<" or "&".
std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// An empty address or marketing name leaves its key out altogether, so the tests deal with absent
// keys rather than empty strings. Several patterns are passed as one comma-separated text in
// names.
std::string Details(const std::string& names, const std::string& ip, const std::string& marketing = "") {
    std::string d = "<dict><key>WSOW Details</key><dict><key>SSID Name</key><string>" + names + "</string>";
    if (!ip.empty()) {
        d += "<key>Fixed IP</key><string>" + ip + "</string>";
    }
    if (!marketing.empty()) {
        d += "<key>Marketing Name</key><string>" + marketing + "</string>";
    }
    return d + "</dict></dict>";
}

// The product files of the fixture folder: five models, one without a fixed address, one that is no
// property list, and one whose pattern is no regular expression.
struct Product {
    // The file's name without ".plist" is the model name expected in the table: "Vela 7.plist"
    // yields "Vela 7".
    std::string file, body;
};
// The order here has no effect, because files() sorts the names. "Zeta 9" sorts last, and its
// broad QV-.* also matches the names of the Vela and Astra models, which makes a lookup in the
// wrong order visible.
const std::vector<Product> kProducts = {
    {"Vela 7.plist", Details("QV-Vela7-[0-9A-F]{6}", "192.168.223.1")},
    {"Astra 300.plist",
     Details("QV-Astra300-[0-9A-F]{6},Astra300_[0-9]{4}", "192.168.223.2", "QV Astra 300 Photo")},
    {"Jet 100.plist", Details("DIRECT-[0-9a-f]{2}-QV Jet 100", "192.168.49.1")},
    {"Zeta 9.plist", Details("QV-.*", "10.10.10.1")},
    {"Broken.plist", Details("QV-Broken(", "192.168.1.1")},
    {"No Address.plist", Details("QV-NoIP-.*", "")},
    {"README.txt", "not a property list"},
};

// The rule written out: the table in its order, as (pattern, model, marketing name, address).
struct Row {
    // An empty marketing name means that the entry must not have that key.
    std::string pattern, model, marketing, ip;
};

class SSIDTable : public ::testing::Test {
protected:
    // The folder is written once for the suite, and the tests just read it. The process number in
    // its name keeps simultaneous runs apart.
    static void SetUpTestSuite() {
        folder_ = ::testing::TempDir() + "/wirelink-products-" + std::to_string(getpid());
        std::filesystem::create_directories(folder_);
        for (const Product& p : kProducts) {
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the next one is written. Names without ".plist" keep their raw
            // body and stay unparsable.
            std::ofstream(folder_ + "/" + p.file) << (p.file.ends_with(".plist") ? Plist(p.body) : p.body);
        }
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    // Directory iteration comes in no fixed order, so the paths are sorted by name before they
    // form the array. README.txt is passed along on purpose: leaving it out is the job of the
    // table's code.
    CFArrayRef files() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const std::string& n : names) {
            CFArrayAppendValue(a, S(folder_ + "/" + n));
        }
        // Ownership goes to the pool, so tests can pass files() straight into a call without
        // releasing it.
        return static_cast<CFArrayRef>(CFAutorelease(a));
    }
    // The user's entries: one replaces the Vela 7 pattern's entry (a printer answering on a loopback
    // address), one is new.
    CFDictionaryRef userDetails() {
        // A user entry carries the model name and the address directly, unlike a product file,
        // whose model comes from the file name.
        auto entry = [](const std::string& model, const std::string& ip) {
            const void* k[] = {CFSTR("Model Name"), CFSTR("Fixed IP")};
            const void* v[] = {S(model), S(ip)};
            return CFAutorelease(CFDictionaryCreate(nullptr, k, v, 2, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks));
        };
        // The keys are the patterns themselves. A dictionary promises no order, which is why the
        // table sorts these patterns by their text; the Vela one nevertheless keeps the place its
        // file gave it.
        const void* k[] = {S("QV-Vela7-[0-9A-F]{6}"), S("Lab-[0-9]+")};
        const void* v[] = {entry("Vela 7 (lab)", "127.0.55.1"), entry("Lab printer", "127.0.55.2")};
        return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
            nullptr, k, v, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    }
    // Static, because the suite's set-up and tear-down run without a test object.
    static std::string folder_;
};
std::string SSIDTable::folder_;

// Files by name: "Astra 300", "Broken", "Jet 100", "No Address" (left out), "README.txt" (left out),
// "Vela 7", "Zeta 9"; then the defaults by their text, the Vela pattern taking the user's entry in place.
const std::vector<Row> kExpected = {
    {"QV-Astra300-[0-9A-F]{6}", "Astra 300", "QV Astra 300 Photo", "192.168.223.2"},
    {"Astra300_[0-9]{4}", "Astra 300", "QV Astra 300 Photo", "192.168.223.2"},
    {"QV-Broken(", "Broken", "", "192.168.1.1"},
    {"DIRECT-[0-9a-f]{2}-QV Jet 100", "Jet 100", "", "192.168.49.1"},
    {"QV-Vela7-[0-9A-F]{6}", "Vela 7 (lab)", "", "127.0.55.1"},
    {"QV-.*", "Zeta 9", "", "10.10.10.1"},
    {"Lab-[0-9]+", "Lab printer", "", "127.0.55.2"},
};

// An independent version of the lookup, which walks the expected rows and returns the first match.
// The pointer refers into kExpected and stays valid for the whole run; null means that no row
// matched.
const Row* RuleLookup(const std::string& ssid) {
    for (const Row& r : kExpected) {
        try {
            // regex_match needs the whole name to match. Building the expression for "QV-Broken("
            // throws, and as the catch sits inside the loop the search goes on: the name
            // "QV-Broken(" ends up at QV-.* of Zeta 9.
            if (std::regex_match(ssid, std::regex(r.pattern))) {
                return &r;
            }
        } catch (const std::regex_error&) {
            // no expression: matches nothing
        }
    }
    return nullptr;
}

} // namespace

TEST_F(SSIDTable, TheTableHasEveryPatternOfTheFilesAndTheDefaultsInItsOrder) {
    NSAutoreleasePool pool;
    STKSSIDTable table = STKWSOWUtils_WSOW::ssidTable(files(), userDetails());
    // The sizes must agree before the loop uses one index for both lists. The Astra file
    // contributes two rows, one for each of its patterns.
    ASSERT_EQ(table.size(), kExpected.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const Row& r = kExpected[i];
        EXPECT_EQ(UTF8(table[i].pattern.get()), r.pattern) << i;
        CFDictionaryRef e = table[i].entry.get();
        EXPECT_EQ(UTF8(CFDictionaryGetValue(e, CFSTR("Model Name"))), r.model) << i;
        EXPECT_EQ(UTF8(CFDictionaryGetValue(e, CFSTR("Fixed IP"))), r.ip) << i;
        // Entries without a marketing name are expected to lack the key, which UTF8 reports as
        // "(none)".
        EXPECT_EQ(UTF8(CFDictionaryGetValue(e, CFSTR("Marketing Name"))),
                  r.marketing.empty() ? "(none)" : r.marketing)
            << i;
    }
    // Without defaults the Vela pattern keeps its file's entry.
    STKSSIDTable files_only = STKWSOWUtils_WSOW::ssidTable(files(), nullptr);
    // Five files give six patterns, and the Lab row is gone. Index 4 is Vela, after two Astra
    // rows, Broken and Jet.
    ASSERT_EQ(files_only.size(), 6u);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(files_only[4].entry.get(), CFSTR("Fixed IP"))), "192.168.223.1");
}

TEST_F(SSIDTable, AccessPointNamesOfSeveralModelsFindTheirModelAndAddress) {
    NSAutoreleasePool pool;
    STKSSIDTable table = STKWSOWUtils_WSOW::ssidTable(files(), userDetails());
    // The lookup takes the bare patterns, so they are copied in the table's order; another order
    // could let QV-.* answer for a Vela name.
    CFMutableArrayRef patterns = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const STKSSIDTableEntry& e : table) {
        CFArrayAppendValue(patterns, e.pattern.get());
    }
    // Near misses are as important as hits. "QV-Vela7-1a2b3c" has lower-case digits and
    // "QV-Vela7-1A2B3" is one digit short, so both fall through to QV-.*. "Astra300_20245" has a
    // digit too many, "DIRECT-7F-QV Jet 100" the wrong case, "Lab-" no digit and
    // "xQV-Vela7-1A2B3C" a leading character, and these match nothing.
    for (const char* ssid :
         {"QV-Vela7-1A2B3C", "QV-Vela7-1a2b3c", "QV-Vela7-1A2B3", "QV-Astra300-00FF00", "Astra300_2024",
          "Astra300_20245", "DIRECT-7f-QV Jet 100", "DIRECT-7F-QV Jet 100", "QV-Anything", "QV-Broken(",
          "Lab-12", "Lab-", "Home", "", "xQV-Vela7-1A2B3C"}) {
        const Row* expected = RuleLookup(ssid);
        CFStringRef found = STKWSOWUtils_WSOW::ssidFormatForDeviceSSID(S(ssid), patterns);
        EXPECT_EQ(UTF8(found), expected ? expected->pattern : "(none)") << ssid;
    }
    CFRelease(patterns);
    EXPECT_TRUE(STKStringMatchesFormat(S("QV-Vela7-1A2B3C"), S("QV-Vela7-[0-9A-F]{6}")));
    EXPECT_FALSE(STKStringMatchesFormat(S("QV-Vela7-1A2B3C-x"), S("QV-Vela7-[0-9A-F]{6}"))); // the whole name
    EXPECT_FALSE(STKStringMatchesFormat(S("QV-Broken("), S("QV-Broken(")));                  // no expression
    // In UTF-8 the "é" takes two bytes, so a matcher working on bytes would let the dot take just
    // half of it and fail.
    EXPECT_TRUE(STKStringMatchesFormat(S("Café 5"), S("Caf. [0-9]"))); // characters, not bytes
}

TEST_F(SSIDTable, TheUserDefaultsServeTheLookupsAndNoMatchIsTheDefaultAddress) {
    NSAutoreleasePool pool;
    // This program's defaults, in a configuration folder of the test's own.
    ASSERT_TRUE(
        NSUserDefaults::standardUserDefaults()->setObjectForKey(userDetails(), CFSTR("WSOW Details")));
    // The name matches the user's Vela entry, so the address and the model come from the defaults
    // and not from a product file.
    EXPECT_EQ(UTF8(STKWSOWUtils_WSOW::fixedIPForSSID(S("QV-Vela7-00AA11"))), "127.0.55.1");
    EXPECT_EQ(UTF8(STKWSOWUtils_WSOW::modelNameForSSID(S("QV-Vela7-00AA11"))), "Vela 7 (lab)");
    EXPECT_EQ(UTF8(STKWSOWUtils_WSOW::fixedIPForSSID(S("Lab-3"))), "127.0.55.2");
    // The two lookups treat a miss differently: the address falls back to a fixed default, while
    // the model name is null. A caller can tell a recognised name by the model, not by the
    // address.
    EXPECT_EQ(UTF8(STKWSOWUtils_WSOW::fixedIPForSSID(S("Home"))), "192.168.223.1");
    EXPECT_EQ(STKWSOWUtils_WSOW::modelNameForSSID(S("Home")), nullptr);
    EXPECT_EQ(UTF8(STKWSOWUtils_WSOW::fixedIPForSSID(nullptr)), "192.168.223.1");
    CFDictionaryRef info = STKWSOWUtils_WSOW::availableSSIDInfo();
    ASSERT_NE(info, nullptr);
    // The count is that of the user's two entries, so nothing else contributes to the table here.
    EXPECT_EQ(CFDictionaryGetCount(info), 2);
    // The entry is removed again so that later readers of the same defaults do not see it. With
    // nothing left, the result is null and not an empty dictionary.
    NSUserDefaults::standardUserDefaults()->removeObjectForKey(CFSTR("WSOW Details"));
    EXPECT_EQ(STKWSOWUtils_WSOW::availableSSIDInfo(), nullptr);
}

TEST(KeychainChoice, SystemsFrom10Point7OnLookUpTheServiceOfTheNameAndTheAirPortAccount) {
    // The rule, read as a version tuple: (major, minor) at least (10, 7).
    for (const char* text : {"10.5.8", "10.6", "10.6.8", "10.7", "10.7.5", "10.8", "10.10.3", "10.15", "11.0",
                             "12.3", "9.9", "10"}) {
        // The versions probe the comparison: 9.9 has a high minor number but an old major one,
        // 11.0 the reverse, 10.10.3 would sort before 10.7 as text, and "10" has no minor part at
        // all.
        STKSystemVersion v = STKSystemVersion::parse(text);
        bool later = v.major > 10 || (v.major == 10 && v.minor >= 7);
        STKKeychainQuery q = STKKeychainQueryForSSID("Home", v);
        // The network's name moves between the fields: later systems have it at the end of the
        // service, with a fixed account, while earlier ones have it as the account.
        EXPECT_EQ(q.service, later ? "com.apple.network.wlan.ssid.Home" : "") << text;
        EXPECT_EQ(q.account, later ? "AirPort" : "Home") << text;
    }
    EXPECT_EQ(STKSystemVersion::parse("10.6.8").patch, 8);
    // Text that is no version yields a value that says so, instead of passing for a real system.
    EXPECT_FALSE(STKSystemVersion::parse("ten").known());
}

namespace {

// The keychain of the test: the memory store, or the Secret Service inside the test's own session.
class KeychainLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment variable decides the store for both suites: when it is set,
        // KeychainLookup also runs against the Secret Service.
        bool service = std::getenv("QV_TEST_SECRET_SERVICE") != nullptr;
        // Both suites share this set-up, so the derived one is recognised by its name. Renaming
        // that class means changing this text too, or its tests would run on the memory store
        // instead of being skipped.
        if (!service && std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) ==
                            "SecretServiceKeychainLookup") {
            GTEST_SKIP() << "runs inside run_secret_service_test.sh";
        }
        // The store in use before is remembered for TearDown. The choice has to come before the
        // items are added, since they go into whichever store is current.
        previous_ = QVSecKeychainUseStore(service ? kQVSecKeychainSecretService : kQVSecKeychainMemory);
        QVSecKeychainResetMemoryStore();
        // Two items concern the network "Home" and hold different keys, so the key that comes back
        // tells which item was read.
        add("com.apple.network.wlan.ssid.Home", "AirPort", "key of the later systems");
        add("AirPort Network", "Home", "key of the earlier systems");
        // An item with a key of no length, to tell "found but empty" from "not found".
        add("com.apple.network.wlan.ssid.Empty", "AirPort", "");
        add("", "Empty", "");
    }
    void TearDown() override {
        // TearDown also runs after a skip. SetUp then returned before it chose a store or added an
        // item, so there is nothing to undo.
        if (IsSkipped()) {
            return;
        }
        // Items are deleted one at a time because they may be in the session's Secret Service,
        // where they would otherwise outlast the test.
        for (auto [service, account] : added_) {
            SecKeychainItemRef item = nullptr;
            // The password outputs are null since just the item's reference is wanted. An item
            // that is not found is passed over.
            if (SecKeychainFindGenericPassword(nullptr, static_cast<UInt32>(service.size()),
                                               service.empty() ? nullptr : service.data(),
                                               static_cast<UInt32>(account.size()), account.data(), nullptr,
                                               nullptr, &item) == errSecSuccess) {
                // Deleting takes the item out of the keychain; the reference that the search
                // returned still has to be released separately.
                SecKeychainItemDelete(item);
                CFRelease(item);
            }
        }
        // lookups() ends with an override in place, so it is cleared here before another test asks
        // for the system version.
        STKSystemVersion::setOverride(nullptr);
        QVSecKeychainResetMemoryStore();
        // The former store comes back last, because the deletions above must work on the store
        // that holds the items.
        QVSecKeychainUseStore(previous_);
    }
    void add(const std::string& service, const std::string& account, const std::string& key) {
        // A failed assertion leaves this helper alone, not the test that called it. The item is
        // then not recorded, so TearDown looks only for items that were really added.
        ASSERT_EQ(SecKeychainAddGenericPassword(nullptr, static_cast<UInt32>(service.size()), service.data(),
                                                static_cast<UInt32>(account.size()), account.data(),
                                                static_cast<UInt32>(key.size()), key.data(), nullptr),
                  errSecSuccess);
        added_.emplace_back(service, account);
    }
    // Gives the key when the lookup succeeds and the status in angle brackets otherwise, for
    // example "<-25300>". An empty key therefore cannot be mistaken for a failure.
    std::string read(const char* ssid, int* status = nullptr) {
        NSAutoreleasePool pool;
        CFStringRef key = nullptr;
        int s = STKWSOWUtils_WSOW::readKeyChainPassword(&key, S(ssid));
        if (status != nullptr) {
            *status = s;
        }
        // The characters are copied into the returned string before the pool, a local of this
        // method, is drained.
        return s == errSecSuccess ? UTF8(key) : "<" + std::to_string(s) + ">";
    }
    void lookups() {
        // The sequence is shared by both suites, so each store has to give the same answers. The
        // system version is switched halfway while the items stay the same, which shows that the
        // choice of item depends on the version alone.
        STKSystemVersion earlier = STKSystemVersion::parse("10.6.8");
        STKSystemVersion later = STKSystemVersion::parse("11.4");
        STKSystemVersion::setOverride(&earlier);
        EXPECT_TRUE(STKWSOWUtils_WSOW::isPasswordFoundInKeyChainforSSID(S("Home")));
        EXPECT_EQ(read("Home"), "key of the earlier systems");
        EXPECT_FALSE(STKWSOWUtils_WSOW::isPasswordFoundInKeyChainforSSID(S("Attic")));
        // -25300 is the keychain's status for an item that was not found.
        EXPECT_EQ(read("Attic"), "<-25300>");
        STKSystemVersion::setOverride(&later);
        EXPECT_EQ(read("Home"), "key of the later systems");
        EXPECT_EQ(read("Empty"), ""); // found, with no key in it
        EXPECT_EQ(read("Attic"), "<-25300>");
        CFStringRef key = nullptr;
        // A missing place for the result is refused with -50, the parameter error, even though
        // "Home" has an item.
        EXPECT_EQ(STKWSOWUtils_WSOW::readKeyChainPassword(nullptr, S("Home")), -50);
        (void)key;
    }
    // Service and account of the items added, as TearDown needs them to find the items again.
    std::vector<std::pair<std::string, std::string>> added_;
    QVSecKeychainStore previous_ = kQVSecKeychainSecretService;
};

// It inherits everything and exists for its name, which SetUp checks to decide whether to skip.
class SecretServiceKeychainLookup : public KeychainLookup {};

} // namespace

TEST_F(KeychainLookup, TheKeyIsReadFromTheItemOfTheSystemsChoice) {
    lookups();
}

TEST_F(SecretServiceKeychainLookup, TheKeyIsReadFromTheItemOfTheSystemsChoice) {
    lookups();
}

namespace {

// Files of the tests in the device setup and icon folders under the build's root, named after this
// run so that nothing else's are touched, and removed afterwards.
class DeviceFolders : public ::testing::Test {
protected:
    void SetUp() override {
        tag_ = "WirelinkTest" + std::to_string(getpid());
        // Folders that already exist are accepted. TearDown removes the files made here and leaves
        // the folders, which may hold other things.
        for (const std::string& d : {kSetup, kIcons1, kIcons2}) {
            std::filesystem::create_directories(d);
        }
    }
    void TearDown() override {
        for (const std::string& f : made_) {
            std::filesystem::remove(f);
        }
    }
    void file(const std::string& path, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the code under test finds a
        // complete file.
        std::ofstream(path, std::ios::binary) << bytes;
        made_.push_back(path);
    }
    void image(const std::string& path, QRgb colour, int size) {
        QImage i(size, size, QImage::Format_ARGB32);
        i.fill(colour);
        // The format is named because the path ends in ".icns", and Qt would otherwise choose the
        // format by that suffix. The path is recorded after a successful save.
        ASSERT_TRUE(i.save(QString::fromStdString(path), "PNG"));
        made_.push_back(path);
    }
    // (24, 24) is the middle of an icon of 48 by 48, the size that the tests expect.
    static QRgb CentreOf(NSImage* image) { return image->qimage().pixel(24, 24); }

    const std::string kSetup = QV_ROOT_PREFIX "/Library/Application Support/Quorvane/Device Setup";
    const std::string kIcons1 = QV_ROOT_PREFIX "/Library/Application Support/Quorvane/Device Icons";
    const std::string kIcons2 =
        QV_ROOT_PREFIX "/Library/Printers/qv/qvio/QVEventHandler.app/Contents/Resources/Device Icons";
    std::string tag_;
    std::vector<std::string> made_;
};

} // namespace

TEST_F(DeviceFolders, AModelIsSupportedByItsFileOrByAMarketingNameInOne) {
    NSAutoreleasePool pool;
    // An empty dictionary is enough here, as the file's name alone makes the model supported.
    file(kSetup + "/" + tag_ + " Vela.plist", Plist("<dict/>"));
    // This file answers to two names, its own and the marketing name inside it, and both are
    // checked below.
    file(kSetup + "/" + tag_ + " Astra.plist", Plist(Details("x", "1.2.3.4", tag_ + " Astra Photo")));
    file(kSetup + "/" + tag_ + " Notes.txt", Plist(Details("x", "1.2.3.4", tag_ + " Jet")));
    EXPECT_TRUE(STKWSOWUtils_WSOW::isDeviceSupported(S(tag_ + " Vela")));
    EXPECT_TRUE(STKWSOWUtils_WSOW::isDeviceSupported(S(tag_ + " Astra Photo")));
    EXPECT_TRUE(STKWSOWUtils_WSOW::isDeviceSupported(S(tag_ + " Astra")));
    EXPECT_FALSE(STKWSOWUtils_WSOW::isDeviceSupported(S(tag_ + " Jet"))); // only ".plist" files are read
    EXPECT_FALSE(STKWSOWUtils_WSOW::isDeviceSupported(S(tag_ + " Other")));
    // Joined to the folder, this name would lead back to the Vela file that exists, so the answer
    // shows that a name containing a path is turned down.
    EXPECT_FALSE(STKWSOWUtils_WSOW::isDeviceSupported(S("../Device Setup/" + tag_ + " Vela")));
    EXPECT_FALSE(STKWSOWUtils_WSOW::isDeviceSupported(nullptr));
}

TEST_F(DeviceFolders, TheIconIsTheFirstFileOfTheModelElseThePluginsPrinter) {
    NSAutoreleasePool pool;
    // The same model has a red icon in one folder and a green one in the other, so the colour
    // shows which folder is searched first. "Second" exists in the second folder alone and proves
    // that the search goes on.
    image(kIcons1 + "/" + tag_ + " Both.icns", qRgb(255, 0, 0), 128);
    image(kIcons2 + "/" + tag_ + " Both.icns", qRgb(0, 255, 0), 128);
    image(kIcons2 + "/" + tag_ + " Second.icns", qRgb(0, 0, 255), 32);
    NSImage* both = STKWSOWUtils_WSOW::getIconForDevice(S(tag_ + " Both"));
    ASSERT_NE(both, nullptr);
    // The source is 128 pixels wide, so the size of 48 shows that the icon is scaled and not
    // passed on as stored.
    EXPECT_EQ(both->size().width, 48);
    EXPECT_EQ(both->size().height, 48);
    EXPECT_EQ(CentreOf(both), qRgb(255, 0, 0));
    EXPECT_EQ(CentreOf(STKWSOWUtils_WSOW::getIconForDevice(S(tag_ + " Second"))), qRgb(0, 0, 255));
    // No file of the model (nor a name that is a path): the printer of the plug-in's resources.
    QImage printer(QStringLiteral("DefaultPrinter.png"));
    // The file is named relative to the working directory, so the test has to run where this
    // picture can be found; otherwise it stops here, before the comparison.
    ASSERT_FALSE(printer.isNull());
    NSImage* fallback = STKWSOWUtils_WSOW::getIconForDevice(S(tag_ + " None"));
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->size().width, 48);
    // Both pictures are brought to one pixel format first, so that a difference in storage does
    // not count as a difference in colour.
    EXPECT_EQ(fallback->qimage().convertToFormat(QImage::Format_ARGB32).pixel(10, 24),
              printer.convertToFormat(QImage::Format_ARGB32).pixel(10, 24));
    EXPECT_EQ(CentreOf(STKWSOWUtils_WSOW::getIconForDevice(S("../" + tag_ + " Both"))), CentreOf(fallback));
    // No name at all gives null, unlike an unknown name, which gives the printer.
    EXPECT_EQ(STKWSOWUtils_WSOW::getIconForDevice(nullptr), nullptr);
}
