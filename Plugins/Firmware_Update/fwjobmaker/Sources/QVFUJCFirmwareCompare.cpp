// The job creator bundle's comparison and approval classes.

#include "QVFUJCFirmwareCompare.h"

// Builds the class objects of the script-driven comparison and approval classes, each made once on
// its first request as a function-local static, and registers both.
const NSClass& QVFUJCFirmwareCompare::classObject() {
    static const NSClass c = NSClass::make<QVFUJCFirmwareCompare, NSObject>("QVFUJCFirmwareCompare");
    return c;
}
QV_REGISTER_CLASS(QVFUJCFirmwareCompare);

const NSClass& QVFirmwareApprove::classObject() {
    static const NSClass c = NSClass::make<QVFirmwareApprove, NSObject>("QVFirmwareApprove");
    return c;
}
QV_REGISTER_CLASS(QVFirmwareApprove);
