#pragma once
// The browser sheet's data source and delegate: the shared folders in two groups (this computer's
// and the mounted SMB volumes) in the outline view, and the folders below the chosen one in the
// column browser. Choosing a folder fills the handler's path and location values.

#include <mvcommon/FSNodeInfo.h>

#include <appkit/NSBrowser.h>
#include <appkit/NSOutlineView.h>

#include <string>
#include <vector>

class ScanToNetworkFolderUIHandler;

class STKDataSource : public NSObject, public NSOutlineViewDataSource, public NSBrowserDelegate {
    QV_OBJECT_CLASS(STKDataSource)
public:
    STKDataSource* initWithContoller(ScanToNetworkFolderUIHandler* controller);
    // The outline's content: group title -> array of folder paths (null is ignored). The groups are
    // shown in the order of keys (each one the content has), else in the dictionary's own.
    void setContent(CFDictionaryRef content, CFArrayRef keyOrder = nullptr);
    CFDictionaryRef content() const { return mRootContent; }
    // A string, or an array whose first element is taken; null is an internal-consistency failure.
    void setInitialPath(id path);
    CFStringRef rootPath() const { return mRootPath; }
    void setBrowserProperties();
    NSInteger totalItemsInTableView();
    void reloadData(id sender);
    CFStringRef pathToColumn(NSInteger column); // autoreleased, null without content
    void browserSingleClick(id sender);
    void browserDoubleClick(id sender);
    // "Name: " and "Type: " lines of the node, each a run {"Text", "Bold"} (autoreleased).
    CFArrayRef attributedInspectorStringForFSNode(MV_NAME(FSNodeInfo) * node);
    CFDictionaryRef normalFontAttributes();
    CFDictionaryRef boldFontAttributes();
    CFDictionaryRef smallFontAttributes();
    // 1 for the codes other than -50 and -54; for those, the answer of the alert shown.
    static NSInteger handleFolderSelectionErr(NSInteger code);
    // The path on the share of a folder: its share's name and the folders below it, when the folder
    // lies on a share known here; otherwise the path less its first two components under "/Users/"
    // or its last component (a chosen shared folder), or less its first two components (a folder
    // below it).
    static CFStringRef smbPathForFolder(CFStringRef path, bool sharedFolder); // autoreleased

    // The outline's data source and delegate.
    NSInteger outlineViewNumberOfChildrenOfItem(NSOutlineView* outline, id item) override;
    bool outlineViewIsItemExpandable(NSOutlineView* outline, id item) override;
    id outlineViewChildOfItem(NSOutlineView* outline, NSInteger index, id item) override;
    id outlineViewObjectValueForTableColumn(NSOutlineView* outline, NSTableColumn* column, id item) override;
    void outlineViewWillDisplayCell(NSOutlineView* outline, NSCell* cell, NSTableColumn* column,
                                    id item) override;
    bool outlineViewShouldCollapseItem(NSOutlineView*, id) override { return true; }
    bool outlineViewShouldEditTableColumn(NSOutlineView*, NSTableColumn*, id) override { return false; }
    void outlineViewSelectionDidChange(NSNotification* notification) override;
    // The browser's delegate.
    NSInteger browserNumberOfRowsInColumn(NSBrowser* browser, NSInteger column) override;
    void browserWillDisplayCell(NSBrowser* browser, NSBrowserCell* cell, NSInteger row,
                                NSInteger column) override;

    ~STKDataSource() override;

private:
    CFStringRef keyOfGroup(id group) const;
    CFArrayRef groupAt(NSInteger index) const;
    CFArrayRef visibleNodesAtColumn(NSInteger column);

    NSRef<CFDictionaryRef> mRootContent;
    std::vector<NSRef<CFStringRef>> keys_; // the groups' order
    NSRef<CFStringRef> mRootPath;
    NSBrowser* mSMBBrowser = nullptr; // the handler's (its nib keeps it)
    // Not retained: the handler owns this data source (a retain would make a cycle that is never freed).
    ScanToNetworkFolderUIHandler* mScanToNetworkController = nullptr;
};

// The path without its first component ("/" counts as one for an absolute path); null stays null.
CFStringRef NSString_PATH_EXTENSTION_stringByDeletingFirstPathComponent(CFStringRef path); // autoreleased
