// Downloads into files: the transfer on a thread of its own, the delegate on the starting thread's
// run loop.

#include <urlloading/NSURLDownload.h>

#include "URLTransfer.h"

#include <foundation/NSFileManager.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stores the body of one URL in a file and reports the steps to a delegate on the run loop that
// started it. Perform, the run loop source's callback, starts a thread on its first pass; there
// qv::url::Get feeds a FileSink, which writes the file and posts Events. post() queues them under
// the lock and signals the source, and a later Perform hands them to the delegate in order. The
// state is shared: the thread, the source and the download each hold it. end() stops the reporting
// and breaks the reference cycles.
struct Event {
    enum Kind { Begin, Redirect, Response, Created, Data, Finish, Fail };
    explicit Event(Kind k) : kind(k) {}
    Kind kind;
    NSUInteger length = 0;
    NSRef<NSURLRequest*> request;
    NSRef<NSURLResponse*> response;
    NSRef<CFStringRef> path;
    NSRef<CFErrorRef> error;
};

CFStringRef String(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// Makes the folder (0700) when it is missing; true when it is then a folder of this user's that no one
// else may write to, reached without a link.
bool PrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st {};
    // lstat looks at a link itself, so a link to a folder fails S_ISDIR. Mode 0755 passes; 0775
    // does not, because of its group write bit.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string ProgramName() {
    char exe[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("download");
    return path.substr(path.find_last_of('/') + 1);
}

// A new file in the folder under the name, or the name with "-1", "-2", ... before its extension.
int CreateUnique(const std::string& folder, const std::string& name, std::string* path) {
    size_t dot = name.find_last_of('.');
    // A dot at the start belongs to the stem: "a.tar.gz" gives "a.tar" and ".gz", so its second
    // try is "a.tar-1.gz", while ".rc" becomes ".rc-1".
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int i = 0; i < 10000; ++i) {
        std::string candidate = folder + "/" + (i == 0 ? name : stem + "-" + std::to_string(i) + extension);
        // O_EXCL makes the test for an existing file and the creation one step, so two downloads
        // that want the same name get different files.
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

} // namespace

struct QVURLDownloadState {
    // Guards what the run loop's thread and the transfer thread share. It is let go before calls
    // into the run loop, the delegate or unlink.
    std::mutex lock;
    NSURLDownload* owner = nullptr; // one reference, until the end was told or the download cancelled
    NSURLDownloadDelegate* delegate = nullptr;
    NSRef<CFRunLoopSourceRef> source;
    NSRef<CFRunLoopRef> runLoop;
    // Atomic because Perform and the sink's cancelled() read it without the lock.
    std::atomic<bool> cancelled{false};
    std::string destination;
    bool allowOverwrite = false;
    bool headCame = false;
    std::string path; // the file made
    // Opened and closed on the transfer thread, which is why data() may use it without the lock.
    int fd = -1;
    bool transferDone = false;   // the transfer thread let go of the file
    bool ended = false;          // the delegate heard the end, or the download was cancelled
    // Holds this state in its captures, a cycle that Perform or end() breaks by emptying it.
    std::function<void()> start; // the transfer, started by the run loop's first pass
    std::deque<Event> events;

    void post(Event e) {
        NSRef<CFRunLoopSourceRef> signalled;
        NSRef<CFRunLoopRef> loop;
        {
            std::lock_guard<std::mutex> hold(lock);
            // Adjoining Data events are merged, so a slow run loop does not pile up one event per
            // write: 100 and then 50 bytes wait as one event of 150.
            if (e.kind == Event::Data && !events.empty() && events.back().kind == Event::Data) {
                events.back().length += e.length;
            } else {
                events.push_back(std::move(e));
            }
            // The references are taken under the lock because end() may drop the source meanwhile.
            // Once it is gone, nothing is signalled and a late event stays unread.
            signalled = source;
            loop = runLoop;
        }
        if (signalled) {
            CFRunLoopSourceSignal(signalled.get());
            CFRunLoopWakeUp(loop.get());
        }
    }
    // Called once: the delegate hears nothing more and the download lets go of itself. The source goes
    // too (it holds this state, which held it).
    void end() {
        NSURLDownload* self = nullptr;
        NSRef<CFRunLoopSourceRef> gone;
        {
            std::lock_guard<std::mutex> hold(lock);
            self = std::exchange(owner, nullptr);
            events.clear();
            gone = std::move(source);
            ended = true;
            start = nullptr;
        }
        if (gone) {
            CFRunLoopSourceInvalidate(gone.get());
        }
        if (self != nullptr) {
            self->release();
        }
    }
};

namespace {

void Perform(void* info) {
    std::shared_ptr<QVURLDownloadState> state = *static_cast<std::shared_ptr<QVURLDownloadState>*>(info);
    std::deque<Event> events;
    NSRef<NSURLDownload*> owner;
    NSRef<CFRunLoopSourceRef> performing; // kept while it performs, should the download end meanwhile
    NSURLDownloadDelegate* delegate = nullptr;
    std::function<void()> start;
    {
        std::lock_guard<std::mutex> hold(state->lock);
        // Taken out under the lock, so the transfer is started once however often the source
        // fires.
        start = std::exchange(state->start, nullptr);
        performing = state->source;
        // The whole queue is taken at once and worked off without the lock, so the delegate may
        // call cancel() from its methods and the transfer may go on posting.
        events.swap(state->events);
        owner = state->owner; // kept alive while its delegate is called
        delegate = state->delegate;
    }
    if (start) {
        start();
    }
    if (!owner || delegate == nullptr) {
        return;
    }
    NSURLDownload* d = owner.get();
    for (Event& e : events) {
        // Checked before each event, because the delegate may have cancelled in the call just
        // before.
        if (state->cancelled) {
            return;
        }
        switch (e.kind) {
        case Event::Begin:
            delegate->downloadDidBegin(d);
            break;
        case Event::Redirect:
            delegate->willSendRequest(d, e.request.get(), e.response.get());
            break;
        case Event::Response:
            delegate->didReceiveResponse(d, e.response.get());
            break;
        case Event::Created:
            delegate->didCreateDestination(d, e.path.get());
            break;
        case Event::Data:
            delegate->didReceiveDataOfLength(d, e.length);
            break;
        case Event::Finish:
            // The end is marked first, so a cancel() from within the delegate call leaves the
            // finished file alone. The owner reference above keeps d alive, though end() gives up
            // the download's own one.
            state->end();
            delegate->downloadDidFinish(d);
            return;
        case Event::Fail:
            state->end();
            delegate->didFailWithError(d, e.error.get());
            return;
        }
    }
}

void ReleaseInfo(const void* info) {
    delete static_cast<const std::shared_ptr<QVURLDownloadState>*>(info);
}

class FileSink : public qv::url::Sink {
public:
    explicit FileSink(std::shared_ptr<QVURLDownloadState> state) : state_(std::move(state)) {}

    CFIndex response(const qv::url::Head& head) override {
        NSRef<NSURLResponse*> response = NSRef<NSURLResponse*>::adopt(qv::url::CreateResponse(head));
        std::string destination;
        bool allowOverwrite = false;
        {
            std::lock_guard<std::mutex> hold(state_->lock);
            // Set in the same locked step that reads the destination, so a setDestination call
            // counts in full or not at all.
            state_->headCame = true;
            destination = state_->destination;
            allowOverwrite = state_->allowOverwrite;
        }
        std::string path;
        int fd = -1;
        if (destination.empty()) {
            CFStringRef folder = QVURLDownloadCopyDefaultFolder();
            if (folder != nullptr) {
                fd = CreateUnique(qv::cf::UTF8(folder), qv::cf::UTF8(response->suggestedFilename()), &path);
                CFRelease(folder);
            }
        } else {
            path = destination;
            // With allowOverwrite an existing file is emptied; without it, O_EXCL makes the open
            // fail. O_NOFOLLOW refuses a link as the last component in both cases.
            fd =
                open(path.c_str(),
                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (allowOverwrite ? O_TRUNC : O_EXCL), 0600);
        }
        if (fd < 0) {
            return NSURLErrorCannotCreateFile;
        }
        {
            // The path is stored only once a file was opened, so after a failed open the
            // transfer's end does not unlink a file that was already there.
            std::lock_guard<std::mutex> hold(state_->lock);
            state_->fd = fd;
            state_->path = path;
        }
        Event r(Event::Response);
        r.response = response;
        state_->post(std::move(r));
        Event c(Event::Created);
        c.path = NSRef<CFStringRef>::adopt(String(path));
        state_->post(std::move(c));
        return 0;
    }
    CFIndex data(const char* bytes, size_t length) override {
        // write may take fewer bytes than offered, so the loop goes on from done: when 600 of 1000
        // bytes were taken, the next call offers 400. An interrupted call is repeated.
        size_t done = 0;
        while (done < length) {
            ssize_t n = write(state_->fd, bytes + done, length - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return NSURLErrorCannotWriteToFile;
            }
            done += static_cast<size_t>(n);
        }
        Event e(Event::Data);
        e.length = length;
        state_->post(std::move(e));
        return 0;
    }
    // For the delegate's information: Get has already settled on the address, and neither this
    // request nor its 60 s steer the transfer.
    void redirect(const std::string& to, const qv::url::Head& from) override {
        CFStringRef text = String(to);
        CFURLRef url = text != nullptr ? CFURLCreateWithString(nullptr, text, nullptr) : nullptr;
        if (text != nullptr) {
            CFRelease(text);
        }
        Event e(Event::Redirect);
        if (url != nullptr) {
            e.request = NSRef<NSURLRequest*>::adopt(
                NSURLRequest::alloc()->initWithURL(url, NSURLRequestUseProtocolCachePolicy, 60));
            CFRelease(url);
        }
        e.response = NSRef<NSURLResponse*>::adopt(qv::url::CreateResponse(from));
        state_->post(std::move(e));
    }
    bool cancelled() override { return state_->cancelled; }

private:
    std::shared_ptr<QVURLDownloadState> state_;
};

} // namespace

const NSClass& NSURLDownload::classObject() {
    static const NSClass c = NSClass::make<NSURLDownload, NSObject>("NSURLDownload");
    return c;
}
QV_REGISTER_CLASS(NSURLDownload);

NSURLDownload::NSURLDownload() = default;

NSURLDownload::~NSURLDownload() {
    if (state_) {
        state_->cancelled = true;
    }
}

NSURLDownload* NSURLDownload::initWithRequest(NSURLRequest* request, NSURLDownloadDelegate* delegate) {
    if (request == nullptr || delegate == nullptr) {
        // A failed init gives up the reference from alloc, so the caller is left with nothing to
        // release.
        release();
        return nullptr;
    }
    std::string url = qv::cf::UTF8(CFURLGetString(request->URL()));
    if (strncasecmp(url.c_str(), "http://", 7) != 0 && strncasecmp(url.c_str(), "https://", 8) != 0) {
        release();
        return nullptr;
    }
    request_ = request;
    state_ = std::make_shared<QVURLDownloadState>();
    state_->delegate = delegate;
    // The download's own reference, which keeps it alive without another owner until end()
    // releases it.
    state_->owner = static_cast<NSURLDownload*>(retain());
    state_->runLoop = CFRunLoopGetCurrent();
    CFRunLoopSourceContext context{};
    // The source keeps a heap copy of the shared pointer, freed by ReleaseInfo, and the state
    // keeps the source; end() breaks this cycle.
    context.info = new std::shared_ptr<QVURLDownloadState>(state_);
    context.release = ReleaseInfo;
    context.perform = Perform;
    state_->source = NSRef<CFRunLoopSourceRef>::adopt(CFRunLoopSourceCreate(nullptr, 0, &context));
    CFRunLoopAddSource(state_->runLoop.get(), state_->source.get(), kCFRunLoopDefaultMode);

    std::shared_ptr<QVURLDownloadState> state = state_;
    double timeout = request->timeoutInterval();
    // The transfer starts when the run loop first runs, so that a destination set right after this is in
    // time.
    state_->start = [state, url, timeout] {
        NSThread::detachNewThread([state, url, timeout] {
            state->post(Event(Event::Begin));
            FileSink sink(state);
            std::string reason;
            CFIndex code = qv::url::Get(url, timeout, sink, &reason);
            std::string path;
            bool cancelled = false;
            {
                // Whoever comes second, this or a cancel, removes the file of a cancelled download.
                std::lock_guard<std::mutex> hold(state->lock);
                // Closed before Finish is posted, so the delegate finds the file complete.
                if (state->fd >= 0) {
                    close(state->fd);
                    state->fd = -1;
                }
                path = state->path;
                state->transferDone = true;
                cancelled = state->cancelled;
            }
            // A cancel that comes after the lock was let go sees transferDone and removes the file
            // itself. The Finish posted here is then cleared by end() or finds no source, so it is
            // not told.
            if (code == 0 && !cancelled) {
                state->post(Event(Event::Finish));
                return;
            }
            if (!path.empty()) {
                unlink(path.c_str());
            }
            if (!cancelled) {
                Event e(Event::Fail);
                e.error = NSRef<CFErrorRef>::adopt(qv::url::CreateError(code, reason, url));
                state->post(std::move(e));
            }
        });
    };
    CFRunLoopSourceSignal(state_->source.get());
    CFRunLoopWakeUp(state_->runLoop.get());
    return this;
}

void NSURLDownload::setDestination(CFStringRef path, bool allowOverwrite) {
    if (!state_) {
        return;
    }
    std::lock_guard<std::mutex> hold(state_->lock);
    if (!state_->headCame) {
        state_->destination = qv::cf::UTF8CString(path).value_or("");
        state_->allowOverwrite = allowOverwrite;
    }
}

void NSURLDownload::cancel() {
    if (!state_) {
        return;
    }
    std::string done;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        if (state_->ended || state_->cancelled) {
            return; // told its end already: the file is the caller's
        }
        state_->cancelled = true;
        if (state_->transferDone) {
            done = state_->path; // finished, but the end was not told yet
        }
    }
    // While the transfer still runs, done stays empty, and the transfer thread removes the file
    // when it sees the flag.
    if (!done.empty()) {
        unlink(done.c_str());
    }
    state_->end();
}

CFStringRef QVURLDownloadCopyDefaultFolder() {
    NSAutoreleasePool pool;
    CFArrayRef caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    if (caches == nullptr || CFArrayGetCount(caches) == 0) {
        return nullptr;
    }
    std::string folder = qv::cf::UTF8(CFArrayGetValueAtIndex(caches, 0));
    CFStringRef identifier = CFBundleGetIdentifier(CFBundleGetMainBundle());
    // The identifier becomes a folder name, so it is reduced to a plain base name as file names
    // are.
    CFStringRef name = QVURLCreateSafeFileName(identifier != nullptr ? identifier : CFSTR(""));
    std::string own = identifier != nullptr ? qv::cf::UTF8(name) : ProgramName();
    CFRelease(name);
    // The user's Library and Caches are made as needed; the program's folders are private.
    std::string library = folder.substr(0, folder.find_last_of('/'));
    // mkdir makes one level only, so the parent comes first: for "/home/u/Library/Caches" that is
    // "/home/u/Library".
    if (mkdir(library.c_str(), 0700) != 0 && errno != EEXIST) {
        return nullptr;
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return nullptr;
    }
    std::string program = folder + "/" + own;
    std::string downloads = program + "/Downloads";
    // The outer folder goes first, as the inner one is made inside it. Both are checked, since a
    // parent that others may write to would let them swap the inner folder.
    if (!PrivateFolder(program) || !PrivateFolder(downloads)) {
        return nullptr;
    }
    return String(downloads);
}
