// The firmware version reader of the job executor bundle.

#include "QVDeviceFirmwareExtractor.h"

const NSClass& QVDeviceFirmwareExtractor::classObject() {
    static const NSClass c = NSClass::make<QVDeviceFirmwareExtractor, NSObject>("QVDeviceFirmwareExtractor");
    return c;
}
QV_REGISTER_CLASS(QVDeviceFirmwareExtractor);
