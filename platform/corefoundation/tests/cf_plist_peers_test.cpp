// Property lists against two peers, over random trees of every type: libplist, the writer of the
// files and answers that exist already (our bytes must be its bytes wherever it keeps the value),
// and python3's plistlib (it reads what we write as the tree we wrote, and we read what it writes as
// the tree it was given).

#include "cf_test_util.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A tree described once, made as CF values, as libplist nodes and as python3 source.
struct Desc {
    // The order counts: Make casts a random number to Kind, and the two containers come last so
    // that the numbers 0 to 5 are leaves and only 6 and 7 nest.
    enum Kind { boolean, integer, real, string, data, date, array, dict } kind = boolean;
    bool b = false;
    SInt64 i = 0;
    double r = 0;
    std::string text; // UTF-8 of a string; the bytes of data
    // Counted from 2001-01-01, the reference date of CF, and negative before it.
    SInt64 sec = 0;   // a date: whole seconds and microseconds
    int usec = 0;
    // For a dict, keys[i] names items[i], so both must grow together; for an array, keys stays
    // empty.
    std::vector<std::string> keys;
    std::vector<Desc> items;
};

// Markup characters, whitespace, the end mark of a CDATA section and UTF-8 sequences of two, three
// and four bytes. Each piece is complete UTF-8, so pieces joined in any order are valid too. None
// holds a NUL, which the c_str() calls below rely on. The carriage return is left to the test of
// values libplist changes, since the byte comparison could not hold for it.
const char* const kPieces[] = {"a",
                               "Z",
                               "0",
                               " ",
                               "&",
                               "<",
                               ">",
                               "\"",
                               "'",
                               "\t",
                               "\n",
                               "]]>",
                               "\xC3\xA9",
                               "\xE2\x82\xAC",
                               "\xF0\x9F\x98\x80",
                               "\xEF\xBF\xBD",
                               "%",
                               "\\"};

class Generator {
public:
    // The tests pass fixed seeds, so a tree that fails comes up again on the next run.
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Dates within libplist's 32-bit seconds when forLibplist; whole seconds of the years python3
    // handles otherwise.
    Desc Make(int depth, bool forLibplist) {
        Desc d;
        // Ends the recursion: from depth 5 the pick is 0 to 5, always a leaf. Calling Make with
        // depth 5 is therefore also the way to ask for a single leaf.
        unsigned pick = rng_() % (depth >= 5 ? 6 : 8);
        d.kind = static_cast<Desc::Kind>(pick);
        switch (d.kind) {
        case Desc::boolean:
            d.b = rng_() % 2;
            break;
        case Desc::integer: {
            // Pairs such as 255 and 256 or 65535 and 65536 lie on both sides of the point where an
            // integer needs more bytes.
            static const SInt64 edges[] = {0,
                                           1,
                                           -1,
                                           14,
                                           15,
                                           127,
                                           128,
                                           255,
                                           256,
                                           65535,
                                           65536,
                                           2147483647,
                                           4294967295LL,
                                           4294967296LL,
                                           std::numeric_limits<SInt64>::max(),
                                           std::numeric_limits<SInt64>::min()};
            // Half the picks come from the table, because a random 64-bit number is almost never a
            // small one.
            d.i = rng_() % 2 ? edges[rng_() % std::size(edges)] : static_cast<SInt64>(rng64());
            break;
        }
        case Desc::real: {
            static const double edges[] = {0.0,
                                           0.5,
                                           1.0,
                                           0.1,
                                           1e300,
                                           -2.5e-300,
                                           1e16,
                                           1e17,
                                           1.5,
                                           -7.25,
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           5e-324,
                                           3.4028234663852886e38};
            if (rng_() % 2) {
                d.r = edges[rng_() % std::size(edges)];
            } else {
                // Random bits taken as a double reach exponents of every size, which a uniform
                // range of values would not.
                UInt64 bits = rng64();
                std::memcpy(&d.r, &bits, 8);
                // NaN is unequal even to itself and would fail the comparisons, so it never enters
                // a tree. Infinity is replaced here as well, but still comes from the table above.
                if (!std::isfinite(d.r)) {
                    d.r = 1.0 / 3;
                }
            }
            break;
        }
        case Desc::string:
            d.text = Text();
            break;
        case Desc::data:
            // From 0 to 119 bytes, so empty data occurs, as do lengths of 15 and more, which the
            // binary format writes as a separate integer. The bytes may be zero, so data must
            // always be handled with its size.
            for (unsigned n = rng_() % 120; n > 0; --n) {
                d.text += static_cast<char>(rng_());
            }
            break;
        case Desc::date:
            if (forLibplist) {
                // The 32-bit range reaches about 68 years either side of 2001. Microseconds run
                // from 0 to 999999 and always add to the seconds, also when those are negative.
                d.sec = static_cast<SInt64>(static_cast<int32_t>(rng_()));
                d.usec = static_cast<int>(rng_() % 1000000);
            } else {
                // The remainder is made signed before the subtraction, which would otherwise have
                // to be read from wrapped unsigned numbers. A remainder of 0 gives the first
                // second of year 1, and 315537897599 gives 252423993599, the last second of 9999.
                // The microseconds stay 0.
                d.sec = static_cast<SInt64>(rng64() % 315537897600ULL) - 63113904000LL; // years 1 to 9999
            }
            break;
        case Desc::array:
            for (unsigned n = rng_() % 6; n > 0; --n) {
                d.items.push_back(Make(depth + 1, forLibplist));
            }
            break;
        case Desc::dict: {
            std::set<std::string> used;
            for (unsigned n = rng_() % 6; n > 0; --n) {
                std::string k = Text();
                // A repeated key is skipped together with its value. Kept, it would stand twice in
                // keys but once in a dictionary, and the forms of the tree would no longer agree.
                // The order of the draws is kept, and the comparisons depend on it.
                if (used.insert(k).second) {
                    d.keys.push_back(k);
                    d.items.push_back(Make(depth + 1, forLibplist));
                }
            }
            break;
        }
        }
        return d;
    }

private:
    UInt64 rng64() { return (static_cast<UInt64>(rng_()) << 32) | rng_(); }
    std::string Text() {
        std::string s;
        // Up to 7 pieces; none at all gives an empty string, which is also a valid key.
        for (unsigned n = rng_() % 8; n > 0; --n) {
            s += kPieces[rng_() % std::size(kPieces)];
        }
        return s;
    }
    std::mt19937 rng_;
};

double DateValue(const Desc& d) {
    // The binary format stores a date as a double, so this sum must give the same bits as libplist
    // makes from the same two numbers. Seconds 10 and 250000 microseconds give 10.25.
    return static_cast<double>(d.sec) + static_cast<double>(d.usec) / 1000000;
}

CFTypeRef ToCF(const Desc& d) {
    switch (d.kind) {
    case Desc::boolean:
        // The constants are retained so that the caller can release the result the same way as a
        // newly created object: ToCF always hands over a reference.
        return CFRetain(d.b ? kCFBooleanTrue : kCFBooleanFalse);
    case Desc::integer:
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &d.i);
    case Desc::real:
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d.r);
    case Desc::string:
        return Str(d.text.c_str());
    case Desc::data:
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(d.text.data()),
                            static_cast<CFIndex>(d.text.size()));
    case Desc::date:
        return CFDateCreate(nullptr, DateValue(d));
    case Desc::array: {
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const Desc& item : d.items) {
            // The holder gives up its own reference after the append; the array keeps the item
            // through its retain callback.
            CFHolder<CFTypeRef> v(ToCF(item));
            CFArrayAppendValue(a, v);
        }
        return a;
    }
    case Desc::dict: {
        CFMutableDictionaryRef m = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        for (size_t i = 0; i < d.keys.size(); ++i) {
            CFHolder<CFStringRef> k(Str(d.keys[i].c_str()));
            CFHolder<CFTypeRef> v(ToCF(d.items[i]));
            CFDictionarySetValue(m, k, v);
        }
        return m;
    }
    }
    return nullptr;
}

plist_t ToLibplist(const Desc& d) {
    switch (d.kind) {
    case Desc::boolean:
        return plist_new_bool(d.b);
    case Desc::integer:
        // The parameter is unsigned, so a negative number is passed as the same 64 bits: -1
        // arrives as 18446744073709551615.
        return plist_new_uint(static_cast<uint64_t>(d.i));
    case Desc::real:
        return plist_new_real(d.r);
    case Desc::string:
        return plist_new_string(d.text.c_str());
    case Desc::data:
        return plist_new_data(d.text.data(), d.text.size());
    case Desc::date:
        // The cast loses nothing for trees made with forLibplist, whose seconds were drawn from 32
        // bits. Other trees must not come here.
        return plist_new_date(static_cast<int32_t>(d.sec), d.usec);
    case Desc::array: {
        plist_t a = plist_new_array();
        for (const Desc& item : d.items) {
            // The parent takes over the child node, so freeing the root frees the whole tree and
            // no child is freed alone.
            plist_array_append_item(a, ToLibplist(item));
        }
        return a;
    }
    case Desc::dict: {
        plist_t m = plist_new_dict();
        for (size_t i = 0; i < d.keys.size(); ++i) {
            plist_dict_set_item(m, d.keys[i].c_str(), ToLibplist(d.items[i]));
        }
        return m;
    }
    }
    return nullptr;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string RealHex(double r) {
    UInt64 bits;
    // The bits are printed highest digit first, as python's '>d' reads them: 1.0 is
    // 3ff0000000000000. This avoids any rounding through decimal text.
    std::memcpy(&bits, &r, 8);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
    return buf;
}

// The tree as python3 source, and the same tree as the python side prints what it read.
std::string Python(const Desc& d) {
    switch (d.kind) {
    case Desc::boolean:
        return d.b ? "True" : "False";
    case Desc::integer:
        return std::to_string(d.i);
    case Desc::real:
        return "R('" + RealHex(d.r) + "')";
    case Desc::string:
        return "S('" + Hex(d.text) + "')";
    case Desc::data:
        return "bytes.fromhex('" + Hex(d.text) + "')";
    case Desc::date:
        // Only whole seconds are written, so trees meant for python3 must be made with forLibplist
        // false.
        return "D(" + std::to_string(d.sec) + ")";
    case Desc::array: {
        std::string s = "[";
        for (const Desc& item : d.items) {
            // python3 accepts a comma after the last item, so the last one needs no special case.
            s += Python(item) + ",";
        }
        return s + "]";
    }
    case Desc::dict: {
        std::string s = "{";
        for (size_t i = 0; i < d.keys.size(); ++i) {
            s += "S('" + Hex(d.keys[i]) + "'):" + Python(d.items[i]) + ",";
        }
        return s + "}";
    }
    }
    return "None";
}

std::string Canonical(const Desc& d) {
    switch (d.kind) {
    case Desc::boolean:
        return d.b ? "T" : "F";
    case Desc::integer:
        return "i" + std::to_string(d.i);
    case Desc::real:
        // Both zeros are written as positive zero, as C() in kPythonHelpers does; the two must
        // stay alike character by character.
        return "r" + RealHex(d.r == 0 ? 0.0 : d.r);
    case Desc::string:
        return "s" + Hex(d.text);
    case Desc::data:
        return "b" + Hex(d.text);
    case Desc::date:
        // Microseconds are left out. In the libplist test this text is just the label of a
        // failure, so nothing is compared through it there.
        return "d" + std::to_string(d.sec);
    case Desc::array: {
        std::string s = "[";
        for (const Desc& item : d.items) {
            s += Canonical(item) + ",";
        }
        return s + "]";
    }
    case Desc::dict: {
        std::string s = "{";
        // Entries keep the order of keys, and the python side prints them in the order it read
        // them. The texts match only if our writer puts keys out in the order they were set.
        for (size_t i = 0; i < d.keys.size(); ++i) {
            s += "s" + Hex(d.keys[i]) + ":" + Canonical(d.items[i]) + ",";
        }
        return s + "}";
    }
    }
    return "?";
}

std::string Bytes(CFDataRef data) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<size_t>(CFDataGetLength(data)));
}

std::string LibplistBytes(plist_t node, bool xml) {
    char* bytes = nullptr;
    uint32_t length = 0;
    if (xml) {
        plist_to_xml(node, &bytes, &length);
    } else {
        plist_to_bin(node, &bytes, &length);
    }
    // Copied with its length, since binary output holds zero bytes, and before libplist frees the
    // buffer.
    std::string out(bytes, length);
    if (xml) {
        plist_to_xml_free(bytes);
    } else {
        plist_to_bin_free(bytes);
    }
    return out;
}

TEST(CFPropertyListPeers, OurBytesAreLibplistsBytes) {
    Generator gen(5801);
    // First a tree whose keys are also its strings, equal numbers of two kinds, and a long array.
    Desc shared;
    shared.kind = Desc::dict;
    // The values repeat the keys, and one of them is empty. The binary bytes agree only if equal
    // strings are stored as one object, or repeated, just as libplist does it.
    for (const char* k : {"a", "b", ""}) {
        Desc v;
        v.kind = Desc::string;
        v.text = k;
        shared.keys.push_back(k);
        shared.items.push_back(v);
    }
    Desc list;
    list.kind = Desc::array;
    // 300 items are too many for a one-byte count. The kinds take turns while the values run from
    // 0 to 6, so equal numbers appear as both kinds: item 3 is the integer 3 and item 10 is the
    // real 3.
    for (int i = 0; i < 300; ++i) {
        Desc v;
        v.kind = i % 3 == 0 ? Desc::integer : i % 3 == 1 ? Desc::real : Desc::boolean;
        v.i = i % 7;
        v.r = i % 7;
        v.b = i % 2;
        list.items.push_back(v);
    }
    shared.keys.push_back("list");
    shared.items.push_back(list);
    size_t compared = 0;
    for (int n = 0; n < 1000; ++n) {
        // Tree 0 is the one built above; after it, every third tree starts at depth 5 and is one
        // leaf, which also tests a top value that is not a container.
        Desc d = n == 0 ? shared : gen.Make(n % 3 == 0 ? 5 : 0, true); // some trees are a single leaf
        CFHolder<CFTypeRef> cf(ToCF(d));
        // plist_t is a void pointer, hence the void type with plist_free as deleter. The tree is
        // freed also when an ASSERT leaves the test early.
        std::unique_ptr<void, void (*)(plist_t)> theirs(ToLibplist(d), plist_free);
        for (bool xml : {true, false}) {
            CFHolder<CFErrorRef> error;
            CFHolder<CFDataRef> ours(CFPropertyListCreateData(
                nullptr, cf, xml ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0, 0,
                error.out()));
            ASSERT_NE(ours.get(), nullptr) << Canonical(d);
            compared += static_cast<size_t>(CFDataGetLength(ours));
            // Compared as hex so that a difference in binary output can be read in the failure
            // message.
            ASSERT_EQ(Hex(Bytes(ours)), Hex(LibplistBytes(theirs.get(), xml)))
                << (xml ? "XML " : "binary ") << Canonical(d) << "\n"
                << (xml ? Bytes(ours) : std::string());
        }
    }
    // Guards against a generator that makes almost nothing, for which the comparisons above would
    // say little.
    EXPECT_GT(compared, 250000u);
}

// Where the old writer changed the value, the bytes differ and keep it.
TEST(CFPropertyListPeers, WhereLibplistLostTheValueOursKeepIt) {
    struct Case {
        // Borrowed from the holders declared below, which must live as long as the cases.
        CFTypeRef value;
        std::string xml; // the element as it is now written
    };
    // An XML reader turns a raw carriage return, alone or before a line feed, into a line feed. It
    // survives only as a character reference, while the line feed itself can stay as it is.
    CFHolder<CFStringRef> cr(Str("a\rb\r\n"));
    // Both dates lie outside signed 32-bit seconds, which end at -2147483648 and 2147483647.
    CFHolder<CFDateRef> old(CFDateCreate(nullptr, -3187296000.0)); // 1900-01-01
    CFHolder<CFDateRef> late(CFDateCreate(nullptr, 2508667200.0)); // 2080-06-30 12:00
    const Case cases[] = {{cr, "<string>a&#13;b&#13;\n</string>"},
                          {old, "<date>1900-01-01T00:00:00Z</date>"},
                          {late, "<date>2080-06-30T12:00:00Z</date>"}};
    for (const Case& c : cases) {
        const void* values[] = {c.value};
        CFHolder<CFArrayRef> a(CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks));
        for (CFPropertyListFormat f : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
            CFHolder<CFDataRef> bytes(CFPropertyListCreateData(nullptr, a, f, 0, nullptr));
            ASSERT_NE(bytes.get(), nullptr);
            if (f == kCFPropertyListXMLFormat_v1_0) {
                EXPECT_NE(Bytes(bytes).find(c.xml), std::string::npos) << Bytes(bytes);
            }
            CFHolder<CFPropertyListRef> back(
                CFPropertyListCreateWithData(nullptr, bytes, 0, nullptr, nullptr));
            // Binary output has no text to search, so reading it back is its whole check. The null
            // test comes first because CFEqual needs two objects.
            EXPECT_TRUE(back.get() != nullptr && CFEqual(back, a)) << c.xml;
        }
    }
}

std::string RunPython(const std::string& script) {
    std::string path = "/tmp/qvcf_peers_" + std::to_string(getpid()) + ".py";
    // The unnamed stream closes at the end of this statement, so the script is fully on disk
    // before python3 starts.
    std::ofstream(path) << script;
    std::string out;
    // Error output is joined to the normal output, so a python traceback ends up in the compared
    // text and fails the test visibly.
    FILE* p = popen(("python3 " + path + " 2>&1").c_str(), "r");
    if (p != nullptr) {
        std::array<char, 65536> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) {
            out.append(buf.data(), n);
        }
        pclose(p);
    }
    unlink(path.c_str());
    return out;
}

// R, S and D rebuild the values that Python() writes, and C prints a tree as Canonical does. C
// tests for True and False before int, because a python bool is also an int and would otherwise
// print as i1 or i0.
const char* const kPythonHelpers = R"(import datetime, plistlib, struct, sys
EPOCH = datetime.datetime(2001, 1, 1)
def R(h): return struct.unpack('>d', bytes.fromhex(h))[0]
def S(h): return bytes.fromhex(h).decode('utf-8')
def D(s): return EPOCH + datetime.timedelta(seconds=s)
def C(v):
    if v is True: return 'T'
    if v is False: return 'F'
    if isinstance(v, int): return 'i%d' % v
    if isinstance(v, float): return 'r' + struct.pack('>d', v if v != 0 else 0.0).hex()
    if isinstance(v, str): return 's' + v.encode('utf-8').hex()
    if isinstance(v, bytes): return 'b' + v.hex()
    if isinstance(v, datetime.datetime): return 'd%d' % round((v - EPOCH).total_seconds())
    if isinstance(v, list): return '[' + ''.join(C(x) + ',' for x in v) + ']'
    if isinstance(v, dict): return '{' + ''.join(C(k) + ':' + C(x) + ',' for k, x in v.items()) + '}'
    return '?'
)";

TEST(CFPropertyListPeers, Python3ReadsWhatWeWriteAndWeReadWhatItWrites) {
    Generator gen(5802);
    std::vector<Desc> trees;
    for (int n = 0; n < 150; ++n) {
        // Made with whole seconds, because the XML date and both text forms of a tree carry no
        // fraction.
        trees.push_back(gen.Make(0, false));
    }
    const std::string folder = "/tmp/qvcf_peers_" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    std::string script = kPythonHelpers;
    script += "trees = [\n";
    for (size_t n = 0; n < trees.size(); ++n) {
        CFHolder<CFTypeRef> cf(ToCF(trees[n]));
        for (bool xml : {true, false}) {
            CFHolder<CFDataRef> ours(CFPropertyListCreateData(
                nullptr, cf, xml ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0, 0,
                nullptr));
            ASSERT_NE(ours.get(), nullptr);
            std::ofstream(folder + "/ours-" + std::to_string(n) + (xml ? ".xml" : ".bin"), std::ios::binary)
                << Bytes(ours);
        }
        script += "  " + Python(trees[n]) + ",\n";
    }
    // For each tree, in the order xml then bin, the script prints one line with what it read from
    // our file and then writes its own file. The loops after it take the lines in the same order,
    // so the two must change together.
    script += "]\n"
              "for n, t in enumerate(trees):\n"
              "    for ext, fmt in (('xml', plistlib.FMT_XML), ('bin', plistlib.FMT_BINARY)):\n"
              "        print(ext, n, C(plistlib.load(open('" +
              folder +
              "/ours-%d.%s' % (n, ext), 'rb'))))\n"
              "        plistlib.dump(t, open('" +
              folder + "/theirs-%d.%s' % (n, ext), 'wb'), fmt=fmt)\n";
    // The script runs to its end here, once for all trees, so the files it writes exist before the
    // loop opens them.
    std::istringstream lines(RunPython(script));
    for (size_t n = 0; n < trees.size(); ++n) {
        for (const char* ext : {"xml", "bin"}) {
            std::string line;
            std::getline(lines, line);
            // For tree 0 being the integer 5, the line is "xml 0 i5". If python3 stopped early,
            // the remaining lines are empty or hold its traceback and do not match.
            EXPECT_EQ(line, std::string(ext) + " " + std::to_string(n) + " " + Canonical(trees[n]));
            std::ifstream in(folder + "/theirs-" + std::to_string(n) + "." + ext, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            std::string theirs = s.str();
            CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(theirs.data()),
                                                  static_cast<CFIndex>(theirs.size())));
            CFHolder<CFErrorRef> error;
            CFHolder<CFPropertyListRef> back(
                CFPropertyListCreateWithData(nullptr, data, 0, nullptr, error.out()));
            CFHolder<CFTypeRef> expected(ToCF(trees[n]));
            ASSERT_NE(back.get(), nullptr) << ext << " " << n;
            EXPECT_TRUE(CFEqual(back, expected)) << ext << " " << n << " " << Canonical(trees[n]);
        }
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
