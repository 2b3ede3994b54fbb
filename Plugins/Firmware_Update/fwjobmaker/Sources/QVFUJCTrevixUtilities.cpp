// The device-services plug-in resolver of the job creator bundle.

#include "QVFUJCTrevixUtilities.h"

const NSClass& QVFUJCTrevixUtilities::classObject() {
    static const NSClass c = NSClass::make<QVFUJCTrevixUtilities, NSObject>("QVFUJCTrevixUtilities");
    return c;
}
QV_REGISTER_CLASS(QVFUJCTrevixUtilities);
