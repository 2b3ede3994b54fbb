#pragma once
// The framework's preferences file: a property list (XML) named after the framework's identifier in
// the user's configuration folder, shared by the framework's parts and by every process that uses
// the framework. Each part owns its keys ("UserPresets", "ScanDevice", "ScanDeviceCapabilities",
// "LastFileNumber", "LastDateString") and keeps every other key as it was read.
//
// Every change is one read-modify-write under a lock of the process and an exclusive lock on a lock
// file beside the preferences file (so threads and processes never lose each other's updates), and
// is written to a temporary file in the same folder that is then renamed over the file (so a reader
// sees the old or the new file, never a part).

#include <corefoundation/CoreFoundation.h>

#include <functional>
#include <string>

class SCMPreferenceStore {
public:
    // The preferences file's path (autoreleased).
    static CFStringRef path();
    // Whether the file exists.
    static bool exists();

    // A mutable copy of the file's dictionary (owned by the caller); an empty dictionary when the file
    // is missing or holds no dictionary.
    static CFMutableDictionaryRef copyContents();

    // Sets the file aside as "<file>.unreadable" when it is there but holds no readable dictionary,
    // as update would before writing; true when it did, with *aside the file's new path. A program
    // calls this as it starts, before anything reads the file, to say so once.
    static bool setAsideIfUnreadable(std::string* aside);

    // Reads the file (an empty dictionary when it is missing; one that cannot be read as a dictionary
    // is kept beside it as "<file>.unreadable" and counts as empty), hands the dictionary to change,
    // and writes it back when change answers true. Answers false (and *error, owned by the caller, in
    // the POSIX domain) only when the file had to be written and could not be.
    static bool update(const std::function<bool(CFMutableDictionaryRef prefs)>& change,
                       CFErrorRef* error = nullptr);
};
