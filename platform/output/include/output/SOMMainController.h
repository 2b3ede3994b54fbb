#pragma once
// The scan output manager: writes scanned images as PNG, JPEG or TIFF files (one file an image) or
// as one PDF (one page an image), each with the image's resolution and orientation, into the
// destination its parameters name. Its format view lets a person choose the format, the folder and
// the file name. Saving runs on a thread of its own and reports to the save delegate on the main
// thread.

#include <appkit/AppKit.h>

#include <mutex>
#include <string>
#include <vector>

// Keys of the parameters dictionary. Numbers may also be given as their text (a stored workflow keeps
// them so).
extern const CFStringRef kCurrentSelectedFileFormat; // "CurrentSelectedFileFormat": a format name
extern const CFStringRef kDestinationFileName;       // "DestinationFileName": base name, no folder
extern const CFStringRef kDestinationFolder;         // "DestinationFolder": a folder path
extern const CFStringRef kJPEGCompressionQuality;    // "JPEGCompressionQuality": 1 to 100
extern const CFStringRef kParametersEdited;          // "ParametersEdited": a person changed them

// Keys of an image descriptor (one dictionary per image handed to initiateSaveOperationForCIImage).
extern const CFStringRef kSOMImageDescription;   // "ImageDescription"
extern const CFStringRef kSOMInputCIImage;       // "InputCIImage": a QVOutputImage
extern const CFStringRef kSOMImageDPI;           // "ImageDPI"
extern const CFStringRef kSOMEstimatedImageSize; // "EstimatedImageSize"
extern const CFStringRef kSOMImageOrientation;   // "ImageOrientation": 1 to 8
extern const CFStringRef kSOMImageDepth;         // "ImageDepth"
extern const CFStringRef kSOMImageColorModel;    // "ImageColorModel"

// Keys of the didEndSave: dictionary: present only when something failed.
extern const CFStringRef kSOMSaveErrorCode; // "SaveErrorCode": -1 some images failed, -2 none was written
extern const CFStringRef kSOMSaveErrors;    // "SaveErrors": one text per failure

// The error domain of confirmSaveDestination:replaceFile:error:.
extern const CFStringRef kSOMErrorDomain; // "com.qv.scan.output"

// A decoded image: the first image of a file, with its samples as stored (1, 8 or 16 bits, grey or
// RGB, with or without alpha) and, for a JPEG file, the file's bytes.
class QVOutputImage : public NSObject {
    QV_OBJECT_CLASS(QVOutputImage)
public:
    // Autoreleased; null when the file cannot be decoded.
    static QVOutputImage* imageWithContentsOfURL(CFURLRef url);
    // An image made in memory (a rendered one): rows top first, tightly packed, samples in the order
    // grey, grey and alpha, RGB or RGB and alpha (straight alpha), 8 or 16 bits (host order).
    // Autoreleased; null for a size, channel count or depth that does not make an image.
    static QVOutputImage* imageWithSamples(size_t width, size_t height, int channels, int bitsPerSample,
                                           const void* samples);
    size_t width() const;
    size_t height() const;
    int bitsPerSample() const;
    int channels() const;
    CFStringRef path() const { return path_; }
    struct Pixels;
    const Pixels& pixels() const { return *pixels_; }

protected:
    ~QVOutputImage() override;

private:
    Pixels* pixels_ = nullptr;
    NSRef<CFStringRef> path_;
};

// The save delegate (SaveUpdatesDelegate) answers any of didBeginSave:, didEndSave: (dictionary) and
// didCancelSave:.

class SOMMainController : public NSObject {
    QV_OBJECT_CLASS(SOMMainController)
public:
    SOMMainController* init();

    id saveUpdateDelegate() const { return delegate_; }
    void setSaveUpdateDelegate(id delegate) { delegate_ = delegate; } // not retained

    // The parameters (not owned; the manager's own mutable dictionary).
    CFMutableDictionaryRef parametersDictionary() const { return parameters_; }
    // Replaces the parameters with a copy; missing keys keep their defaults, texts of numbers are
    // taken as numbers, and the format view follows.
    void setParametersDictionary(CFDictionaryRef parameters);
    // The same: no format of this manager depends on the system's language.
    void updateParametersWithOSLangaugeForOCRFormats(CFDictionaryRef parameters) {
        setParametersDictionary(parameters);
    }

    // The formats offered, in menu order ("PNG", "JPEG", "TIFF", "PDF", "Original").
    static CFArrayRef availableFormats();
    // "png", "jpg", "tiff", "pdf"; "" for "Original" (the scanned files are kept as they are); null
    // for a format not known.
    CFStringRef getFileExtensionForFormat(CFStringRef format) const;
    // A base name cut to fit a file name of 255 bytes with the extension and, when count > 1, the
    // "-N" of the last of count files; never cut inside a UTF-8 character.
    static std::string fittedBaseName(const std::string& base, const std::string& extension, size_t count);
    // The extension to use when a person typed one: the format's own.
    CFStringRef validateFileExtenstion(CFStringRef extension, CFStringRef format, CFErrorRef* error) const;

    // Fixes where the next save writes: the parameters' folder (else the proposed path's folder) and
    // file name (else the proposed path's base name), with the format's extension. NO, with an error,
    // when the folder does not exist or cannot be written, the file name holds a folder part, or a
    // file to be written exists and replace is NO.
    bool confirmSaveDestination(CFStringRef path, bool replace, CFErrorRef* error);
    // Starts writing the images of the descriptors (an array of dictionaries) and answers at once;
    // didBeginSave: and didEndSave: follow on the main thread. Images that fail are reported and the
    // others still written.
    void initiateSaveOperationForCIImage(CFArrayRef descriptors);
    // The files the last save wrote (autoreleased array of paths).
    CFArrayRef destinationLocation() const;
    void setIsTransparentImageExists(bool exists) { transparent_ = exists; }

    // The format view: the format line (label and pop-up) over a box with the folder and the name.
    NSView* fileFormatView();
    NSView* typeMainView() {
        fileFormatView();
        return typeMainView_;
    }
    NSView* typeSubView() {
        fileFormatView();
        return typeSubView_;
    }
    NSTextField* typeLabel() {
        fileFormatView();
        return typeLabel_;
    }
    NSPopUpButton* typeButton() {
        fileFormatView();
        return typeButton_;
    }
    NSBox* contentBox() {
        fileFormatView();
        return contentBox_;
    }
    NSTextField* folderField() {
        fileFormatView();
        return folderField_;
    }
    NSTextField* nameField() {
        fileFormatView();
        return nameField_;
    }

    // Actions of the view.
    void formatChosen(id sender);
    void controlTextDidChange(id notification);

protected:
    ~SOMMainController() override;

private:
    void showParameters();
    void saveOnThread(std::vector<NSRef<CFDictionaryRef>> descriptors, std::string format, std::string folder,
                      std::string base, int quality);

    NSRef<CFMutableDictionaryRef> parameters_;
    id delegate_ = nullptr;
    bool transparent_ = false;
    std::string confirmedFolder_;
    std::string confirmedBase_;
    bool confirmed_ = false;
    mutable std::mutex lock_;
    std::vector<std::string> written_;

    NSRef<NSView*> formatView_;
    NSView* typeMainView_ = nullptr;
    NSView* typeSubView_ = nullptr;
    NSTextField* typeLabel_ = nullptr;
    NSPopUpButton* typeButton_ = nullptr;
    NSBox* contentBox_ = nullptr;
    NSTextField* folderField_ = nullptr;
    NSTextField* nameField_ = nullptr;
};
