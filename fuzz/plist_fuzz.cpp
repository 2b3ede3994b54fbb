// The property-list reader: bytes from anywhere. The first byte chooses the mutability and whether
// only XML is read; the rest is the document. What is read is written in its own format, read
// again and must be equal, and written again to the same bytes; it is also written in the other
// format whenever that format can hold it (each written list reads again and writes the same bytes),
// and deep-copied.

#include <corefoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (!ok) {
        std::fprintf(stderr, "check at line %d failed\n", line);
        std::abort();
    }
}

CFDataRef Write(CFPropertyListRef plist, CFPropertyListFormat format) {
    return CFPropertyListCreateData(nullptr, plist, format, 0, nullptr);
}

// equal: the format holds every value exactly (a binary date's fraction is not an XML date's).
void RoundTrip(CFPropertyListRef plist, CFPropertyListFormat format, CFOptionFlags options,
               bool equal = true) {
    const bool holds = CFPropertyListIsValid(plist, format);
    CFDataRef bytes = Write(plist, format);
    Check(holds == (bytes != nullptr));
    if (bytes == nullptr) {
        return;
    }
    CFPropertyListFormat found = kCFPropertyListOpenStepFormat;
    CFErrorRef error = nullptr;
    CFPropertyListRef back = CFPropertyListCreateWithData(nullptr, bytes, options, &found, &error);
    Check(back != nullptr && error == nullptr && found == format);
    Check(!equal || CFEqual(back, plist));
    CFDataRef again = Write(back, format);
    Check(again != nullptr && CFEqual(again, bytes));
    CFRelease(again);
    CFRelease(back);
    CFRelease(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const CFOptionFlags options = data[0] % 3;
    const bool xmlOnly = (data[0] & 0x80) != 0;
    CFDataRef input = CFDataCreate(nullptr, data + 1, static_cast<CFIndex>(size - 1));
    CFErrorRef error = nullptr;
    CFPropertyListFormat format = kCFPropertyListOpenStepFormat;
    CFPropertyListRef plist = xmlOnly
                                  ? QVPropertyListCreateWithXMLData(input, options, &error)
                                  : CFPropertyListCreateWithData(nullptr, input, options, &format, &error);
    CFRelease(input);
    // Either a value or an error, never both or neither.
    Check((plist == nullptr) == (error != nullptr));
    if (error != nullptr) {
        Check(CFErrorGetCode(error) == kCFPropertyListReadCorruptError);
        CFRelease(error);
        return 0;
    }
    if (xmlOnly) {
        format = kCFPropertyListXMLFormat_v1_0;
    }
    if (format == kCFPropertyListOpenStepFormat) {
        // The text format is read, not written: both written formats take what they can hold.
        RoundTrip(plist, kCFPropertyListBinaryFormat_v1_0, options);
        RoundTrip(plist, kCFPropertyListXMLFormat_v1_0, options);
    } else {
        // What a format gave, it holds.
        Check(CFPropertyListIsValid(plist, format));
        RoundTrip(plist, format, options);
        if (format == kCFPropertyListBinaryFormat_v1_0) {
            RoundTrip(plist, kCFPropertyListXMLFormat_v1_0, options, false);
        } else {
            CFDataRef binary = Write(plist, kCFPropertyListBinaryFormat_v1_0);
            Check(binary != nullptr);
            CFRelease(binary);
        }
    }
    CFPropertyListRef copy = CFPropertyListCreateDeepCopy(nullptr, plist, options);
    Check(copy != nullptr && CFEqual(copy, plist));
    CFRelease(copy);
    CFRelease(plist);
    return 0;
}
