/*
 * Opens a shared library at run time, finds twelve functions in it by name and forwards calls to
 * them. Loading is all or nothing: the constructor sets fHandle last, after each lookup has
 * succeeded, and each forwarding method tests fHandle before it touches a function pointer. If
 * loading fails, the reason stays in fLoadError and the methods answer fixed values without
 * calling anything. Settings cross the boundary as a byte record built by Encode, so the layout
 * the library reads does not depend on how the compiler lays out the C++ class.
 */
#include "resourcemgr/AResourceMgrLibrary.h"

#include <qv_config.h>

#include <dlfcn.h>

namespace {

// Writes the lowest byte first whatever the machine's own order: a four-byte 300 (0x12C) becomes
// 2C 01 00 00. The value's type decides how many bytes are written, so changing a field's type
// changes how much of the record it covers.
template <class TValue> void PutLittleEndian(uint8_t* at, TValue value) {
    for (size_t i = 0; i < sizeof(TValue); ++i)
        at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// The type of the target pointer is deduced from the argument, so the compiler cannot check it
// against the library's real signature.
template <class TFunction> bool Lookup(void* handle, const char* name, TFunction& function) {
    function = reinterpret_cast<TFunction>(dlsym(handle, name));
    return function != nullptr;
}

} // namespace

// The offsets are a fixed format: 8 bytes for the record size, five 4-byte fields from 8 to 27,
// single bytes from 28, and the ink density in bytes 36 to 39, 40 in total.
std::array<uint8_t, kQVResourceMgrConfigurationSize> AResourceMgrConfiguration::Encode() const {
    std::array<uint8_t, kQVResourceMgrConfigurationSize> bytes{};
    PutLittleEndian(&bytes[0], recordSize);
    PutLittleEndian(&bytes[8], product);
    PutLittleEndian(&bytes[12], pens);
    PutLittleEndian(&bytes[16], media);
    PutLittleEndian(&bytes[20], qualityMode);
    PutLittleEndian(&bytes[24], colorProfile);
    bytes[28] = colorTone;
    bytes[29] = brightness;
    bytes[30] = saturation;
    bytes[31] = blackAdjustment;
    bytes[32] = cyanAdjustment;
    bytes[33] = magentaAdjustment;
    bytes[34] = yellowAdjustment;
    // This filler byte keeps inkDensity at offset 36, a multiple of four.
    bytes[35] = 0;
    PutLittleEndian(&bytes[36], inkDensity);
    return bytes;
}

// Created on first use and never deleted, so the library stays open until the process ends. A
// failed load is kept too: later calls get the same unloaded object and do not try again.
AResourceMgrLibrary& AResourceMgrLibrary::Default() {
    static AResourceMgrLibrary* library = new AResourceMgrLibrary(QV_RESOURCEMGR_LIBRARY_PATH);
    return *library;
}

AResourceMgrLibrary::AResourceMgrLibrary(const std::string& path) {
    // RTLD_NOW makes unresolved symbols fail here rather than at some later call; RTLD_LOCAL keeps
    // the library's names from satisfying lookups of other libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may answer null, and a std::string cannot be assigned from a null pointer, hence
        // the fallback text.
        const char* error = dlerror();
        fLoadError = error ? error : "cannot open " + path;
        return;
    }
    struct AEntry {
        const char* name;
        bool found;
    };
    // The initializers run in order, so the lookups are finished before the loop below checks
    // them, and the error names the first missing entry of this list.
    const AEntry entries[] = {
        {"QVResourceMgrCreate", Lookup(handle, "QVResourceMgrCreate", fCreate)},
        {"QVResourceMgrConfigure", Lookup(handle, "QVResourceMgrConfigure", fConfigure)},
        {"QVResourceMgrDownloadResources",
         Lookup(handle, "QVResourceMgrDownloadResources", fDownloadResources)},
        {"QVResourceMgrGetResourcePacketSize",
         Lookup(handle, "QVResourceMgrGetResourcePacketSize", fGetResourcePacketSize)},
        {"QVResourceMgrGetResourcePacket",
         Lookup(handle, "QVResourceMgrGetResourcePacket", fGetResourcePacket)},
        {"QVResourceMgrDownloadSliders", Lookup(handle, "QVResourceMgrDownloadSliders", fDownloadSliders)},
        {"QVResourceMgrGetSliderPacketSize",
         Lookup(handle, "QVResourceMgrGetSliderPacketSize", fGetSliderPacketSize)},
        {"QVResourceMgrGetSliderPacket", Lookup(handle, "QVResourceMgrGetSliderPacket", fGetSliderPacket)},
        {"QVResourceMgrDownloadMediaSignatures",
         Lookup(handle, "QVResourceMgrDownloadMediaSignatures", fDownloadMediaSignatures)},
        {"QVResourceMgrGetMediaSignaturesPacketSize",
         Lookup(handle, "QVResourceMgrGetMediaSignaturesPacketSize", fGetMediaSignaturesPacketSize)},
        {"QVResourceMgrGetMediaSignaturesPacket",
         Lookup(handle, "QVResourceMgrGetMediaSignaturesPacket", fGetMediaSignaturesPacket)},
        {"QVResourceMgrDelete", Lookup(handle, "QVResourceMgrDelete", fDelete)},
    };
    for (const AEntry& entry : entries) {
        if (!entry.found) {
            // A partial library is no library: calling half of it would leave managers undeleted.
            fLoadError = std::string("missing function ") + entry.name;
            // Every call checks the handle, so the functions found so far are never used.
            dlclose(handle);
            return;
        }
    }
    fHandle = handle;
}

// Managers have to be deleted before this runs, since closing may unload the code that Delete
// calls.
AResourceMgrLibrary::~AResourceMgrLibrary() {
    if (fHandle)
        dlclose(fHandle);
}

QVResourceMgrRef AResourceMgrLibrary::Create() const {
    if (!fHandle)
        return nullptr;
    // The status is not looked at: a null manager is the only failure that matters.
    int32_t status = 0;
    return fCreate(&status);
}

int32_t AResourceMgrLibrary::Configure(QVResourceMgrRef manager,
                                       const AResourceMgrConfiguration& configuration) const {
    if (!fHandle || !manager)
        return -1;
    // The record is a local array, so the pointer given to the library is good only during the
    // call.
    std::array<uint8_t, kQVResourceMgrConfigurationSize> record = configuration.Encode();
    return fConfigure(manager, record.data());
}

int32_t AResourceMgrLibrary::DownloadResources(QVResourceMgrRef manager) const {
    // Here 0 is the answer for an unloaded library or a null manager, while Configure and the
    // packet getters use -1 because 0 is their success value.
    return fHandle && manager ? fDownloadResources(manager) : 0;
}

uint32_t AResourceMgrLibrary::GetResourcePacketSize(QVResourceMgrRef manager) const {
    return fHandle && manager ? fGetResourcePacketSize(manager) : 0;
}

int32_t AResourceMgrLibrary::GetResourcePacket(QVResourceMgrRef manager, void* buffer, uint32_t size) const {
    return fHandle && manager ? fGetResourcePacket(manager, buffer, size) : -1;
}

int32_t AResourceMgrLibrary::DownloadSliders(QVResourceMgrRef manager) const {
    return fHandle && manager ? fDownloadSliders(manager) : 0;
}

uint32_t AResourceMgrLibrary::GetSliderPacketSize(QVResourceMgrRef manager) const {
    return fHandle && manager ? fGetSliderPacketSize(manager) : 0;
}

int32_t AResourceMgrLibrary::GetSliderPacket(QVResourceMgrRef manager, void* buffer, uint32_t size) const {
    return fHandle && manager ? fGetSliderPacket(manager, buffer, size) : -1;
}

int32_t AResourceMgrLibrary::DownloadMediaSignatures(QVResourceMgrRef manager) const {
    return fHandle && manager ? fDownloadMediaSignatures(manager) : 0;
}

uint64_t AResourceMgrLibrary::GetMediaSignaturesPacketSize(QVResourceMgrRef manager) const {
    return fHandle && manager ? fGetMediaSignaturesPacketSize(manager) : 0;
}

int32_t AResourceMgrLibrary::GetMediaSignaturesPacket(QVResourceMgrRef manager, void* buffer,
                                                      uint64_t size) const {
    return fHandle && manager ? fGetMediaSignaturesPacket(manager, buffer, size) : -1;
}

void AResourceMgrLibrary::Delete(QVResourceMgrRef manager) const {
    if (fHandle && manager)
        fDelete(manager);
}
