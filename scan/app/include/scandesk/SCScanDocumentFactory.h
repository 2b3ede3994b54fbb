#pragma once
// Makes scan documents from image files, from the capture framework's page item dictionaries and
// from autosave records, and deletes the files of documents that go away.
//
// Scanned pages and item files live in the application's private folder (see temporaryDirectoryPath);
// on first use the factory makes it and tells the capture framework to write pages and items there,
// so that they are kept across a restart of the machine for a crash restore. Files are deleted only
// there, by their canonical path: a file the user opened from elsewhere is never touched. A page
// file (and its transparent variant) is shared by the items cut from it and goes with the last of
// them. Main thread only.

#include <scandesk/SCScanDocument.h>

#include <corefoundation/CoreFoundation.h>

class SCScanDocumentFactory {
public:
    static SCScanDocumentFactory& defaultScanDocumentFactory();

    // The private folder of pages and item files (canonical; autoreleased); null when it cannot be
    // made a private folder of this user (items then stay where the capture framework put them and
    // are never deleted).
    CFStringRef temporaryDirectoryPath();

    // The display image of a file: decoded at no more than 300 dpi (autoreleased); null when the
    // file cannot be read.
    SCImage* scanImageWithContentsOfURL(CFURLRef url);

    // A document showing the file (autoreleased); null when it cannot be read.
    SCScanDocument* scanDocumentForURL(CFURLRef url);
    SCScanDocument* scanDocumentForFilePath(CFStringRef path);
    // The documents of the files that yield one, in order (autoreleased).
    CFArrayRef scanDocumentsForFileURLs(CFArrayRef urls);
    // Documents of the paths; with otherInfo (a page item dictionary of the capture framework) they
    // take the page, its analysis, the scan type and the background variants from it. Every document
    // made enters the autosave cache (its record appended and written). Autoreleased, maybe empty.
    CFArrayRef scanDocumentsForFilePaths(CFArrayRef paths, CFDictionaryRef otherInfo);
    // The document of an autosave record (autoreleased); null when its image file cannot be loaded
    // or the record is not one. Restored documents have no analysis data.
    SCScanDocument* getScanDocumentForDictionary(CFDictionaryRef record);

    // The item goes away: its image and background-variant files are deleted, and its page files
    // when no other item still uses them (only files of the private folder). Answers whether the
    // last deletion attempted succeeded (false when none was attempted).
    bool removeScanDocument(SCScanDocument* document);
    // The same for every document of the list's arranged objects (object 0, the caption row, is
    // skipped).
    bool removeScanDocuments(CFArrayRef arrangedObjects);

private:
    SCScanDocumentFactory() = default;
};
