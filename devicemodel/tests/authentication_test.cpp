// Authentication infos, contexts and the keychain items of user names and passwords: in the keychain's
// memory store, or in the Secret Service when run_secret_service_test.sh runs these tests inside a D-Bus
// session with gnome-keyring (QV_TEST_SECRET_SERVICE set). No secret ever reaches a log line or a file
// in the clear. Also the mock implementor lookup of the framework's factories.

#include <devicemodel/ADMAuthenticationInfo.h>
#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <security/Security.h>

#include "dm_service_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using dmtest::S;
using dmtest::Text;

// An interface of the mock scheme "qvauth", made for a service info.
class TestAuthInterface : public NSObject, public ADMInterface, public ADMInterfaceInitialization {
    QV_OBJECT_CLASS(TestAuthInterface)
public:
    // Keeps the pointer it was given and returns itself, so a test can check both that the factory
    // ran this initializer and which info it passed.
    NSObject* initWithServiceInfo(NSObject* info) override {
        serviceInfo = info;
        return this;
    }
    // A plain pointer without a retain: the info must outlive this object's use of it.
    NSObject* serviceInfo = nullptr;
};
// The class object is built once, on first use. The text "initWithServiceInfo:" ties the C++
// method to the name under which the runtime can find it.
const NSClass& TestAuthInterface::classObject() {
    static const NSClass c = NSClass::make<TestAuthInterface, NSObject>("TestAuthInterface")
                                 .conformsTo(ADMInterface::protocol())
                                 .method<&TestAuthInterface::initWithServiceInfo>("initWithServiceInfo:");
    return c;
}
// The mock dictionary names its classes by text, so the class has to be registered under its name
// to be found.
QV_REGISTER_CLASS(TestAuthInterface);

class TestAuthProvider : public NSObject, public ADMIOProvider {
    QV_OBJECT_CLASS(TestAuthProvider)
public:
    // Offers no class for any protocol, so an implementor found for the mock scheme must come from
    // the factories dictionary and not from the provider.
    const NSClass* implementorClassForProtocolWithName(CFStringRef) override { return nullptr; }
};
const NSClass& TestAuthProvider::classObject() {
    static const NSClass c =
        NSClass::make<TestAuthProvider, NSObject>("TestAuthProvider").conformsTo(ADMIOProvider::protocol());
    return c;
}
QV_REGISTER_CLASS(TestAuthProvider);

namespace {

// Distinctive on purpose of the searches below: an ordinary word could turn up in a log or a file
// by chance and fail them.
const char* const kPassword = "pw-7Qz!unique";
const char* const kUser = "admin-zq";

// Only the presence of the variable counts; set to an empty text it still selects the Secret
// Service.
bool InSecretService() {
    return std::getenv("QV_TEST_SECRET_SERVICE") != nullptr;
}

// The dictionary retains its values and is itself autoreleased, so a pool must be in place. When a
// key is given twice the later value wins.
CFDictionaryRef Dict(std::initializer_list<std::pair<const char*, CFTypeRef>> pairs) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : pairs) {
        CFDictionarySetValue(d, S(k), v);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

ADMServiceInfoImp* Info(const char* uri) {
    return ADMServiceInfoImp::serviceInfoWithURI(S(uri), kPrinterDeviceClass);
}

// Collects regular files recursively. A directory that cannot be opened adds nothing, and the
// depth limit means that levels 0 to 7 are read and level 8 is not.
std::vector<std::string> FilesUnder(const std::string& dir, int depth = 0) {
    std::vector<std::string> out;
    DIR* d = depth < 8 ? opendir(dir.c_str()) : nullptr;
    if (d == nullptr) {
        return out;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = dir + "/" + name;
        struct stat st {};
        // lstat does not follow symbolic links, so a link is neither entered nor listed and a link
        // back to a parent cannot cause a loop. If lstat fails, st is still all zero and the entry
        // matches neither branch.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::vector<std::string> inner = FilesUnder(path, depth + 1);
            out.insert(out.end(), inner.begin(), inner.end());
        } else if (S_ISREG(st.st_mode)) {
            out.push_back(path);
        }
    }
    closedir(d);
    return out;
}

class AuthenticationTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any fixture and its pool exist, hence the pool of its
    // own.
    static void SetUpTestSuite() {
        NSAutoreleasePool pool;
        // The factories entry is nested: the factory's name leads to a dictionary from protocol
        // name to class name, here from ADMInterface to TestAuthInterface.
        ADMPlugInManager::sharedManager()->registerMockImplementors(
            Dict({{"DMMockScheme", CFSTR("qvauth")},
                  {"DMMockIOProvider", CFSTR("TestAuthProvider")},
                  {"DMMockFactories",
                   Dict({{"Configuration", Dict({{"ADMInterface", CFSTR("TestAuthInterface")}})}})}}));
    }
    void SetUp() override {
        // The store is chosen before the reset, and the one in use before is remembered so that
        // TearDown can put it back.
        previous_ =
            QVSecKeychainUseStore(InSecretService() ? kQVSecKeychainSecretService : kQVSecKeychainMemory);
        QVSecKeychainResetMemoryStore();
        // Each test has a server of its own: the Secret Service keeps items between the tests of a run.
        static int counter = 0;
        // The process id separates runs and the counter separates tests within a run: process 4321
        // gets the serial T4321-1 in its first test and T4321-2 in its second. Without this, an
        // item left in the Secret Service would make a later store fail as a duplicate.
        server_ =
            "usb://QV/Astra%20200?serial=T" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    }
    void TearDown() override {
        // Emptied before the previous store is restored, so no item of this test stays behind in
        // memory.
        QVSecKeychainResetMemoryStore();
        QVSecKeychainUseStore(previous_);
    }
    // The last argument is the persistence, which the info reports back unchanged.
    ADMAuthenticationInfo* Credentials(const char* user = kUser, const char* password = kPassword,
                                       int32_t p = 4) {
        return ADMAuthenticationInfo::authenticationInfoWithUsername(S(user), S(password), p);
    }

    // Declared first and so destroyed last: autoreleased objects stay valid through the test body,
    // TearDown and the destruction of the other members.
    NSAutoreleasePool pool_;
    QVSecKeychainStore previous_ = kQVSecKeychainSecretService;
    std::string server_;
};

TEST_F(AuthenticationTest, InfosKeepWhatTheyAreGivenAndDescribeNoSecret) {
    // The std::array is a temporary that lives to the end of this statement, which is long enough
    // because CFArrayCreate copies the pointers out of it.
    CFArrayRef keys = static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(
        nullptr, reinterpret_cast<const void**>(std::array<CFStringRef, 2>{CFSTR("k1"), CFSTR("k2")}.data()),
        2, &kCFTypeArrayCallBacks)));
    // The factories answer the base type; the cast checks that the right subclass was made and
    // gives access to its own getters.
    auto* wep =
        dynamic_cast<ADMWEPAuthenticationInfo*>(ADMAuthenticationInfo::authenticationInfoWithWEPKeys(keys));
    ASSERT_NE(wep, nullptr);
    EXPECT_EQ(wep->authenticationType(), 1);
    EXPECT_EQ(CFArrayGetCount(wep->WEPKeys()), 2);
    auto* wpa = dynamic_cast<ADMWPAAuthenticationInfo*>(
        ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase(S(kPassword)));
    ASSERT_NE(wpa, nullptr);
    EXPECT_EQ(wpa->authenticationType(), 2);
    EXPECT_EQ(Text(wpa->passPhrase()), kPassword);
    // No persistence was given for the pass phrase, so it is 0, whereas the user's info below
    // keeps the 4 it was made with.
    EXPECT_EQ(wpa->persistence(), 0);
    auto* user = dynamic_cast<ADMUsernameAndPasswordAuthenticationInfo*>(Credentials());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->authenticationType(), 3);
    EXPECT_EQ(Text(user->username()), kUser);
    EXPECT_EQ(Text(user->password()), kPassword);
    EXPECT_EQ(user->persistence(), 4);
    // The three infos hold different secrets, so each description is searched for all of them: the
    // shared password, the user name and the first WEP key.
    for (NSObject* info : std::initializer_list<NSObject*>{wep, wpa, user}) {
        std::string description = Text(info->description());
        EXPECT_EQ(description.find(kPassword), std::string::npos) << description;
        EXPECT_EQ(description.find(kUser), std::string::npos) << description;
        EXPECT_EQ(description.find("k1"), std::string::npos) << description;
    }
    // A missing secret or user name makes no info at all, rather than one with an empty field.
    EXPECT_EQ(ADMAuthenticationInfo::authenticationInfoWithWEPKeys(nullptr), nullptr);
    EXPECT_EQ(ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase(nullptr), nullptr);
    EXPECT_EQ(ADMAuthenticationInfo::authenticationInfoWithUsername(S("u"), nullptr, 0), nullptr);
    EXPECT_EQ(ADMAuthenticationInfo::authenticationInfoWithUsername(nullptr, S("p"), 0), nullptr);
    // Only user names and passwords go into the keychain.
    ADMServiceInfoImp* info = Info(server_.c_str());
    EXPECT_FALSE(wep->storeInKeychainForServiceInfo(info));
    EXPECT_FALSE(wpa->storeInKeychainForServiceInfo(info));
    EXPECT_EQ(ADMWPAAuthenticationInfo::alloc()->initFromKeychainForServiceInfo(info), nullptr);
    EXPECT_EQ(ADMWEPAuthenticationInfo::alloc()->initFromKeychainForServiceInfo(info), nullptr);
}

TEST_F(AuthenticationTest, AContextKeepsOneInfoPerTypeTheLastAdded) {
    // adopt takes over the reference from alloc, so the context is released when the variable goes
    // out of scope.
    NSRef<ADMAuthenticationContextImpl*> context = NSRef<ADMAuthenticationContextImpl*>::adopt(
        ADMAuthenticationContextImpl::alloc()->initWithServiceInfo(nullptr));
    ADMAuthenticationInfo* first = Credentials("first", "1");
    ADMAuthenticationInfo* second = Credentials("second", "2");
    ADMAuthenticationInfo* wpa = ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase(S("phrase"));
    context->addAuthenticationInfo(first);
    context->addAuthenticationInfo(second);
    context->addAuthenticationInfo(wpa);
    // Adding null is ignored, as the count of 2 below shows: one info of type 3 and one of type 2.
    context->addAuthenticationInfo(nullptr);
    // Compared by pointer: the context hands out the very object that was added, and the second of
    // type 3 has displaced the first.
    EXPECT_EQ(context->authenticationInfoWithType(3), second);
    EXPECT_EQ(context->authenticationInfoWithType(2), wpa);
    EXPECT_EQ(context->authenticationInfoWithType(1), nullptr);
    EXPECT_EQ(CFArrayGetCount(context->allAuthenticationInfos()), 2);
    NSRef<ADMAuthenticationContextImpl*> other = NSRef<ADMAuthenticationContextImpl*>::adopt(
        ADMAuthenticationContextImpl::alloc()->initWithServiceInfo(nullptr));
    other->addAuthenticationInfo(first);
    // Takes over the other context's infos in place of its own instead of merging them: type 3 is
    // now the other's, and the WPA info that only this context had is gone.
    context->setAuthenticationContext(other);
    EXPECT_EQ(context->authenticationInfoWithType(3), first);
    EXPECT_EQ(context->authenticationInfoWithType(2), nullptr);
    context->removeAuthenticationInfoWithType(3);
    EXPECT_EQ(CFArrayGetCount(context->allAuthenticationInfos()), 0);
    other->addAuthenticationInfo(wpa);
    other->removeAllAuthenticationInfos();
    EXPECT_EQ(CFArrayGetCount(other->allAuthenticationInfos()), 0);

    // A protection space starts with its type alone; the realm is null until it is set.
    NSRef<ADMProtectionSpaceImp*> space =
        NSRef<ADMProtectionSpaceImp*>::adopt(ADMProtectionSpaceImp::alloc()->initWithAuthenticationType(3));
    EXPECT_EQ(space->authenticationType(), 3);
    EXPECT_EQ(space->realm(), nullptr);
    space->setRealm(S("Device"));
    EXPECT_EQ(Text(space->realm()), "Device");
}

TEST_F(AuthenticationTest, StoredCredentialsComeBackThroughTheContextAndNoSecretIsLoggedOrWrittenInTheClear) {
    // Capturing starts before the first keychain call, so the messages of both the store and the
    // lookup are in the text searched at the end.
    dmtest::LogCapture log;
    ADMServiceInfoImp* info = Info(server_.c_str());
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(Credentials()->storeInKeychainForServiceInfo(info));
    // Same server and user with another password: the store is refused, and the lookup below still
    // finds the first password.
    EXPECT_FALSE(Credentials(kUser, "another")->storeInKeychainForServiceInfo(info)); // not replaced

    // The item carries the attributes of an internet password: the label is the model name.
    auto type = std::array<unsigned char, 4>{'h', 't', 't', 'p'};
    std::string label = "Astra 200";
    // The attributes point into server_, label and type without copying them, so all three must
    // stay alive and unchanged until the search has been created.
    SecKeychainAttribute attrs[] = {{kSecServerItemAttr, static_cast<UInt32>(server_.size()), server_.data()},
                                    {kSecLabelItemAttr, static_cast<UInt32>(label.size()), label.data()},
                                    {kSecAuthenticationTypeItemAttr, 4, type.data()}};
    SecKeychainAttributeList list{3, attrs};
    SecKeychainSearchRef search = nullptr;
    ASSERT_EQ(SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, &list, &search),
              errSecSuccess);
    SecKeychainItemRef item = nullptr;
    // The item comes back with a reference of its own, which is why it is released separately from
    // the search.
    ASSERT_EQ(SecKeychainSearchCopyNext(search, &item), errSecSuccess);
    CFRelease(item);
    CFRelease(search);

    NSRef<ADMAuthenticationContextImpl*> context = NSRef<ADMAuthenticationContextImpl*>::adopt(
        ADMAuthenticationContextImpl::alloc()->initWithServiceInfo(info));
    // With false the keychain is not asked. The null shows that the context starts empty, so what
    // is found next can only come from the keychain.
    EXPECT_EQ(context->authenticationInfoWithType(3, false), nullptr);
    auto* loaded =
        dynamic_cast<ADMUsernameAndPasswordAuthenticationInfo*>(context->authenticationInfoWithType(3, true));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Text(loaded->username()), kUser);
    EXPECT_EQ(Text(loaded->password()), kPassword);
    // Persistence does not survive the round trip: the info was stored with 4 and is loaded with
    // 0.
    EXPECT_EQ(loaded->persistence(), 0);
    EXPECT_EQ(context->authenticationInfoWithType(3), loaded); // kept
    // The keychain has nothing for the other types.
    EXPECT_EQ(context->authenticationInfoWithType(1, true), nullptr);
    EXPECT_EQ(context->authenticationInfoWithType(2, true), nullptr);
    // The two lookups that found nothing have left no entries behind; only the loaded info of type
    // 3 is held.
    EXPECT_EQ(CFArrayGetCount(context->allAuthenticationInfos()), 1);

    // The log says what happened, and never with a credential.
    std::string text = log.text();
    // The log identifies the credentials by the URI of the service info, which holds no secret, so
    // the message can be matched exactly.
    EXPECT_NE(text.find("Keychain: stored the credentials of '" + server_ + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("Keychain: looked up the credentials of '" + server_ + "'"), std::string::npos)
        << text;
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find(kUser), std::string::npos) << text;
    // Nor does any file: the framework's log folder, and the keyring of the Secret Service.
    std::vector<std::string> files = FilesUnder(QV_DMF_LOG_DIR);
    // Added by hand so that the captured log is searched as a file too, wherever it is kept.
    files.push_back(log.path());
    if (InSecretService()) {
        std::vector<std::string> home = FilesUnder(std::getenv("HOME"));
        // An empty list would let the search below succeed without having looked at anything.
        EXPECT_FALSE(home.empty());
        files.insert(files.end(), home.begin(), home.end());
    }
    for (const std::string& f : files) {
        // Reads each file whole and looks for the password as plain bytes; the file's name is
        // printed on a failure, not its content.
        EXPECT_EQ(dmtest::ReadFile(f).find(kPassword), std::string::npos) << f;
    }
}

TEST_F(AuthenticationTest, AContextAnswersItsOwnInfoWithoutTheKeychain) {
    ADMServiceInfoImp* info = Info(server_.c_str());
    ASSERT_TRUE(Credentials("stored", "in-keychain")->storeInKeychainForServiceInfo(info));
    NSRef<ADMAuthenticationContextImpl*> context = NSRef<ADMAuthenticationContextImpl*>::adopt(
        ADMAuthenticationContextImpl::alloc()->initWithServiceInfo(info));
    // A different user and password from the stored ones, so the pointer comparison tells which
    // source answered although the keychain was allowed.
    ADMAuthenticationInfo* own = Credentials("own", "own-pw");
    context->addAuthenticationInfo(own);
    EXPECT_EQ(context->authenticationInfoWithType(3, true), own);
}

TEST_F(AuthenticationTest, AnInfoWithoutAModelNameIsLabelledWithItsURI) {
    // The last T in server_ is the one that starts the serial, so a serial of T4321-3 gives the
    // host printer-4321-3.example. The URI is thus as unique to the test as server_ is.
    std::string uri = "socket://printer-" + server_.substr(server_.rfind('T') + 1) + ".example/?bidi";
    ADMServiceInfoImp* info = Info(uri.c_str());
    ASSERT_NE(info, nullptr);
    // The case depends on this: with a model name the label would be that name and not the URI.
    ASSERT_EQ(info->modelName(), nullptr);
    ASSERT_TRUE(Credentials()->storeInKeychainForServiceInfo(info));
    auto type = std::array<unsigned char, 4>{'h', 't', 't', 'p'};
    // Server and label are both the URI here, so the search finds the item only if the label fell
    // back to it.
    SecKeychainAttribute attrs[] = {{kSecServerItemAttr, static_cast<UInt32>(uri.size()), uri.data()},
                                    {kSecLabelItemAttr, static_cast<UInt32>(uri.size()), uri.data()},
                                    {kSecAuthenticationTypeItemAttr, 4, type.data()}};
    SecKeychainAttributeList list{3, attrs};
    SecKeychainSearchRef search = nullptr;
    ASSERT_EQ(SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, &list, &search),
              errSecSuccess);
    SecKeychainItemRef item = nullptr;
    EXPECT_EQ(SecKeychainSearchCopyNext(search, &item), errSecSuccess);
    // The expectation above does not stop the test when it fails, so item can still be null here;
    // CFRelease would crash on that.
    NSRelease(item);
    CFRelease(search);
    // This reference comes from alloc and is not autoreleased, hence the release at the end.
    ADMAuthenticationInfo* back =
        ADMUsernameAndPasswordAuthenticationInfo::alloc()->initFromKeychainForServiceInfo(info);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Text(dynamic_cast<ADMUsernameAndPasswordAuthenticationInfo*>(back)->password()), kPassword);
    back->release();
}

TEST_F(AuthenticationTest, WithoutAURIOrAStoredItemThereIsNothing) {
    // A spec with only a model name yields an info without a URI, and credentials are stored and
    // looked up by URI.
    ADMServiceInfoImp* noURI =
        NSAutorelease(ADMServiceInfoImp::alloc()->initWithSpec(Dict({{"modelName", CFSTR("A")}})));
    EXPECT_FALSE(Credentials()->storeInKeychainForServiceInfo(noURI));
    EXPECT_FALSE(Credentials()->storeInKeychainForServiceInfo(nullptr));
    EXPECT_EQ(ADMUsernameAndPasswordAuthenticationInfo::alloc()->initFromKeychainForServiceInfo(noURI),
              nullptr);
    // This info does have a URI, but nothing was stored for it. That holds in the Secret Service
    // too, because server_ is new for each test.
    EXPECT_EQ(ADMUsernameAndPasswordAuthenticationInfo::alloc()->initFromKeychainForServiceInfo(
                  Info(server_.c_str())),
              nullptr);
}

TEST_F(AuthenticationTest, FactoriesMakeMockImplementorsOnlyForMockURIs) {
    NSRef<ADMBaseFactory*> factory = NSRef<ADMBaseFactory*>::adopt(ADMBaseFactory::alloc());
    // The scheme is the one registered for the whole suite, which is what makes this a mock URI.
    ADMServiceInfoImp* mock = Info("qvauth://device-1");
    ASSERT_NE(mock, nullptr);
    // The factory looks up the protocol's name in the mock dictionary, finds the class by its
    // registered name and initializes it; the cast confirms which class that was.
    auto* made = NSObjectCast<TestAuthInterface>(
        NSId(factory->implementerWithInterface(&ADMInterface::protocol(), mock)));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->serviceInfo, mock);
    // The same protocol with a scheme that is not the mock one: the registered class must not leak
    // into ordinary lookups.
    EXPECT_EQ(factory->implementerWithInterface(&ADMInterface::protocol(), Info("usb://QV/A?serial=1")),
              nullptr);
    EXPECT_EQ(factory->implementerWithInterface(&IDMDevice::protocol(), mock),
              nullptr); // no such implementor
    EXPECT_EQ(factory->implementerWithInterface(nullptr, mock), nullptr);
    EXPECT_EQ(factory->implementerWithInterface(&ADMInterface::protocol(), nullptr), nullptr);
}

} // namespace
