#pragma once
// What the editing views and panes read from the scan window: the zoom slider's value and facts of
// the items selected in the scanned-items list. The window sets the one link at start-up; without
// one, the zoom is 1 and nothing is selected.

#include <foundation/NSGeometry.h>
#include <foundation/NSObject.h>

class SCImageProperties;
class SCImageProcessingAttributes;

// One selected item as the panes see it.
struct SCSelectedItemFacts {
    NSSize extent{};                           // the item image's pixel size, as stored
    int orientation = 1;                       // 1 to 8; 6 and 8 show the image turned a quarter
    NSRef<CFStringRef> resolution;             // the properties' resolution text ("600 PPI")
    float resizeHFactor = 1;                   // full-resolution pixels per displayed pixel
    int scanType = 0;                          // the preset's scan type (3: a three-dimensional object)
    NSRef<SCImageProperties*> imageProperties; // may be null
    NSRef<SCImageProcessingAttributes*> processingAttributes; // may be null
};

class SCScanWindowLink {
public:
    // The scan window controller, which the menus send their actions to (not owned; null for none).
    virtual NSObject* scanWindowController() { return nullptr; }
    // The zoom slider's current value.
    virtual double zoomFactor() { return 1.0; }
    // The selected items, first selected first.
    virtual NSUInteger selectedItemCount() { return 0; }
    virtual bool selectedItem(NSUInteger index, SCSelectedItemFacts& facts) {
        (void)index;
        (void)facts;
        return false;
    }
    // The list controller's selection index and number of arranged objects (the caption row included).
    virtual NSUInteger selectionIndex() { return 0; }
    virtual NSUInteger arrangedObjectCount() { return 0; }

protected:
    ~SCScanWindowLink() = default;
};

void SCSetScanWindowLink(SCScanWindowLink* link); // not owned
SCScanWindowLink* SCGetScanWindowLink();          // a link that answers the defaults when none is set
