#pragma once
// A file or network location over a platform URL, with the few file-system operations the filter
// needs. Every reading operation answers empty, 0, null or false when there is no URL.
#include "host/AQVString.h"

#include <corefoundation/CoreFoundation.h>

#include <cstdint>
#include <sys/stat.h>

class ADictionary;

class AURL {
public:
    AURL() = default;
    AURL(CFURLRef url, bool retain);
    AURL(const AURL& other);
    AURL(const AQVString& path, CFURLPathStyle style, bool isDirectory);
    AURL(const AQVString& string, const AURL& base);
    ~AURL();

    AURL& operator=(const AURL& other);
    void Swap(AURL& other) noexcept;
    CFURLRef GetCFURL() const { return fURL; }
    bool IsEmpty() const { return fURL == nullptr; }

    AQVString GetString() const;
    AQVString GetPath() const;
    AQVString GetNetLocation() const;
    AQVString GetUserName() const;
    AQVString GetScheme() const;
    AQVString GetPassword() const;
    AQVString GetHostName() const;
    AQVString GetPathExtension() const;
    AQVString GetLastPathComponent() const;
    AQVString GetFileSystemPath(CFURLPathStyle style = kCFURLPOSIXPathStyle) const;
    int32_t GetPort() const;
    bool HasDirectoryPath() const;
    AURL GetAbsoluteURL() const;
    AURL GetBaseURL() const;

    void DeleteLastPathComponent();
    void DeletePathExtension();
    void AppendPathComponent(const AQVString& component, bool isDirectory);
    // Unchanged when the last path component is empty.
    void AppendPathExtension(const AQVString& extension);
    // The URL without its last three path components: an executable's URL gives its bundle folder.
    AURL GetEnclosingBundleURL() const;

    bool operator==(const AURL& other) const;
    bool operator!=(const AURL& other) const { return !(*this == other); }
    bool operator<(const AURL& other) const;

    bool Exists() const;
    bool GetPOSIXMode(uint16_t& mode) const;
    bool SetPOSIXMode(uint16_t mode) const;
    uint32_t GetFileLength() const;
    CFDataRef CreateData() const;
    bool WriteData(CFDataRef data, const ADictionary& properties) const;
    CFArrayRef CreateDirectoryContents() const;
    bool DestroyResource() const;
    // lstat of the POSIX path: 0, else the errno; -1 without a URL.
    int LStat(struct stat& status) const;
    bool IsFile() const;
    bool IsDirectory() const;
    bool CreateDirectory(bool intermediate, uint16_t mode) const;
    // Writes data (empty when null) to the file, making missing parent folders when asked; false when
    // the path is a folder or cannot be written.
    bool CreateFile(bool createParents, uint16_t mode, CFDataRef data) const;

    static AURL GetLocalCachesFolder();

private:
    void Replace(CFURLRef url); // adopts url when not null
    AQVString GetAbsolutePath() const;

    CFURLRef fURL = nullptr;
};
