// The cancel question of long firmware operations.

#include <fwcommon/FUCancelOperation.h>

// Asks a delegate whether a long operation should stop. A delegate that is null or lacks the
// method means no.
const NSProtocol STKFUCancelOperation("STKFUCancelOperation", {}, {"shouldCancelOperation"});
QV_REGISTER_PROTOCOL(STKFUCancelOperation, STKFUCancelOperation);

bool FUShouldCancelOperation(id delegate) {
    NSObject* object = NSObjectCast<NSObject>(delegate);
    if (object == nullptr || !object->respondsToSelector(QV_SEL("shouldCancelOperation"))) {
        return false;
    }
    id answer = object->performSelector(QV_SEL("shouldCancelOperation"));
    // A null answer also means no; the answer must equal kCFBooleanTrue.
    return answer != nullptr && CFEqual(answer, kCFBooleanTrue);
}
