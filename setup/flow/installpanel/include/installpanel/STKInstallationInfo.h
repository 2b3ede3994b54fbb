#pragma once
// The facts about the installation in progress that the install options' enabler scripts decide by:
// easy or custom install (set by the option tree as it builds a root), and the device's connection
// type, model, serial number and address (set by the installer host). Every instance reads and
// writes one dictionary of the process.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

// The installation types ("EasyInstall", "CustomInstall").
extern const CFStringRef STKEasyInstall;
extern const CFStringRef STKCustomInstall;

class STKInstallationInfo : public NSObject {
    QV_OBJECT_CLASS(STKInstallationInfo)
public:
    // A new instance (autoreleased); all share the process's dictionary.
    static STKInstallationInfo* installationInfo();

    // Stored under "InstallationType", "ConnectionType", "ModelName", "SerialNumber" and "DeviceIP";
    // a null value is ignored (the old one stays).
    void setInstallationType(id value);
    void setConnectionType(id value);
    void setDeviceModal(id value);
    void setDeviceSerialNumber(id value);
    void setDeviceIP(id value);
    // The stored values (not owned), or null.
    id installationType() const;
    id connectionType() const;
    id deviceModal() const;
    id deviceSerialNumber() const;
    id deviceIP() const;

    // One "key:value" text per stored fact, in the order of the setters above (autoreleased): the
    // arguments an enabler script is run with, each one argument.
    CFArrayRef installationArguments() const;
    // The same set as one line, each pair in double quotes and followed by a space (autoreleased).
    // Only for showing: nothing is ever run from it.
    CFStringRef installationArgumentsAsStrings() const;
};
