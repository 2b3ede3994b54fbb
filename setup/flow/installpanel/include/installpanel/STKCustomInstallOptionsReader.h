#pragma once
// The install options of a device model, read from the installer host's data: one product property
// list per model in "Contents/Supported Products" and its grouping files in "Contents/Package Groups".
// A node is either a custom install option (a named choice that stands for package groups and may
// have sub-options) or a package group (a named set of packages with the items the installer adds,
// launches, kills or removes). An entry's enabler script in "Contents/Scripts" decides, when the
// entry is loaded, whether it is offered and whether it starts checked. Nodes go into a registry of
// the process by name (a later load replaces a node of the same name); the option tree and the
// install run work on them.
//
// A node also answers about the packages behind it: their installed sizes, whether they are installed
// already (their receipts), whether it installs an upgrade or needs a restart, and the action word the
// host shows beside an option. Packages are Debian packages (".deb") in "Contents/Packages"; a
// meta-package (".mpkg") is a bundle there that lists its sub-packages in its Info.plist. A package's
// size is its "Installed-Size" (kilobytes), its receipt what dpkg's database on the target root
// records of its "Package".
//
// Everything here runs on the host's main thread; the class-wide state is not locked.

#include <installerplugin/STKInstallOptionNode.h>

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <cstdint>

// The installer's option page asks every node through STKInstallOptionNode; a node outside the custom
// tree answers there as an unchecked, unlocked node without children.
class STKCustomInstallOptionsReader : public NSObject, public STKInstallOptionNode {
    QV_OBJECT_CLASS(STKCustomInstallOptionsReader)
public:
    // ---- class-wide ----
    // Makes the class-wide state once (done on first use): the registry, the size cache, the duplicate
    // list and the visible-name list, the system version text ("%d.%d") and the localisation
    // language (the host's first preferred localisation); logs both.
    static void initialize();
    // The registry, name -> node (not owned).
    static CFMutableDictionaryRef masterPackageGroup();
    // The visible names become a copy of names (the custom install list).
    static void trackInstallItems(CFArrayRef names);
    static CFArrayRef visibleInstallItems(); // not owned; may be null
    // Runs the program with the arguments as an argument vector (no shell), its output dropped, and
    // answers its wait status; -1 when it cannot be started (or a NUL hides in a text).
    static int runSystemCommand(CFStringRef path, CFArrayRef arguments);
    // Size counting: every package once over all requests from now on (a new, empty duplicate list),
    // or every request counts again (no list).
    static void doNotAllowDuplicatePackageSize();
    static void allowDuplicatePackageSize();
    // "/Library/Application Support/Quorvane/Uninstaller/<fileName>" (under the root prefix) when that
    // file exists, else null (autoreleased). A name that is no plain file name answers null.
    static CFStringRef uninstallFilePathForDevice(CFStringRef fileName);

    // The host application's bundle, whose "Contents" holds the shipped data: the main bundle unless
    // the host names another one (not owned).
    static CFBundleRef hostBundle();
    static void setHostBundle(CFBundleRef bundle);
    // The system version text and the localisation language (set once by initialize; a host that
    // knows better may set them before it loads anything).
    static CFStringRef systemVersionText();
    static CFStringRef localizationLanguage();
    static void setSystemVersionText(CFStringRef text);
    static void setLocalizationLanguage(CFStringRef language);
    // Seconds an enabler script or "caninstall" may run before it is killed (30 unless set).
    static double scriptTimeLimit();
    static void setScriptTimeLimit(double seconds);

    // ---- nodes ----
    STKCustomInstallOptionsReader* init();
    // An option node (null, after releasing the receiver, when its enabler refuses it).
    STKCustomInstallOptionsReader* initWithCustomInstallOption(CFStringRef name, CFDictionaryRef fileContent);
    // Fills the receiver as a group node; answers the receiver.
    STKCustomInstallOptionsReader* initWithPackageGroup(CFStringRef name, CFDictionaryRef fileContent);
    // Merges a group's data into the receiver.
    void setInfoFromPackageGroup(CFStringRef name, CFDictionaryRef fileContent);
    // A copy of every field of node except the scratch list and the manifest.
    STKCustomInstallOptionsReader* initWithObject(STKCustomInstallOptionsReader* node);

    // A file's options, or its groups, as children and into the registry.
    void setCustomInstallOptionsForFile(CFStringRef path);
    void setPakcgeGroupsForFile(CFStringRef path);
    // Every grouping file of the product: options and groups, or groups only.
    void buildMasterCustomInstallNodeForProduct(CFStringRef modelName);
    void buildMasterPackageGroupNodeForProduct(CFStringRef modelName);
    void addSubComponents(CFArrayRef names, CFDictionaryRef fileContent);
    void addAllDepdenciesForItem(CFStringRef name, CFDictionaryRef customInstallOptions);
    void readTitleAndDescription(CFDictionaryRef entry, CFStringRef name, CFStringRef table);

    void addChild(STKCustomInstallOptionsReader* node, CFStringRef key);
    STKCustomInstallOptionsReader* childForKey(CFStringRef key) const; // not owned; null when none
    CFDictionaryRef children() const;                                  // not owned; null when none

    // "StringsFile" of the first grouping file that has one (not owned), or null.
    CFStringRef localizedFileName(CFArrayRef groupingFileNames);
    // The host's translation of key in the strings table, the key itself without one (autoreleased).
    CFStringRef localizedStringForKeyFromCustomFile(CFStringRef key, CFStringRef table);
    // The same in the plug-in's own strings.
    CFStringRef getLocalizedStringForKey(CFStringRef key, CFStringRef table);
    void setPakcageManifestInformation(CFDictionaryRef manifest); // null is ignored
    CFDictionaryRef packageManifest() const { return mPackageManifestDict; }
    // The names in folder that contain text (all for null), sorted; null when it cannot be listed
    // (autoreleased).
    CFArrayRef getDirectoryContents(CFStringRef folder, CFStringRef text);

    CFStringRef title() const override { return mTitle; }
    CFStringRef packageDescription() const override { return mDescription; }
    CFStringRef customInstallerDataSourceName() const override { return mDataSourceName; }
    CFStringRef userApprovalPluginName() const { return mUserApprovalPluginName; }
    CFArrayRef packageGroups() const { return mPackageGroups; }
    CFArrayRef dependencyList() const { return mDependentItems; }
    CFArrayRef packagesToInstall() const override { return mPackagesToInstall; }
    CFArrayRef killApplications() const { return mKillApplications; }
    CFArrayRef dockItems() const { return mDockItems; }
    CFArrayRef launchApplications() const { return mLaunchApplications; }
    CFArrayRef uninstallItems() const { return mUninstallItems; }
    CFArrayRef uninstallEmptyItems() const { return mUninstallEmptyItems; }
    CFArrayRef loginItems() const { return mLoginItems; }
    CFArrayRef restartItems() const { return mRestartItems; }
    bool needsRestart() const { return mNeedsRestart; }
    bool isNodeValid() const { return mIsNodeValid; }
    int defaultCheckedState() const { return mDefaultCheckedState; }
    void printNode() {}

    // ---- packages ----
    // Full paths of a meta-package's sub-packages (autoreleased; empty for no bundle).
    CFArrayRef packageListFromMetaPackage(CFStringRef metaPackagePath);
    // Appends the plain packages of path, meta-packages flattened, to the scratch list.
    void createSubpackagesListForPackage(CFStringRef packagePath);
    CFArrayRef subPackagesList() const { return mSubPackagesList; }
    // Kilobytes from the package's "Installed-Size" (0 without one); kept in the size cache.
    uint64_t getSizeForPackagePath(CFStringRef packagePath);
    // Kilobytes with the "caninstall" test, the cache and the duplicate rule.
    uint64_t getSizeForPackageName(CFStringRef packagePath);
    // Kilobytes from the manifest (0 without manifest or entry).
    uint64_t packageSizeFromManifestFileForPackage(CFStringRef packageFileName);
    // Bytes of the packages of the host's "Packages" folder (the group size).
    uint64_t getPackagesAndMetaPackagesSize(CFArrayRef packageFileNames) override;
    // The same from the packages' own sizes only, as a number (autoreleased).
    CFNumberRef getPackagesSize(CFArrayRef packageFileNames);
    // Bytes of every group reached from an option or a group.
    uint64_t getPackageGroupSize(CFStringRef name, CFMutableArrayRef loopAvoidArray) override;
    // YES when a group reached installs an upgrade, or needs a restart.
    bool packageAction(CFStringRef name, CFMutableArrayRef loopAvoidArray);
    bool isRestartRequiredForCustomInstallorPG(CFStringRef name, CFMutableArrayRef loopAvoidArray);
    bool doeCustomNodeRequireRestart(CFStringRef name) override;
    bool isStringWithNameVisibleCustomInstall(CFStringRef name);
    // YES when the model's uninstaller record lists the option as installed.
    bool isCustomInstallAlreadyInstalled(CFStringRef optionName, CFStringRef modelName);
    // The localised action word for a check state (1 "Install" or "Upgrade", 0 "Skip"), null otherwise
    // (autoreleased).
    CFStringRef packageAction(int checkState, CFStringRef name, CFStringRef modelName) override;
    // YES when the package (a file name in the host's "Packages") is installed on the target root.
    bool doesReceiptPresentForPackage(CFStringRef packageFileName);
    uint64_t packageGroupSizeInLong() const { return mPackageGroupSizeInLong; }
    bool isPackageUpgrade() const { return mIsPackageUpgrade; }

    // ---- as the option page sees a node outside the custom tree ----
    CFIndex numberOfCustomInstallItems() const override { return 0; }
    STKCustomInstallOptionsReader* customInstallItemAtIndex(CFIndex) const override { return nullptr; }
    int currentStatus() const override { return 0; }
    unsigned disableCount() const override { return 0; }
    void updateItemWithStatus(bool) override {}
    CFArrayRef selectedPackagesList() override { return nullptr; }
    CFArrayRef getSelectedPackagesList() override { return nullptr; }
    CFArrayRef selectedPackagesListForName(CFStringRef) override { return nullptr; }
    CFArrayRef alwaysInstallNodeTreeForDevice(CFStringRef) override { return nullptr; }

protected:
    STKCustomInstallOptionsReader();
    ~STKCustomInstallOptionsReader() override;

    // The enabler decision of an entry: not offered, or offered with a default checked state.
    struct EnablerAnswer {
        bool offered = true;
        int checkedState = 2;
    };
    EnablerAnswer runEnabler(CFDictionaryRef entry, bool isOption, CFStringRef entryName);
    bool receiptPresentAtPath(CFStringRef packagePath, int depth);
    void createSubpackagesList(CFStringRef packagePath, int depth);

    NSRef<CFStringRef> mTitle, mDescription;
    NSRef<CFStringRef> mDataSourceName;
    NSRef<CFStringRef> mUserApprovalPluginName;
    NSRef<CFMutableDictionaryRef> mChildren;
    NSRef<CFMutableArrayRef> mPackageGroups;
    NSRef<CFMutableArrayRef> mDependentItems;
    NSRef<CFMutableArrayRef> mPackagesToInstall;
    NSRef<CFArrayRef> mKillApplications, mDockItems, mLaunchApplications, mUninstallItems,
        mUninstallEmptyItems, mLoginItems, mRestartItems;
    NSRef<CFMutableArrayRef> mSubPackagesList;
    NSRef<CFDictionaryRef> mPackageManifestDict;
    bool mNeedsRestart = false;
    bool mIsNodeValid = true;
    uint64_t mPackageGroupSizeInLong = 0;
    bool mIsPackageUpgrade = false;
    int mDefaultCheckedState = 2;
};
