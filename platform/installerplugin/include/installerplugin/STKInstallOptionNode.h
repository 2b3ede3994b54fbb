#pragma once
// What the installer's own option page asks of the install options that an install plug-in exports.
// The plug-in's nodes are these: its class "STKCustomInstallDataSource" answers the custom and easy
// roots of a device model with the class methods "customInstallRootNodeForProduct:" and
// "easyInstallRootNodeForProduct:", and its class "STKInstallationInfo" takes the device's facts
// ("setConnectionType:", "setDeviceModal:", "setDeviceSerialNumber:", "setDeviceIP:"). The host loads
// the plug-in's bundle, finds those classes by name and asks the nodes only through this interface,
// so it never includes the plug-in's headers.
//
// Nodes belong to the plug-in (the roots live until the next build of their kind); the host keeps no
// node longer than the root it came from. Main thread only.

#include <corefoundation/CoreFoundation.h>

#include <cstdint>

class STKInstallOptionNode {
public:
    // The node's texts and name (not owned).
    virtual CFStringRef title() const = 0;
    virtual CFStringRef packageDescription() const = 0;
    virtual CFStringRef customInstallerDataSourceName() const = 0;

    // The children shown below the node (none for a node outside the custom tree).
    virtual CFIndex numberOfCustomInstallItems() const = 0;
    virtual STKInstallOptionNode* customInstallItemAtIndex(CFIndex index) const = 0; // null outside
    // The check box: 1 checked, 0 unchecked, -1 mixed; a disable count above 0 locks it.
    virtual int currentStatus() const = 0;
    virtual unsigned disableCount() const = 0;
    // A person checked (YES) or unchecked (NO) the node; the whole tree follows.
    virtual void updateItemWithStatus(bool state) = 0;

    // Bytes the groups reached from an option or group need, and whether one needs a restart.
    virtual uint64_t getPackageGroupSize(CFStringRef name, CFMutableArrayRef loopAvoidArray) = 0;
    virtual bool doeCustomNodeRequireRestart(CFStringRef name) = 0;
    // The word shown beside an option for a check state ("Install", "Upgrade", "Skip"), or null.
    virtual CFStringRef packageAction(int checkState, CFStringRef name, CFStringRef modelName) = 0;

    // What to install (package-group nodes, autoreleased): for the checked options of a custom root,
    // for every top-level option of it, for one option or group by name, and whatever the user chooses.
    virtual CFArrayRef selectedPackagesList() = 0;
    virtual CFArrayRef getSelectedPackagesList() = 0;
    virtual CFArrayRef selectedPackagesListForName(CFStringRef name) = 0;
    virtual CFArrayRef alwaysInstallNodeTreeForDevice(CFStringRef modelName) = 0;
    // A group's package file names (not owned), and the bytes of a list of them counted once each.
    virtual CFArrayRef packagesToInstall() const = 0;
    virtual uint64_t getPackagesAndMetaPackagesSize(CFArrayRef packageFileNames) = 0;

protected:
    ~STKInstallOptionNode() = default;
};
