#pragma once
// A background operation: main() runs on a thread of its own, and the did-end callback (the selector,
// with the operation as its argument) is sent to the target on the main thread once main() returned.
// A cancelled operation reports no end: the callback is not sent when the operation was cancelled
// before the callback's turn came on the main thread. The target is retained until the callback was
// sent or the operation was cancelled, and the operation until its callback's turn.

#include <foundation/NSObject.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class OVKOperation : public NSObject {
    QV_OBJECT_CLASS(OVKOperation)
public:
    OVKOperation();

    // What the operation does; subclasses poll isCancelled().
    virtual void main() {}

    // Starts main() once; later calls do nothing.
    void start();
    void cancel();
    bool isCancelled() const { return cancelled_; }
    bool isExecuting() const;
    bool isFinished() const;
    // Blocks until main() returned (at once when it never started).
    void waitUntilFinished();
    void setDidEndCallback(SEL selector, id target);

protected:
    ~OVKOperation() override;

private:
    void run();
    std::atomic<bool> cancelled_{false};
    mutable std::mutex lock_;
    std::condition_variable finishedCondition_;
    bool started_ = false;
    bool finished_ = false;
    SEL didEnd_ = nullptr;
    NSRef<id> target_;
};
