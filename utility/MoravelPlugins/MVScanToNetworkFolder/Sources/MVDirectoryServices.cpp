// This computer's share points.

#include "MVDirectoryServices.h"

#include <mvcommon/MVUtilities.h>

// Appends the path of each share listed by STKUtilities to the caller's array as a CFString,
// skipping a path that is not valid UTF-8 without changing the result.
int GetLocalSharePoints(CFMutableArrayRef array) {
    if (array == nullptr) {
        return -1;
    }
    for (const auto& share : MV_NAME(STKUtilities)::localShares()) {
        CFStringRef path =
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(share.path.data()),
                                    static_cast<CFIndex>(share.path.size()), kCFStringEncodingUTF8, false);
        if (path != nullptr) {
            CFArrayAppendValue(array, path);
            // Gives up the creation reference, so the array must retain its values, as one made
            // with kCFTypeArrayCallBacks does.
            CFRelease(path);
        }
    }
    return 0;
}
