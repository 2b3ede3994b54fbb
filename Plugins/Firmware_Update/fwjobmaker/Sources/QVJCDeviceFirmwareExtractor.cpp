// The firmware version reader of the job creator bundle.

#include "QVJCDeviceFirmwareExtractor.h"

const NSClass& QVJCDeviceFirmwareExtractor::classObject() {
    static const NSClass c =
        NSClass::make<QVJCDeviceFirmwareExtractor, NSObject>("QVJCDeviceFirmwareExtractor");
    return c;
}
QV_REGISTER_CLASS(QVJCDeviceFirmwareExtractor);
