// The packages behind the install option nodes: meta-package listings, sizes from the manifest and
// from the packages themselves, receipts on the target root, the walks over the registry and the
// action words; and the class-wide state these share with the option reader.

#include <installpanel/STKCustomInstallOptionsReader.h>

#include "STKInstallFiles.h"
#include "STKInstallState.h"

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>

#include <foundation/Gestalt.h>

#include <packages/QVDebianPackages.h>

#include <qv_config.h>

#include <vector>

using namespace stk;

namespace {

// Meta-packages may hold meta-packages; a listing that leads back into itself ends here.
constexpr int kMaxMetaPackageDepth = 8;

// The first three keys are read from a meta-package bundle's info dictionary; kCommon is a key
// inside the package manifest's entries.
const CFStringRef kComponentDirectory = CFSTR("IFPkgFlagComponentDirectory");
const CFStringRef kPackageList = CFSTR("IFPkgFlagPackageList");
const CFStringRef kPackageLocation = CFSTR("IFPkgFlagPackageLocation");
const CFStringRef kCommon = CFSTR("COMMON");

// "%d.%d" of the system's major and minor version numbers, when both are known and positive.
CFStringRef NewSystemVersionText() {
    SInt32 major = 0, minor = 0;
    if (Gestalt(gestaltSystemVersionMajor, &major) != noErr ||
        Gestalt(gestaltSystemVersionMinor, &minor) != noErr || major <= 0 || minor <= 0) {
        // A null result leaves the shared system version empty, and the manifest reader then skips
        // the entries filed under a version.
        return nullptr;
    }
    return NewString(std::to_string(major) + "." + std::to_string(minor));
}

CFStringRef FirstPreferredLocalization(CFBundleRef bundle) {
    if (bundle == nullptr) {
        return nullptr;
    }
    NSRef<CFArrayRef> all = NSRef<CFArrayRef>::adopt(CFBundleCopyBundleLocalizations(bundle));
    NSRef<CFArrayRef> preferred = NSRef<CFArrayRef>::adopt(CFBundleCopyPreferredLocalizationsFromArray(all));
    if (CFArrayGetCount(preferred) == 0) {
        return nullptr;
    }
    // The array owns the string and is released when this method returns, so the string is
    // retained first; the caller takes over that reference.
    return static_cast<CFStringRef>(CFRetain(CFArrayGetValueAtIndex(preferred, 0)));
}

std::string PackagesFolder() {
    return HostContentsPath(Text(kSTKPackagesToInstall).c_str());
}

// Strips every leading and trailing dot and slash and keeps the inner ones: "./Contents/Packages/"
// becomes "Contents/Packages". Leading ".." parts go too, so a folder built from the result stays
// below the one it is joined to. Text made only of dots and slashes gives "".
std::string TrimDotsAndSlashes(std::string text) {
    size_t start = text.find_first_not_of("./");
    if (start == std::string::npos) {
        return "";
    }
    size_t end = text.find_last_not_of("./");
    return text.substr(start, end - start + 1);
}

CFNumberRef NewKilobytes(uint64_t kilobytes) {
    SInt64 value = static_cast<SInt64>(kilobytes);
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
}

// CFNumberGetValue may store an approximate value in out and still return false when the
// conversion loses something, as with a fraction. A caller that must not use such a value has to
// check the result or reset out.
bool NumberValue(CFTypeRef value, long long& out) {
    return IsNumber(value) && CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &out);
}

// Pushes name on the route; pops it when it goes.
class RouteStep {
public:
    // The route is held as a bare pointer, so the array must outlive the step. Steps have to end
    // in the reverse order of their making, because the destructor drops whatever name is last.
    RouteStep(CFMutableArrayRef route, CFStringRef name) : route_(route) { CFArrayAppendValue(route_, name); }
    ~RouteStep() { CFArrayRemoveValueAtIndex(route_, CFArrayGetCount(route_) - 1); }
    RouteStep(const RouteStep&) = delete;
    RouteStep& operator=(const RouteStep&) = delete;

private:
    CFMutableArrayRef route_;
};

// A nested call goes on with its caller's own array, not a copy, so it sees the names above it;
// the outermost call passes null and gets a new, empty route.
NSRef<CFMutableArrayRef> RouteOr(CFMutableArrayRef given) {
    return given != nullptr
               ? NSRef<CFMutableArrayRef>(given)
               : NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
}

// Gives null for a null name and for a name the registry doesn't hold; the walks skip such a group
// and treat such an option as having no groups.
STKCustomInstallOptionsReader* RegistryNode(CFStringRef name) {
    return name != nullptr ? NSObjectCast<STKCustomInstallOptionsReader>(CFDictionaryGetValue(
                                 STKCustomInstallOptionsReader::masterPackageGroup(), name))
                           : nullptr;
}

// Copies the string pointers out and passes over entries of other types; a null list gives an
// empty result. The names are not retained, so they are good only as long as the list keeps them.
std::vector<CFStringRef> Names(CFArrayRef list) {
    std::vector<CFStringRef> names;
    for (CFIndex i = 0, n = list != nullptr ? CFArrayGetCount(list) : 0; i < n; ++i) {
        if (IsString(CFArrayGetValueAtIndex(list, i))) {
            names.push_back(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i)));
        }
    }
    return names;
}

// The names an option or group stands for in the walks: an option's group-name list (without the
// visible names when asked), a group itself.
std::vector<CFStringRef> WalkList(CFStringRef name, bool withoutVisible) {
    // A group stands for itself, so a walk that starts at a group handles it in its own loop. It
    // doesn't recurse into the same name, which is already on the route and would end the walk at
    // once.
    if (HasExtension(name, "pg")) {
        return {name};
    }
    STKCustomInstallOptionsReader* node = RegistryNode(name);
    std::vector<CFStringRef> names = Names(node != nullptr ? node->packageGroups() : nullptr);
    if (withoutVisible) {
        std::vector<CFStringRef> shown;
        for (CFStringRef n : names) {
            if (!ArrayContains(STKCustomInstallOptionsReader::visibleInstallItems(), n)) {
                shown.push_back(n);
            }
        }
        return shown;
    }
    return names;
}

// The flag walk of the upgrade and restart tests.
bool AnyGroupReached(CFStringRef name, CFMutableArrayRef given,
                     bool (*flag)(STKCustomInstallOptionsReader*)) {
    // The route holds just the names between the start and this call, so a loop ends here: if A.pg
    // depends on B.pg and B.pg on A.pg, the second visit to A.pg finds it on the route and yields
    // false. A name reached again by a separate branch is still walked.
    if (name == nullptr || ArrayContains(given, name)) {
        return false;
    }
    NSRef<CFMutableArrayRef> route = RouteOr(given);
    // Declared after route so that it is destroyed first: the name is popped on every way out,
    // early returns included, while the array still exists. The caller gets its route back as it
    // was.
    RouteStep step(route, name);
    for (CFStringRef n : WalkList(name, false)) {
        if (HasExtension(n, "pg")) {
            STKCustomInstallOptionsReader* group = RegistryNode(n);
            if (group == nullptr) {
                continue;
            }
            // The group's own flag is tested before its dependencies, and the first hit ends the
            // whole walk.
            if (flag(group)) {
                return true;
            }
            for (CFStringRef dependency : Names(group->dependencyList())) {
                if (AnyGroupReached(dependency, route, flag)) {
                    return true;
                }
            }
        } else if (AnyGroupReached(n, route, flag)) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace stk {

// The state is built on the first call and never freed, so the returned reference stays good until
// the process ends. Nothing run inside the initializer may call State() itself, since re-entering
// the initialization of a local static is undefined.
ReaderState& State() {
    static ReaderState* state = [] {
        auto* s = new ReaderState; // lives for the process
        s->registry = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
        s->sizeCache = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
        // The list exists from the start, so a package is counted once by default until
        // allowDuplicatePackageSize() takes the list away.
        s->duplicates =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        s->visible = NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
        s->systemVersion = NSRef<CFStringRef>::adopt(NewSystemVersionText());
        if (s->systemVersion) {
            Log("Operating System : %@", s->systemVersion.get());
        }
        s->language = NSRef<CFStringRef>::adopt(FirstPreferredLocalization(CFBundleGetMainBundle()));
        Log("Localization Language : %@", s->language.get());
        return s;
    }();
    return *state;
}

QVProgramResult RunScript(const std::string& path, const std::vector<std::string>& args) {
    QVProgramOptions options;
    options.environment = {"QV_INSTALL_TARGET_ROOT=" + QVPackageTargetRoot()};
    // The limit is read from the shared state at each run, so a change to it applies from the next
    // script on.
    options.timeLimit = State().scriptTimeLimit;
    return QVRunProgram(path, args, options);
}

CFDictionaryRef CopyPackageManifest() {
    CFURLRef url = CFBundleCopyResourceURL(STKCustomInstallOptionsReader::hostBundle(),
                                           CFSTR("packageManifest"), CFSTR("plist"), nullptr);
    if (url == nullptr) {
        return nullptr;
    }
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    CFDictionaryRef manifest = CopyDictionaryAtPath(Text(path));
    CFRelease(path);
    return manifest;
}

} // namespace stk

// Puts an empty list in place of the old one, which also forgets the packages counted so far. Call
// it before starting a separate total, or packages from the previous one add 0.
void STKCustomInstallOptionsReader::doNotAllowDuplicatePackageSize() {
    State().duplicates =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
}

void STKCustomInstallOptionsReader::allowDuplicatePackageSize() {
    // With no list, getSizeForPackageName() neither looks for earlier names nor records new ones,
    // so a repeated package counts each time.
    State().duplicates = nullptr;
}

CFStringRef STKCustomInstallOptionsReader::uninstallFilePathForDevice(CFStringRef fileName) {
    if (!IsPlainFileName(fileName)) {
        return nullptr;
    }
    std::string path =
        std::string(QV_ROOT_PREFIX "/Library/Application Support/Quorvane/Uninstaller/") + Text(fileName);
    // Null also means that no such file exists, which lets a caller take a non-null path as proof
    // that there was a record at the time of the check.
    return FileExists(path) ? String(path) : nullptr;
}

// Supports two layouts: with a component directory in the info dictionary, the packages are those
// its package list names; without one, they are what lies in the Packages folder beside the
// bundle's resources. The result is never null, just empty when the path is no directory or the
// bundle has no info. It is autoreleased, so callers don't release it.
CFArrayRef STKCustomInstallOptionsReader::packageListFromMetaPackage(CFStringRef metaPackagePath) {
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    std::string path = Text(metaPackagePath);
    // Trailing slashes go so that joining with "/" doesn't double them; the size test keeps the
    // root path "/" whole.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    CFBundleRef bundle = nullptr;
    if (DirectoryExists(path)) {
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, metaPackagePath, kCFURLPOSIXPathStyle, true);
        bundle = CFBundleCreate(nullptr, url);
        CFRelease(url);
    }
    CFDictionaryRef info = bundle != nullptr ? CFBundleGetInfoDictionary(bundle) : nullptr;
    if (info != nullptr && CFDictionaryGetCount(info) > 0) {
        if (CFStringRef component = StringFor(info, kComponentDirectory)) {
            // With the path /p/Meta, the directory "./Contents/Packages/" and the location "Sub",
            // the listed path is /p/Meta/Contents/Packages/Sub. A directory that trims to nothing,
            // such as "./", means the meta-package folder itself.
            std::string trimmed = TrimDotsAndSlashes(Text(component));
            std::string folder = trimmed.empty() ? path : path + "/" + trimmed;
            CFArrayRef entries = ArrayFor(info, kPackageList);
            for (CFIndex i = 0, n = entries != nullptr ? CFArrayGetCount(entries) : 0; i < n; ++i) {
                CFTypeRef entry = CFArrayGetValueAtIndex(entries, i);
                CFStringRef location = IsDictionary(entry)
                                           ? StringFor(static_cast<CFDictionaryRef>(entry), kPackageLocation)
                                           : nullptr;
                // Entries that are no dictionary, or that have no location string, are passed over
                // and the rest of the list still counts.
                if (location != nullptr) {
                    CFStringRef full = NewString(folder + "/" + Text(location));
                    CFArrayAppendValue(list, full);
                    // The array has retained the string, so the reference from NewString is given
                    // up here.
                    CFRelease(full);
                }
            }
        } else {
            CFURLRef resources = CFBundleCopyResourcesDirectoryURL(bundle);
            CFStringRef resourcesPath =
                resources ? CFURLCopyFileSystemPath(resources, kCFURLPOSIXPathStyle) : nullptr;
            std::string r = Text(resourcesPath);
            // Cutting the last path part and adding Packages turns /p/Meta/Contents/Resources into
            // /p/Meta/Contents/Packages.
            std::string packages = r.substr(0, r.rfind('/')) + "/Packages";
            if (CFArrayRef names = getDirectoryContents(String(packages), nullptr)) {
                for (CFStringRef name : Names(names)) {
                    CFStringRef full = NewString(packages + "/" + Text(name));
                    CFArrayAppendValue(list, full);
                    CFRelease(full);
                }
            }
            if (resourcesPath != nullptr) {
                CFRelease(resourcesPath);
            }
            if (resources != nullptr) {
                CFRelease(resources);
            }
        }
    }
    if (bundle != nullptr) {
        CFRelease(bundle);
    }
    return NSAutorelease(static_cast<CFArrayRef>(list));
}

void STKCustomInstallOptionsReader::createSubpackagesListForPackage(CFStringRef packagePath) {
    createSubpackagesList(packagePath, 0);
}

// Flattens a package into mSubPackagesList, depth first and in listing order, with meta-packages
// replaced by their contents. It appends to whatever the list already holds, so a caller that
// wants one package's contents alone must set a new list first.
void STKCustomInstallOptionsReader::createSubpackagesList(CFStringRef packagePath, int depth) {
    if (!mSubPackagesList) {
        mSubPackagesList =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    }
    // This test comes before the depth check, so a plain package is kept even at the limit.
    // Meta-packages are opened at depths 0 to 7; one met at depth 8 is logged and dropped, which
    // also ends a listing that contains itself.
    if (!HasExtension(packagePath, kMetaPackageExtension)) {
        CFArrayAppendValue(mSubPackagesList, packagePath);
        return;
    }
    if (depth >= kMaxMetaPackageDepth) {
        Log("Meta-package %@ lies too deep inside others: its packages are left out", packagePath);
        return;
    }
    for (CFStringRef sub : Names(packageListFromMetaPackage(packagePath))) {
        createSubpackagesList(sub, depth + 1);
    }
}

// Reads the installed size, in KiB, from the package itself each time and refreshes the cache with
// it. The cache is keyed by the file name without its folder, the same key getSizeForPackageName()
// looks up.
uint64_t STKCustomInstallOptionsReader::getSizeForPackagePath(CFStringRef packagePath) {
    CFStringRef name = String(LastPathComponent(Text(packagePath)));
    std::optional<QVDebianPackageFields> fields = QVReadDebianPackage(Text(packagePath));
    if (!fields || !fields->installedSizeKiB) {
        // A package that can't be read, or that states no size, must not leave an older size
        // behind for later calls to use.
        CFDictionaryRemoveValue(State().sizeCache, name);
        return 0;
    }
    CFNumberRef size = NewKilobytes(*fields->installedSizeKiB);
    CFDictionarySetValue(State().sizeCache, name, size);
    CFRelease(size);
    return *fields->installedSizeKiB;
}

// Takes a full path despite its name and answers in KiB. The order matters: the caninstall program
// can rule the package out, then the size comes from the cache or the package, and last the
// duplicates list decides whether it counts. A missing file has size 0.
uint64_t STKCustomInstallOptionsReader::getSizeForPackageName(CFStringRef packagePath) {
    std::string path = Text(packagePath);
    CFStringRef name = String(LastPathComponent(path));
    bool exists = FileExists(path);
    if (exists) {
        // The program is optional: without this resource in the bundle, the size is worked out
        // directly. When present it runs on every call for an existing file, even if the size is
        // cached, because its answer decides whether the size matters at all.
        if (CFURLRef canInstall =
                CFBundleCopyResourceURL(OwnBundle(), CFSTR("caninstall"), nullptr, nullptr)) {
            CFStringRef program = CFURLCopyFileSystemPath(canInstall, kCFURLPOSIXPathStyle);
            CFRelease(canInstall);
            QVProgramResult r = RunScript(Text(program), {path});
            CFRelease(program);
            if (r.succeeded()) {
                return 0; // nothing to install: no space needed, and not counted for later
            }
        }
    }
    uint64_t size = 0;
    if (exists) {
        long long cached = 0;
        // A missing, unusable or negative cached value sends the call to the package, which also
        // refills the cache.
        if (NumberValue(CFDictionaryGetValue(State().sizeCache, name), cached) && cached >= 0) {
            size = static_cast<uint64_t>(cached);
        } else {
            size = getSizeForPackagePath(packagePath);
        }
    }
    if (CFMutableArrayRef duplicates = State().duplicates) {
        // The first request for a name returns its size and records it; later ones return 0 until
        // the list is replaced. A package of 500 KiB asked for twice thus adds 500, then 0. The
        // name alone is compared, so the folder makes no difference.
        if (ArrayContains(duplicates, name)) {
            return 0;
        }
        CFArrayAppendValue(duplicates, name);
    }
    return size;
}

// Manifest sizes are in bytes and the result is in KiB. An entry is a plain number, or a
// dictionary whose parts for all systems, for this system version and for this language are added
// up. 0 means that the manifest gives no usable size, and callers then turn to the package.
uint64_t STKCustomInstallOptionsReader::packageSizeFromManifestFileForPackage(CFStringRef packageFileName) {
    Log("packageSizeFromManifestFileForPackage: %@", packageFileName);
    CFTypeRef entry = mPackageManifestDict && packageFileName != nullptr
                          ? CFDictionaryGetValue(mPackageManifestDict, packageFileName)
                          : nullptr;
    if (entry == nullptr) {
        return 0;
    }
    Log("packageEntry: %@", entry);
    auto unknown = [&]() {
        Log("****ERROR**** Unknown entry for package entry %@ in package manifest.", packageFileName);
    };
    long long bytes = 0;
    if (IsNumber(entry)) {
        NumberValue(entry, bytes);
    } else if (IsDictionary(entry)) {
        CFDictionaryRef dict = static_cast<CFDictionaryRef>(entry);
        CFStringRef os = State().systemVersion;
        CFStringRef lang = State().language;
        if (CFTypeRef common = CFDictionaryGetValue(dict, kCommon)) {
            Log("common entry: %@", common);
            if (!NumberValue(common, bytes)) {
                Log("****ERROR**** There seems to be issue for package entry %@ in package manifest.",
                    packageFileName);
                // The failed read may have left an approximate value in bytes, which would
                // otherwise go into the total.
                bytes = 0;
            }
        }
        // An entry under one key is a number, or a dictionary with "COMMON" and an entry under the other key.
        auto add = [&](CFStringRef key, CFStringRef otherKey) {
            // The key is null when the system version or language couldn't be found out; that part
            // then adds nothing.
            CFTypeRef part = key != nullptr ? CFDictionaryGetValue(dict, key) : nullptr;
            if (part == nullptr) {
                return;
            }
            long long n = 0;
            if (NumberValue(part, n)) {
                bytes += n;
            } else if (IsDictionary(part)) {
                CFDictionaryRef inner = static_cast<CFDictionaryRef>(part);
                for (CFStringRef k : {kCommon, otherKey}) {
                    // The other key can be null as well, and the inner dictionary then gives just
                    // its "COMMON" part.
                    CFTypeRef v = k != nullptr ? CFDictionaryGetValue(inner, k) : nullptr;
                    if (v == nullptr) {
                        continue;
                    }
                    // A value is added only after a full read, so a bad one is logged without
                    // spoiling what has been summed.
                    if (NumberValue(v, n)) {
                        bytes += n;
                    } else {
                        unknown();
                    }
                }
            } else {
                unknown();
            }
        };
        // With version "10.4" and language "en", the entry {COMMON: 2048, 10.4: 1024, en: {COMMON:
        // 1024, 10.4: 512}} gives 2048 + 1024 + 1024 + 512 = 4608 bytes, returned as 4. Both
        // nestings are read, version inside language and language inside version, and each one
        // present is added.
        add(os, lang);
        add(lang, os);
    } else {
        unknown();
        return 0;
    }
    // Rounds down, so 1536 bytes give 1 and anything under 1024 gives 0, which callers can't tell
    // from a missing entry.
    return bytes > 0 ? static_cast<uint64_t>(bytes) / 1024 : 0;
}

// Adds up in KiB and returns bytes, so a sum of 3 comes back as 3072. For each package the
// manifest is asked first, and the package itself only when the manifest yields 0.
uint64_t STKCustomInstallOptionsReader::getPackagesAndMetaPackagesSize(CFArrayRef packageFileNames) {
    std::string folder = PackagesFolder();
    uint64_t kilobytes = 0;
    for (CFStringRef name : Names(packageFileNames)) {
        CFStringRef path = String(folder + "/" + Text(name));
        if (!HasExtension(name, kMetaPackageExtension)) {
            uint64_t size = packageSizeFromManifestFileForPackage(name);
            kilobytes += size != 0 ? size : getSizeForPackageName(path);
            continue;
        }
        // A manifest entry for the meta-package stands for all of its contents, so its packages
        // are neither listed nor added on top.
        uint64_t own = packageSizeFromManifestFileForPackage(name);
        if (own != 0) {
            kilobytes += own;
            continue;
        }
        // A new list for each meta-package; otherwise the packages of the one before would be
        // summed again.
        mSubPackagesList =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        createSubpackagesListForPackage(path);
        for (CFStringRef sub : Names(mSubPackagesList)) {
            // The manifest is keyed by file name, while the list holds full paths.
            uint64_t size = packageSizeFromManifestFileForPackage(String(LastPathComponent(Text(sub))));
            kilobytes += size != 0 ? size : getSizeForPackageName(sub);
        }
    }
    return kilobytes * 1024;
}

// Works like getPackagesAndMetaPackagesSize() but never looks in the manifest: each size comes
// from getSizeForPackageName(), with its caninstall check and duplicates list. The result is an
// autoreleased number of bytes.
CFNumberRef STKCustomInstallOptionsReader::getPackagesSize(CFArrayRef packageFileNames) {
    std::string folder = PackagesFolder();
    uint64_t kilobytes = 0;
    for (CFStringRef name : Names(packageFileNames)) {
        CFStringRef path = String(folder + "/" + Text(name));
        if (!HasExtension(name, kMetaPackageExtension)) {
            kilobytes += getSizeForPackageName(path);
            continue;
        }
        // Starts afresh for each meta-package, since createSubpackagesListForPackage() only
        // appends.
        mSubPackagesList =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        createSubpackagesListForPackage(path);
        for (CFStringRef sub : Names(mSubPackagesList)) {
            kilobytes += getSizeForPackageName(sub);
        }
    }
    return NSAutorelease(NewKilobytes(kilobytes * 1024));
}

uint64_t STKCustomInstallOptionsReader::getPackageGroupSize(CFStringRef name,
                                                            CFMutableArrayRef loopAvoidArray) {
    // A name already on the route adds 0, so groups that depend on each other end the recursion
    // instead of running forever.
    if (name == nullptr || ArrayContains(loopAvoidArray, name)) {
        return 0;
    }
    NSRef<CFMutableArrayRef> route = RouteOr(loopAvoidArray);
    RouteStep step(route, name);
    uint64_t bytes = 0;
    // Names on the visible list are left out of an option's group names, so their sizes are not
    // part of this total. The filter doesn't apply to the names in a group's dependency list
    // below.
    for (CFStringRef n : WalkList(name, true)) {
        if (HasExtension(n, "pg")) {
            if (STKCustomInstallOptionsReader* group = RegistryNode(n)) {
                // The group's stored size covers this group; its dependencies are added by the
                // recursion.
                bytes += group->packageGroupSizeInLong();
                for (CFStringRef dependency : Names(group->dependencyList())) {
                    bytes += getPackageGroupSize(dependency, route);
                }
            }
        } else {
            bytes += getPackageGroupSize(n, route);
        }
    }
    return bytes;
}

bool STKCustomInstallOptionsReader::packageAction(CFStringRef name, CFMutableArrayRef loopAvoidArray) {
    // The lambda must stay without captures, because AnyGroupReached() takes a plain function
    // pointer.
    return AnyGroupReached(name, loopAvoidArray,
                           [](STKCustomInstallOptionsReader* g) { return g->isPackageUpgrade(); });
}

bool STKCustomInstallOptionsReader::isRestartRequiredForCustomInstallorPG(CFStringRef name,
                                                                          CFMutableArrayRef loopAvoidArray) {
    return AnyGroupReached(name, loopAvoidArray,
                           [](STKCustomInstallOptionsReader* g) { return g->needsRestart(); });
}

bool STKCustomInstallOptionsReader::doeCustomNodeRequireRestart(CFStringRef name) {
    return name != nullptr && isRestartRequiredForCustomInstallorPG(name, nullptr);
}

bool STKCustomInstallOptionsReader::isStringWithNameVisibleCustomInstall(CFStringRef name) {
    return ArrayContains(visibleInstallItems(), name);
}

// Looks in the record <modelName>.plist for the option's name in the CustomInstall array under
// "Custom Uninstall". A missing name, file or entry all count as not installed.
bool STKCustomInstallOptionsReader::isCustomInstallAlreadyInstalled(CFStringRef optionName,
                                                                    CFStringRef modelName) {
    if (optionName == nullptr || modelName == nullptr) {
        return false;
    }
    CFStringRef recordPath = uninstallFilePathForDevice(String(Text(modelName) + ".plist"));
    if (recordPath == nullptr) {
        return false;
    }
    NSRef<CFDictionaryRef> record = NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(Text(recordPath)));
    CFDictionaryRef custom = record ? DictionaryFor(record, CFSTR("Custom Uninstall")) : nullptr;
    return ArrayContains(ArrayFor(custom, CFSTR("CustomInstall")), optionName);
}

// State 1 gives the localized "Upgrade" or "Install" and state 0 gives "Skip"; any other value,
// such as -1, has no action word and gives null. Callers must expect null, also when there is no
// own bundle.
CFStringRef STKCustomInstallOptionsReader::packageAction(int checkState, CFStringRef name,
                                                         CFStringRef modelName) {
    if (OwnBundle() == nullptr) {
        return nullptr;
    }
    if (checkState == 1) {
        // What dpkg has installed counts as much as the uninstaller record: software installed
        // otherwise, or before the record was kept, is upgraded as well.
        bool installed = isCustomInstallAlreadyInstalled(name, modelName) || packageAction(name, nullptr);
        return getLocalizedStringForKey(installed ? CFSTR("Upgrade") : CFSTR("Install"), nullptr);
    }
    if (checkState == 0) {
        return getLocalizedStringForKey(CFSTR("Skip"), nullptr);
    }
    return nullptr;
}

bool STKCustomInstallOptionsReader::doesReceiptPresentForPackage(CFStringRef packageFileName) {
    // The name is joined to the packages folder below, so one that isn't a plain file name is
    // refused before any path is built.
    if (!IsPlainFileName(packageFileName)) {
        return false;
    }
    return receiptPresentAtPath(String(PackagesFolder() + "/" + Text(packageFileName)), 0);
}

// A plain package counts as present when some version of it is installed on the target root;
// versions are not compared. A meta-package counts as present as soon as one package inside it
// does, not only when all do.
bool STKCustomInstallOptionsReader::receiptPresentAtPath(CFStringRef packagePath, int depth) {
    if (HasExtension(packagePath, kPlainPackageExtension)) {
        std::optional<QVDebianPackageFields> fields = QVReadDebianPackage(Text(packagePath));
        // The lookup uses the package name stated inside the file, so the file's own name has no
        // influence. An unreadable package counts as not present.
        return fields && QVDebianInstalledVersion(QVPackageTargetRoot(), fields->package).has_value();
    }
    // The same limit as in createSubpackagesList(): a meta-package at depth 8 isn't opened and
    // counts as not present, so a listing that leads back to itself ends.
    if (HasExtension(packagePath, kMetaPackageExtension) && depth < kMaxMetaPackageDepth) {
        for (CFStringRef sub : Names(packageListFromMetaPackage(packagePath))) {
            if (receiptPresentAtPath(sub, depth + 1)) {
                return true;
            }
        }
    }
    return false;
}
