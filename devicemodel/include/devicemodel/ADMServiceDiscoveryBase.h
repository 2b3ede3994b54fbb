#pragma once
// The base of discovery sessions and providers. Here: the one discovery thread per process that all
// of them share. It exists from the first retainThread to the releaseThread that drops the last
// reference; a later retainThread makes a new one. The process-wide lock behind this is taken before any
// thread lock, never after one.

#include <devicemodel/ADMWorkerThread.h>

class ADMServiceDiscoveryBase : public NSObject {
    QV_OBJECT_CLASS(ADMServiceDiscoveryBase)
public:
    void retainThread();
    void releaseThread();
    // Of the shared thread in existence at the time of the call.
    CFRunLoopRef runloop() const; // null when there is no shared thread
    int lock();                   // -1 when there is no shared thread
    int unlock();                 // -1 when there is no shared thread
    IDMLock* lockObject() const;  // null when there is no shared thread
    IDMLock* performAction(ADMDiscoveryThread::Action action, void* arg);
};
