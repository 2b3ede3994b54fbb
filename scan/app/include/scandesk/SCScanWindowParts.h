#pragma once
// The two kinds of views that the scan window's layout places but does not make itself: the
// scanned-items list (its table and the table's data source and delegate) and the bottom-bar
// buttons. The window reaches them only through these interfaces; they are made by makers, which
// make the real views (SCScanWindowViews.h) unless a test installs makers of its own.

#include <appkit/NSArrayController.h>
#include <appkit/NSView.h>

#include <functional>

class NSImage;
class SCScanDocument;
class SCScannedImageListWindow;

// The list as the window uses it. Its rows are the window's list controller
// (`scannedImageListController`): the list puts its caption row in as arranged object 0 when it is
// made (without selecting it); the window adds the items after it.
class SCScannedItemsList {
public:
    // The view that fills the split view's first pane (the table, in its scroll view).
    virtual NSView* listView() = 0;

    // ---- the data source and delegate (SCScannedImageListTVController) ----
    // The rows without the caption row.
    virtual NSUInteger numberOfScannedDocuments() = 0;
    // Removes the selected items (selecting the neighbour first) / every item but the caption.
    virtual void removeSelectedObjects(id sender) = 0;
    virtual void removeAllObjects(id sender) = 0;

    // ---- the table (SCScannedImageListTV) ----
    virtual void selectRow(NSInteger row, bool extendingSelection) = 0;
    virtual void scrollRowToVisible(NSInteger row) = 0;
    virtual void setAllowsEmptySelection(bool allows) = 0;
    virtual void deselectAll(id sender) = 0;
    // The thumbnails and rows are drawn again from the items.
    virtual void reloadData() = 0;

protected:
    ~SCScannedItemsList() = default;
};

// A bottom-bar button as the window uses it (SCButtonView's calls). The button sends its
// action to its delegate: performAddClick, performRemoveClick: (the mouse-up NSEvent),
// performBatchClick: (the button's view), performRotateClick: (the event), performEditClick,
// performInfoClick, performSendClick.
class SCBottomBarButton {
public:
    virtual NSView* buttonView() = 0;
    virtual bool isEnabled() = 0;
    virtual void setIsEnabled(bool enabled) = 0;
    virtual void setDelegate(id delegate) = 0; // not retained by the window's buttons
    virtual bool state() = 0;
    virtual void enableBackground() = 0;  // shows the pressed/selected background
    virtual void disableBackground() = 0; // hides it
    // What the button shows: its title under its image, and its tool tip.
    virtual void setTitle(CFStringRef title) = 0;
    virtual void setImage(NSImage* image) = 0;
    virtual void setToolTip(CFStringRef toolTip) = 0;

protected:
    ~SCBottomBarButton() = default;
};

// The seven buttons, in the bar's order.
enum class SCBottomBarButtonKind { Add, Delete, Batch, Rotate, Edit, Info, Send };

// Makers: each answers a new object (owned by the caller: one reference) that implements the
// interface, with `list` or `button` pointing into it.
struct SCScannedItemsListMade {
    NSObject* object = nullptr;
    SCScannedItemsList* list = nullptr;
};
using SCScannedItemsListMaker = std::function<SCScannedItemsListMade(NSRect frame, NSArrayController* rows,
                                                                     SCScannedImageListWindow* window)>;
struct SCBottomBarButtonMade {
    NSObject* object = nullptr;
    SCBottomBarButton* button = nullptr;
};
using SCBottomBarButtonMaker = std::function<SCBottomBarButtonMade(NSRect frame, SCBottomBarButtonKind kind)>;

// Installed before the window is made; null puts the real views' makers back.
void SCSetScannedItemsListMaker(SCScannedItemsListMaker maker);
void SCSetBottomBarButtonMaker(SCBottomBarButtonMaker maker);
// `window` (not owned) is what the list asks: whether a scan runs, and the delete command.
SCScannedItemsListMade SCMakeScannedItemsList(NSRect frame, NSArrayController* rows,
                                              SCScannedImageListWindow* window);
SCBottomBarButtonMade SCMakeBottomBarButton(NSRect frame, SCBottomBarButtonKind kind);

// The list's rows read as items (the caption row and anything else that is no item left out).
// The items in list order / the selected ones in list order (autoreleased arrays).
CFArrayRef SCScannedItemsIn(NSArrayController* rows);
CFArrayRef SCSelectedItemsIn(NSArrayController* rows);
// The first selected item in the order of the selection, or null.
SCScanDocument* SCFirstSelectedItemIn(NSArrayController* rows);
// A row other than the caption is selected.
bool SCHasSelectedItemIn(NSArrayController* rows);
