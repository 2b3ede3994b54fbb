#pragma once
// Pasteboards: typed data put by an owner, read by whoever receives it. The drag pasteboard carries
// what a drag started in a view of this process; a drop's pasteboard is made from the data the drop
// brought (Qt's MIME data, each type as "application/x-qv-pasteboard;type=TYPE"). Also the archive
// form of an index set that views put on a pasteboard.

#include <foundation/NSObject.h>

#include <vector>

#include <QString>

class QMimeData;

extern const CFStringRef NSDragPboard;

class NSPasteboard : public NSObject {
    QV_OBJECT_CLASS(NSPasteboard)
public:
    // The process's pasteboard of that name (not owned).
    static NSPasteboard* pasteboardWithName(CFStringRef name);
    // A pasteboard of the data that came with a drop (autoreleased).
    static NSPasteboard* pasteboardWithMimeData(const QMimeData* data);

    // Clears the pasteboard and names the types that will be put; answers the new change count.
    NSInteger declareTypes(const std::vector<NSRef<CFStringRef>>& types, id owner);
    bool setData(CFDataRef data, CFStringRef type); // only for a declared type
    CFDataRef dataForType(CFStringRef type) const;  // not owned; null when absent
    const std::vector<NSRef<CFStringRef>>& types() const { return types_; }
    NSInteger changeCount() const { return changeCount_; }
    id owner() const { return owner_; }

    // The data in Qt's form (owned by the caller).
    QMimeData* createMimeData() const;
    static QString mimeTypeForType(CFStringRef type);

private:
    std::vector<NSRef<CFStringRef>> types_;
    std::vector<NSRef<CFDataRef>> data_;
    id owner_ = nullptr; // not retained
    NSInteger changeCount_ = 0;
};

// An index set as a keyed archive (owned by the caller), and back: false for data that is not such an
// archive or holds something else.
CFDataRef NSKeyedArchiveIndexSet(const std::vector<NSUInteger>& indexes);
bool NSKeyedUnarchiveIndexSet(CFDataRef data, std::vector<NSUInteger>* indexes);
