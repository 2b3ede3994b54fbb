// Pasteboards and the index-set archive: the archive as python's plistlib reads it, round trips, data
// that is no such archive, and a pasteboard carried through Qt's MIME data as a drop brings it.

#include <appkit/NSPasteboard.h>

#include <gtest/gtest.h>

#include <QMimeData>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Checks the index-set archive against a second reader, because a round trip alone would also pass
// if writer and reader shared a mistake. PythonView saves the data to a temporary file, has python
// print its class and ranges, and returns that output. Another test feeds data to the reader that
// it has to turn down. The pasteboard test stands apart and follows one declared type from the
// drag pasteboard into MIME data and out again.
std::string PythonView(CFDataRef data) {
    std::string file = "/tmp/pasteboard-test-" + std::to_string(getpid()) + ".plist";
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // before python opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
    // The backslash reaches the shell and keeps it from expanding $class inside the double quotes.
    std::string cmd = "/usr/bin/python3 -c \"import plistlib,sys\nd=plistlib.load(open(sys.argv[1],'rb'))\n"
                      "print(d['\\$class'], d['NSRanges'])\" " +
                      file;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        pclose(p);
    }
    std::remove(file.c_str());
    return out;
}

// The caller owns the result and must release it. The length is passed along, so zero bytes in the
// string are kept.
CFDataRef Bytes(const std::string& s) {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
}

} // namespace

TEST(IndexSetArchive, RangesAsPythonReadsThemAndRoundTrips) {
    struct Case {
        std::vector<NSUInteger> indexes;
        const char* python;
        std::vector<NSUInteger> back;
    };
    // Each range is a start and a length. The input 7, 1, 2, 3, 2 is sorted and its duplicate
    // dropped, giving 1, 2, 3, 7, which packs into [1, 3] and [7, 1].
    const Case cases[] = {
        {{}, "NSIndexSet []\n", {}},
        {{3}, "NSIndexSet [[3, 1]]\n", {3}},
        {{7, 1, 2, 3, 2}, "NSIndexSet [[1, 3], [7, 1]]\n", {1, 2, 3, 7}},
    };
    for (const Case& c : cases) {
        CFDataRef data = NSKeyedArchiveIndexSet(c.indexes);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(PythonView(data), c.python);
        // Starts with a value that is in no case, to show that reading replaces the contents and
        // does not append.
        std::vector<NSUInteger> back{99};
        EXPECT_TRUE(NSKeyedUnarchiveIndexSet(data, &back));
        EXPECT_EQ(back, c.back);
        CFRelease(data);
    }
}

TEST(IndexSetArchive, DataThatIsNoIndexSetIsRefused) {
    // Written by python: a range longer than any list, a negative location, another class, a list.
    const char* plists[] = {
        "{'$class': 'NSIndexSet', 'NSRanges': [[0, 1 << 40]]}",
        "{'$class': 'NSIndexSet', 'NSRanges': [[-1, 2]]}",
        "{'$class': 'NSString', 'NSRanges': [[0, 1]]}",
        "[1, 2]",
    };
    for (const char* p : plists) {
        SCOPED_TRACE(p);
        std::string file = "/tmp/pasteboard-bad-" + std::to_string(getpid());
        std::string cmd = std::string("/usr/bin/python3 -c \"import plistlib\nplistlib.dump(") + p +
                          ", open('" + file + "','wb'), fmt=plistlib.FMT_BINARY)\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(file.c_str());
        CFDataRef data = Bytes(bytes);
        // Starts filled, so the check below proves that a refusal empties the list.
        std::vector<NSUInteger> out{5};
        EXPECT_FALSE(NSKeyedUnarchiveIndexSet(data, &out));
        EXPECT_TRUE(out.empty());
        CFRelease(data);
    }
    CFDataRef junk = Bytes("not a property list");
    std::vector<NSUInteger> out;
    EXPECT_FALSE(NSKeyedUnarchiveIndexSet(junk, &out));
    EXPECT_FALSE(NSKeyedUnarchiveIndexSet(nullptr, &out));
    CFRelease(junk);
}

TEST(Pasteboard, DeclaredTypesTravelThroughMimeData) {
    NSPasteboard* drag = NSPasteboard::pasteboardWithName(NSDragPboard);
    EXPECT_EQ(drag, NSPasteboard::pasteboardWithName(NSDragPboard));
    // The named pasteboard is shared, so the count is compared with where it stood and not with a
    // fixed number.
    NSInteger before = drag->changeCount();
    EXPECT_EQ(drag->declareTypes({NSRef<CFStringRef>(CFSTR("Rows"))}, nullptr), before + 1);
    CFDataRef rows = Bytes("rows");
    CFDataRef other = Bytes("other");
    EXPECT_TRUE(drag->setData(rows, CFSTR("Rows")));
    EXPECT_FALSE(drag->setData(other, CFSTR("Undeclared")));
    // createMimeData hands ownership to the caller. The text added next stands for other data in
    // the same drop; it must not show up as a type of the dropped pasteboard.
    std::unique_ptr<QMimeData> mime(drag->createMimeData());
    mime->setText("plain text beside it");
    NSPasteboard* dropped = NSPasteboard::pasteboardWithMimeData(mime.get());
    // Stops the test on null, which CFEqual below could not take.
    ASSERT_NE(dropped->dataForType(CFSTR("Rows")), nullptr);
    EXPECT_TRUE(CFEqual(dropped->dataForType(CFSTR("Rows")), rows));
    EXPECT_EQ(dropped->dataForType(CFSTR("Undeclared")), nullptr);
    EXPECT_EQ(dropped->types().size(), 1u);
    // A new declaration clears what was there.
    drag->declareTypes({NSRef<CFStringRef>(CFSTR("Other"))}, nullptr);
    EXPECT_EQ(drag->dataForType(CFSTR("Rows")), nullptr);
    CFRelease(rows);
    CFRelease(other);
}
