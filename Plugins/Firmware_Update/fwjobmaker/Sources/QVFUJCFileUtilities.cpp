// The file utilities (unpacking archives, finding files) of the job creator bundle.

#include "QVFUJCFileUtilities.h"

const NSClass& QVFUJCFileUtilities::classObject() {
    static const NSClass c = NSClass::make<QVFUJCFileUtilities, NSObject>("QVFUJCFileUtilities");
    return c;
}
QV_REGISTER_CLASS(QVFUJCFileUtilities);
