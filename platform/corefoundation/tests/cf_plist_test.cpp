// Property lists: XML and binary round trips, exchange with python3's plistlib, the text format.

#include "cf_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

// Tests reading and writing of property lists through one sample dictionary and several hand-built
// inputs. Sample, built with the small setters, goes out as XML or binary and must come back
// equal, from memory or through streams. Other tests feed text, damaged bytes and binary lists
// assembled byte by byte, and look at the value or the error that results. The exchange with
// python3 goes through temporary files and RunPython, whose printed output is part of the check.
CFMutableDictionaryRef NewDict() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

void SetNumber(CFMutableDictionaryRef d, const char* key, SInt64 v) {
    CFHolder<CFStringRef> k(Str(key));
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
    // The dictionary retains key and value through its callbacks, so the holders can release their
    // own references on return. The setters below work the same way.
    CFDictionarySetValue(d, k, n);
}

void SetReal(CFMutableDictionaryRef d, const char* key, double v) {
    CFHolder<CFStringRef> k(Str(key));
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberDoubleType, &v));
    CFDictionarySetValue(d, k, n);
}

void SetValue(CFMutableDictionaryRef d, const char* key, CFTypeRef v) {
    CFHolder<CFStringRef> k(Str(key));
    CFDictionarySetValue(d, k, v);
}

// A dictionary with every property-list type.
CFMutableDictionaryRef Sample(double date) {
    // Returned with its creation reference, so the caller must release it; the tests do so with a
    // holder.
    CFMutableDictionaryRef d = NewDict();
    // Holds characters of two and four UTF-8 bytes and three that XML must escape.
    CFHolder<CFStringRef> text(Str("caf\xC3\xA9 \xF0\x9F\x98\x80 <&>"));
    SetValue(d, "text", text);
    SetValue(d, "empty", CFSTR(""));
    SetNumber(d, "negative", -5);
    // The greatest 64-bit integer; read by way of a double, it would come back changed.
    SetNumber(d, "big", INT64_MAX);
    SetNumber(d, "zero", 0);
    SetReal(d, "real", 0.1);
    SetReal(d, "negativeReal", -2.5e-300);
    SetValue(d, "yes", kCFBooleanTrue);
    SetValue(d, "no", kCFBooleanFalse);
    // Zero bytes at both ends show whether data is handled by length and not as a C string.
    const UInt8 bytes[] = {0, 1, 0xFF, 0};
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, bytes, 4));
    SetValue(d, "data", data);
    CFHolder<CFDateRef> when(CFDateCreate(nullptr, date));
    SetValue(d, "date", when);
    // Nests a string, a dictionary and an empty array, so containers are covered inside containers
    // and without content.
    CFHolder<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(list, CFSTR("one"));
    CFHolder<CFMutableDictionaryRef> inner(NewDict());
    SetNumber(inner, "depth", 2);
    CFArrayAppendValue(list, inner);
    CFHolder<CFArrayRef> emptyList(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(list, emptyList);
    SetValue(d, "list", list);
    return d;
}

class CFPropertyListFormatTest : public ::testing::TestWithParam<CFPropertyListFormat> {};

TEST_P(CFPropertyListFormatTest, RoundTripsEveryType) {
    CFHolder<CFMutableDictionaryRef> d(Sample(600000000.0)); // whole seconds: XML dates have no fraction
    ASSERT_TRUE(CFPropertyListIsValid(d, GetParam()));
    CFHolder<CFErrorRef> error;
    CFHolder<CFDataRef> bytes(CFPropertyListCreateData(nullptr, d, GetParam(), 0, error.out()));
    ASSERT_NE(bytes.get(), nullptr);
    // Set to a format that is not a parameter of this test, so the check below passes only if the
    // reader fills it in.
    CFPropertyListFormat format = kCFPropertyListOpenStepFormat;
    CFHolder<CFPropertyListRef> back(
        CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListImmutable, &format, nullptr));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(format, GetParam());
    EXPECT_TRUE(CFEqual(back, d));
    // Numbers keep their kind.
    CFNumberRef real = static_cast<CFNumberRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(back.get()), CFSTR("real")));
    CFNumberRef zero = static_cast<CFNumberRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(back.get()), CFSTR("zero")));
    // The real has a fraction but zero does not, so zero is the one that could change its kind
    // unnoticed.
    EXPECT_TRUE(CFNumberIsFloatType(real));
    EXPECT_FALSE(CFNumberIsFloatType(zero));
}

INSTANTIATE_TEST_SUITE_P(Formats, CFPropertyListFormatTest,
                         ::testing::Values(kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0),
                         [](const ::testing::TestParamInfo<CFPropertyListFormat>& info) {
                             // These become part of the test names, where GoogleTest accepts only
                             // letters, digits and underscores.
                             return info.param == kCFPropertyListXMLFormat_v1_0 ? "XML" : "Binary";
                         });

TEST(CFPropertyList, BinaryKeepsFractionalDatesAndStreamsWork) {
    // A quarter second is exact in a double, so equality can be demanded; the negative sign also
    // covers a date before 2001.
    CFHolder<CFMutableDictionaryRef> d(Sample(-1234.25));
    // The stream gathers the output in memory of its own, which is fetched below as one data
    // object.
    CFHolder<CFWriteStreamRef> out(CFWriteStreamCreateWithAllocatedBuffers(nullptr, nullptr));
    ASSERT_TRUE(CFWriteStreamOpen(out));
    CFIndex written = CFPropertyListWrite(d, out, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    EXPECT_GT(written, 0);
    CFWriteStreamClose(out);
    CFHolder<CFDataRef> bytes(
        static_cast<CFDataRef>(CFWriteStreamCopyProperty(out, kCFStreamPropertyDataWritten)));
    // The writer's return value is the number of bytes, and must agree with what the stream
    // collected.
    ASSERT_EQ(CFDataGetLength(bytes), written);
    // The stream reads straight from the memory of bytes, and the null allocator keeps it from
    // freeing that memory. So bytes must outlive the stream, which holds here because holders are
    // destroyed in reverse order.
    CFHolder<CFReadStreamRef> in(CFReadStreamCreateWithBytesNoCopy(nullptr, CFDataGetBytePtr(bytes),
                                                                   CFDataGetLength(bytes), kCFAllocatorNull));
    ASSERT_TRUE(CFReadStreamOpen(in));
    // A length of 0 means to read up to the end of the stream.
    CFHolder<CFPropertyListRef> back(CFPropertyListCreateWithStream(
        nullptr, in, 0, kCFPropertyListMutableContainersAndLeaves, nullptr, nullptr));
    CFReadStreamClose(in);
    ASSERT_NE(back.get(), nullptr);
    EXPECT_TRUE(CFEqual(back, d));
    // Mutable containers and leaves: the dictionary and its strings can be changed.
    auto* dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(back.get()));
    CFDictionarySetValue(dict, CFSTR("added"), kCFBooleanTrue);
    EXPECT_TRUE(CFDictionaryContainsKey(dict, CFSTR("added")));
    // The empty string went in as a constant. It must come back as a mutable string of its own, so
    // that one appended character makes its length 1.
    auto* text =
        static_cast<CFMutableStringRef>(const_cast<void*>(CFDictionaryGetValue(dict, CFSTR("empty"))));
    CFStringAppend(text, CFSTR("x"));
    EXPECT_EQ(CFStringGetLength(text), 1);
}

TEST(CFPropertyList, ImmutableReadsCannotBeChanged) {
    CFHolder<CFMutableDictionaryRef> d(Sample(0));
    CFHolder<CFDataRef> bytes(CFPropertyListCreateXMLData(nullptr, d));
    CFHolder<CFPropertyListRef> back(
        CFPropertyListCreateWithData(nullptr, bytes, kCFPropertyListImmutable, nullptr, nullptr));
    // The cast changes the pointer type and not the object, which stays immutable; the call below
    // must then leave the dictionary as it was.
    auto* dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(back.get()));
    CFDictionarySetValue(dict, CFSTR("added"), kCFBooleanTrue);
    EXPECT_FALSE(CFDictionaryContainsKey(dict, CFSTR("added")));
}

TEST(CFPropertyList, RejectsWhatItCannotWriteOrRead) {
    CFHolder<CFMutableDictionaryRef> withNull(NewDict());
    // A dictionary can hold the null object, but property lists have no such type, so the writer
    // must refuse with an error.
    SetValue(withNull, "null", kCFNull);
    CFHolder<CFErrorRef> error;
    EXPECT_EQ(CFPropertyListCreateData(nullptr, withNull, kCFPropertyListBinaryFormat_v1_0, 0, error.out()),
              nullptr);
    EXPECT_NE(error.get(), nullptr);
    // CF dictionaries take keys of any type, whereas a property list allows only strings.
    CFHolder<CFMutableDictionaryRef> numberKey(NewDict());
    const int one = 1;
    CFHolder<CFNumberRef> k(CFNumberCreate(nullptr, kCFNumberIntType, &one));
    CFDictionarySetValue(numberKey, k, kCFBooleanTrue);
    EXPECT_FALSE(CFPropertyListIsValid(numberKey, kCFPropertyListXMLFormat_v1_0));
    EXPECT_EQ(CFPropertyListCreateData(nullptr, numberKey, kCFPropertyListXMLFormat_v1_0, 0, nullptr),
              nullptr);
    EXPECT_EQ(CFPropertyListCreateData(nullptr, withNull, kCFPropertyListOpenStepFormat, 0, nullptr),
              nullptr);

    // In turn: no bytes, a binary header with hardly anything after it, XML that ends inside a
    // dictionary, an array closed by the wrong character, a string without its closing quote, and
    // data with an odd number of hex digits. None holds a zero byte, so strlen below finds the
    // full length.
    const char* bad[] = {"",
                         "bplist00\x01\x02",
                         "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
                         "{ a = ( b, ; }",
                         "\"unterminated",
                         "<0a1>"};
    for (const char* text : bad) {
        CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text),
                                              static_cast<CFIndex>(std::strlen(text))));
        CFHolder<CFErrorRef> readError;
        EXPECT_EQ(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, readError.out()), nullptr) << text;
        EXPECT_EQ(CFErrorGetCode(readError), kCFPropertyListReadCorruptError) << text;
    }
    // A truncated copy of a valid binary list never crashes.
    CFHolder<CFMutableDictionaryRef> d(Sample(0));
    CFHolder<CFDataRef> good(
        CFPropertyListCreateData(nullptr, d, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    // Cuts at 0, 7, 14 and so on, so that the end falls inside different parts of the list. The
    // result is released but not examined; getting through the loop is the check.
    for (CFIndex cut = 0; cut < CFDataGetLength(good); cut += 7) {
        CFHolder<CFDataRef> part(CFDataCreate(nullptr, CFDataGetBytePtr(good), cut));
        CFHolder<CFPropertyListRef> r(CFPropertyListCreateWithData(nullptr, part, 0, nullptr, nullptr));
    }
}

TEST(CFPropertyList, MangledInputNeverCrashes) {
    // Damaged copies of valid lists in every format: reading answers a list or null, never more.
    CFHolder<CFMutableDictionaryRef> d(Sample(0));
    std::vector<std::string> seeds;
    for (CFPropertyListFormat f : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        CFHolder<CFDataRef> b(CFPropertyListCreateData(nullptr, d, f, 0, nullptr));
        seeds.emplace_back(reinterpret_cast<const char*>(CFDataGetBytePtr(b)),
                           static_cast<size_t>(CFDataGetLength(b)));
    }
    // The text format is written by hand as the third seed, with an array, data and a nested
    // dictionary for the damage to hit.
    seeds.emplace_back("{ a = (b, \"c\", <00ff>); d = { e = f; }; }");
    // A fixed seed, so the same damage is done on every run and a crash can be repeated.
    std::mt19937 rng(20261221);
    for (int i = 0; i < 3000; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        // One to six changes. The loop ends early when erasing has emptied the string, because the
        // position is taken modulo its size and must not divide by zero.
        for (unsigned m = 0, n = 1 + rng() % 6; m < n && !s.empty(); ++m) {
            size_t pos = rng() % s.size();
            switch (rng() % 3) {
            case 0:
                s[pos] = static_cast<char>(rng());
                break;
            case 1:
                s.insert(pos, 1, static_cast<char>(rng()));
                break;
            default:
                // May ask for more characters than remain after pos; erase then stops at the end
                // of the string.
                s.erase(pos, 1 + rng() % 4);
                break;
            }
        }
        CFHolder<CFDataRef> data(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size())));
        CFHolder<CFPropertyListRef> plist(CFPropertyListCreateWithData(
            nullptr, data, kCFPropertyListMutableContainersAndLeaves, nullptr, nullptr));
        // Damaged input can still be a valid list. Whatever was read is then written again, so odd
        // values go through the writer as well.
        if (plist.get() != nullptr) {
            CFHolder<CFDataRef> again(
                CFPropertyListCreateData(nullptr, plist, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        }
    }
}

TEST(CFPropertyList, TheXMLOnlyReaderRefusesOtherFormatsBeforeReadingThem) {
    CFHolder<CFMutableDictionaryRef> d(Sample(600000000.0));
    CFHolder<CFDataRef> xml(CFPropertyListCreateData(nullptr, d, kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    CFHolder<CFDataRef> binary(
        CFPropertyListCreateData(nullptr, d, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    const char* text = "{ a = b; }";
    CFHolder<CFDataRef> openStep(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text), static_cast<CFIndex>(std::strlen(text))));
    CFHolder<CFPropertyListRef> fromXML(QVPropertyListCreateWithXMLData(xml, 0, nullptr));
    EXPECT_TRUE(fromXML.get() != nullptr && CFEqual(fromXML, d));
    // Plain borrowed references; the holders above keep both objects alive through the loop.
    for (CFDataRef other : {binary.get(), openStep.get()}) {
        CFHolder<CFErrorRef> error;
        EXPECT_EQ(QVPropertyListCreateWithXMLData(other, 0, error.out()), nullptr);
        ASSERT_NE(error.get(), nullptr);
        CFHolder<CFStringRef> why(CFErrorCopyDescription(error));
        // The two messages differ, which shows that the refusal came from recognising the format
        // and not from an XML syntax error met later.
        EXPECT_EQ(UTF8(why), other == binary.get() ? "binary property list where only XML is read"
                                                   : "not an XML property list");
    }
}

TEST(CFPropertyList, AKeyGivenTwiceTakesItsLastValueInBothFormats) {
    std::string xml = "<plist><dict><key>a</key><integer>1</integer><key>b</key><true/>"
                      "<key>a</key><integer>2</integer></dict></plist>";
    // The same in binary: {a: 1, b: true, a: 2} with the key object shared.
    std::string binary("bplist00\xd3\x01\x02\x01\x03\x04\x05\x51\x61\x51\x62\x10\x01\x09\x10\x02"
                       "\x08\x0f\x11\x13\x15\x16",
                       30);
    // Zero bytes are added by count, because a literal taken as a C string would end at its first
    // zero. The pieces of 6, 2, 7, 1, 15 and 1 bytes make the 32 bytes of a binary list's trailer.
    binary +=
        std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x06" + std::string(15, '\0') + "\x18";
    for (const std::string& bytes : {xml, binary}) {
        CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                              static_cast<CFIndex>(bytes.size())));
        CFHolder<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr));
        ASSERT_NE(plist.get(), nullptr) << bytes;
        auto d = static_cast<CFDictionaryRef>(plist.get());
        // Three entries went in and two must remain; a reader that kept the first value would
        // still have two, but would give 1 for a.
        EXPECT_EQ(CFDictionaryGetCount(d), 2);
        SInt32 a = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("a"))), kCFNumberSInt32Type,
                         &a);
        EXPECT_EQ(a, 2);
    }
}

// A binary list of arrays, one object each (a 2-byte reference to each object held).
std::string ArraysList(const std::vector<std::vector<unsigned>>& arrays) {
    // Objects are laid down in the order of the vector, so the index of an array in it is also the
    // number by which other arrays refer to it.
    std::string body = "bplist00";
    std::vector<size_t> offsets;
    for (const auto& held : arrays) {
        offsets.push_back(body.size());
        // The low four bits hold the count, so an array here may hold at most 14 references; 15
        // announces a count stored separately.
        body += static_cast<char>(0xA0 | held.size());
        for (unsigned r : held) {
            // High byte first: reference 301 is written as 0x01 0x2d.
            body += static_cast<char>(r >> 8);
            body += static_cast<char>(r & 0xff);
        }
    }
    size_t table = body.size();
    for (size_t at : offsets) {
        // Three bytes, high byte first, for the place where an object starts counted from the
        // beginning of the list.
        body += static_cast<char>(at >> 16);
        body += static_cast<char>(at >> 8);
        body += static_cast<char>(at & 0xff);
    }
    // The 3 and the 2 are the byte widths of an offset and of a reference, and must agree with the
    // loops above.
    body += std::string(6, '\0') + "\x03\x02";
    // The rest of the trailer: number of objects, number of the top object and start of the offset
    // table, each as 8 bytes with the high byte first. The top is always object 0, so the caller
    // puts the outermost array there. With the 8 bytes before them they make 32.
    for (UInt64 v : {static_cast<UInt64>(arrays.size()), UInt64{0}, static_cast<UInt64>(table)}) {
        for (int i = 7; i >= 0; --i) {
            body += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    }
    return body;
}

TEST(CFPropertyList, ASharedArrayNestsAsDeepAsEachPlaceThatHoldsIt) {
    // Objects 1 to 300: arrays each holding the next, the last empty (300 deep). Object 0 holds
    // object 1, and object 301, the top of another chain of 300 that ends holding object 1.
    std::vector<std::vector<unsigned>> arrays(601);
    // Stops at 299, so object 300 keeps its empty vector and ends the chain.
    for (unsigned i = 1; i < 300; ++i) {
        arrays[i] = {i + 1};
    }
    for (unsigned i = 301; i < 600; ++i) {
        arrays[i] = {i + 1};
    }
    // Object 600 closes the second chain by pointing back to the start of the first one, which
    // makes no cycle because object 300 holds nothing.
    arrays[600] = {1};
    for (bool deep : {false, true}) {
        // Object 1 comes first, so it has been met at a shallow place before the second chain
        // reaches it. In the deep case the top is level 1, objects 301 to 600 are levels 2 to 301,
        // and object 1 is met again at level 302, which puts object 300 at 601. A reader that
        // counted the shared array just once, at level 2, would miss this.
        arrays[0] = deep ? std::vector<unsigned>{1, 301} : std::vector<unsigned>{1, 1};
        std::string bytes = ArraysList(arrays);
        CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                              static_cast<CFIndex>(bytes.size())));
        for (CFOptionFlags options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers}) {
            CFHolder<CFErrorRef> error;
            CFHolder<CFPropertyListRef> plist(
                CFPropertyListCreateWithData(nullptr, data, options, nullptr, error.out()));
            // Held at the top twice: 301 deep, read. Held again under 300 more: 601 deep, refused.
            EXPECT_EQ(plist.get() == nullptr, deep) << options;
            if (plist.get() != nullptr) {
                EXPECT_TRUE(CFPropertyListIsValid(plist, kCFPropertyListBinaryFormat_v1_0));
            } else {
                // The unnamed holder lives until the end of the whole expression, so the string is
                // still there while UTF8 reads it.
                EXPECT_EQ(UTF8(CFHolder<CFStringRef>(CFErrorCopyDescription(error)).get()),
                          "property list nested too deeply");
            }
        }
    }
}

TEST(CFPropertyList, TextFormat) {
    // Pairs without outer braces, as in a strings file, must read as a dictionary. Both kinds of
    // comment are skipped, quotes are optional for simple words, and a key without a value stands
    // for itself. The escape \U takes four hex digits and gives é, while \101 is octal for 65, the
    // letter A.
    const char* text = "// a strings file\n"
                       "\"GREETING\" = \"Hello, \\\"world\\\"\\n\";\n"
                       "/* block\n comment */ plain_key = unquoted.value;\n"
                       "\"U\" = \"\\U00e9\\101\";\n"
                       "\"SELF\";\n";
    CFHolder<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text), static_cast<CFIndex>(std::strlen(text))));
    // Starts as another format, so the check below proves that the reader set it.
    CFPropertyListFormat format = kCFPropertyListXMLFormat_v1_0;
    CFHolder<CFPropertyListRef> d(CFPropertyListCreateWithData(nullptr, data, 0, &format, nullptr));
    ASSERT_NE(d.get(), nullptr);
    EXPECT_EQ(format, kCFPropertyListOpenStepFormat);
    auto dict = static_cast<CFDictionaryRef>(d.get());
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("GREETING")))),
              "Hello, \"world\"\n");
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("plain_key")))),
              "unquoted.value");
    // The expected text is split in two because A is a hex digit and would otherwise be taken into
    // the escape before it.
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("U")))), "\xC3\xA9"
                                                                                      "A");
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("SELF")))), "SELF");

    // A braced value with arrays and data, in UTF-16 with a byte-order mark.
    const char* braced = "{ list = (a, \"b c\", ); bytes = <0001 ff>; nested = { k = v; }; }";
    // The mark FF FE announces UTF-16 with the low byte first, so each character below is followed
    // by a zero byte. This works because the text is plain ASCII.
    std::vector<UInt8> utf16 = {0xFF, 0xFE};
    for (const char* p = braced; *p; ++p) {
        utf16.push_back(static_cast<UInt8>(*p));
        utf16.push_back(0);
    }
    CFHolder<CFDataRef> data16(CFDataCreate(nullptr, utf16.data(), static_cast<CFIndex>(utf16.size())));
    CFHolder<CFPropertyListRef> b(CFPropertyListCreateWithData(nullptr, data16, 0, nullptr, nullptr));
    ASSERT_NE(b.get(), nullptr);
    auto bd = static_cast<CFDictionaryRef>(b.get());
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFDictionaryGetValue(bd, CFSTR("list")))), 2);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(CFDictionaryGetValue(bd, CFSTR("bytes")))), 3);
}

std::string RunPython(const std::string& script) {
    std::string path = "/tmp/qvcf_plist_" + std::to_string(getpid()) + ".py";
    // The unnamed stream is closed at the end of the statement, so python3 finds the complete
    // script.
    std::ofstream(path) << script;
    std::string out;
    // Error output is joined in, so a failing script never looks like one that printed nothing.
    FILE* p = popen(("python3 " + path + " 2>&1").c_str(), "r");
    if (p != nullptr) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) {
            out.append(buf.data(), n);
        }
        pclose(p);
    }
    unlink(path.c_str());
    return out;
}

TEST(CFPropertyList, Python3ReadsOurBinaryList) {
    CFHolder<CFMutableDictionaryRef> d(Sample(-1234.25));
    CFHolder<CFDataRef> bytes(
        CFPropertyListCreateData(nullptr, d, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    std::string file = "/tmp/qvcf_ours_" + std::to_string(getpid()) + ".plist";
    // Written by length, as the list contains zero bytes, and closed at the end of the statement
    // before python3 opens the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)), CFDataGetLength(bytes));
    // The text is compared inside python3 and just the answer is printed, so the result does not
    // depend on the encoding of its output. The doubled backslashes leave the escapes for python3
    // to resolve. The keys are sorted to make the first line independent of their order in the
    // file.
    std::string out =
        RunPython("import plistlib, datetime\n"
                  "d = plistlib.load(open('" +
                  file +
                  "', 'rb'))\n"
                  "epoch = datetime.datetime(2001, 1, 1)\n"
                  "print(sorted(d))\n"
                  "print(d['text'] == 'caf\\u00e9 \\U0001F600 <&>', d['negative'], d['big'], d['real'],\n"
                  "      d['negativeReal'], d['yes'], d['no'], d['data'], d['empty'] == '')\n"
                  "print((d['date'] - epoch).total_seconds(), d['list'])\n");
    unlink(file.c_str());
    // python3 prints the shortest decimal that gives back the same double, so 0.1 and -2.5e-300
    // here mean that the reals arrived unchanged.
    EXPECT_EQ(
        out,
        "['big', 'data', 'date', 'empty', 'list', 'negative', 'negativeReal', 'no', 'real', 'text', 'yes', "
        "'zero']\n"
        "True -5 9223372036854775807 0.1 -2.5e-300 True False b'\\x00\\x01\\xff\\x00' True\n"
        "-1234.25 ['one', {'depth': 2}, []]\n");
}

TEST(CFPropertyList, WeReadPython3Lists) {
    for (const char* fmt : {"FMT_BINARY", "FMT_XML"}) {
        std::string file = "/tmp/qvcf_theirs_" + std::to_string(getpid()) + ".plist";
        std::string out =
            RunPython(std::string("import plistlib, datetime\n"
                                  "d = {'name': 'J\\u00fcrg \\U0001F600', 'n': -42, 'f': 1.5, 'ok': True,\n"
                                  "     'raw': b'\\x00\\xfe', 'when': datetime.datetime(2001, 1, 2),\n"
                                  "     'items': [1, 'two', {'x': []}]}\n"
                                  "plistlib.dump(d, open('") +
                      file + "', 'wb'), fmt=plistlib." + fmt + ")\n");
        // The script prints nothing when it succeeds, so text here is a python error, and there
        // would be no file worth reading.
        ASSERT_EQ(out, "");
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string content = s.str();
        unlink(file.c_str());
        CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(content.data()),
                                              static_cast<CFIndex>(content.size())));
        CFHolder<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr));
        ASSERT_NE(plist.get(), nullptr) << fmt;
        auto d = static_cast<CFDictionaryRef>(plist.get());
        EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("name")))),
                  "J\xC3\xBCrg \xF0\x9F\x98\x80");
        SInt32 n = 0;
        double f = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("n"))), kCFNumberSInt32Type,
                         &n);
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("f"))), kCFNumberDoubleType,
                         &f);
        EXPECT_EQ(n, -42);
        EXPECT_EQ(f, 1.5);
        // Compared as pointers, since a boolean in CF is one of two shared constants.
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("ok")), kCFBooleanTrue);
        EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("raw")))), 2);
        // 2001-01-02 is one day after the CF reference date, which makes 24 times 3600 seconds.
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("when")))),
                  86400.0);
        EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("items")))), 3);
    }
}

} // namespace

TEST(CFPropertyList, BinaryListsWithANULInAStringAreRefusedNotFatal) {
    // python3 writes the lists: NUL in an ASCII value, in a UTF-16 value and in a key; a list without one
    // still reads.
    for (const char* value :
         {"{'k': 'a\\x00b'}", "{'k': '\\u00e9\\x00'}", "{'a\\x00b': 'v'}", "{'k': 'fine'}"}) {
        std::string file = "/tmp/qvcf_nul_" + std::to_string(getpid()) + ".plist";
        // The values hold their escapes with a doubled backslash, so the script itself contains no
        // NUL; python3 makes it when it runs the line. The character é in the second value is what
        // keeps that string from being stored as ASCII.
        ASSERT_EQ(RunPython(std::string("import plistlib\nplistlib.dump(") + value + ", open('" + file +
                            "', 'wb'), fmt=plistlib.FMT_BINARY)\n"),
                  "");
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string content = s.str();
        unlink(file.c_str());
        CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(content.data()),
                                              static_cast<CFIndex>(content.size())));
        // A plain reference without a holder, so the test has to release it by hand below.
        CFErrorRef error = nullptr;
        CFHolder<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, &error));
        bool fine = std::string(value) == "{'k': 'fine'}";
        // Together with the next line this demands exactly one result: a list and no error, or an
        // error and no list.
        EXPECT_EQ(plist.get() != nullptr, fine) << value;
        EXPECT_EQ(error != nullptr, !fine) << value;
        if (error != nullptr) {
            CFRelease(error);
        }
    }
}
