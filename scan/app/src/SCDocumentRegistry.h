#pragma once
// The documents alive in the process, so that a file several items use (the page they were cut from)
// is deleted with the last of them.

#include <corefoundation/CoreFoundation.h>

#include <string>

class SCScanDocument;

// The POSIX path of a file URL; empty for none.
std::string SCPathOfURL(CFURLRef url);
// Marks the document as gone from the list: its files no longer count as used.
void SCDocumentMarkRemoved(SCScanDocument* document);
// Whether a document alive and not marked removed shows or comes from the file at path.
bool SCDocumentFileInUse(const std::string& path);
