// The file utilities (unpacking archives, finding files) of the job executor bundle.

#include "QVFileUtilities.h"

const NSClass& QVFileUtilities::classObject() {
    static const NSClass c = NSClass::make<QVFileUtilities, NSObject>("QVFileUtilities");
    return c;
}
QV_REGISTER_CLASS(QVFileUtilities);
