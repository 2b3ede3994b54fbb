#pragma once
// The geometric edits of one item, oldest first: rotations, crops, straightens and resets to the whole
// page, with their undo and the state the straighten pane and the reset command show. The scanned
// file is never changed; renders replay these operations.
//
// Observable keys: "imageEditingAttribute" (the list; no value), "editingAttributesDidChange" (told
// with every change of the list), "straightenAngle", "allowsScaling", "isResetButtonEnabled".

#include <appkit/NSKeyValueObserving.h>

#include <foundation/NSGeometry.h>
#include <foundation/NSObject.h>
#include <foundation/NSValue.h>

#include <cstdint>
#include <vector>

typedef int32_t SCImageEditingType;
enum : int32_t {
    SCEditingTypeNone = 0,
    SCEditingTypeRotate = 1000,
    SCEditingTypeCrop = 1001,
    SCEditingTypeStraighten = 1002,
    SCEditingTypeStraightenOther = 1003, // made by nothing; rendered as a straighten
    SCEditingTypeReset = 1005,
};

// Keys of an editing record, the text form of one operation.
extern const CFStringRef kSCEditingRecordRotAngle;        // "RotAngle": float
extern const CFStringRef kSCEditingRecordCropRect;        // "CropRect": rectangle string
extern const CFStringRef kSCEditingRecordStraightenAngle; // "StraightenAngle": float
extern const CFStringRef kSCEditingRecordAllowScaling;    // "AllowScaling": BOOL
extern const CFStringRef kSCEditingRecordEditingType;     // "EditingType": int

// One operation.
class SCImageEditingObj : public NSObject {
    QV_OBJECT_CLASS(SCImageEditingObj)
public:
    SCImageEditingType editingType() const { return mEditingType; }
    void setEditingType(SCImageEditingType type) { mEditingType = type; }
    // Degrees, counter-clockwise positive.
    double rotationDegree() const { return mRotateAngle; }
    void setRotationDegree(double degrees) { mRotateAngle = degrees; }
    // In the image the operation applies to, origin at the lower left.
    NSRect cropRectangle() const { return mCropRect; }
    void setCropRectangle(NSRect rect) { mCropRect = rect; }
    double straightenAngle() const { return mStraightenAngle; }
    void setStraightenAngle(double degrees) { mStraightenAngle = degrees; }
    bool allowScaling() const { return mAllowScaling; }
    void setAllowScaling(bool allow) { mAllowScaling = allow; }

private:
    SCImageEditingType mEditingType = SCEditingTypeNone;
    double mRotateAngle = 0;
    NSRect mCropRect{};
    double mStraightenAngle = 0;
    bool mAllowScaling = true;
};

class SCImageEditingAttributes : public NSObject, public NSKeyValueCoding {
    QV_OBJECT_CLASS(SCImageEditingAttributes)
public:
    const std::vector<NSRef<SCImageEditingObj*>>& imageEditingObjects() const { return mImageEditingObjects; }
    NSInteger frontIndex() const { return mFrontIndex; }
    NSInteger rearIndex() const { return mRearIndex; }

    // The commands. Each registers its undo with the host's undo manager.
    void setRotationDegree(double degrees); // the caller names the action (rotate left or right)
    void setCropRectangle(NSRect rect);
    void addResetCropRectangle(NSRect rect);
    // A trailing straighten operation is replaced, so one undo reverts one slider change.
    void setStraightenAngle(CFNumberRef angle);
    CFNumberRef straightenAngle() const; // autoreleased float
    double straightenAngleValue() const { return mStraightenAngle; }
    CFBooleanRef allowsScaling() const;
    // Also gives the newest straighten operation of the list the flag.
    void setAllowsScaling(CFTypeRef flag);

    // The undos of the commands (and, as they register the redo, the redos' undos).
    void removeRotationObj(SCImageEditingObj* operation);
    void removeCropObj(SCImageEditingObj* operation);

    // Of the oldest operation: 0, the zero rectangle and null for an empty list.
    double rotationDegree() const;
    NSRect cropRectangle() const;
    SCImageEditingObj* editingObject() const;
    NSUInteger objectCount() const { return mImageEditingObjects.size(); }

    void setUpForResetButton();
    bool isResetButtonEnabled() const { return mIsResetButtonEnabled; }
    void setIsResetButtonEnabled(bool enabled);

    // The array of editing records, oldest first (autoreleased), and its restore: no undo, no notice;
    // the last restored operation decides the straighten angle and the scale-to-fit flag.
    CFArrayRef imageEditingXmlRepresentation() const;
    void setImageEditingXmlRepresentation(CFArrayRef records);

    id valueForKey(CFStringRef key) override;

private:
    // The selector forms the undo manager sends.
    void setRotationDegreeNumber(CFNumberRef degrees);
    void setCropRectangleValue(NSValueRef rect);
    void addResetCropRectangleValue(NSValueRef rect);

    void addCropOperation(SCImageEditingType type, NSRect rect);
    void removeTrailingAndNotify(SCImageEditingObj* operation);
    void add(SCImageEditingObj* operation);
    void remove(SCImageEditingObj* operation);
    SCImageEditingObj* lastStraightenObject() const;
    bool isEmpty() const { return mImageEditingObjects.empty(); }
    void setStraightenAngleNotifying(double degrees);
    void listWillChange();
    void listDidChange();

    std::vector<NSRef<SCImageEditingObj*>> mImageEditingObjects;
    NSInteger mFrontIndex = -1;
    NSInteger mRearIndex = -1;
    bool mIsAllowsScaling = true;
    double mStraightenAngle = 0;
    bool mIsResetButtonEnabled = true;
};
