// The firmware bundle reader of the job executor bundle.

#include "FirmwareBundleAccessor.h"

const NSClass& FirmwareBundleAccessor::classObject() {
    static const NSClass c = NSClass::make<FirmwareBundleAccessor, NSObject>("FirmwareBundleAccessor");
    return c;
}
QV_REGISTER_CLASS(FirmwareBundleAccessor);
