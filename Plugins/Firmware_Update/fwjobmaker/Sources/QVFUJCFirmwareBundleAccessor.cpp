// The firmware bundle reader of the job creator bundle.

#include "QVFUJCFirmwareBundleAccessor.h"

const NSClass& QVFUJCFirmwareBundleAccessor::classObject() {
    static const NSClass c =
        NSClass::make<QVFUJCFirmwareBundleAccessor, NSObject>("QVFUJCFirmwareBundleAccessor");
    return c;
}
QV_REGISTER_CLASS(QVFUJCFirmwareBundleAccessor);
