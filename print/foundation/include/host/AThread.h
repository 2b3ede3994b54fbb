#pragma once
// One run of one body on its own POSIX thread.
#include <cstdint>
#include <pthread.h>

class IThreadBody {
public:
    virtual void Run() = 0;
    virtual ~IThreadBody() = default;
};

class AThread {
public:
    explicit AThread(IThreadBody* body) : fBody(body) {}
    // A started thread is joined by its owner before; destroying does not join.
    ~AThread() {}
    AThread(const AThread&) = delete;
    AThread& operator=(const AThread&) = delete;

    // True when a new thread was started; false when one is already held or creation failed.
    bool Start();
    bool IsStarted() const { return fStarted; }
    // Joins a started thread and forgets it; the thread may be started again afterwards.
    void Join();

    static void Sleep(uint32_t microseconds);

private:
    static void* Entry(void* thread);

    IThreadBody* fBody;
    pthread_t fHandle{};
    bool fStarted = false;
};
