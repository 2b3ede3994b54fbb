// The undo manager on plain objects: groups per event, undo and redo alternating with their action
// names, removal by target, invocations, and the notices in order.

#include <appkit/NSUndoManager.h>

#include <foundation/NSInvocation.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSRunLoop.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives an NSUndoManager through Counter, whose setter registers the old value with the same
// setter before taking the new one. Undoing therefore calls the setter again, and what it
// registers then becomes the redo. Registrations gather in one group until EndEvent runs the loop
// once, which closes it, so the tests call EndEvent wherever one user action should end. NoticeLog
// records the manager's notifications for the last test.
CFNumberRef Num(int v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberIntType, &v)));
}

int IntOf(CFNumberRef n) {
    int v = 0;
    CFNumberGetValue(n, kCFNumberIntType, &v);
    return v;
}

// A value whose setter registers its own undo, as model objects do.
class Counter : public NSObject {
    QV_OBJECT_CLASS(Counter)
public:
    void setValue(CFNumberRef number) {
        // The old value must be registered before it is overwritten. Going from 1 to 2 registers a
        // call with 1.
        manager->registerUndoWithTarget(this, QV_SEL("setValue:"), Num(value));
        // Set on every call, including those made by an undo, which is how the redo gets its name
        // too.
        manager->setActionName(CFSTR("CHANGE"));
        value = IntOf(number);
    }
    // Registers nothing, unlike setValue, so undoing it leaves nothing to redo.
    void bump() { ++bumps; }

    // Not owned, and needed before the first setValue, which uses it without a check.
    NSUndoManager* manager = nullptr;
    int value = 0;
    int bumps = 0;
};

const NSClass& Counter::classObject() {
    static const NSClass c = NSClass::make<Counter, NSObject>("QVUndoTestCounter")
                                 .method<&Counter::setValue>("setValue:")
                                 .method<&Counter::bump>("bump");
    return c;
}

class NoticeLog : public NSObject {
    QV_OBJECT_CLASS(NoticeLog)
public:
    void note(NSNotification* n) {
        std::string name = qv::cf::UTF8(n->name());
        // Cuts the shared prefix of 13 characters; sizeof also counts the closing zero, hence the
        // minus one.
        lines.push_back(name.substr(sizeof("NSUndoManager") - 1));
    }
    std::vector<std::string> lines;
};

const NSClass& NoticeLog::classObject() {
    static const NSClass c =
        NSClass::make<NoticeLog, NSObject>("QVUndoTestNoticeLog").method<&NoticeLog::note>("note:");
    return c;
}

// What the main loop does between two events.
void EndEvent() {
    // Zero seconds means one pass without waiting, enough for the manager to close the group of
    // the event.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
}

class UndoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = NSRef<NSUndoManager*>::adopt(NSUndoManager::alloc());
        counter = NSRef<Counter*>::adopt(Counter::alloc());
        counter->manager = manager;
    }
    // The manager does not keep its targets alive, so actions aimed at the counter are taken out
    // before the counter goes.
    void TearDown() override { manager->removeAllActionsWithTarget(NSId(counter.get())); }

    // Declared first and so destroyed last, after both references below are gone.
    NSAutoreleasePool pool;
    NSRef<NSUndoManager*> manager;
    NSRef<Counter*> counter;
};

TEST_F(UndoManagerTest, UndoAndRedoAlternateWithTheirNames) {
    EXPECT_FALSE(manager->canUndo());
    counter->setValue(Num(1));
    EndEvent();
    counter->setValue(Num(2));
    EndEvent();
    EXPECT_EQ(manager->groupingLevel(), 0);
    EXPECT_TRUE(manager->canUndo());
    EXPECT_EQ(qv::cf::UTF8(manager->undoActionName()), "CHANGE");

    // Each row: the step, then the value, canUndo, canRedo.
    struct Row {
        char step;
        int value;
        bool canUndo;
        bool canRedo;
    };
    // Starts at 2 with two groups behind it. Two undos reach 0, where nothing is left to undo, and
    // two redos in a row reach 2, where nothing is left to redo. The mixed steps between show that
    // each undo feeds the next redo and the other way round.
    const Row rows[] = {{'u', 1, true, true},  {'u', 0, false, true}, {'r', 1, true, true},
                        {'u', 0, false, true}, {'r', 1, true, true},  {'r', 2, true, false},
                        {'u', 1, true, true},  {'r', 2, true, false}};
    for (const Row& row : rows) {
        if (row.step == 'u') {
            manager->undo();
        } else {
            manager->redo();
        }
        EXPECT_EQ(counter->value, row.value) << row.step;
        EXPECT_EQ(manager->canUndo(), row.canUndo);
        EXPECT_EQ(manager->canRedo(), row.canRedo);
        if (row.canRedo) {
            EXPECT_EQ(qv::cf::UTF8(manager->redoActionName()), "CHANGE");
        }
    }
    // A new change ends what could be redone.
    manager->undo();
    // The value is 1 here, after one undo from 2, so undoing the 7 must return to 1.
    counter->setValue(Num(7));
    EndEvent();
    EXPECT_FALSE(manager->canRedo());
    manager->undo();
    EXPECT_EQ(counter->value, 1);
}

TEST_F(UndoManagerTest, OneEventIsOneGroupAndUndoClosesTheOpenOne) {
    counter->setValue(Num(1));
    counter->setValue(Num(2));
    EXPECT_EQ(manager->groupingLevel(), 1); // still the same event
    manager->undo();                        // closes it first, then undoes both
    EXPECT_EQ(counter->value, 0);
    // The undo ran the setter with 1 and then 0, registering 2 and then 1. Redo runs them last
    // first, so the value passes through 1 and ends at 2.
    manager->redo();
    EXPECT_EQ(counter->value, 2);

    // An explicit group holds a nested one; both undo together.
    manager->beginUndoGrouping();
    counter->setValue(Num(3));
    manager->beginUndoGrouping();
    counter->setValue(Num(4));
    manager->endUndoGrouping();
    EXPECT_EQ(manager->groupingLevel(), 1);
    manager->undo(); // an explicit group is open: nothing happens
    EXPECT_EQ(counter->value, 4);
    manager->endUndoGrouping();
    // With the outer group closed, one undo goes back over both changes, from 4 through 3 to 2.
    manager->undo();
    EXPECT_EQ(counter->value, 2);
}

TEST_F(UndoManagerTest, NameSetBeforeTheRegistrationNamesItsGroup) {
    manager->setActionName(CFSTR("ROTATE_LEFT"));
    // bump takes no argument, so null is passed for it.
    manager->registerUndoWithTarget(counter.get(), QV_SEL("bump"), nullptr);
    EndEvent();
    EXPECT_EQ(qv::cf::UTF8(manager->undoActionName()), "ROTATE_LEFT");
    manager->undo();
    EXPECT_EQ(counter->bumps, 1);
    // The bump registered nothing: its group leaves nothing to redo.
    EXPECT_FALSE(manager->canRedo());
    // A group with a name and no action is dropped.
    manager->setActionName(CFSTR("NOTHING"));
    EndEvent();
    EXPECT_FALSE(manager->canUndo());
}

TEST_F(UndoManagerTest, RemovalByTargetDropsEmptiedGroups) {
    NSRef<Counter*> other = NSRef<Counter*>::adopt(Counter::alloc());
    other->manager = manager;
    counter->setValue(Num(1));
    EndEvent();
    other->setValue(Num(5));
    EndEvent();
    manager->beginUndoGrouping();
    counter->setValue(Num(2));
    other->setValue(Num(6));
    manager->endUndoGrouping();

    // Before this the groups hold the counter's 0, the other's 0, and the pair of the counter's 1
    // and the other's 5. Afterwards the counter's 0 and 1 remain, in two groups.
    manager->removeAllActionsWithTarget(NSId(other.get()));
    manager->undo(); // the mixed group keeps the counter's action
    EXPECT_EQ(counter->value, 1);
    EXPECT_EQ(other->value, 6);
    manager->undo(); // the other's own group went: next is the counter's first change
    EXPECT_EQ(counter->value, 0);
    EXPECT_FALSE(manager->canUndo());
    // The redo side held only the counter's actions, so removing that target must empty it as
    // well.
    manager->removeAllActionsWithTarget(NSId(counter.get()));
    EXPECT_FALSE(manager->canRedo());
}

TEST_F(UndoManagerTest, InvocationsDisabledRegistrationAndLevels) {
    NSInvocation* invocation = NSInvocation::invocationWithMethodSignature(
        NSMethodSignatureForSelector(NSId(counter.get()), QV_SEL("setValue:")));
    invocation->setTarget(NSId(counter.get()));
    invocation->setSelector(QV_SEL("setValue:"));
    // Arguments count from 2, since 0 and 1 are the target and the selector.
    invocation->setArgument(Num(9), 2);
    manager->registerUndoWithInvocation(invocation);
    EndEvent();
    manager->undo();
    EXPECT_EQ(counter->value, 9);
    EXPECT_FALSE(manager->canUndo());
    manager->redo(); // the setter registered the redo: back to 0
    EXPECT_EQ(counter->value, 0);

    manager->removeAllActions();
    manager->disableUndoRegistration();
    manager->disableUndoRegistration();
    counter->setValue(Num(1));
    // Disabling nests: after two disables one enable is not enough, so the change to 2 goes
    // unregistered as well.
    manager->enableUndoRegistration();
    counter->setValue(Num(2));
    manager->enableUndoRegistration();
    EndEvent();
    EXPECT_FALSE(manager->canUndo());

    manager->setLevelsOfUndo(2);
    // Starting from 2, the four changes register 2, 3, 4 and 5. With two levels only 4 and 5 are
    // kept, so two undos go from 6 to 5 to 4 and then stop.
    for (int v = 3; v <= 6; ++v) {
        counter->setValue(Num(v));
        EndEvent();
    }
    manager->undo();
    manager->undo();
    EXPECT_EQ(counter->value, 4);
    EXPECT_FALSE(manager->canUndo());
}

TEST_F(UndoManagerTest, NoticesInOrder) {
    NSRef<NoticeLog*> log = NSRef<NoticeLog*>::adopt(NoticeLog::alloc());
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    // A null name asks for every notification, limited to those this manager sends.
    center->addObserver(log.get(), QV_SEL("note:"), nullptr, NSId(manager.get()));
    counter->setValue(Num(1));
    EndEvent();
    manager->undo();
    manager->redo();
    // The center is shared by the whole process, so the log leaves it before it goes out of scope.
    center->removeObserver(log.get());
    // A plain change sends its checkpoint before the group opens, while undo and redo open their
    // group first and send the checkpoint inside it. Setting the action name adds no notice.
    const std::vector<std::string> expected = {
        "CheckpointNotification", "DidOpenUndoGroupNotification", "WillCloseUndoGroupNotification",
        "DidCloseUndoGroupNotification",
        // undo: its group collects the redo
        "WillUndoChangeNotification", "DidOpenUndoGroupNotification", "CheckpointNotification",
        "WillCloseUndoGroupNotification", "DidCloseUndoGroupNotification", "DidUndoChangeNotification",
        // redo
        "WillRedoChangeNotification", "DidOpenUndoGroupNotification", "CheckpointNotification",
        "WillCloseUndoGroupNotification", "DidCloseUndoGroupNotification", "DidRedoChangeNotification"};
    EXPECT_EQ(log->lines, expected);
}

} // namespace
