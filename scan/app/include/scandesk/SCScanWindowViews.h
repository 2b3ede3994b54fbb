#pragma once
// The scan window's real scanned-items list (thumbnails, drag and drop, the delete key) and
// bottom-bar button views: what the window's makers make unless a test installs makers of its own.

#include <scandesk/SCScanWindowParts.h>

SCScannedItemsListMade SCMakeThumbnailItemsList(NSRect frame, NSArrayController* rows,
                                                SCScannedImageListWindow* window);
SCBottomBarButtonMade SCMakeBottomBarButtonView(NSRect frame, SCBottomBarButtonKind kind);
