#pragma once
// One scanned item: the image file it shows, the page it was cut from, its background variant, the
// analysis of its page and the editing state the user gives it. The list, the canvas and the panes
// work on these; the autosave cache keeps each one as a record (scanDocumentXmlRepresentation).

#include <scandesk/SCImage.h>
#include <scandesk/SCImageEditingAttributes.h>
#include <scandesk/SCImageProcessingAttributes.h>
#include <scandesk/SCImageProperties.h>

#include <appkit/NSKeyValueObserving.h>

#include <foundation/NSObject.h>

#include <corefoundation/CoreFoundation.h>

// Keys of a scan document record.
extern const CFStringRef kSCRecordImageProperties;              // "imageProperties": dictionary
extern const CFStringRef kSCRecordImageEditingAttributes;       // "imageEditingAttributes": array
extern const CFStringRef kSCRecordImageProcess;                 // "imageProcess": dictionary
extern const CFStringRef kSCRecordImageFilePath;                // "imageFilePath": absolute URL string
extern const CFStringRef kSCRecordOriginalImagePath;            // "originalImagePath"
extern const CFStringRef kSCRecordToggleBackgroundImagePath;    // "toggleBackgroundImagePath"
extern const CFStringRef kSCRecordTransparentOriginalImagePath; // "transparentOriginalImagePath"
extern const CFStringRef kSCRecordUniqueIdentifier;             // "uniqueIdentifier"
extern const CFStringRef kSCRecordScanImageType;                // "scanImageType": integer

class SCScanDocument : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(SCScanDocument)
public:
    SCScanDocument();
    ~SCScanDocument() override;

    // The record of this item now: a new immutable dictionary that shares nothing with the item, so
    // later edits never change a record already handed out (owned by the caller).
    CFDictionaryRef copyScanDocumentXmlRepresentation() const;

    // Getters answer objects the document keeps (not owned); setters retain.
    CFStringRef uniqueIdentifier() const { return mUUID; }
    void setUniqueIdentifier(CFStringRef identifier) { mUUID = identifier; }
    SCImageProperties* imageProperties() const { return mImageProperties; }
    void setImageProperties(SCImageProperties* properties) { mImageProperties = properties; }
    SCImageProcessingAttributes* imageProcessingAttributes() const { return mImageProcessingAttribs; }
    SCImageEditingAttributes* imageEditingAttributes() const { return mImageEditingAttributes; }
    CFURLRef imageFileURL() const { return mImageFileURL; }
    void setImageFileURL(CFURLRef url) { mImageFileURL = url; }
    SCImage* scanImage() const { return mScanImage; }
    void setScanImage(SCImage* image) { mScanImage = image; }
    // The list's thumbnail cache; cleared by every change of the item's settings.
    SCImage* thumbnailRep() const { return mThumbRepresentation; }
    void setThumbnailRep(SCImage* image) { mThumbRepresentation = image; }
    SCImage* scanOriginalImage() const { return mScanOriginalImage; }
    void setScanOriginalImage(SCImage* image) { mScanOriginalImage = image; }
    int scanType() const { return mScanType; }
    void setScanType(int type) { mScanType = type; }
    CFDictionaryRef imageAnalysisData() const { return mImageAnalysisData; }
    void setImageAnalysisData(CFDictionaryRef analysis) { mImageAnalysisData = analysis; }
    CFURLRef originalImageURL() const { return mOriginalImageURL; }
    void setOriginalImageURL(CFURLRef url) { mOriginalImageURL = url; }
    CFURLRef toggleBackgroundImageURL() const { return mToggleBackgroundImageURL; }
    void setToggleBackgroundImageURL(CFURLRef url) { mToggleBackgroundImageURL = url; }
    SCImage* transparentOriginalImage() const { return mTransparentOriginalImage; }
    void setTransparentOriginalImage(SCImage* image) { mTransparentOriginalImage = image; }
    CFURLRef transparentOriginalImageURL() const { return mTransparentOriginalImageURL; }
    void setTransparentOriginalImageURL(CFURLRef url) { mTransparentOriginalImageURL = url; }

    // Cut from its page automatically: the item's file and its page's file differ.
    bool isAutoCroppedImage() const;

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

private:
    NSRef<CFStringRef> mUUID;
    NSRef<SCImageProperties*> mImageProperties;
    NSRef<SCImageProcessingAttributes*> mImageProcessingAttribs;
    NSRef<CFURLRef> mImageFileURL;
    NSRef<SCImage*> mScanImage;
    NSRef<SCImage*> mThumbRepresentation;
    NSRef<SCImageEditingAttributes*> mImageEditingAttributes;
    NSRef<SCImage*> mScanOriginalImage;
    int mScanType = 0;
    NSRef<CFDictionaryRef> mImageAnalysisData;
    NSRef<CFURLRef> mOriginalImageURL;
    NSRef<CFURLRef> mToggleBackgroundImageURL;
    NSRef<SCImage*> mTransparentOriginalImage;
    NSRef<CFURLRef> mTransparentOriginalImageURL;
};

namespace SCUtilites {
// A new UUID in its string form (autoreleased).
CFStringRef uniqueIdentifier();
} // namespace SCUtilites
