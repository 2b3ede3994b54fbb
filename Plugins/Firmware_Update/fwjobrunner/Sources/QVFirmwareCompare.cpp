// The job executor bundle's comparison class.

#include "QVFirmwareCompare.h"

const NSClass& QVFirmwareCompare::classObject() {
    static const NSClass c = NSClass::make<QVFirmwareCompare, NSObject>("QVFirmwareCompare");
    return c;
}
QV_REGISTER_CLASS(QVFirmwareCompare);
