#pragma once
// The process-wide maker of raster formats, from three registries of creators.
#include "host/ADictionary.h"
#include "host/AQVString.h"
#include "host/ASharedObject.h"
#include "render/IRasterFormat.h"

#include <map>
#include <utility>

enum ComponentXModificationType : int {
    kAddXComponent = 1,
    kRemoveXComponent = 2,
};

class ARasterFormatFactory {
public:
    using Creator = IRasterFormat* (*)();

    // Maps a two-part key to a creator or to the marker that keeps the held format.
    template <class First, class Second> class ARegistry {
    public:
        struct AEntry {
            Creator creator = nullptr; // null with keep set: the held format stays
            bool keep = false;
        };

        void Register(const First& first, const Second& second, Creator creator) {
            fEntries[{first, second}] = AEntry{creator, false};
        }
        void RegisterKeep(const First& first, const Second& second) {
            fEntries[{first, second}] = AEntry{nullptr, true};
        }
        // Null when the key is absent.
        const AEntry* Lookup(const First& first, const Second& second) const {
            auto found = fEntries.find({first, second});
            return found == fEntries.end() ? nullptr : &found->second;
        }

    private:
        std::map<std::pair<First, Second>, AEntry> fEntries;
    };

    // Kinds of ModifyFormat.
    enum EModification : int {
        kModifyAddX = kAddXComponent,
        kModifyRemoveX = kRemoveXComponent,
        kModifyBlackBits = 3,
    };

    static ARasterFormatFactory& Instance();

    // Each answers a new format (count 1, the caller owns it) or null.
    IRasterFormat* CreateFromLayout(uint32_t layout) const;
    IRasterFormat* CreateById(IRasterFormat::RasterDataFormat dataFormat) const;
    IRasterFormat* CreateRasterFormat(const ADictionary& attributes) const;

    // Replaces the held format by its variant; keeps it when the registry says so or knows none.
    void ModifyFormat(ASharedPtr<IRasterFormat>& format, int kind, long blackBits) const;

    ARasterFormatFactory(const ARasterFormatFactory&) = delete;
    ARasterFormatFactory& operator=(const ARasterFormatFactory&) = delete;

private:
    ARasterFormatFactory();

    ARegistry<AQVString, long> fBlackBitsRegistry;
    ARegistry<AQVString, ComponentXModificationType> fComponentXRegistry;
    ARegistry<unsigned int, IRasterFormat::RasterDataFormat> fLayoutRegistry;
};
