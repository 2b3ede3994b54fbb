// Hostile property lists (tests/e2e/make-hostile-plists.py writes them with what each must read as):
// each is refused with an error or read as exactly the value python3 wrote, in every mutability.

#include "cf_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks property-list reading against answers worked out elsewhere. MakeDocuments runs the
// python3 script into a folder named by process id and turns its manifest into Document records.
// The test then loads the bytes of each record with Slurp, reads them under three mutability
// options, and compares the outcome with the record's expected text. Describe gives a value in the
// manifest's own notation, so the check is one string comparison; the word "error" asks for a
// refusal instead.
struct Document {
    std::string name, file, expected;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Document> MakeDocuments(const std::string& folder) {
    std::string command = "python3 '" QV_HOSTILE_PLISTS "' '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<Document> docs;
    std::istringstream manifest(Slurp(folder + "/manifest.txt"));
    std::string line;
    while (std::getline(manifest, line)) {
        // The line is name, tab, file, tab, expected, and must hold both tabs. For
        // "n\tf.plist\tinteger 5", a is 1 and b is 9, so the file is the 7 characters from index
        // 2; expected is the whole rest of the line, spaces included.
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        docs.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return docs;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that a byte such as 0xC3 indexes digits at 12 and 3; as a
    // negative char it would index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// What the one value of the top array is, written as the manifest writes it.
std::string Describe(CFPropertyListRef plist) {
    if (CFGetTypeID(plist) != CFArrayGetTypeID() || CFArrayGetCount(static_cast<CFArrayRef>(plist)) != 1) {
        return "not an array of one value";
    }
    CFTypeRef v = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(plist), 0);
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        // Hex keeps the text to plain characters on one line, whatever the string holds.
        return "string " + Hex(UTF8(static_cast<CFStringRef>(v)));
    }
    // A floating-point number falls through to "another value", so an integer read as a real does
    // not match.
    if (CFGetTypeID(v) == CFNumberGetTypeID() && !CFNumberIsFloatType(static_cast<CFNumberRef>(v))) {
        SInt64 n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
        return "integer " + std::to_string(n);
    }
    if (CFGetTypeID(v) == CFDateGetTypeID()) {
        double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(v));
        // The cast drops the fraction: 1.5 becomes 1 and differs, so a fractional date is never
        // reported as a whole one.
        if (t != static_cast<double>(static_cast<long long>(t))) {
            return "date with a fraction";
        }
        return "date " + std::to_string(static_cast<long long>(t));
    }
    return "another value";
}

TEST(CFPropertyListHostile, EachIsRefusedOrReadExactly) {
    std::string folder = "/tmp/qvcf_hostile_" + std::to_string(getpid());
    std::vector<Document> docs = MakeDocuments(folder);
    // Guards the loop below, which would pass without checking anything if the manifest were
    // empty.
    ASSERT_GE(docs.size(), 30u);
    for (const Document& doc : docs) {
        std::string bytes = Slurp(folder + "/" + doc.file);
        CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                              static_cast<CFIndex>(bytes.size())));
        for (CFOptionFlags options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                                      kCFPropertyListMutableContainersAndLeaves}) {
            // Declared inside the loop so that an error left by one option cannot stand in for the
            // next.
            CFHolder<CFErrorRef> error;
            CFHolder<CFPropertyListRef> plist(
                CFPropertyListCreateWithData(nullptr, data, options, nullptr, error.out()));
            if (doc.expected == "error") {
                EXPECT_EQ(plist.get(), nullptr) << doc.name;
                // Stops the test here, because the lines below take the code and the description
                // from this error.
                ASSERT_NE(error.get(), nullptr) << doc.name;
                EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError) << doc.name;
                CFHolder<CFStringRef> why(CFErrorCopyDescription(error));
                EXPECT_GT(CFStringGetLength(why), 0) << doc.name;
            } else {
                ASSERT_NE(plist.get(), nullptr) << doc.name << ": " << UTF8(CFErrorCopyDescription(error));
                EXPECT_EQ(Describe(plist), doc.expected) << doc.name;
            }
        }
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
