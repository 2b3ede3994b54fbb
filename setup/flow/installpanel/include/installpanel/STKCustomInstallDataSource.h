#pragma once
// The model behind the installer host's easy install list and custom install outline: one root of
// each per process, built from a model's product property list. Every node of the custom tree counts
// how many reasons hold it checked (its retain count) and how many lock it (its disable count); its
// check-box state (1 checked, 0 unchecked, -1 mixed) follows from those counts and its children's.
// A click propagates to children, parents and dependencies; the checked options finally become the
// list of package-group nodes to install.
//
// Main thread only, as the reader it builds on.

#include <installpanel/STKCustomInstallOptionsReader.h>

class STKCustomInstallDataSource : public STKCustomInstallOptionsReader {
    QV_OBJECT_CLASS(STKCustomInstallDataSource)
public:
    // A new custom (easy) root for the model, replacing the old one, or the existing root for null.
    // Not owned by the caller: the class keeps it until the next build of its kind.
    static STKCustomInstallDataSource* customInstallRootNodeForProduct(CFStringRef modelName);
    static STKCustomInstallDataSource* easyInstallRootNodeForProduct(CFStringRef modelName);

    STKCustomInstallDataSource* init();
    using STKCustomInstallOptionsReader::initWithObject;
    // A tree node copying node and its subtree below parent, at the index path; null for no node.
    STKCustomInstallDataSource* initWithObject(STKCustomInstallOptionsReader* node,
                                               STKCustomInstallDataSource* parent, CFArrayRef indexList);

    void buildCustomInstallTreeForDevice(CFStringRef modelName);
    void buildEasyInstallTreeForDevice(CFStringRef modelName);
    // The options, or the groups, of grouping files of the host's "Package Groups".
    void buildCustomOptionMasterNode(CFArrayRef groupingFileNames);
    void buildPackageGroupMasterNode(CFArrayRef groupingFileNames);
    void handleDefaultCheckedItems(CFArrayRef names);
    void handleDisabledItems(CFArrayRef names);

    void addCustomInstallItem(STKCustomInstallOptionsReader* node);
    STKCustomInstallOptionsReader* customInstallItemAtIndex(CFIndex index) const override; // null outside
    CFArrayRef customInstallItems() const { return mCustomInstallItems; } // null without children
    CFIndex numberOfCustomInstallItems() const override;
    void setIndexInfo(CFArrayRef indexPath, CFStringRef name);
    CFDictionaryRef indexMappingInfo() const { return mIndexItemMappingInfo; }
    // The node of that name in the custom tree, by the receiver's index map; null when unknown.
    STKCustomInstallDataSource* customInstallItemForKey(CFStringRef name) const;

    STKCustomInstallDataSource* parent() const { return mParent; }
    int currentStatus() const override { return mCurrentStatus; }
    void setCurrentStatus(int status) { mCurrentStatus = status; }
    unsigned getRetainCount() const { return mRetainCount; }
    void setRetainCount(unsigned count) { mRetainCount = count; }
    unsigned disableCount() const override { return mDisableCount; }
    void setDisableCount(unsigned count) { mDisableCount = count; }
    void incrementRetainCount() { ++mRetainCount; }
    void decrementRetainCount() {
        if (mRetainCount > 0) {
            --mRetainCount;
        }
    }
    void incrementDisableCount() { ++mDisableCount; }
    void decrementDisableCount() {
        if (mDisableCount > 0) {
            --mDisableCount;
        }
    }
    void updateRetainCountWithState(bool state) { state ? incrementRetainCount() : decrementRetainCount(); }
    void updateDisableCountWithState(bool state) {
        state ? incrementDisableCount() : decrementDisableCount();
    }

    // Children with a retain count above 0, and with 0 (rebuilt on every request; null without children).
    CFArrayRef checkedSubItems();
    CFArrayRef unCheckedSubItems();

    // The user checked (YES) or unchecked (NO) the node.
    void updateItemWithStatus(bool state) override;
    void updateStatus();
    void handleRetainCountsWithState(bool state);
    void handleDisableCountsWithState(bool state);
    void handleDepedenciesWithState(bool state);
    void updateDepedentItemsWithState(bool state, int countToAvoidCycle);
    void updateRetainCountForItems(CFArrayRef nodes, bool state);
    void updateDisableCountForItems(CFArrayRef nodes, bool state);

    // Group nodes to install for the checked options, and for every top-level option (autoreleased).
    CFArrayRef selectedPackagesList() override;
    CFArrayRef getSelectedPackagesList() override;
    // The groups of one option or group and their dependencies, as collected above (autoreleased).
    CFArrayRef selectedPackagesListForName(CFStringRef name) override;
    void getSelectedPackagesListForCustomInstall(CFStringRef name, CFMutableArrayRef packageArray,
                                                 CFMutableArrayRef arrayToAvoidCycle);
    // The nodes installed whatever the user chooses; null when there are none (autoreleased).
    CFArrayRef alwaysInstallNodeTreeForDevice(CFStringRef modelName) override;

protected:
    STKCustomInstallDataSource();
    ~STKCustomInstallDataSource() override;

private:
    STKCustomInstallDataSource* child(CFIndex index) const; // a tree child, or null
    bool hasCheckedChild() const;
    bool hasUncheckedChild() const;

    NSRef<CFMutableArrayRef> mCustomInstallItems;
    STKCustomInstallDataSource* mParent = nullptr; // not owned
    int mCurrentStatus = 0;
    NSRef<CFMutableDictionaryRef> mIndexItemMappingInfo;
    unsigned mDisableCount = 0;
    NSRef<CFMutableArrayRef> mCheckedSubItems, mUnCheckedSubItems;
    unsigned mRetainCount = 0;
    // Whether the node's dependencies count it now: they are applied once while it is checked and
    // taken back once, however many of its children report the change.
    bool mDependenciesHeld = false;
};
