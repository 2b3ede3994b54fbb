#pragma once
// A lock shared by processes through the file system: the lock entry is a folder made at the lock's
// path (made atomically, so one taker wins); its date (the folder's modification time, set to the
// clock's "now" when it is taken) is when it was taken.

#include <foundation/NSObject.h>

#include <string>

class NSDistributedLock : public NSObject {
    QV_OBJECT_CLASS(NSDistributedLock)
public:
    static NSDistributedLock* lockWithPath(CFStringRef path); // autoreleased
    // Null when the path is empty or its parent is no existing folder.
    NSDistributedLock* initWithPath(CFStringRef path);

    // YES when this object took the lock now. Raises NSGenericException when the entry cannot be made
    // for another reason than that it exists.
    bool tryLock();
    // Removes this object's entry; raises NSGenericException when this object does not hold the lock
    // or the entry cannot be removed.
    void unlock();
    // Removes the entry whoever made it; raises NSGenericException when it cannot be removed.
    void breakLock();
    // The entry's date (autoreleased), or null when there is none.
    CFDateRef lockDate() const;

private:
    std::string path_;
    bool held_ = false;
};
