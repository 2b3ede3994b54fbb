#pragma once
// The firmware engine's file utilities (class methods), written once for the classes that carry them
// under their own names:
//     class Name : public TFileUtilities<Name, Logger> { QV_OBJECT_CLASS(Name) };
// Unpacking a zip archive into a new folder beside it, and finding a file in a folder by extension or
// by name. Answers are autoreleased.
//
// Archives are unpacked through libarchive with its secure extraction flags: an entry with an absolute
// path or a ".." part, a link (symbolic or hard), a device, a FIFO, an encrypted entry, a second entry of
// the same name, or more than 10,000 entries or 2 GiB in all fail the whole archive, and the new folder
// goes. Files get their modes without set-id bits, less the umask; the new folder is private (0700).

#include <fwcommon/FUActivityLogger.h>

#include <foundation/NSObject.h>

#include <cerrno>
#include <string>

namespace fwfiles {
// Unpacks the zip archive into the folder, which must not exist yet; false (and the folder gone, the
// reason told) when the archive is refused or cannot be read.
bool Unpack(const char* archive, const char* folder, std::string* reason);
// "<archive without its extension>", or that followed by 1, 2, ... when it exists (autoreleased).
CFStringRef FreeFolderFor(CFStringRef archivePath);
// The first entry of the folder, in listing order, that passes the test (its full path, autoreleased).
CFStringRef FindEntry(CFStringRef folder, bool (*matches)(CFStringRef name, CFStringRef wanted),
                      CFStringRef wanted);
bool HasExtension(CFStringRef name, CFStringRef extension);
bool HasName(CFStringRef name, CFStringRef wanted);
} // namespace fwfiles

template <class Self, class Log> class TFileUtilities : public NSObject {
public:
    // The new folder the archive was unpacked into, or null.
    static CFStringRef extractFile(CFStringRef archivePath) {
        std::optional<std::string> archive = qv::cf::UTF8CString(archivePath);
        if (!archive) {
            return nullptr;
        }
        // The folder is made by the unpacking itself (exclusively); another one taken meanwhile is skipped.
        std::string reason = "no folder for it";
        for (int attempt = 0; attempt < 16; ++attempt) {
            CFStringRef folder = fwfiles::FreeFolderFor(archivePath);
            std::optional<std::string> target = qv::cf::UTF8CString(folder);
            if (!target) {
                break;
            }
            errno = 0;
            if (fwfiles::Unpack(archive->c_str(), target->c_str(), &reason)) {
                return folder;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        Log::WriteNSStringToLog("**** Error **** Extraction failed. Path: %@", archivePath);
        Log::WriteNSStringToLog("Extraction refused: %s", reason.c_str());
        return nullptr;
    }
    // The first entry whose extension is exactly the one asked; null when an argument is null or the
    // folder is no folder.
    static CFStringRef pathForFileWithExtension(CFStringRef extension, CFStringRef folder) {
        if (extension == nullptr || folder == nullptr) {
            return nullptr;
        }
        return fwfiles::FindEntry(folder, fwfiles::HasExtension, extension);
    }
    // The first entry whose name, or name without its extension, is the one asked.
    static CFStringRef pathForFileWithName(CFStringRef name, CFStringRef folder) {
        if (name == nullptr || folder == nullptr) {
            return nullptr;
        }
        return fwfiles::FindEntry(folder, fwfiles::HasName, name);
    }
};
