#pragma once
// The scan window's side of the autosave cache: the crash-restore question at start-up, the restore
// or its cancel, and the record updates after edits. The window calls these on the main thread and
// does the showing (list, banners, edited mark) itself.

#include <scandesk/SCScanDocument.h>

#include <corefoundation/CoreFoundation.h>

#include <string>

namespace SCScanRestore {

// At start-up, before anything else reads or writes it: a cache file that is there but holds no
// array of records is set aside as "ScanAttribute.unreadable" (true, with *aside its new path), and
// the program starts without it.
bool setAsideUnreadableFile(std::string* aside);

// At start-up: whether the cache file names at least one image that still exists. When it does not
// (or there is no file) autosave is enabled and the private folder is cleared of files no record of
// this process names; when it does, autosave stays as it is (paused until the answer).
bool isFilePresentAtPath();

// The documents of the cache file's records whose image file exists and loads, in the file's order
// (autoreleased); null when there is no cache file; empty when it cannot be read.
CFArrayRef scanDocumentFromCacheFiles();

// The question answered with restore: autosave is enabled; the documents whose image, page and
// background-variant files all exist get fresh records, which are written; the files of the private
// folder that no record names go. Answers those documents in order (autoreleased), for the window to
// append to its list.
CFArrayRef restoreToPreviousState();

// The question answered with cancel: the cached items' files and the cache file are deleted, and so
// is anything else the private folder holds for no record; autosave is enabled.
void cancelCrashRestore();

// After the editing model changed the item: its record is replaced by a fresh one and written.
void updateScanDocumentInCache(SCScanDocument* document);

// The list's order changed (items inserted between others, dragged): the records follow the
// documents' order (an array of SCScanDocument; a leading caption row or other object is skipped).
void updateCacheOrder(CFArrayRef documents);

} // namespace SCScanRestore
