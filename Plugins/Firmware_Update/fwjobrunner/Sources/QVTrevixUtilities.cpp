// The device-services plug-in resolver of the job executor bundle.

#include "QVTrevixUtilities.h"

const NSClass& QVTrevixUtilities::classObject() {
    static const NSClass c = NSClass::make<QVTrevixUtilities, NSObject>("QVTrevixUtilities");
    return c;
}
QV_REGISTER_CLASS(QVTrevixUtilities);
