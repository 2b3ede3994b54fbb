#pragma once
// The undo manager: registered undo actions collected into groups, undone and redone group by group.
// An action is a message (a selector with one object argument, or an invocation) to a target; what an
// action registers while it is undone becomes the redo of its group, and what it registers while it
// is redone becomes the undo again, so undo and redo alternate without limit. Targets are not
// retained (a target removes its actions with removeAllActionsWithTarget before it goes away);
// arguments are. No widgets: the main loop only closes the group of each event.
//
// Grouping: with groupsByEvent (the default), the first registration or action name outside any
// group opens a group that closes at the end of the current pass of the thread's run loop, or at the
// next undo or redo, or with endUndoGrouping. Explicit groups nest; a nested group's actions belong to
// the top-level group that holds it. An empty group is dropped when it closes.
//
// Notices (NSNotificationCenter, the undo manager as object): checkpoint at every registration,
// will/did undo and redo change, did open and will/did close of a top-level group.

#include <foundation/NSInvocation.h>
#include <foundation/NSObject.h>

#include <deque>
#include <vector>

extern const CFStringRef NSUndoManagerCheckpointNotification;
extern const CFStringRef NSUndoManagerWillUndoChangeNotification;
extern const CFStringRef NSUndoManagerDidUndoChangeNotification;
extern const CFStringRef NSUndoManagerWillRedoChangeNotification;
extern const CFStringRef NSUndoManagerDidRedoChangeNotification;
extern const CFStringRef NSUndoManagerDidOpenUndoGroupNotification;
extern const CFStringRef NSUndoManagerWillCloseUndoGroupNotification;
extern const CFStringRef NSUndoManagerDidCloseUndoGroupNotification;

class NSUndoManager : public NSObject {
    QV_OBJECT_CLASS(NSUndoManager)
public:
    NSUndoManager();
    ~NSUndoManager() override;

    // Undoing sends selector to target with object (null for none); the selector takes one argument
    // or none. Nothing is registered while registration is disabled.
    void registerUndoWithTarget(NSObject* target, SEL selector, id object);
    // The invocation form (what an invocation-preparing proxy records): undoing invokes it on its
    // target. The invocation's arguments are retained from now on, its target is not.
    void registerUndoWithInvocation(NSInvocation* invocation);

    // Names the open group (opening an event group when none is open); the name of an undone group
    // passes to its redo and back. Null is taken as the empty name.
    void setActionName(CFStringRef name);
    CFStringRef undoActionName() const; // the empty string when there is nothing to undo
    CFStringRef redoActionName() const;

    bool canUndo() const;
    bool canRedo() const;
    // Undoes the newest group (closing an open event group first); nothing happens when there is none
    // or an explicit group is open.
    void undo();
    void redo();
    bool isUndoing() const { return mode_ == Mode::Undoing; }
    bool isRedoing() const { return mode_ == Mode::Redoing; }

    void beginUndoGrouping();
    void endUndoGrouping(); // nothing happens when no group is open
    NSInteger groupingLevel() const { return level_; }
    bool groupsByEvent() const { return groupsByEvent_; }
    void setGroupsByEvent(bool groupsByEvent) { groupsByEvent_ = groupsByEvent; }

    // Nested: registration is on again after as many enables as disables.
    void disableUndoRegistration() { ++disabled_; }
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return disabled_ == 0; }

    // 0: no limit; otherwise the oldest groups beyond the limit are forgotten.
    NSUInteger levelsOfUndo() const { return levels_; }
    void setLevelsOfUndo(NSUInteger levels);

    void removeAllActions();
    // Removes the target's actions from both stacks and the open group; groups left empty go.
    void removeAllActionsWithTarget(id target);

    // The run loop's end of an event pass (sent by the delayed message the event group schedules).
    void closeEventGroup(id ignored);

private:
    struct Action {
        id target = nullptr; // not retained
        SEL selector = nullptr;
        NSRef<id> object;
        NSRef<NSInvocation*> invocation;
    };
    struct Group {
        std::vector<Action> actions; // in registration order; undone newest first
        NSRef<CFStringRef> name;
    };
    enum class Mode { Normal, Undoing, Redoing };

    void add(Action action);
    void openTopGroup();
    void closeTopGroup();
    void trim(std::deque<Group>& stack);
    void post(CFStringRef name);
    void perform(Group group, Mode mode);

    std::deque<Group> undoStack_; // newest at the back
    std::deque<Group> redoStack_;
    Group open_;
    NSInteger level_ = 0;
    bool eventGroup_ = false; // the open group was opened for the current event
    bool groupsByEvent_ = true;
    int disabled_ = 0;
    NSUInteger levels_ = 0;
    Mode mode_ = Mode::Normal;
};
