#pragma once
// A bundle folder over a platform bundle. Every reading operation answers empty, 0 or null when
// there is no bundle.
#include "host/AArray.h"
#include "host/AQVString.h"
#include "host/AURL.h"

#include <corefoundation/CoreFoundation.h>

#include <cstdint>

class ABundle {
public:
    ABundle() = default;
    ABundle(CFBundleRef bundle, bool retain);
    ABundle(const ABundle& other);
    explicit ABundle(const AQVString& identifier);
    explicit ABundle(const AURL& url);
    ~ABundle();

    ABundle& operator=(const ABundle& other);
    void Reset(CFBundleRef bundle, bool retain);
    void Swap(ABundle& other) noexcept;
    CFBundleRef GetCFBundle() const { return fBundle; }
    CFIndex GetRetainCount() const;

    // The bundle of the running program, made once per process.
    static const ABundle& GetMainBundle();

    AQVString GetIdentifier() const;
    bool operator<(const ABundle& other) const;

    AURL GetBundleURL() const;
    AURL GetExecutableURL() const;
    AURL GetResourcesDirectoryURL() const;
    AURL GetBuiltInPlugInsURL() const;
    AURL GetPrivateFrameworksURL() const;
    AURL GetAuxiliaryExecutableURL(const AQVString& name) const;
    AURL GetResourceURL(const AQVString& name, const AQVString& type, const AQVString& localization) const;
    CFTypeRef GetValueForInfoDictionaryKey(const AQVString& key) const;
    // The entry of the table (empty: the default table); a missing entry answers value, or the key.
    AQVString GetLocalizedString(const AQVString& key, const AQVString& value, const AQVString& table) const;
    AQVString GetLocalizedString(const AQVString& key) const {
        return GetLocalizedString(key, key, AQVString());
    }
    AArray GetLocalizations() const;
    uint32_t GetVersionNumber() const;

    bool LoadExecutable() const;
    void UnloadExecutable() const;
    bool IsExecutableLoaded() const;
    void* GetFunctionPointerForName(const AQVString& name) const;
    void* GetDataPointerForName(const AQVString& name) const;

private:
    CFBundleRef fBundle = nullptr;
};
