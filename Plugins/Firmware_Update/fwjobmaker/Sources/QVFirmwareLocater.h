#pragma once
// Where the firmware bundles are: in the hosting application's "Contents/Firmwares" folder and, when
// online lookup is on, in the maker's package catalogue, from which each firmware package's bundle
// archive is downloaded, checked, unpacked and verified, and given the file information of its image
// ("firmwarefileinfo.plist"). A bundle from the catalogue joins the answer only when its code signature
// verifies against the maker's signing identity (QVCodeSignMakerIdentityPath); its MD5 only tells a
// broken download. Runs on the calling thread; the delegate (STKFUCancelOperation, not retained) is asked
// whether to stop before each package, before each file, after each download attempt and on every poll.

#include <foundation/NSObject.h>

#include <cstdint>

class QVFirmwareLocater : public NSObject {
    QV_OBJECT_CLASS(QVFirmwareLocater)
public:
    QVFirmwareLocater* init() { return this; }

    void setOnlineLookupEnabled(bool enabled) { onlineLookup_ = enabled; }
    void setDelegate(id delegate) { delegate_ = delegate; }

    // The paths of the bundles found (autoreleased), or null when there is none.
    CFArrayRef availableFirmwareBundles();
    // 0, -11985 (the catalogue could not be read) or -11984 (cancelled).
    int32_t lastError() const { return lastError_; }

    CFArrayRef availableFirmwareBundlesInAppBundle();
    CFArrayRef availableFirmwareBundlesInVolume() { return nullptr; }
    CFArrayRef availableFirmwareBundlesInNet();
    CFArrayRef firmwareLookUpURLs() { return nullptr; }

private:
    bool shouldCancel() const;
    // The bundle of a package's bundle archive (autoreleased), or null.
    CFStringRef bundleFromArchive(CFURLRef url, CFStringRef checksum);

    bool onlineLookup_ = false;
    id delegate_ = nullptr;
    int32_t lastError_ = 0;
};
