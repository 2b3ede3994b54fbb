// Rectangle text forms: numbers written shortest-exact so that reading them back gives the same
// doubles.

#include <foundation/NSGeometry.h>

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/CoreFoundation.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Converts rectangles and sizes to brace-delimited text and back, and rounds rectangles out to
// whole coordinates. Writing formats each double through Number; reading ignores punctuation and
// collects up to four numbers in order, so the size reader borrows the rectangle reader. The
// strings are autoreleased, so a caller that keeps one must retain it.
std::string Number(double v) {
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating null, so the end pointer it returns fixes the length.
    return std::string(buf, result.ptr);
}

} // namespace

CFStringRef NSStringFromRect(NSRect rect) {
    std::string text = "{{" + Number(rect.origin.x) + ", " + Number(rect.origin.y) + "}, {" +
                       Number(rect.size.width) + ", " + Number(rect.size.height) + "}}";
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8)));
}

CFStringRef NSStringFromSize(NSSize size) {
    std::string text = "{" + Number(size.width) + ", " + Number(size.height) + "}";
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8)));
}

NSSize NSSizeFromString(CFStringRef text) {
    // The same reading as a rectangle's: the first two numbers found.
    NSRect r = NSRectFromString(text);
    // The text {3, 4} fills only the two origin slots, which become width 3 and height 4.
    return NSSize{r.origin.x, r.origin.y};
}

NSRect NSRectFromString(CFStringRef text) {
    double values[4] = {0, 0, 0, 0};
    if (text == nullptr) {
        return NSRect{};
    }
    const std::string utf8 = qv::cf::UTF8(text);
    // Numbers in order, whatever the braces and blanks between them.
    const char* p = utf8.c_str();
    int found = 0;
    while (*p != '\0' && found < 4) {
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
            char* end = nullptr;
            double v = std::strtod(p, &end);
            // A lone sign or dot converts to nothing and leaves end at p; the scan must then step
            // on by one character or it would never finish.
            if (end != p) {
                values[found++] = v;
                p = end;
                continue;
            }
        }
        ++p;
    }
    return NSMakeRect(values[0], values[1], values[2], values[3]);
}

NSRect NSIntegralRect(NSRect r) {
    if (NSIsEmptyRect(r)) {
        return NSMakeRect(0, 0, 0, 0);
    }
    double x = std::floor(NSMinX(r));
    double y = std::floor(NSMinY(r));
    // The size comes from the rounded edges: x 0.5 with width 2 spans 0.5 to 2.5, giving x 0 and
    // width 3.
    return NSMakeRect(x, y, std::ceil(NSMaxX(r)) - x, std::ceil(NSMaxY(r)) - y);
}
