// Undo and redo stacks of groups; actions are plain messages, so the manager needs no window.

#include <appkit/NSDelayedPerform.h>
#include <appkit/NSUndoManager.h>

#include <foundation/NSNotificationCenter.h>

#include <algorithm>
#include <utility>

// Records messages that take changes back and plays them again on undo and redo. Registrations
// gather in one open group, which moves to a stack when it closes; undo pops the newest group and
// performs it, and what its actions register meanwhile becomes the matching redo group, and the
// other way round for redo. level_ counts nested groupings, but inner ones only count and add to
// the same group. With grouping by event, the first registration opens a group that a delayed
// message closes.
const CFStringRef NSUndoManagerCheckpointNotification = CFSTR("NSUndoManagerCheckpointNotification");
const CFStringRef NSUndoManagerWillUndoChangeNotification = CFSTR("NSUndoManagerWillUndoChangeNotification");
const CFStringRef NSUndoManagerDidUndoChangeNotification = CFSTR("NSUndoManagerDidUndoChangeNotification");
const CFStringRef NSUndoManagerWillRedoChangeNotification = CFSTR("NSUndoManagerWillRedoChangeNotification");
const CFStringRef NSUndoManagerDidRedoChangeNotification = CFSTR("NSUndoManagerDidRedoChangeNotification");
const CFStringRef NSUndoManagerDidOpenUndoGroupNotification =
    CFSTR("NSUndoManagerDidOpenUndoGroupNotification");
const CFStringRef NSUndoManagerWillCloseUndoGroupNotification =
    CFSTR("NSUndoManagerWillCloseUndoGroupNotification");
const CFStringRef NSUndoManagerDidCloseUndoGroupNotification =
    CFSTR("NSUndoManagerDidCloseUndoGroupNotification");

const NSClass& NSUndoManager::classObject() {
    // The delayed perform finds closeEventGroup: by its selector, so the method has to be
    // registered here.
    static const NSClass c = NSClass::make<NSUndoManager, NSObject>("NSUndoManager")
                                 .method<&NSUndoManager::closeEventGroup>("closeEventGroup:");
    return c;
}
QV_REGISTER_CLASS(NSUndoManager);

NSUndoManager::NSUndoManager() = default;

NSUndoManager::~NSUndoManager() = default;

void NSUndoManager::post(CFStringRef name) {
    NSNotificationCenter::defaultCenter()->postNotificationName(name, NSId(this));
}

// Call only at level 0: whatever open_ still held is thrown away.
void NSUndoManager::openTopGroup() {
    open_ = Group{};
    level_ = 1;
    post(NSUndoManagerDidOpenUndoGroupNotification);
}

void NSUndoManager::closeTopGroup() {
    // Sent while the group is still open, so that what an observer registers now still lands in
    // it.
    post(NSUndoManagerWillCloseUndoGroupNotification);
    Group group = std::move(open_);
    open_ = Group{};
    level_ = 0;
    // The group may close before its delayed message has fired, as when undo closes it. A message
    // left pending could close a later event group too early.
    if (eventGroup_) {
        eventGroup_ = false;
        NSCancelPreviousPerformRequests(this, QV_SEL("closeEventGroup:"), nullptr);
    }
    // An empty group is dropped along with its name, so no undo step is stored that would do
    // nothing.
    if (!group.actions.empty()) {
        // Groups recorded during a redo go to the undo stack like ordinary ones; only those
        // recorded during an undo go to the other.
        std::deque<Group>& stack = mode_ == Mode::Undoing ? redoStack_ : undoStack_;
        stack.push_back(std::move(group));
        trim(stack);
    }
    post(NSUndoManagerDidCloseUndoGroupNotification);
}

void NSUndoManager::trim(std::deque<Group>& stack) {
    // Zero means no limit. The oldest groups lie at the front: with levels_ 3 and five groups, the
    // two oldest go.
    while (levels_ != 0 && stack.size() > levels_) {
        stack.pop_front();
    }
}

void NSUndoManager::beginUndoGrouping() {
    if (level_ == 0) {
        openTopGroup();
    } else {
        ++level_;
    }
}

void NSUndoManager::endUndoGrouping() {
    // An end without a begin is ignored, so level_ cannot fall below zero.
    if (level_ == 0) {
        return;
    }
    if (level_ == 1) {
        closeTopGroup();
    } else {
        --level_;
    }
}

void NSUndoManager::closeEventGroup(id) {
    if (eventGroup_ && level_ == 1) {
        eventGroup_ = false; // the delayed message has fired: nothing to cancel
        closeTopGroup();
    }
}

void NSUndoManager::add(Action action) {
    if (!isUndoRegistrationEnabled()) {
        return;
    }
    // Posted before level_ is looked at, so that a group opened by an observer takes this action.
    post(NSUndoManagerCheckpointNotification);
    if (level_ == 0) {
        if (!groupsByEvent_) {
            // Outside any group without event grouping, each registration is a group of its own.
            openTopGroup();
            open_.actions.push_back(std::move(action));
            closeTopGroup();
            // During an undo or redo the registration belongs to the step being performed, and the
            // remaining redo groups must survive it.
            if (mode_ == Mode::Normal) {
                redoStack_.clear();
            }
            return;
        }
        openTopGroup();
        eventGroup_ = true;
        // With no delay the message fires once control is back in the event loop, so all changes
        // made while handling one event share an undo step.
        NSPerformSelectorAfterDelay(this, QV_SEL("closeEventGroup:"), nullptr, 0);
    }
    open_.actions.push_back(std::move(action));
    if (mode_ == Mode::Normal) {
        redoStack_.clear(); // a new change ends what could be redone
    }
}

void NSUndoManager::registerUndoWithTarget(NSObject* target, SEL selector, id object) {
    if (target == nullptr || selector == nullptr) {
        return;
    }
    Action action;
    action.target = NSId(target);
    action.selector = selector;
    action.object = object;
    add(std::move(action));
}

void NSUndoManager::registerUndoWithInvocation(NSInvocation* invocation) {
    if (invocation == nullptr || invocation->target() == nullptr) {
        return;
    }
    Action action;
    // Read before the next line clears it in the caller's own invocation; perform hands it back
    // through invokeWithTarget.
    action.target = invocation->target();
    invocation->setTarget(nullptr); // the target is not kept alive by its undo actions
    // The arguments have to last until the undo, long after the caller's variables are gone.
    invocation->retainArguments();
    action.invocation = invocation;
    add(std::move(action));
}

// Names the open group. Without one, event grouping opens a group for the name, and otherwise the
// newest finished undo group takes it; with no such group the name is dropped.
void NSUndoManager::setActionName(CFStringRef name) {
    if (level_ == 0) {
        if (!groupsByEvent_) {
            if (!undoStack_.empty()) {
                undoStack_.back().name = name ? name : CFSTR("");
            }
            return;
        }
        openTopGroup();
        eventGroup_ = true;
        NSPerformSelectorAfterDelay(this, QV_SEL("closeEventGroup:"), nullptr, 0);
    }
    open_.name = name ? name : CFSTR("");
}

CFStringRef NSUndoManager::undoActionName() const {
    if (undoStack_.empty() || !undoStack_.back().name) {
        return CFSTR("");
    }
    return undoStack_.back().name;
}

CFStringRef NSUndoManager::redoActionName() const {
    if (redoStack_.empty() || !redoStack_.back().name) {
        return CFSTR("");
    }
    return redoStack_.back().name;
}

bool NSUndoManager::canUndo() const {
    // An event group still open counts because undo closes it first. One opened by
    // beginUndoGrouping does not, as undo refuses to run inside it.
    return !undoStack_.empty() || (level_ == 1 && eventGroup_ && !open_.actions.empty());
}

bool NSUndoManager::canRedo() const {
    return !redoStack_.empty();
}

// The caller has already popped the group and holds it by value, so actions that change the stacks
// cannot disturb the loop.
void NSUndoManager::perform(Group group, Mode mode) {
    NSRef<NSUndoManager*> keep(this); // an action may drop the last other reference
    mode_ = mode;
    // With level_ at 1, the registrations made by the actions collect here and start no event
    // group. The name goes along, so that the opposite step carries it too.
    openTopGroup();
    open_.name = group.name;
    // Newest first: if A was changed and then B, B is restored first, since its old state was
    // recorded with A's change in place.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        NSObject* target = NSObjectCast<NSObject>(it->target);
        if (target == nullptr) {
            continue;
        }
        if (it->invocation) {
            it->invocation->invokeWithTarget(it->target);
        } else if (sel_getArgumentCount(it->selector) == 0) {
            target->performSelector(it->selector);
        } else {
            target->performSelector(it->selector, it->object.get());
        }
    }
    closeTopGroup();
    // Reset only after closeTopGroup, which picks the stack by mode_.
    mode_ = Mode::Normal;
}

void NSUndoManager::undo() {
    if (level_ == 1 && eventGroup_) {
        closeTopGroup();
    }
    // This also turns away an undo called from within an action, because perform keeps level_ at 1
    // or more.
    if (level_ != 0 || mode_ != Mode::Normal || undoStack_.empty()) {
        return;
    }
    post(NSUndoManagerWillUndoChangeNotification);
    Group group = std::move(undoStack_.back());
    undoStack_.pop_back();
    perform(std::move(group), Mode::Undoing);
    post(NSUndoManagerDidUndoChangeNotification);
}

void NSUndoManager::redo() {
    if (level_ == 1 && eventGroup_) {
        closeTopGroup();
    }
    if (level_ != 0 || mode_ != Mode::Normal || redoStack_.empty()) {
        return;
    }
    post(NSUndoManagerWillRedoChangeNotification);
    Group group = std::move(redoStack_.back());
    redoStack_.pop_back();
    perform(std::move(group), Mode::Redoing);
    post(NSUndoManagerDidRedoChangeNotification);
}

void NSUndoManager::enableUndoRegistration() {
    // disabled_ is a count, so registration resumes only when it is back at zero; surplus calls
    // are ignored.
    if (disabled_ > 0) {
        --disabled_;
    }
}

void NSUndoManager::setLevelsOfUndo(NSUInteger levels) {
    levels_ = levels;
    trim(undoStack_);
    trim(redoStack_);
}

void NSUndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    // An open group loses its actions but stays open, so the endUndoGrouping still to come finds
    // its level.
    open_.actions.clear();
}

void NSUndoManager::removeAllActionsWithTarget(id target) {
    auto strip = [target](std::vector<Action>& actions) {
        actions.erase(std::remove_if(actions.begin(), actions.end(),
                                     [target](const Action& a) { return a.target == target; }),
                      actions.end());
    };
    for (std::deque<Group>* stack : {&undoStack_, &redoStack_}) {
        for (Group& group : *stack) {
            strip(group.actions);
        }
        // Groups left empty go too, or canUndo would offer a step that does nothing. The open
        // group may stay empty, as closeTopGroup drops it then.
        stack->erase(
            std::remove_if(stack->begin(), stack->end(), [](const Group& g) { return g.actions.empty(); }),
            stack->end());
    }
    strip(open_.actions);
}
