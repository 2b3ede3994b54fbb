#pragma once
// The resource manager library, opened at run time. Without it (or with any of its functions
// missing) nothing is loaded and every caller goes on without its data.
#include "resourcemgr/QVResourceMgr.h"

#include <array>
#include <cstdint>
#include <string>

// The record handed to QVResourceMgrConfigure, with the library's defaults.
struct AResourceMgrConfiguration {
    uint64_t recordSize = kQVResourceMgrConfigurationSize;
    uint32_t product = 1;
    uint32_t pens = 32;
    uint32_t media = 28;
    uint32_t qualityMode = 2;
    uint32_t colorProfile = 1;
    uint8_t colorTone = 0;
    uint8_t brightness = 0;
    uint8_t saturation = 0;
    uint8_t blackAdjustment = 0;
    uint8_t cyanAdjustment = 0;
    uint8_t magentaAdjustment = 0;
    uint8_t yellowAdjustment = 0;
    uint32_t inkDensity = 0;

    // The 40 bytes as the library reads them, whatever the host's byte order.
    std::array<uint8_t, kQVResourceMgrConfigurationSize> Encode() const;
};

class AResourceMgrLibrary {
public:
    // The library at its installed path, opened once per process.
    static AResourceMgrLibrary& Default();

    explicit AResourceMgrLibrary(const std::string& path);
    ~AResourceMgrLibrary();
    AResourceMgrLibrary(const AResourceMgrLibrary&) = delete;
    AResourceMgrLibrary& operator=(const AResourceMgrLibrary&) = delete;

    bool IsLoaded() const { return fHandle != nullptr; }
    // Why loading failed; empty when it is loaded.
    const std::string& GetLoadError() const { return fLoadError; }

    // Each answers null, 0 or a failure when the library is not loaded.
    QVResourceMgrRef Create() const;
    int32_t Configure(QVResourceMgrRef manager, const AResourceMgrConfiguration& configuration) const;
    int32_t DownloadResources(QVResourceMgrRef manager) const;
    uint32_t GetResourcePacketSize(QVResourceMgrRef manager) const;
    int32_t GetResourcePacket(QVResourceMgrRef manager, void* buffer, uint32_t size) const;
    int32_t DownloadSliders(QVResourceMgrRef manager) const;
    uint32_t GetSliderPacketSize(QVResourceMgrRef manager) const;
    int32_t GetSliderPacket(QVResourceMgrRef manager, void* buffer, uint32_t size) const;
    int32_t DownloadMediaSignatures(QVResourceMgrRef manager) const;
    uint64_t GetMediaSignaturesPacketSize(QVResourceMgrRef manager) const;
    int32_t GetMediaSignaturesPacket(QVResourceMgrRef manager, void* buffer, uint64_t size) const;
    void Delete(QVResourceMgrRef manager) const;

private:
    void* fHandle = nullptr;
    std::string fLoadError;
    QVResourceMgrCreateFunction fCreate = nullptr;
    QVResourceMgrConfigureFunction fConfigure = nullptr;
    QVResourceMgrDownloadFunction fDownloadResources = nullptr;
    QVResourceMgrPacketSize32Function fGetResourcePacketSize = nullptr;
    QVResourceMgrPacket32Function fGetResourcePacket = nullptr;
    QVResourceMgrDownloadFunction fDownloadSliders = nullptr;
    QVResourceMgrPacketSize32Function fGetSliderPacketSize = nullptr;
    QVResourceMgrPacket32Function fGetSliderPacket = nullptr;
    QVResourceMgrDownloadFunction fDownloadMediaSignatures = nullptr;
    QVResourceMgrPacketSize64Function fGetMediaSignaturesPacketSize = nullptr;
    QVResourceMgrPacket64Function fGetMediaSignaturesPacket = nullptr;
    QVResourceMgrDeleteFunction fDelete = nullptr;
};
