// Extensions of arrays, data, dictionaries, errors, strings and XML; the object cache; the plain functions.

#include <devicemodel/ADMObjectCache.h>
#include <devicemodel/DMExtensions.h>
#include <devicemodel/DMUtilities.h>

#include <foundation/NSDate.h>
#include <foundation/NSValue.h>
#include <foundation/NSXMLDocument.h>
#include <foundation/QVClock.h>

#include "dm_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

using dmtest::Bytes;
using dmtest::D;
using dmtest::S;
using dmtest::Text;

namespace {

// RFC 4648 section 10.
TEST(Base64, EncodesTheStandardTestVectors) {
    // The functions tested here return autoreleased objects, so a pool must stand before the first
    // call and outlive the comparisons. The same holds for the other tests that open with one.
    NSAutoreleasePool pool;
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : vectors) {
        EXPECT_EQ(Text(com_qv_dmf_base64String(D(plain))), coded);
        EXPECT_EQ(Bytes(com_qv_dmf_base64Data(D(plain))), coded);
        // Decoding must give back the plain bytes, so each vector is checked in both directions,
        // with the empty text among them.
        EXPECT_EQ(Bytes(com_qv_dmf_dataDecodedWithBase64(S(coded))), plain);
    }
    // All 64 characters of the alphabet in order.
    std::string all;
    // Packs four consecutive six-bit values into three bytes, sixteen times. For i = 0 the values
    // 0, 1, 2, 3 make 0x001083, thus the bytes 00 10 83, which encode to "ABCD"; i = 3 starts at 4
    // and gives "EFGH".
    for (int i = 0; i < 48; i += 3) {
        unsigned v = static_cast<unsigned>((i / 3 * 4) << 18 | (i / 3 * 4 + 1) << 12 | (i / 3 * 4 + 2) << 6 |
                                           (i / 3 * 4 + 3));
        all += static_cast<char>(v >> 16);
        all += static_cast<char>(v >> 8);
        all += static_cast<char>(v);
    }
    EXPECT_EQ(Text(com_qv_dmf_base64String(D(all))),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

// The rules are strict about padding and unused bits but lenient about white space. "QQ==" is
// 010000 010000: eight bits make "A" and the four left over are zero. In "QR==" these four are
// 0001, so it is refused. "QUJ=" fails likewise, as its last two bits are 01, where "QUI=" has 00.
TEST(Base64, DecodingFollowsThePaddingRules) {
    NSAutoreleasePool pool;
    struct Case {
        const char* text;
        const char* bytes; // nullptr: fails
    } cases[] = {
        {"QQ", nullptr},      // two characters without padding
        {"QQ=\n=", "A"},      // padding split by white space
        {" Q Q = = \t", "A"}, // white space anywhere
        {"QQ=", nullptr},     // a two-character group needs both "="
        {"QUI=", "AB"},
        {"QUI==", nullptr},    // one "=" too many
        {"QR==", nullptr},     // bits below the byte are not zero
        {"QUJ=", nullptr},     // the same for a three-character group
        {"QQ==QUJD", nullptr}, // data after the padding
        {"Q===", nullptr},     // "=" after one character
        {"=QQQ", nullptr},
        {"QUJD", "ABC"},
        {"QU*D", nullptr},   // not in the alphabet
        {"QUJDRA", nullptr}, // ends inside a group
        {"", ""},
        {"\n\n", ""},
    };
    for (const Case& c : cases) {
        CFDataRef d = com_qv_dmf_dataDecodedWithBase64(S(c.text));
        // Failure is null, while an empty or blank text decodes to empty data. A caller must not
        // treat the two alike.
        if (c.bytes == nullptr) {
            EXPECT_EQ(d, nullptr) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(Bytes(d), c.bytes) << '"' << c.text << '"';
        }
    }
}

TEST(Hexadecimal, PairsOfDigitsBothWaysAndTheFileNameForm) {
    NSAutoreleasePool pool;
    EXPECT_EQ(Bytes(com_qv_dmf_dataFromHexadecimalRepresentation(S("0aFf"))), "\x0a\xff");
    // One character that is no hexadecimal digit fails the whole text; no partial data is
    // returned.
    EXPECT_EQ(com_qv_dmf_dataFromHexadecimalRepresentation(S("0g")), nullptr);
    EXPECT_EQ(Bytes(com_qv_dmf_dataFromHexadecimalRepresentation(S("41f"))),
              "A"); // the last digit is dropped
    EXPECT_EQ(Bytes(com_qv_dmf_dataFromHexadecimalRepresentation(S(""))), "");
    EXPECT_EQ(Text(com_qv_dmf_hexadecimalRepresentationString(D(std::string("\x00\x1f\xab", 3)))), "001FAB");
    EXPECT_EQ(Text(com_qv_dmf_hexadecimalRepresentationString(D(""))), "");
    // A string is taken as its UTF-8 bytes: "ü" gives C3BC and "ß" gives C39F.
    EXPECT_EQ(Text(com_qv_dmf_hexadecimalRepresentationString(S("Grüße"))), "4772C3BCC39F65");
    EXPECT_EQ(Text(com_qv_dmf_stringFromHexadecimalRepresentation(S("4772C3BCC39F65"))), "Grüße");
    // C3 opens a two-byte sequence, and nothing follows it, so the byte makes no string.
    EXPECT_EQ(com_qv_dmf_stringFromHexadecimalRepresentation(S("C3")), nullptr); // not UTF-8
    // The empty key would give an empty file name. "_" is no hexadecimal digit, so it cannot
    // collide with the name of another key, and the way back is unambiguous.
    EXPECT_EQ(Text(com_qv_dmf_treatKeyStringAsFileName(S(""))), "_");
    EXPECT_EQ(Text(com_qv_dmf_treatFileNameStringAsKey(S("_"))), "");
    // The slash becomes 2F, so a key cannot reach into another folder by its file name.
    EXPECT_EQ(Text(com_qv_dmf_treatKeyStringAsFileName(S("a/b"))), "612F62");
    EXPECT_EQ(Text(com_qv_dmf_treatFileNameStringAsKey(S("612F62"))), "a/b");
    // A zero byte before the last position is enough for a yes, despite the name. The length is
    // passed explicitly, because the literal would otherwise end at that byte.
    EXPECT_TRUE(com_qv_dmf_hasNULLTermination(D(std::string("ab\0c", 4))));
    EXPECT_FALSE(com_qv_dmf_hasNULLTermination(D("abc")));
}

// For the empty input the halves are d41d8cd98f00b204 and e9800998ecf8427e. Read with the lowest
// byte first they are 04b2008fd98c1dd4 and 7e42f8ec980980e9, and their XOR is 7af0f86341859d3d.
// Reading the halves in the other byte order would change the values.
TEST(Digest, TheTwoHalvesOfMD5ReadLeastSignificantByteFirstAndCombined) {
    NSAutoreleasePool pool;
    // Digests as Python's hashlib gives them; the value is low half XOR high half, little-endian.
    EXPECT_EQ(com_qv_dmf_MD5Hash(D("")), 0x7af0f86341859d3dULL);    // d41d8cd98f00b204e9800998ecf8427e
    EXPECT_EQ(com_qv_dmf_MD5Hash(D("abc")), 0xc2303314e56f9746ULL); // 900150983cd24fb0d6963f7d28e17f72
    EXPECT_EQ(com_qv_dmf_MD5Hash(S("The quick brown fox jumps over the lazy dog")), 0x54af8f75a860c8f5ULL);
    EXPECT_EQ(com_qv_dmf_MD5Hash(S("Grüße")), 0x6191417d4f768e4dULL); // of the UTF-8 bytes
}

TEST(Strings, AddressTestsTrimmingURLNotationAndDates) {
    NSAutoreleasePool pool;
    EXPECT_TRUE(com_qv_dmf_isIPv4Adress(S("192.0.2.7")));
    // The check does not ask for four numbers: a host name passes as well, while an address
    // written with colons does not.
    EXPECT_TRUE(com_qv_dmf_isIPv4Adress(S("printer.local")));
    EXPECT_FALSE(com_qv_dmf_isIPv4Adress(S("fe80::1")));
    EXPECT_TRUE(com_qv_dmf_isIPv6Adress(S("fe80::1")));
    // A zone such as "%en0" after the address is accepted, and the case of the letters does not
    // matter. The last of these checks shows that "fe80" has to stand at the beginning.
    EXPECT_TRUE(com_qv_dmf_isIPv6LinkLocalAdress(S("fe80::1%en0")));
    EXPECT_TRUE(com_qv_dmf_isIPv6LinkLocalAdress(S("FE80::1")));
    EXPECT_FALSE(com_qv_dmf_isIPv6LinkLocalAdress(S("2001:db8::fe80::")));

    NSCharacterSet* blanks = NSCharacterSet::characterSetWithCharactersInString(S(" "));
    // When every character is in the set, the two ends meet and the result is the empty string,
    // not null.
    EXPECT_EQ(Text(com_qv_dmf_trimCharactersInSet(S("   "), blanks)), "");
    EXPECT_EQ(Text(com_qv_dmf_trimCharactersInSet(S("  a b  "), blanks)), "a b");
    EXPECT_EQ(
        Text(com_qv_dmf_trimCharactersInSet(S("\n x\t"), NSCharacterSet::whitespaceAndNewlineCharacterSet())),
        "x");

    // The URL escapes of the text's UTF-8 bytes, and those of ;/?:@&=+, besides.
    EXPECT_EQ(Text(com_qv_dmf_stringByEncodingToURLNotation(S("a b;/?:@&=+,$ü~"))),
              "a%20b%3B%2F%3F%3A%40%26%3D%2B%2C$%C3%BC~");
    // Letters, digits, "-", "_" and "." stay as they are, as do "$" and "~" in the text above.
    EXPECT_EQ(Text(com_qv_dmf_stringByEncodingToURLNotation(S("Alpha-100_x.y"))), "Alpha-100_x.y");

    // The format has no time zone, so the text is read as local time. Fixing the zone to UTC makes
    // the expected seconds hold on any machine, and tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    CFDateRef d = com_qv_dmf_dateUsingFormat(S("2010-09-14 09:05:02"), S("%Y-%m-%d %H:%M:%S"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(NSDate::timeIntervalSince1970(d), 1284455102.0);
    // A text that does not fit the format gives null and not some default date.
    EXPECT_EQ(com_qv_dmf_dateUsingFormat(S("next tuesday"), S("%Y-%m-%d")), nullptr);
    unsetenv("TZ");
    tzset();
}

// A path is an optional domain step followed by item steps, separated by "/". The first checks
// build such a path, and the table then reads keys out of good and bad ones. Blanks around the
// steps are allowed, but a missing slash, an empty key or an unclosed step makes the whole path
// invalid, not just that step.
TEST(DataStorePaths, StepsAreWrittenAndReadBack) {
    NSAutoreleasePool pool;
    EXPECT_EQ(Text(com_qv_dmf_stringByConvertingToDataStoreDomainName(S("net"))), "domain[@name=\"net\"]");
    EXPECT_EQ(Text(com_qv_dmf_stringByConvertingToDataStoreItemPath(S("ssid"))), "item[@key=\"ssid\"]");
    CFStringRef path = com_qv_dmf_stringByAppendingDataStorePathComponent(
        com_qv_dmf_stringByConvertingToDataStoreDomainName(S("net")), S("ssid"));
    EXPECT_EQ(Text(path), "domain[@name=\"net\"]/item[@key=\"ssid\"]");
    EXPECT_EQ(Text(com_qv_dmf_dataStoreDomainName(path)), "net");

    struct Case {
        const char* path;
        std::vector<std::string> keys; // empty: nil
    } cases[] = {
        {"item[@key=\"a\"]/item[@key=\"b\"]", {"a", "b"}},
        {"item[@key=\"a\"]item[@key=\"b\"]", {}}, // no "/" between the steps
        {"domain[@name=\"d\"]", {}},              // a domain step alone
        {"domain[@name=\"d\"]/item[@key=\"k\"]", {"k"}},
        {" domain[@name=\"d\"] / item[@key=\"k\"] / item[@key=\"l\"] ", {"k", "l"}},
        {"domain[@name=\"d\"]item[@key=\"k\"]", {}}, // the domain's "/" is missing
        {"item[@key=\"\"]", {}},                     // an empty key
        {"item[@key=\"a\"", {}},                     // an incomplete step
        {"", {}},
    };
    for (const Case& c : cases) {
        CFArrayRef keys = com_qv_dmf_dataStoreKeyList(S(c.path));
        // An empty list in the table stands for a null result, and the rest of the loop is left
        // out then, because it counts the elements of the array.
        if (c.keys.empty()) {
            EXPECT_EQ(keys, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(keys, nullptr) << c.path;
        std::vector<std::string> got;
        for (CFIndex i = 0; i < CFArrayGetCount(keys); ++i) {
            got.push_back(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i))));
        }
        EXPECT_EQ(got, c.keys) << c.path;
    }
    // A domain step with an empty name and a path without a domain step both give null, so a
    // caller cannot tell these two apart.
    EXPECT_EQ(com_qv_dmf_dataStoreDomainName(S("domain[@name=\"\"]")), nullptr);
    EXPECT_EQ(com_qv_dmf_dataStoreDomainName(S("item[@key=\"a\"]")), nullptr);
    EXPECT_FALSE(com_qv_dmf_isValidDataStoreKey(S("")));
    // A key has 1 to 100 characters; the two sides of the upper limit are checked here.
    EXPECT_TRUE(com_qv_dmf_isValidDataStoreKey(S(std::string(100, 'k'))));
    EXPECT_FALSE(com_qv_dmf_isValidDataStoreKey(S(std::string(101, 'k'))));
}

// Makes an autoreleased dictionary, so the caller needs a pool in place and does not release the
// result. The dictionary retains its keys and values. If a key is given twice, the later value
// stays.
CFDictionaryRef Dict(std::initializer_list<std::pair<CFStringRef, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (auto [k, v] : entries) {
        CFDictionarySetValue(d, k, v);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

// The array retains the values, so the vector need only last for the call. The result is
// autoreleased, as in Dict.
CFArrayRef Array(std::initializer_list<CFTypeRef> values) {
    std::vector<CFTypeRef> v(values);
    return static_cast<CFArrayRef>(CFAutorelease(
        CFArrayCreate(nullptr, v.data(), static_cast<CFIndex>(v.size()), &kCFTypeArrayCallBacks)));
}

// The asked dictionary is a list of conditions that must all hold, so an empty one matches. An
// asked array needs each of its elements in the bundle's array, in whatever order: b and a are
// found, but a and c fail for c.
TEST(DictionaryMatching, ArraysContainDictionariesRecurseOthersAreEqual) {
    NSAutoreleasePool pool;
    CFDictionaryRef bundle = Dict({{S("t"), Array({S("a"), S("b")})},
                                   {S("v"), S("1")},
                                   {S("sub"), Dict({{S("x"), S("y")}, {S("sub"), S("z")}})}});
    struct Case {
        CFDictionaryRef asked;
        bool matches;
    } cases[] = {
        {Dict({{S("t"), S("a")}}), true},
        {Dict({{S("t"), S("c")}}), false},
        {Dict({{S("t"), Array({S("b"), S("a")})}}), true},
        {Dict({{S("t"), Array({S("a"), S("c")})}}), false},
        {Dict({{S("v"), S("1")}, {S("t"), S("b")}}), true},
        {Dict({{S("v"), S("2")}}), false},
        {Dict({{S("missing"), S("1")}}), false},
        {Dict({{S("sub"), Dict({{S("x"), S("y")}})}}), true},
        {Dict({{S("sub"), S("z")}}), true}, // a plain value stands for {sub: z} inside the dictionary
        {Dict({{S("sub"), S("y")}}), false},
        {Dict({}), true},
    };
    // The index is printed on failure because the dictionaries have no short text of their own.
    // {sub: z} matches, as the inner dictionary has z under "sub"; {sub: y} does not, as y stands
    // there under "x".
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(com_qv_dmf_containsObjectsFromDictionary(bundle, cases[i].asked), cases[i].matches) << i;
    }
}

// Compares by value and does not subtract, which could overflow for numbers far apart. The context
// argument is not used.
CFComparisonResult CompareNumbers(const void* a, const void* b, void*) {
    int x = 0, y = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(a), kCFNumberIntType, &x);
    CFNumberGetValue(static_cast<CFNumberRef>(b), kCFNumberIntType, &y);
    return x < y ? kCFCompareLessThan : (x > y ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

TEST(SortedInsert, GoesBeforeTheFirstGreaterElementAndAfterEqualOnes) {
    NSAutoreleasePool pool;
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    std::vector<CFNumberRef> made;
    // The array grows as 5; then 1 5; 1 3 5; 1 3 3 5; 1 3 3 5 9; and last 0 1 3 3 5 9. Each insert
    // relies on the array being sorted already by the same comparison.
    for (int v : {5, 1, 3, 3, 9, 0}) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &v);
        // Keeps the reference from CFNumberCreate, both to compare pointers later and to release
        // it at the end; the array holds a reference of its own.
        made.push_back(n);
        com_qv_dmf_insertObject(array, n, &CompareNumbers, nullptr);
    }
    std::vector<int> order;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        int v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, i)), kCFNumberIntType, &v);
        order.push_back(v);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 3, 5, 9}));
    // The second 3 stands after the first.
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), made[2]);
    // Two equal numbers cannot be told apart by value, so the pointers show that the earlier
    // insert comes first.
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 3), made[3]);
    for (CFNumberRef n : made) {
        CFRelease(n);
    }
    CFRelease(array);
}

TEST(Errors, ObjectForKeyReadsTheUserInformation) {
    NSAutoreleasePool pool;
    CFErrorRef e = CFErrorCreate(nullptr, S("dom"), 3, Dict({{S("DMErrorCode"), S("x")}}));
    EXPECT_EQ(Text(static_cast<CFStringRef>(objectForKey(e, S("DMErrorCode")))), "x");
    // A key that is not in the user information gives null.
    EXPECT_EQ(objectForKey(e, S("none")), nullptr);
    CFRelease(e);
}

TEST(XMLExtensions, DocumentsAreRepairedWhenNeededAndChildrenFoundByLocalName) {
    NSAutoreleasePool pool;
    CFErrorRef error = nullptr;
    NSXMLDocument* doc = com_qv_dmf_DocumentWithXMLString(
        S("<r xmlns:a=\"urn:a\" "
          "xmlns:b=\"urn:b\"><a:item>1</a:item><b:item>2</b:item><plain/><a:item>3</a:item></r>"),
        &error);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(error, nullptr);
    NSXMLElement* root = doc->rootElement();
    // The local name ignores the prefix, so a:item and b:item both count and <plain/> does not.
    // The three stand in document order, which puts b:item at index 1.
    CFArrayRef items = com_qv_dmf_elementsForLocalName(root, S("item"));
    ASSERT_EQ(CFArrayGetCount(items), 3);
    EXPECT_EQ(Text(NSObjectCast<NSXMLNode>(CFArrayGetValueAtIndex(items, 1))->stringValue()), "2");
    // With a namespace URI the prefix plays no part: the search goes by "urn:b", and an unknown
    // URI gives null even though the local name fits.
    EXPECT_EQ(Text(com_qv_dmf_elementForLocalName(root, S("item"), S("urn:b"))->stringValue()), "2");
    EXPECT_EQ(com_qv_dmf_elementForLocalName(root, S("item"), S("urn:c")), nullptr);
    // This search goes by the name as written, prefix included, so "item" alone finds nothing
    // where "a:item" does.
    EXPECT_EQ(Text(com_qv_dmf_elementForName(root, S("a:item"))->stringValue()), "1");
    EXPECT_EQ(com_qv_dmf_elementForName(root, S("item")), nullptr);
    EXPECT_EQ(Text(com_qv_dmf_elementForLocalName(root, S("item"))->stringValue()), "1");

    // Setting a child's text: an existing child changes, a missing one is added last.
    DMFSetStringValue(root, S("9"), S("plain"));
    DMFSetStringValue(root, S("new"), S("added"));
    DMFSetStringValue(root, nullptr, S("ignored"));
    EXPECT_EQ(Text(com_qv_dmf_elementForLocalName(root, S("plain"))->stringValue()), "9");
    EXPECT_EQ(Text(root->childAtIndex(root->childCount() - 1)->XMLString()), "<added>new</added>");
    EXPECT_EQ(com_qv_dmf_elementForLocalName(root, S("ignored")), nullptr);

    // Malformed markup: the second, repairing parse gives the document.
    NSXMLDocument* repaired = com_qv_dmf_DocumentWithXMLString(S("<r><a>1</a><b>2</r>"), &error);
    ASSERT_NE(repaired, nullptr);
    // The first parse fails on this markup, yet no error is left behind once the repair succeeds.
    // A caller may thus take an error as the sign that there is no document.
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(Text(com_qv_dmf_elementForLocalName(repaired->rootElement(), S("a"))->stringValue()), "1");
    // Nothing to repair into a document: null with the error.
    EXPECT_EQ(com_qv_dmf_DocumentWithXMLString(S("no markup at all"), &error), nullptr);
    ASSERT_NE(error, nullptr);
    // The error is handed over with a reference that the caller must release.
    CFRelease(error);
    // The error pointer may be null for callers who do not want the reason, and empty data gives
    // no document.
    EXPECT_EQ(com_qv_dmf_DocumentWithData(D(""), nullptr), nullptr);
}

TEST(XMLDocuments, ExternalEntitiesAreNotLoaded) {
    NSAutoreleasePool pool;
    std::string dir = dmtest::MakeTempDir();
    dmtest::WriteFile(dir + "/secret", "SECRET");
    std::string text =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + dir + "/secret\">]><r>&x;</r>";
    CFErrorRef error = nullptr;
    NSXMLDocument* doc = com_qv_dmf_DocumentWithXMLString(S(text), &error);
    // Two outcomes are accepted: a document in which the entity was left unresolved, or a refusal
    // to parse. What must not happen is that the file's text turns up in the document.
    if (doc != nullptr) {
        EXPECT_EQ(Text(doc->XMLString()).find("SECRET"), std::string::npos);
    } else if (error != nullptr) {
        CFRelease(error);
    }
    // The file goes first, because rmdir takes only an empty folder.
    std::remove((dir + "/secret").c_str());
    rmdir(dir.c_str());
}

// An entry counts as valid when the distance between now and its storing is at most the interval
// given by the reader. The interval belongs to the question and not to the entry, so the same
// entry can be too old for one caller and good for another.
TEST(ObjectCache, AnEntryIsValidWithinItsIntervalEitherWayInTime) {
    // The virtual clock starts at 1000 and moves only when told to, so the ages below are exact
    // and the test does not wait.
    QVScopedVirtualClock scoped(1000.0);
    NSAutoreleasePool pool;
    ADMObjectCache* cache = ADMObjectCache::objectCache();
    cache->cacheObject(S("v1"), S("k"));
    // A null object and a null key are both ignored. In particular, the null object does not
    // remove "k", as the check after the advance still reads "v1".
    cache->cacheObject(nullptr, S("k"));
    cache->cacheObject(S("v"), nullptr);
    scoped.clock().advance(5.0);
    EXPECT_EQ(Text(static_cast<CFStringRef>(cache->cachedObjectForKey(S("k"), 5.0))), "v1");
    // At 1005 the entry is 5 seconds old: 5.0 accepts it, since the limit is included, and 4.9
    // does not.
    EXPECT_EQ(cache->cachedObjectForKey(S("k"), 4.9), nullptr);
    // Not removed by age: a wider interval still finds it.
    scoped.clock().advance(100.0);
    EXPECT_NE(cache->cachedObjectForKey(S("k"), 200.0), nullptr);
    // A clock that went back counts the same distance.
    scoped.clock().set(990.0);
    // The clock is now at 990 and the entry dates from 1000, a distance of 10. It passes with 10.0
    // and fails with 9.0; without the absolute value, an entry from the future would stay valid
    // for any interval.
    EXPECT_NE(cache->cachedObjectForKey(S("k"), 10.0), nullptr);
    EXPECT_EQ(cache->cachedObjectForKey(S("k"), 9.0), nullptr);
    // Replacing stores a new date.
    cache->cacheObject(S("v2"), S("k"));
    // An interval of 0 succeeds only if the new entry carries the present time, 990, and not the
    // old 1000.
    EXPECT_EQ(Text(static_cast<CFStringRef>(cache->cachedObjectForKey(S("k"), 0.0))), "v2");
    cache->removeObjectForKey(S("k"));
    // The huge interval rules out age as the reason, so null here means that the entry is really
    // gone.
    EXPECT_EQ(cache->cachedObjectForKey(S("k"), 1e9), nullptr);
    cache->cacheObject(S("a"), S("1"));
    cache->cacheObject(S("b"), S("2"));
    cache->removeAllObjects();
    EXPECT_EQ(cache->cachedObjectForKey(S("2"), 1e9), nullptr);
    int delegate = 0;
    // The cache just hands the pointer back here, so the address of a local variable will do.
    cache->setDelegate(&delegate);
    EXPECT_EQ(cache->delegate(), &delegate);
}

TEST(ObjectCache, ThreadsShareOneCache) {
    ADMObjectCache* cache = ADMObjectCache::alloc()->init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop changes it while earlier
        // threads run. The cache pointer stays valid, as the release comes after the joins.
        threads.emplace_back([cache, t] {
            for (int i = 0; i < 500; ++i) {
                // A pool belongs to its thread, and one for each round keeps the autoreleased
                // strings from piling up over the 500 rounds.
                NSAutoreleasePool pool;
                // Seven keys for four threads make them meet on the same entries, which is what
                // this test is about.
                CFStringRef key = S("k" + std::to_string(i % 7));
                cache->cacheObject(S(std::to_string(t)), key);
                // Another thread may have emptied the cache in between; what is there is a whole entry.
                id got = cache->cachedObjectForKey(key, 60);
                EXPECT_TRUE(got == nullptr || CFGetTypeID(got) == CFStringGetTypeID());
                // Empties the cache ten times per thread, in rounds 0, 50 and so on to 450, while
                // the others store and read.
                if (i % 50 == 0) {
                    cache->removeAllObjects();
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    cache->release();
}

// Three protocols for the introspection test: one with two required methods and an optional one,
// one with a single method, and one that adopts both. They are static inside functions, so the
// addresses that the adopting protocol holds stay valid, and the adopted ones are built before it.
const NSProtocol& BaseProtocol() {
    static const NSProtocol p("UTBase", {}, {"b1", "b2"}, {"optionalOne"});
    return p;
}
const NSProtocol& OtherProtocol() {
    static const NSProtocol p("UTOther", {}, {"o1"});
    return p;
}
const NSProtocol& TopProtocol() {
    static const NSProtocol p("UTTop", {&BaseProtocol(), &OtherProtocol()}, {"t1", "t2"});
    return p;
}

// The selectors come as pointers wrapped in NSValue objects, and are unwrapped to their names so
// that a failing comparison is readable.
std::vector<std::string> Names(CFArrayRef selectors) {
    std::vector<std::string> out;
    for (CFIndex i = 0; i < CFArrayGetCount(selectors); ++i) {
        const void* pointer = nullptr;
        EXPECT_TRUE(NSValueGetPointer(CFArrayGetValueAtIndex(selectors, i), &pointer));
        out.push_back(sel_getName(static_cast<SEL>(pointer)));
    }
    return out;
}

TEST(ProtocolIntrospection, AdoptedProtocolsLastToFirstThenOwnMethodsLastToFirst) {
    NSAutoreleasePool pool;
    // The build's system version file says 10.6.8, above the 10.5 gate.
    ASSERT_GE(DMGetLocalSysVersion(), 0x1050u);
    // The adopted list is {Base, Other}. From the back, Other gives o1 and Base gives b2, b1; the
    // protocol's own t2, t1 follow. The optional method of the base does not appear.
    EXPECT_EQ(Names(DMGetObjCProtocolSelectors(&TopProtocol())),
              (std::vector<std::string>{"o1", "b2", "b1", "t2", "t1"}));
    // A null protocol is allowed: it has no selectors, and further down its name is the empty
    // string.
    EXPECT_TRUE(Names(DMGetObjCProtocolSelectors(nullptr)).empty());
    EXPECT_TRUE(DMObjCProtocolHasSelector(&TopProtocol(), QV_SEL("b1")));
    EXPECT_FALSE(DMObjCProtocolHasSelector(&TopProtocol(), QV_SEL("optionalOne")));
    EXPECT_TRUE(DMObjCProtocolsEqual(&TopProtocol(), &TopProtocol()));
    EXPECT_FALSE(DMObjCProtocolsEqual(&TopProtocol(), &BaseProtocol()));
    EXPECT_EQ(Text(DMGetObjCProtocolName(&TopProtocol())), "UTTop");
    EXPECT_EQ(Text(DMGetObjCProtocolName(nullptr)), "");
}

TEST(SystemVersion, TheVersionFileOfTheBuildGivesTextAndBinaryCodedDecimal) {
    CFStringRef text = DMGetLocalSysVersionString();
    ASSERT_NE(text, nullptr);
    // Compares the pointers and not the texts: the second call must return the very same string.
    EXPECT_EQ(DMGetLocalSysVersionString(), text); // read once, kept
    EXPECT_EQ(Text(text), QV_TEST_SYSTEM_VERSION);
    // The decimal digits of major, minor and bug-fix as hexadecimal digits: 10.6.8 is 0x1068.
    unsigned major = 0, minor = 0, bugfix = 0;
    // Parts that the version text lacks stay 0, so "10.6" would count as 10.6.0.
    std::sscanf(QV_TEST_SYSTEM_VERSION, "%u.%u.%u", &major, &minor, &bugfix);
    // The major number has two digits and the others one each, so these are capped at 9. 10.6.8
    // gives 0x1000 | 0x000 | 0x60 | 0x8 = 0x1068, and a version 10.15.7 would give 0x1097.
    unsigned expected =
        (major / 10) << 12 | (major % 10) << 8 | std::min(minor, 9u) << 4 | std::min(bugfix, 9u);
    EXPECT_EQ(DMGetLocalSysVersion(), expected);
}

TEST(Locale, TheFirstPreferredLanguageWithADashBetweenLanguageAndRegion) {
    NSAutoreleasePool pool;
    const char* old = getenv("LANGUAGE");
    // Copied at once, because setenv may invalidate the pointer that getenv returned. Later that
    // pointer is tested for null but no longer read.
    std::string saved = old ? old : "";
    // Only the first entry of the list counts, its encoding suffix is dropped and the underscore
    // becomes a dash.
    setenv("LANGUAGE", "de_DE.UTF-8:en", 1);
    EXPECT_EQ(Text(DMSystemLocaleString()), "de-DE");
    // The region is put in upper case, and a language without a region, as in the next case, gets
    // no dash.
    setenv("LANGUAGE", "pt_br", 1);
    EXPECT_EQ(Text(DMSystemLocaleString()), "pt-BR");
    setenv("LANGUAGE", "fr", 1);
    EXPECT_EQ(Text(DMSystemLocaleString()), "fr");
    if (old) {
        setenv("LANGUAGE", saved.c_str(), 1);
    } else {
        unsetenv("LANGUAGE");
    }
}

TEST(ColourNames, LowerCaseLettersWithoutTheSupplyWords) {
    NSAutoreleasePool pool;
    // The supply words go whatever their case, also two in a row: "Yellow Ink Cartridge" leaves
    // "yellow". After that just the letters stay, so "Cyan-2 Ink" loses the dash, the digit and
    // the blank. Letters outside ASCII count as letters, as "grün" shows.
    const std::pair<const char*, const char*> cases[] = {
        {"Light Cyan Ink", "lightcyan"},
        {"Black Cartridge", "black"},
        {"Photo Black TONER", "photoblack"},
        {"Magenta Supply", "magenta"},
        {"Yellow Ink Cartridge", "yellow"},
        {"Cyan-2 Ink", "cyan"},
        {"Inkwell Blue", "inkwellblue"}, // "ink" only with a blank before it
        {"Grün Ink", "grün"},
        {"", ""},
    };
    for (auto [name, canonical] : cases) {
        EXPECT_EQ(Text(DMCanonicalColorName(S(name))), canonical) << name;
    }
    // Null stays null and does not become the empty string, which is the result for an empty name.
    EXPECT_EQ(DMCanonicalColorName(nullptr), nullptr);
}

} // namespace
