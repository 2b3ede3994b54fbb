// The makers of the list and of the bottom-bar buttons (the real views unless a test installs its
// own), and the list's rows read as items.

#include <scandesk/SCScanDocument.h>
#include <scandesk/SCScanWindowParts.h>
#include <scandesk/SCScanWindowViews.h>

#include <algorithm>
#include <vector>

namespace {

// Picks the factory that builds the list and the bottom-bar buttons, and reads the array
// controller's rows as scanned documents. Each maker lives in a function-local static that starts
// empty; a setter replaces it, and the make functions call it when it is set and otherwise build
// the real views. Row 0 belongs to the list's caption, so the readers either skip it by index or
// drop it because it does not cast to a scan document.
SCScannedItemsListMaker& ListMaker() {
    static SCScannedItemsListMaker maker;
    return maker;
}

SCBottomBarButtonMaker& ButtonMaker() {
    static SCBottomBarButtonMaker maker;
    return maker;
}

} // namespace

void SCSetScannedItemsListMaker(SCScannedItemsListMaker maker) {
    ListMaker() = std::move(maker);
}

void SCSetBottomBarButtonMaker(SCBottomBarButtonMaker maker) {
    ButtonMaker() = std::move(maker);
}

SCScannedItemsListMade SCMakeScannedItemsList(NSRect frame, NSArrayController* rows,
                                              SCScannedImageListWindow* window) {
    if (ListMaker()) {
        return ListMaker()(frame, rows, window);
    }
    return SCMakeThumbnailItemsList(frame, rows, window);
}

SCBottomBarButtonMade SCMakeBottomBarButton(NSRect frame, SCBottomBarButtonKind kind) {
    if (ButtonMaker()) {
        return ButtonMaker()(frame, kind);
    }
    return SCMakeBottomBarButtonView(frame, kind);
}

CFArrayRef SCScannedItemsIn(NSArrayController* rows) {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Counting starts behind the caption; a controller with no rows or with the caption alone
    // gives an empty array, not null.
    for (NSUInteger i = 1; i < rows->count(); ++i) {
        if (NSObjectCast<SCScanDocument>(rows->objectAtIndex(i)) != nullptr) {
            CFArrayAppendValue(out, rows->objectAtIndex(i));
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

CFArrayRef SCSelectedItemsIn(NSArrayController* rows) {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    std::vector<NSUInteger> s = rows->selectionIndexes();
    // Sorting puts the items in list order however the selection was stored: 3, 1 gives row 1 and
    // then row 3.
    std::sort(s.begin(), s.end());
    for (NSUInteger i : s) {
        if (auto* d = NSObjectCast<SCScanDocument>(rows->objectAtIndex(i))) {
            CFArrayAppendValue(out, d);
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

SCScanDocument* SCFirstSelectedItemIn(NSArrayController* rows) {
    for (NSUInteger i : rows->selectionIndexes()) {
        if (auto* d = NSObjectCast<SCScanDocument>(rows->objectAtIndex(i))) {
            return d;
        }
    }
    return nullptr;
}

bool SCHasSelectedItemIn(NSArrayController* rows) {
    for (NSUInteger i : rows->selectionIndexes()) {
        // A selection of row 0 alone counts as no item.
        if (i > 0) {
            return true;
        }
    }
    return false;
}
