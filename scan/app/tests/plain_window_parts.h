#pragma once
// Plain stand-ins for the scan window's list and bottom-bar buttons, for tests that do not look at
// those views: a text list of the items and push buttons. Installed before the window is made;
// SCSetScannedItemsListMaker(nullptr) and SCSetBottomBarButtonMaker(nullptr) put the real views back.

void InstallPlainWindowParts();
