// The operation list and its undo: every command registers the message that takes it back, and that
// message registers the command again, so undo and redo alternate.

#include <scandesk/SCEditingHost.h>
#include <scandesk/SCImageEditingAttributes.h>

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/CoreFoundation.h>

#include <algorithm>

// Keeps an ordered list of rotate, crop, reset and straighten operations and makes changes to it
// undoable through the host's undo manager. A command builds an operation, registers its opposite,
// and appends the operation between change notices; the matching remove method registers the
// command again before taking the operation out. A straighten instead replaces a straighten that
// is already last, and its undo is the same message with the earlier angle. The front and rear
// indexes and the reset button's state are brought up to date whenever the list grows or shrinks.
// The list can also be written out as an array of dictionaries and read back from one. Without a
// host or undo manager the edits still take effect but are not recorded.
const CFStringRef kSCEditingRecordRotAngle = CFSTR("RotAngle");
const CFStringRef kSCEditingRecordCropRect = CFSTR("CropRect");
const CFStringRef kSCEditingRecordStraightenAngle = CFSTR("StraightenAngle");
const CFStringRef kSCEditingRecordAllowScaling = CFSTR("AllowScaling");
const CFStringRef kSCEditingRecordEditingType = CFSTR("EditingType");

namespace {

const CFStringRef kListKey = CFSTR("imageEditingAttribute");
const CFStringRef kListChangedKey = CFSTR("editingAttributesDidChange");
// These three keys are both announced to observers and answered by valueForKey, so a key must keep
// the same text in both places.
const CFStringRef kStraightenKey = CFSTR("straightenAngle");
const CFStringRef kScalingKey = CFSTR("allowsScaling");
const CFStringRef kResetKey = CFSTR("isResetButtonEnabled");

// The number is autoreleased: callers must not release it and must retain it to keep it. The value
// is narrowed to 32-bit float, so an angle that went through undo or a saved record has float
// precision only.
CFNumberRef FloatNumber(double v) {
    float f = static_cast<float>(v);
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberFloat32Type, &f)));
}

// Numbers and booleans are separate CF types and are tested separately. Null or any other type
// reads as 0, which lets the record reader pass on missing entries unchecked.
float FloatOf(CFTypeRef n) {
    float f = 0;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberFloat32Type, &f);
    } else if (n != nullptr && CFGetTypeID(n) == CFBooleanGetTypeID()) {
        f = CFBooleanGetValue(static_cast<CFBooleanRef>(n)) ? 1 : 0;
    }
    return f;
}

// Follows the same rules as FloatOf, for flags and type codes: a missing flag reads as 0 and so as
// false.
long IntOf(CFTypeRef n) {
    long v = 0;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &v);
    } else if (n != nullptr && CFGetTypeID(n) == CFBooleanGetTypeID()) {
        v = CFBooleanGetValue(static_cast<CFBooleanRef>(n)) ? 1 : 0;
    }
    return v;
}

// Null when there is no host, so each caller tests the result before registering anything.
NSUndoManager* Undo() {
    SCEditingHost* host = SCGetEditingHost();
    return host != nullptr ? host->editingUndoManager() : nullptr;
}

// Called after a change of straighten angle or scaling; the rotate and crop commands do not call
// it.
void UpdateCache() {
    if (SCEditingHost* host = SCGetEditingHost()) {
        host->updateScanDocumentInCache();
    }
}

void SetActionName(NSUndoManager* undo, CFStringRef key) {
    undo->setActionName(SCLocalizedString(key));
}

} // namespace

const NSClass& SCImageEditingObj::classObject() {
    static const NSClass c = NSClass::make<SCImageEditingObj, NSObject>("SCImageEditingObj");
    return c;
}
QV_REGISTER_CLASS(SCImageEditingObj);

// The selector strings must match those given to QV_SEL in the undo registrations, since undo and
// redo reach the methods by these names. Each registered method takes a single object argument,
// which is why rectangles and angles have wrappers that unpack them.
const NSClass& SCImageEditingAttributes::classObject() {
    static const NSClass c =
        NSClass::make<SCImageEditingAttributes, NSObject>("SCImageEditingAttributes")
            .method<&SCImageEditingAttributes::setRotationDegreeNumber>("setRotationDegree:")
            .method<&SCImageEditingAttributes::removeRotationObj>("removeRotationObj:")
            .method<&SCImageEditingAttributes::setCropRectangleValue>("setCropRectangle:")
            .method<&SCImageEditingAttributes::addResetCropRectangleValue>("addResetCropRectangle:")
            .method<&SCImageEditingAttributes::removeCropObj>("removeCropObj:")
            .method<&SCImageEditingAttributes::setStraightenAngle>("setStraightenAngle:")
            .method<&SCImageEditingAttributes::setAllowsScaling>("setAllowsScaling:");
    return c;
}
QV_REGISTER_CLASS(SCImageEditingAttributes);

// Observers of the list also learn of it through the dependent key.
void SCImageEditingAttributes::listWillChange() {
    NSWillChangeValueForKey(this, kListChangedKey);
    NSWillChangeValueForKey(this, kListKey);
}

// Closes the notices in the reverse order of listWillChange, so the two pairs stay nested. The two
// methods must always be called as a pair around a change.
void SCImageEditingAttributes::listDidChange() {
    NSDidChangeValueForKey(this, kListKey);
    NSDidChangeValueForKey(this, kListChangedKey);
}

// Changes only the angle that is shown. Unlike setStraightenAngle it adds no operation and
// registers no undo.
void SCImageEditingAttributes::setStraightenAngleNotifying(double degrees) {
    NSWillChangeValueForKey(this, kStraightenKey);
    mStraightenAngle = degrees;
    NSDidChangeValueForKey(this, kStraightenKey);
}

// While the list has entries the front index is 0 and the rear index is the last position.
// Starting from the -1 and -1 that remove leaves for an empty list, two additions give 0 and 1.
void SCImageEditingAttributes::add(SCImageEditingObj* operation) {
    if (mImageEditingObjects.empty()) {
        mFrontIndex = 0;
    }
    mImageEditingObjects.emplace_back(operation);
    ++mRearIndex;
    setUpForResetButton();
}

void SCImageEditingAttributes::remove(SCImageEditingObj* operation) {
    // Compares object identity, not contents, so of two equal crops only the one passed in is
    // removed. An operation that is not in the list changes nothing.
    auto it = std::find_if(mImageEditingObjects.begin(), mImageEditingObjects.end(),
                           [operation](const NSRef<SCImageEditingObj*>& o) { return o.get() == operation; });
    if (it == mImageEditingObjects.end()) {
        return;
    }
    // The list may hold the last reference. This one delays the release until the indexes and the
    // reset button are up to date.
    NSRef<SCImageEditingObj*> keep(operation);
    mImageEditingObjects.erase(it);
    --mRearIndex;
    if (mImageEditingObjects.empty()) {
        mFrontIndex = -1;
        mRearIndex = -1;
    }
    setUpForResetButton();
}

// Answers only for a straighten at the very end of the list; one followed by a crop or rotation is
// not returned.
SCImageEditingObj* SCImageEditingAttributes::lastStraightenObject() const {
    if (mImageEditingObjects.empty() ||
        mImageEditingObjects.back()->editingType() != SCEditingTypeStraighten) {
        return nullptr;
    }
    return mImageEditingObjects.back().get();
}

void SCImageEditingAttributes::setRotationDegree(double degrees) {
    // adopt takes over the reference that alloc returns, without adding another. The list takes
    // its own when the operation is added.
    NSRef<SCImageEditingObj*> operation = NSRef<SCImageEditingObj*>::adopt(SCImageEditingObj::alloc());
    operation->setEditingType(SCEditingTypeRotate);
    operation->setRotationDegree(degrees);
    if (NSUndoManager* undo = Undo()) {
        undo->registerUndoWithTarget(this, QV_SEL("removeRotationObj:"), NSId(operation.get()));
    }
    listWillChange();
    add(operation);
    listDidChange();
    // The new operation starts without straightening. After a straighten of 3 and a rotation of 90
    // the angle shown is 0; undoing the rotation leaves the straighten last and shows 3 again.
    setStraightenAngleNotifying(0);
}

void SCImageEditingAttributes::setRotationDegreeNumber(CFNumberRef degrees) {
    setRotationDegree(FloatOf(degrees));
}

// Drops a trailing straighten first (it belongs to what is undone), then the operation, then shows
// the angle of the straighten that is last afterwards.
void SCImageEditingAttributes::removeTrailingAndNotify(SCImageEditingObj* operation) {
    NSRef<SCImageEditingObj*> keep(operation);
    // The second test covers an operation that is itself the trailing straighten, which the remove
    // below takes out. For a rotation followed by a straighten, undoing the rotation drops both.
    if (SCImageEditingObj* trailing = lastStraightenObject(); trailing != nullptr && trailing != operation) {
        remove(trailing);
    }
    listWillChange();
    remove(operation);
    listDidChange();
    if (SCImageEditingObj* last = lastStraightenObject()) {
        setStraightenAngleNotifying(last->straightenAngle());
    }
}

void SCImageEditingAttributes::removeRotationObj(SCImageEditingObj* operation) {
    if (operation == nullptr) {
        return;
    }
    // Registered while an undo is running, this goes to the redo stack. It carries the angle and
    // not the object, so redo builds a new operation, which registers its own removal in turn.
    if (NSUndoManager* undo = Undo()) {
        // The redo goes through an invocation, as a prepared proxy records it.
        NSInvocation* redo = NSInvocation::invocationWithMethodSignature(
            NSMethodSignatureForSelector(NSId(this), QV_SEL("setRotationDegree:")));
        redo->setTarget(NSId(this));
        redo->setSelector(QV_SEL("setRotationDegree:"));
        // Arguments 0 and 1 of an invocation are the target and the selector, so the first real
        // argument has index 2.
        redo->setArgument(FloatNumber(operation->rotationDegree()), 2);
        undo->registerUndoWithInvocation(redo);
    }
    removeTrailingAndNotify(operation);
}

// Crop and reset run through the same steps and differ only in the stored type, which later
// decides the redo message and the state of the reset button.
void SCImageEditingAttributes::addCropOperation(SCImageEditingType type, NSRect rect) {
    NSRef<SCImageEditingObj*> operation = NSRef<SCImageEditingObj*>::adopt(SCImageEditingObj::alloc());
    operation->setEditingType(type);
    operation->setCropRectangle(rect);
    operation->setRotationDegree(0);
    if (NSUndoManager* undo = Undo()) {
        undo->registerUndoWithTarget(this, QV_SEL("removeCropObj:"), NSId(operation.get()));
        SetActionName(undo, CFSTR("UNDO_CROP"));
    }
    listWillChange();
    add(operation);
    listDidChange();
    setStraightenAngleNotifying(0);
}

void SCImageEditingAttributes::setCropRectangle(NSRect rect) {
    addCropOperation(SCEditingTypeCrop, rect);
}

void SCImageEditingAttributes::addResetCropRectangle(NSRect rect) {
    addCropOperation(SCEditingTypeReset, rect);
}

void SCImageEditingAttributes::setCropRectangleValue(NSValueRef rect) {
    // Starting from a zero rectangle gives r a defined value even if nothing is written to it.
    NSRect r{};
    NSValueGetRect(rect, &r);
    setCropRectangle(r);
}

void SCImageEditingAttributes::addResetCropRectangleValue(NSValueRef rect) {
    NSRect r{};
    NSValueGetRect(rect, &r);
    addResetCropRectangle(r);
}

void SCImageEditingAttributes::removeCropObj(SCImageEditingObj* operation) {
    if (operation == nullptr) {
        return;
    }
    if (NSUndoManager* undo = Undo()) {
        // Redo must bring back the same kind of operation: a reset sent back as a plain crop would
        // leave the reset button enabled. The rectangle travels by value, since redo creates a new
        // operation.
        SEL redo = operation->editingType() == SCEditingTypeReset ? QV_SEL("addResetCropRectangle:")
                                                                  : QV_SEL("setCropRectangle:");
        undo->registerUndoWithTarget(this, redo, NSValueWithRect(operation->cropRectangle()));
        SetActionName(undo, CFSTR("UNDO_CROP"));
    }
    removeTrailingAndNotify(operation);
}

void SCImageEditingAttributes::setStraightenAngle(CFNumberRef angle) {
    // Observers and the host are called along the way and might drop their references, so the
    // object holds itself until the end.
    NSRef<SCImageEditingAttributes*> keep(this);
    NSWillChangeValueForKey(this, kStraightenKey);
    float degrees = FloatOf(angle);
    NSRef<SCImageEditingObj*> operation = NSRef<SCImageEditingObj*>::adopt(SCImageEditingObj::alloc());
    operation->setEditingType(SCEditingTypeStraighten);
    operation->setStraightenAngle(degrees);
    operation->setAllowScaling(mIsAllowsScaling);
    double previous = mStraightenAngle;
    // Consecutive straightens collapse into one. With a straighten of 2 at the end, setting 3
    // takes it out, registers 2 for undo and appends 3, so the list keeps its length. The angle
    // and scaling are read before remove, which may free the old operation.
    if (SCImageEditingObj* last = lastStraightenObject()) {
        previous = last->straightenAngle();
        operation->setAllowScaling(last->allowScaling());
        remove(last);
    }
    if (NSUndoManager* undo = Undo()) {
        // The same message serves undo and redo, as each call registers the angle it replaces.
        // Undoing a first straighten therefore leaves one with the earlier angle, often 0, in the
        // list rather than removing it; setUpForResetButton allows for that.
        undo->registerUndoWithTarget(this, QV_SEL("setStraightenAngle:"), FloatNumber(previous));
        SetActionName(undo, CFSTR("UNDO_STRAIGHTEN"));
    }
    listWillChange();
    add(operation);
    listDidChange();
    // Written directly because the notice for this key has been open since the start of the
    // method; the notifying setter would send a second pair.
    mStraightenAngle = degrees;
    NSDidChangeValueForKey(this, kStraightenKey);
    UpdateCache();
}

CFNumberRef SCImageEditingAttributes::straightenAngle() const {
    return FloatNumber(mStraightenAngle);
}

CFBooleanRef SCImageEditingAttributes::allowsScaling() const {
    return mIsAllowsScaling ? kCFBooleanTrue : kCFBooleanFalse;
}

void SCImageEditingAttributes::setAllowsScaling(CFTypeRef flag) {
    NSWillChangeValueForKey(this, kScalingKey);
    if (NSUndoManager* undo = Undo()) {
        // Must come before the assignment below, as allowsScaling() reads the current flag and
        // undo needs the old one.
        undo->registerUndoWithTarget(this, QV_SEL("setAllowsScaling:"), allowsScaling());
        SetActionName(undo, CFSTR("UNDO_SCALE_TO_FIT"));
    }
    mIsAllowsScaling = IntOf(flag) != 0;
    listWillChange();
    // Only the latest straighten takes the new flag, even if crops or rotations follow it; earlier
    // ones keep theirs. In a list of straighten, crop, straighten, rotate, the third entry
    // changes.
    for (auto it = mImageEditingObjects.rbegin(); it != mImageEditingObjects.rend(); ++it) {
        if ((*it)->editingType() == SCEditingTypeStraighten) {
            (*it)->setAllowScaling(mIsAllowsScaling);
            break;
        }
    }
    listDidChange();
    NSDidChangeValueForKey(this, kScalingKey);
    setUpForResetButton();
    UpdateCache();
}

// This and the next two readers answer from the operation at the front index, the first in the
// list, not from the latest one. For an empty list they give 0, a zero rectangle and null.
double SCImageEditingAttributes::rotationDegree() const {
    return isEmpty() ? 0 : mImageEditingObjects[static_cast<size_t>(mFrontIndex)]->rotationDegree();
}

NSRect SCImageEditingAttributes::cropRectangle() const {
    return isEmpty() ? NSRect{} : mImageEditingObjects[static_cast<size_t>(mFrontIndex)]->cropRectangle();
}

SCImageEditingObj* SCImageEditingAttributes::editingObject() const {
    return isEmpty() ? nullptr : mImageEditingObjects[static_cast<size_t>(mFrontIndex)].get();
}

// An automatically cropped item can always go back to its page; otherwise a reset is offered unless
// it is what was done last (a straighten of 0 at the end counts as nothing done).
void SCImageEditingAttributes::setUpForResetButton() {
    auto autoCropped = [] {
        SCEditingHost* host = SCGetEditingHost();
        return host != nullptr && host->isSelectedItemIsAutoCropedImage();
    };
    bool enabled;
    if (isEmpty()) {
        enabled = autoCropped();
    } else {
        const SCImageEditingObj* last = mImageEditingObjects.back().get();
        // A last crop, rotation or non-zero straighten enables the button, and a last reset
        // disables it. With a straighten of 0 at the end the entry before it decides: crop then 0
        // enables, reset then 0 disables, and a lone 0 is treated like an empty list.
        enabled = last->editingType() != SCEditingTypeReset;
        if (enabled && last->editingType() == SCEditingTypeStraighten && last->straightenAngle() == 0) {
            if (mImageEditingObjects.size() == 1) {
                enabled = autoCropped();
            } else {
                enabled = mImageEditingObjects[mImageEditingObjects.size() - 2]->editingType() !=
                          SCEditingTypeReset;
            }
        }
    }
    setIsResetButtonEnabled(enabled);
}

// Observers are told on each call, even when the value stays the same.
void SCImageEditingAttributes::setIsResetButtonEnabled(bool enabled) {
    NSWillChangeValueForKey(this, kResetKey);
    mIsResetButtonEnabled = enabled;
    NSDidChangeValueForKey(this, kResetKey);
}

// Writes one dictionary per operation, in list order, with the same five keys whatever its type;
// the type entry tells which values matter. The array is autoreleased, so a caller that keeps it
// must retain it.
CFArrayRef SCImageEditingAttributes::imageEditingXmlRepresentation() const {
    CFMutableArrayRef records = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const NSRef<SCImageEditingObj*>& op : mImageEditingObjects) {
        CFMutableDictionaryRef record = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(record, kSCEditingRecordRotAngle, FloatNumber(op->rotationDegree()));
        CFDictionarySetValue(record, kSCEditingRecordCropRect, NSStringFromRect(op->cropRectangle()));
        CFDictionarySetValue(record, kSCEditingRecordStraightenAngle, FloatNumber(op->straightenAngle()));
        CFDictionarySetValue(record, kSCEditingRecordAllowScaling,
                             op->allowScaling() ? kCFBooleanTrue : kCFBooleanFalse);
        int type = op->editingType();
        CFNumberRef typeNumber = CFNumberCreate(nullptr, kCFNumberIntType, &type);
        CFDictionarySetValue(record, kSCEditingRecordEditingType, typeNumber);
        CFRelease(typeNumber);
        CFArrayAppendValue(records, record);
        // The array holds its own reference after the append, so the one from creation is given up
        // here, as was done for the type number.
        CFRelease(record);
    }
    return static_cast<CFArrayRef>(CFAutorelease(records));
}

// Appends to the list as it stands without clearing it, so an exact restore needs an empty list.
// No undo is registered and no list notices are sent, though add still updates the reset button.
// Entries that are not dictionaries are skipped.
void SCImageEditingAttributes::setImageEditingXmlRepresentation(CFArrayRef records) {
    if (records == nullptr) {
        return;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(records); ++i) {
        CFTypeRef value = CFArrayGetValueAtIndex(records, i);
        if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
            continue;
        }
        auto record = static_cast<CFDictionaryRef>(value);
        NSRef<SCImageEditingObj*> op = NSRef<SCImageEditingObj*>::adopt(SCImageEditingObj::alloc());
        op->setRotationDegree(FloatOf(CFDictionaryGetValue(record, kSCEditingRecordRotAngle)));
        CFTypeRef rect = CFDictionaryGetValue(record, kSCEditingRecordCropRect);
        // The rectangle is saved as text; a missing entry or one of another type becomes a zero
        // rectangle.
        op->setCropRectangle(rect != nullptr && CFGetTypeID(rect) == CFStringGetTypeID()
                                 ? NSRectFromString(static_cast<CFStringRef>(rect))
                                 : NSRect{});
        op->setStraightenAngle(FloatOf(CFDictionaryGetValue(record, kSCEditingRecordStraightenAngle)));
        op->setAllowScaling(IntOf(CFDictionaryGetValue(record, kSCEditingRecordAllowScaling)) != 0);
        op->setEditingType(static_cast<SCImageEditingType>(
            IntOf(CFDictionaryGetValue(record, kSCEditingRecordEditingType))));
        add(op);
        // Overwritten on each pass, so the last dictionary read decides the current scaling flag
        // and angle. If none is read, both keep their values.
        mIsAllowsScaling = op->allowScaling();
        mStraightenAngle = op->straightenAngle();
    }
}

// Keys are compared by content, so an equal string from elsewhere matches too. Booleans and
// numbers come back as objects, as key-value observers expect.
id SCImageEditingAttributes::valueForKey(CFStringRef key) {
    if (CFEqual(key, kStraightenKey)) {
        return straightenAngle();
    }
    if (CFEqual(key, kScalingKey)) {
        return allowsScaling();
    }
    if (CFEqual(key, kResetKey)) {
        return mIsResetButtonEnabled ? kCFBooleanTrue : kCFBooleanFalse;
    }
    return nullptr; // the list keys carry notices only
}
