#pragma once
// File names of the model database. Every step of a plain file name ("ModelName/Astra 200") is stored
// lower-cased and enciphered with the name cipher, written as upper-case hexadecimal text; the steps stay
// separated by "/". The family list is read from the stored names of the family files.

#include <devicemodel/ADMSecureData.h>

#include <foundation/NSObject.h>

#include <mutex>

class ADMInfoFileManager : public NSObject {
    QV_OBJECT_CLASS(ADMInfoFileManager)
public:
    ADMInfoFileManager* init() { return initWithPathToFiles(nullptr); }
    // path: the folder that holds the table folder "DMF"; null leaves no family folder.
    ADMInfoFileManager* initWithPathToFiles(CFStringRef path);

    // The stored name of a plain file name (autoreleased), or null (with an "errors" line) when no step
    // gives a stored name.
    CFStringRef realFileNameForFile(CFStringRef name);
    // The stored form of one step (autoreleased), cached; null for an empty step or a cipher failure.
    CFStringRef nameStepForStep(CFStringRef step);
    // The family names, read once from the entries of the family folder (in the folder's order); entries
    // that are no hexadecimal text or do not decipher to UTF-8 are skipped. Not owned.
    CFArrayRef familyList();
    // The first family of the list whose name occurs in the model name (any case), or null.
    CFStringRef familyNameForModel(CFStringRef model);

    // "<path>/DMF/<stored form of "familyname">" (autoreleased), or null.
    CFStringRef pathToFamily();

private:
    NSRef<ADMSecureData*> secureData_;
    NSRef<CFStringRef> pathToFiles_;
    NSRef<CFStringRef> pathToFamily_;
    NSRef<CFMutableDictionaryRef> fileNameCache_; // plain step -> stored step
    NSRef<CFArrayRef> familyList_;
    std::recursive_mutex lock_;
};
