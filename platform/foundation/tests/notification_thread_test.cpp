// Notifications, threads, distributed locks, character sets and locales.

#include <foundation/NSCharacterSet.h>
#include <foundation/NSDistributedLock.h>
#include <foundation/NSException.h>
#include <foundation/NSFileHandle.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSLocale.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSProcessInfo.h>
#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

#include "foundation_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Tests notifications, detached threads, path-based locks, file handles, character sets and locale
// settings, each through its public calls. Observer and Worker are small receivers: the
// notification centre and a new thread reach their methods through selectors, and the tests then
// read what they stored. Both have their classes defined and registered between the two unnamed
// namespaces. Tests that need files work in a temporary folder and remove it at the end, and the
// locale test puts back the environment variables it changes.
class Observer : public NSObject {
    QV_OBJECT_CLASS(Observer)
public:
    void noticed(NSNotification* n) {
        seen.push_back(qv::cf::UTF8(n->name()));
        // Kept without a reference, just to compare the pointer later; the test holds the
        // dictionary until its end.
        lastUserInfo = n->userInfo();
    }
    // Takes the observer out of the centre before its memory goes, so that later posts don't reach
    // a freed object.
    ~Observer() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    std::vector<std::string> seen;
    CFDictionaryRef lastUserInfo = nullptr;
};

// The target of a detached thread. It records what it sees there and then fulfils the promise,
// which is how the test learns that the message ran.
class Worker : public NSObject {
    QV_OBJECT_CLASS(Worker)
public:
    void work(CFStringRef word) {
        NSThread* me = NSThread::currentThread();
        CFDictionarySetValue(me->threadDictionary(), CFSTR("word"), word);
        // A count of one shows that the new thread's dictionary started empty and is not shared
        // with another thread.
        sawOwnDictionary = CFDictionaryGetValue(me->threadDictionary(), CFSTR("word")) == word &&
                           CFDictionaryGetCount(me->threadDictionary()) == 1;
        onMain = NSThread::isMainThread();
        // Comes last: a ready future makes the fields written before it visible to the waiting
        // test.
        done.set_value();
    }
    bool sawOwnDictionary = false;
    // Starts with the value the test does not expect, so a message that was not delivered cannot
    // pass.
    bool onMain = true;
    std::promise<void> done;
};

} // namespace

const NSClass& Observer::classObject() {
    static const NSClass c =
        NSClass::make<Observer, NSObject>("NTObserver").method<&Observer::noticed>("noticed:");
    return c;
}
QV_REGISTER_CLASS(Observer);

// The text "work:" must match the selector that the test passes when it detaches the thread.
const NSClass& Worker::classObject() {
    static const NSClass c = NSClass::make<Worker, NSObject>("NTWorker").method<&Worker::work>("work:");
    return c;
}
QV_REGISTER_CLASS(Worker);

namespace {

TEST(NotificationCenter, ObserversGetTheNamesAndSendersTheyAskedForUntilRemovedOrFreed) {
    NSAutoreleasePool pool;
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    Observer* byName = Observer::alloc();
    Observer* bySender = Observer::alloc();
    Observer* all = Observer::alloc();
    NSObject* sender = NSObject::alloc();
    // A null name or sender places no limit, so these three listen by name, by sender, and to
    // everything.
    center->addObserver(byName, QV_SEL("noticed:"), CFSTR("NTOne"), nullptr);
    center->addObserver(bySender, QV_SEL("noticed:"), nullptr, NSId(sender));
    center->addObserver(all, QV_SEL("noticed:"), nullptr, nullptr);

    const void* k = CFSTR("key");
    const void* v = CFSTR("value");
    CFDictionaryRef info = CFDictionaryCreate(nullptr, &k, &v, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    // Has no sender, so it reaches byName and all but not bySender; the next post reaches bySender
    // and all.
    center->postNotificationName(CFSTR("NTOne"), nullptr, info);
    center->postNotificationName(CFSTR("NTTwo"), NSId(sender));
    EXPECT_EQ(byName->seen, std::vector<std::string>{"NTOne"});
    EXPECT_EQ(byName->lastUserInfo, info);
    EXPECT_EQ(bySender->seen, std::vector<std::string>{"NTTwo"});
    EXPECT_EQ(all->seen, (std::vector<std::string>{"NTOne", "NTTwo"}));

    // Removing by name leaves the observer's other registrations alone.
    center->addObserver(byName, QV_SEL("noticed:"), CFSTR("NTTwo"), nullptr);
    // Leaves byName with only the NTTwo registration made just above, so of the next two posts it
    // sees the second.
    center->removeObserver(byName, CFSTR("NTOne"), nullptr);
    center->postNotificationName(CFSTR("NTOne"), nullptr);
    center->postNotificationName(CFSTR("NTTwo"), nullptr);
    EXPECT_EQ(byName->seen, (std::vector<std::string>{"NTOne", "NTTwo"}));
    EXPECT_EQ(all->seen, (std::vector<std::string>{"NTOne", "NTTwo", "NTOne", "NTTwo"}));
    // Freed observers are gone; posting still reaches the others.
    bySender->release();
    byName->release();
    // This name and sender would match both freed observers, so a registration left behind would
    // be called here. Only the fifth entry in all may result.
    center->postNotificationName(CFSTR("NTOne"), NSId(sender));
    EXPECT_EQ(all->seen.size(), 5u);
    all->release();
    center->postNotificationName(CFSTR("NTOne"), NSId(sender));
    // Released after the last post that names it as sender.
    sender->release();
    CFRelease(info);
}

TEST(Threads, DetachedThreadsSendTheirSelectorWithTheirOwnDictionary) {
    NSAutoreleasePool pool;
    Worker* w = Worker::alloc();
    // Taken before the thread starts, and then waited on with a time limit, so a lost message
    // fails the test and does not hang it.
    std::future<void> done = w->done.get_future();
    NSThread::detachNewThreadSelector(QV_SEL("work:"), NSId(w), CFSTR("hello"));
    EXPECT_TRUE(NSThread::isMultiThreaded());
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(w->sawOwnDictionary);
    EXPECT_FALSE(w->onMain);
    EXPECT_FALSE(CFDictionaryContainsKey(NSThread::currentThread()->threadDictionary(), CFSTR("word")));
    EXPECT_EQ(NSThread::currentThread(), NSThread::currentThread());
    // The thread lets go of its target when the message returns.
    for (int i = 0; i < 1000 && w->retainCount() > 1; ++i) {
        // The promise is fulfilled inside the message, before the thread drops its reference, so
        // the count may still be 2 for a moment. The loop allows about 5 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The one reference left is the test's own, from alloc().
    EXPECT_EQ(w->retainCount(), 1);
    w->release();
}

TEST(DistributedLock, OneTakerWinsUntilUnlockOrBreakAndTheDateFollowsTheClock) {
    // The lock's date is expected to be this virtual time, not the real one.
    QVScopedVirtualClock scoped(300000000.0);
    NSAutoreleasePool pool;
    std::string dir = MakeTempDir();
    CFStringRef path = NewString(dir + "/x.lock");
    NSDistributedLock* a = NSDistributedLock::lockWithPath(path);
    // A second object for the same path plays the rival taker; what the two share is the lock at
    // that path.
    NSDistributedLock* b = NSDistributedLock::lockWithPath(path);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->lockDate(), nullptr);
    EXPECT_TRUE(a->tryLock());
    EXPECT_FALSE(b->tryLock());
    ASSERT_NE(a->lockDate(), nullptr);
    // Read through b although a took the lock, so the date belongs to the path and not to the
    // object.
    EXPECT_NEAR(CFDateGetAbsoluteTime(b->lockDate()), 300000000.0, 1e-3);
    EXPECT_THROW(b->unlock(), NSException); // b does not hold it
    // Clears a lock that another object holds, which unlock() refuses to do; after that b can take
    // it.
    b->breakLock();
    EXPECT_TRUE(b->tryLock());
    b->unlock();
    EXPECT_EQ(a->lockDate(), nullptr);
    // The parent must be a folder.
    CFStringRef bad = NewString(dir + "/missing/x.lock");
    EXPECT_EQ(NSDistributedLock::lockWithPath(bad), nullptr);
    CFRelease(bad);
    CFRelease(path);
    CFStringRef folder = NewString(dir);
    NSFileManager::defaultManager().removeItemAtPath(folder);
    CFRelease(folder);
}

TEST(FileHandle, UpdatingHandlesWriteAtTheEndAfterSeekAndRaiseOnFailure) {
    NSAutoreleasePool pool;
    std::string dir = MakeTempDir();
    CFStringRef path = NewString(dir + "/f");
    // Opening for updating does not create a missing file.
    EXPECT_EQ(NSFileHandle::fileHandleForUpdatingAtPath(path), nullptr);
    CFDataRef abc = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("abc"), 3);
    ASSERT_TRUE(NSFileManager::defaultManager().createFileAtPath(path, abc, nullptr));
    NSFileHandle* h = NSFileHandle::fileHandleForUpdatingAtPath(path);
    ASSERT_NE(h, nullptr);
    // The result is the new offset, here the length of "abc". Without this step the write would
    // start at 0 and leave "abc" in place of "abcabc".
    EXPECT_EQ(h->seekToEndOfFile(), 3u);
    h->writeData(abc);
    h->closeFile();
    CFDataRef all = NSFileManager::defaultManager().contentsAtPath(path);
    // The length is passed because the bytes of a CFData have no terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(all)), CFDataGetLength(all)),
              "abcabc");
    NSFileHandle* reader = NSFileHandle::fileHandleForReadingAtPath(path);
    // A handle opened only for reading reports the failed write by an exception, not by a result
    // the caller could overlook.
    EXPECT_THROW(reader->writeData(abc), NSException);
    CFDictionaryRef attrs = NSFileManager::defaultManager().attributesOfItemAtPath(path);
    EXPECT_NE(CFDictionaryGetValue(attrs, NSFileCreationDate), nullptr);
    CFRelease(abc);
    CFRelease(path);
    CFStringRef folder = NewString(dir);
    NSFileManager::defaultManager().removeItemAtPath(folder);
    CFRelease(folder);
}

TEST(CharacterSets, WhitespaceNewlinesLettersAndGivenCharacters) {
    NSCharacterSet* ws = NSCharacterSet::whitespaceCharacterSet();
    NSCharacterSet* wsnl = NSCharacterSet::whitespaceAndNewlineCharacterSet();
    NSCharacterSet* letters = NSCharacterSet::letterCharacterSet();
    EXPECT_TRUE(ws->characterIsMember(' '));
    EXPECT_TRUE(ws->characterIsMember('\t'));
    // The line feed is what separates the two sets: only the second one counts it as a member.
    EXPECT_FALSE(ws->characterIsMember('\n'));
    for (UniChar c : {u'\n', u'\r', u'\v', u'\f', u' '}) {
        EXPECT_TRUE(wsnl->characterIsMember(c)) << c;
    }
    EXPECT_FALSE(wsnl->characterIsMember('a'));
    EXPECT_TRUE(letters->characterIsMember('Q'));
    EXPECT_TRUE(letters->characterIsMember(0x00E9)); // e acute
    EXPECT_TRUE(letters->characterIsMember(0x0416)); // Cyrillic Zhe
    EXPECT_FALSE(letters->characterIsMember('3'));
    EXPECT_FALSE(letters->characterIsMember('-'));
    NSAutoreleasePool pool;
    NSCharacterSet* given = NSCharacterSet::characterSetWithCharactersInString(CFSTR("xy"));
    EXPECT_TRUE(given->characterIsMember('y'));
    EXPECT_FALSE(given->characterIsMember('z'));
}

TEST(Locale, PreferredLanguagesComeFromTheEnvironmentAndTagsBecomeIdentifiers) {
    NSAutoreleasePool pool;
    std::string saved[4];
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // Tells a variable that was unset from one that was empty, so each can be put back as it was.
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* v = getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
        // All four are cleared first, because a leftover LC_ALL or LANGUAGE would win over the
        // LANG set below.
        unsetenv(names[i]);
    }
    setenv("LANG", "de_DE.UTF-8", 1);
    CFArrayRef langs = NSLocale::preferredLanguages();
    ASSERT_EQ(CFArrayGetCount(langs), 1);
    // The encoding after the dot is dropped.
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(langs, 0), CFSTR("de_DE")));
    setenv("LANGUAGE", "fr_CA:en", 1);
    langs = NSLocale::preferredLanguages();
    // LANGUAGE is a list split at colons and replaces LANG here: "fr_CA:en" gives two entries, and
    // de_DE is not added.
    ASSERT_EQ(CFArrayGetCount(langs), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(langs, 1), CFSTR("en")));
    unsetenv("LANGUAGE");
    setenv("LANG", "C", 1);
    // The C locale names no language, so the list is empty, not null.
    EXPECT_EQ(CFArrayGetCount(NSLocale::preferredLanguages()), 0);
    for (int i = 0; i < 4; ++i) {
        if (had[i]) {
            setenv(names[i], saved[i].c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
    // The language is put in lower case, the region in upper case, and the hyphen becomes an
    // underscore.
    EXPECT_TRUE(CFEqual(NSLocale::canonicalLocaleIdentifierFromString(CFSTR("pt-br")), CFSTR("pt_BR")));
    EXPECT_TRUE(CFEqual(NSLocale::canonicalLocaleIdentifierFromString(CFSTR("EN")), CFSTR("en")));
    // One letter is too short for a language code, and the digit in "e1" is refused as well; both
    // give null.
    EXPECT_EQ(NSLocale::canonicalLocaleIdentifierFromString(CFSTR("x")), nullptr);
    EXPECT_EQ(NSLocale::canonicalLocaleIdentifierFromString(CFSTR("e1-US")), nullptr);
    // Ties the test to the name of the program it is built into; renaming that program means
    // changing this text.
    EXPECT_TRUE(CFEqual(NSProcessInfo::processName(), CFSTR("foundation_runtime_tests")));
}

} // namespace
