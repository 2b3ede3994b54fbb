// The pasteboard archive of the scanned-items list: the rows of a drag, as a drop from any program
// carries them (the drop's data of the list's type, read as the list reads a drop). Rows that are
// read are archived again and read back as the same rows.

#include <appkit/NSPasteboard.h>

#include <foundation/NSAutoreleasePool.h>

#include <QByteArray>
#include <QMimeData>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    NSAutoreleasePool pool;
    const CFStringRef type = CFSTR("QVScanDocumentIndex");
    QMimeData mime;
    mime.setData(NSPasteboard::mimeTypeForType(type),
                 QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    NSPasteboard* board = NSPasteboard::pasteboardWithMimeData(&mime);
    std::vector<NSUInteger> rows;
    if (!NSKeyedUnarchiveIndexSet(board->dataForType(type), &rows)) {
        Check(rows.empty());
        return 0;
    }
    for (size_t i = 1; i < rows.size(); ++i) {
        Check(rows[i - 1] < rows[i]);
    }
    CFDataRef again = NSKeyedArchiveIndexSet(rows);
    std::vector<NSUInteger> back;
    Check(again != nullptr && NSKeyedUnarchiveIndexSet(again, &back) && back == rows);
    CFRelease(again);
    return 0;
}
