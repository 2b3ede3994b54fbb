// Bundles: folders with Info.plist, an executable, resources and localized strings tables.

#include "CFInternal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// Finds bundle folders and answers questions about their Info.plist, resources, localized strings
// and code. A folder path leads through BundleForPath to one shared live object per path, kept in
// a registry that owns no references. NewBundle reads the layout and Info.plist once, while
// strings tables and the executable are loaded on first use under the bundle's own lock. Lookups
// build paths from the layout and walk the folders given by SearchFolders. A host that wants to
// choose the main bundle must call QVBundleSetMainBundle before anything asks for that bundle,
// because the first request fixes it for the process.
const CFStringRef kCFBundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleDevelopmentRegionKey = CFSTR("CFBundleDevelopmentRegion");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");
const CFStringRef kCFBundleLocalizationsKey = CFSTR("CFBundleLocalizations");

// One bundle folder. The path, layout and executable are set by NewBundle and not changed
// afterwards; lock guards tables and handle, which are filled later.
struct QVCFBundle : QVCFObject {
    QVCFBundle() : QVCFObject(kQVTypeBundle) {}
    ~QVCFBundle() override;
    std::u16string Describe() const override { return QVUTF8ToUTF16Lossy("CFBundle " + path); }

    std::string path;            // the bundle folder, no trailing "/"
    bool contentsLayout = false; // has a "Contents" folder
    std::string executablePath;  // fixed for a main bundle that is a plain folder
    // Owned, and not null once NewBundle has returned, so lookups use it without a test.
    CFDictionaryRef info = nullptr;
    std::mutex lock;
    std::map<std::string, CFDictionaryRef> tables; // strings files by path (null: unreadable)
    // The dlopen handle, null while the executable is not loaded.
    void* handle = nullptr;
};

CFTypeID CFBundleGetTypeID(void) {
    return kQVTypeBundle;
}

namespace {

// Live bundles by path. The pointers are not retained: a bundle removes itself in its destructor,
// so an entry may briefly name one whose count has already reached zero.
struct Registry {
    std::mutex lock;
    std::map<std::string, QVCFBundle*> bundles;
};

Registry& Bundles() {
    static Registry* registry = new Registry(); // outlives every bundle
    return *registry;
}

QVCFBundle* BundleOf(CFBundleRef b) {
    return QVCast<QVCFBundle>(b, kQVTypeBundle);
}

bool IsDirectory(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Anything that exists and is not a folder counts, links being followed to their target.
bool IsFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// An empty b returns a unchanged, which lets callers pass an empty subfolder and get the folder
// itself.
std::string Join(const std::string& a, const std::string& b) {
    if (b.empty()) {
        return a;
    }
    if (a.empty() || a.back() == '/') {
        return a + b;
    }
    return a + "/" + b;
}

std::string BaseName(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".". Repeated calls on an
// absolute path therefore end at "/".
std::string DirName(const std::string& p) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : p.substr(0, slash);
}

CFURLRef FileURL(const std::string& p, bool directory) {
    CFStringRef s = QVStringFromUTF8(p);
    CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, directory);
    CFRelease(s);
    return u;
}

// Answers false when the URL has no file path or the path does not fit the buffer.
bool PathOfURL(CFURLRef url, std::string& path) {
    char buf[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf)) {
        return false;
    }
    path = buf;
    // The path becomes a registry key, so "/x/A/" and "/x/A" must give the same text; the root
    // keeps its only slash.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return true;
}

// A file that cannot be opened and an empty file both give no bytes; ReadDictionary tells them
// apart where it matters.
std::vector<UInt8> ReadAll(const std::string& p) {
    std::vector<UInt8> bytes;
    FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) {
        return bytes;
    }
    UInt8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    std::fclose(f);
    return bytes;
}

// A dictionary read from a property-list file; null when missing, unreadable or no dictionary.
CFDictionaryRef ReadDictionary(const std::string& p, bool emptyIsDictionary) {
    std::vector<UInt8> bytes = ReadAll(p);
    if (bytes.empty()) {
        // An empty strings file is a valid table without entries, whereas an empty Info.plist is
        // treated as absent; the flag selects between the two.
        if (emptyIsDictionary && IsFile(p)) {
            return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks);
        }
        return nullptr;
    }
    // The data object borrows the vector's memory, and kCFAllocatorNull keeps it from freeing that
    // memory. It must be released before bytes goes out of scope.
    CFDataRef data = CFDataCreateWithBytesNoCopy(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()),
                                                 kCFAllocatorNull);
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    // A property list may have an array or a string at its top; callers look up keys, so only a
    // dictionary is passed on.
    if (plist != nullptr && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        plist = nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

std::string InfoPlistPath(const QVCFBundle* b) {
    return b->contentsLayout ? Join(b->path, "Contents/Info.plist") : Join(b->path, "Info.plist");
}

std::string ResourcesPath(const QVCFBundle* b) {
    return b->contentsLayout ? Join(b->path, "Contents/Resources") : b->path;
}

std::string ContentsPath(const QVCFBundle* b) {
    return b->contentsLayout ? Join(b->path, "Contents") : b->path;
}

std::string StringValue(CFTypeRef v) {
    return qv::cf::UTF8(v);
}

// A fixed executable wins, then the name in Info.plist, then the folder's own name. Answers an
// empty string when no such file exists.
std::string ExecutablePath(const QVCFBundle* b) {
    if (!b->executablePath.empty()) {
        return b->executablePath;
    }
    std::string name = StringValue(CFDictionaryGetValue(b->info, kCFBundleExecutableKey));
    if (name.empty()) {
        name = BaseName(b->path);
        size_t dot = name.rfind('.');
        // "Tool.bundle" gives "Tool". A dot in first place is kept, as cutting there would leave
        // no name.
        if (dot != std::string::npos && dot > 0) {
            name.erase(dot);
        }
    }
    // The name must be a single path component, so that Info.plist cannot point outside the
    // executable folder with something like "../x".
    if (name.find('/') != std::string::npos) {
        return "";
    }
    std::string p = b->contentsLayout ? Join(b->path, "Contents/MacOS/" + name) : Join(b->path, name);
    return IsFile(p) ? p : "";
}

// "de_DE.UTF-8@euro" gives "de_DE", "de-DE", "de".
void AddLanguage(std::vector<std::string>& out, std::string lang) {
    // Encoding and modifier play no part in folder names, so the text is cut at the first "." or
    // "@".
    size_t cut = lang.find_first_of(".@");
    if (cut != std::string::npos) {
        lang.erase(cut);
    }
    if (lang.empty() || lang == "C" || lang == "POSIX") {
        // These locales name no language; adding nothing lets the next source decide.
        return;
    }
    // Keeps the first occurrence only, so a language named by several sources stays at its most
    // preferred place.
    auto add = [&](const std::string& l) {
        if (!l.empty() && std::find(out.begin(), out.end(), l) == out.end()) {
            out.push_back(l);
        }
    };
    add(lang);
    std::string dashed = lang;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    add(dashed);
    size_t sep = lang.find_first_of("_-");
    std::string base = sep == std::string::npos ? lang : lang.substr(0, sep);
    add(base);
    // Folders may also carry full language names, so "de" is followed by "German", after the code
    // itself.
    static const std::map<std::string, std::string> oldNames = {
        {"en", "English"}, {"de", "German"},  {"fr", "French"}, {"ja", "Japanese"},
        {"es", "Spanish"}, {"it", "Italian"}, {"nl", "Dutch"}};
    auto it = oldNames.find(base);
    if (it != oldNames.end()) {
        add(it->second);
    }
}

// Builds the order of preference: environment variables first, then the bundle's development
// region, then English, and "Base" last. With only LANG set to "fr_FR.UTF-8" and no region, it
// gives fr_FR, fr-FR, fr, French, en, English, Base.
std::vector<std::string> PreferredLanguages(const QVCFBundle* b) {
    std::vector<std::string> langs;
    for (const char* var : {"APPLE_LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var)) {
            AddLanguage(langs, v);
        }
    }
    AddLanguage(langs, StringValue(CFDictionaryGetValue(b->info, kCFBundleDevelopmentRegionKey)));
    AddLanguage(langs, "en");
    if (std::find(langs.begin(), langs.end(), "Base") == langs.end()) {
        langs.push_back("Base");
    }
    return langs;
}

// Folders to search: the resources folder itself, then the localizations present, in preference order.
std::vector<std::string> SearchFolders(const QVCFBundle* b, const std::string& subdir,
                                       const char* onlyLanguage, bool unlocalizedFirst = true) {
    std::vector<std::string> dirs;
    std::string res = ResourcesPath(b);
    // Resource lookups put the unlocalized folder first, so a file there hides its localized
    // versions; strings lookups ask for it last, as a fallback.
    if (unlocalizedFirst) {
        dirs.push_back(Join(res, subdir));
    }
    std::vector<std::string> langs;
    if (onlyLanguage != nullptr) {
        langs.push_back(onlyLanguage);
    } else {
        langs = PreferredLanguages(b);
    }
    for (const std::string& lang : langs) {
        std::string lproj = Join(res, lang + ".lproj");
        // Only the language folder is tested. The subfolder inside it may be missing, so callers
        // must cope with a path that does not exist.
        if (IsDirectory(lproj)) {
            dirs.push_back(Join(lproj, subdir));
        }
    }
    if (!unlocalizedFirst) {
        dirs.push_back(Join(res, subdir));
    }
    return dirs;
}

std::string ResourceFileName(CFStringRef name, CFStringRef type) {
    std::string file = StringValue(name);
    std::string ext = StringValue(type);
    if (!ext.empty()) {
        // "png" and ".png" as type both turn "icon" into "icon.png".
        file += ext[0] == '.' ? ext : "." + ext;
    }
    return file;
}

// Reads the folder's state once; a later change to Info.plist or the layout is not noticed by this
// object.
QVCFBundle* NewBundle(const std::string& path, const std::string& executable) {
    auto* b = new QVCFBundle();
    b->path = path;
    b->contentsLayout = IsDirectory(Join(path, "Contents"));
    b->executablePath = executable;
    b->info = ReadDictionary(InfoPlistPath(b), false);
    // A missing or unreadable Info.plist becomes an empty dictionary, which keeps info non-null
    // for later lookups.
    if (b->info == nullptr) {
        b->info = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
    }
    return b;
}

// The live bundle of a folder, retained, or a new one.
QVCFBundle* BundleForPath(const std::string& path, const std::string& executable) {
    Registry& r = Bundles();
    // Held through the creation as well, so two threads asking for the same folder cannot each
    // make a bundle.
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.bundles.find(path);
    if (it != r.bundles.end()) {
        // Only take it while it is alive: its last release may be running on another thread.
        CFIndex count = it->second->refCount.load();
        // Adds a reference only if the count is still above zero. A failed exchange reloads count,
        // so the loop ends either with a reference taken or with zero, meaning the object is being
        // destroyed.
        while (count > 0 && !it->second->refCount.compare_exchange_weak(count, count + 1)) {
        }
        if (count > 0) {
            return it->second;
        }
    }
    QVCFBundle* b = NewBundle(path, executable);
    // May overwrite the entry of a bundle that is being destroyed; its destructor notices that the
    // entry is no longer its own.
    r.bundles[path] = b;
    return b;
}

// Code is loaded only from where no one but root and this process's user could have put or changed it:
// the file and every folder above it must be owned by one of them; the file and its folders up to the
// one that holds the bundle must not be writable by others (nor by a group other than root's), and a folder
// higher up only when it keeps others from renaming what they do not own (the sticky bit, as on /tmp). path
// is a real path (no links).
bool TrustedForCode(const std::string& path, const std::string& strictTop, std::string& why) {
    const uid_t self = geteuid();
    std::string p = path;
    // Each round examines one level and moves to its parent. The bound ends the walk even for a
    // path that would not arrive at "/".
    for (int depth = 0; depth < PATH_MAX; ++depth) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            why = p + " cannot be examined: " + std::strerror(errno);
            return false;
        }
        if (st.st_uid != 0 && st.st_uid != self) {
            why = p + " is owned by another user";
            return false;
        }
        // True for strictTop and what lies below it. With "/opt/app" it covers "/opt/app/x" but
        // not "/opt/app2", because the prefix must be followed by a slash; the root needs its own
        // case as it already ends in one.
        bool strict = p.size() >= strictTop.size() && p.compare(0, strictTop.size(), strictTop) == 0 &&
                      (p.size() == strictTop.size() || p[strictTop.size()] == '/' || strictTop == "/");
        // A group other than root's can hold other users, so its write access counts as theirs.
        bool othersWrite = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
        // A folder of mode 1777 passes above strictTop because of its sticky bit, but not at or
        // below it. Something that is not a folder gets the strict rule wherever it lies.
        if (othersWrite && (strict || !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0)) {
            why = p + " is writable by others";
            return false;
        }
        if (p == "/") {
            return true;
        }
        p = DirName(p);
    }
    why = path + " is nested too deeply";
    return false;
}

// Resolves links and relative parts into one absolute path; an empty string means that this
// failed. The buffer comes from realpath and must be freed here.
std::string RealPath(const std::string& p) {
    char* real = realpath(p.c_str(), nullptr);
    if (real == nullptr) {
        return "";
    }
    std::string out = real;
    std::free(real);
    return out;
}

// Gives the table of one strings file, reading it at most once per bundle. The dictionary stays
// owned by the bundle, so callers must not release it.
CFDictionaryRef Table(QVCFBundle* b, const std::string& file) {
    std::lock_guard<std::mutex> guard(b->lock);
    auto it = b->tables.find(file);
    if (it != b->tables.end()) {
        return it->second;
    }
    CFDictionaryRef d = IsFile(file) ? ReadDictionary(file, true) : nullptr;
    // A null result is stored too, so a missing file is not looked for again during the bundle's
    // life.
    b->tables[file] = d;
    return d;
}

} // namespace

QVCFBundle::~QVCFBundle() {
    {
        // The entry goes first, and before info is released: code that walks the registry under
        // its lock may still read info of a bundle it finds there.
        Registry& r = Bundles();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.bundles.find(path);
        // A new bundle may have taken over this path since the count reached zero; its entry must
        // stay.
        if (it != r.bundles.end() && it->second == this) {
            r.bundles.erase(it);
        }
    }
    if (handle != nullptr) {
        dlclose(handle);
    }
    for (auto& entry : tables) {
        CFRelease(entry.second);
    }
    CFRelease(info);
}

namespace {

// The bundle a host program plays, named before the main bundle is first asked for.
struct MainBundleChoice {
    std::mutex lock;
    // Set when the main bundle is first asked for; from then on a choice is refused.
    bool made = false;
    std::string path;
    CFDictionaryRef entries = nullptr; // kept for the process
};

// The bundle of the running executable: "<bundle>/Contents/MacOS/<exe>", else the executable's folder.
QVCFBundle* ExecutablesBundle() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return nullptr;
    }
    // readlink adds no terminating NUL, so the length it returned sets the end of the string.
    std::string exe(buf, static_cast<size_t>(n));
    std::string macos = DirName(exe);
    std::string contents = DirName(macos);
    // "/opt/App/Contents/MacOS/app" gives the bundle "/opt/App". For "/usr/bin/tool" the folder
    // "/usr/bin" plays the bundle, and the executable is passed along because the folder's name
    // would not lead to it.
    if (BaseName(macos) == "MacOS" && BaseName(contents) == "Contents") {
        return BundleForPath(DirName(contents), "");
    }
    return BundleForPath(macos, exe);
}

MainBundleChoice& TheMainBundleChoice() {
    static MainBundleChoice* choice = new MainBundleChoice(); // used until the process ends
    return *choice;
}

// Merges the host's entries over those of Info.plist, theirs winning on equal keys. It replaces
// info without a lock and releases the old dictionary, so it must run before the bundle is handed
// out.
void AddInfoEntries(QVCFBundle* b, CFDictionaryRef entries) {
    CFMutableDictionaryRef info = CFDictionaryCreateMutableCopy(nullptr, 0, b->info);
    CFIndex n = CFDictionaryGetCount(entries);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(entries, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        CFDictionarySetValue(info, keys[i], values[i]);
    }
    CFRelease(b->info);
    b->info = info;
}

} // namespace

// Records the host's choice without creating the bundle. A null URL keeps the executable's own
// bundle and still allows extra entries. False means the main bundle was already asked for or the
// URL names no folder.
Boolean QVBundleSetMainBundle(CFURLRef bundleURL, CFDictionaryRef infoEntries) {
    MainBundleChoice& choice = TheMainBundleChoice();
    std::lock_guard<std::mutex> guard(choice.lock);
    std::string path;
    if (choice.made || (bundleURL != nullptr && (!PathOfURL(bundleURL, path) || !IsDirectory(path)))) {
        return false;
    }
    // Links are resolved here, so the main bundle is registered under its real path.
    choice.path = bundleURL != nullptr ? RealPath(path) : "";
    if (infoEntries != nullptr) {
        choice.entries = CFDictionaryCreateCopy(nullptr, infoEntries);
    }
    return true;
}

CFBundleRef CFBundleGetMainBundle(void) {
    // The initializer of a static runs once even when several threads arrive together, and the
    // others wait for it. A null result is kept as well.
    static CFBundleRef main = [] {
        MainBundleChoice& choice = TheMainBundleChoice();
        std::lock_guard<std::mutex> guard(choice.lock);
        // Set under the same lock that QVBundleSetMainBundle takes, so a choice is either used
        // here or refused there.
        choice.made = true;
        QVCFBundle* b = choice.path.empty() ? ExecutablesBundle() : BundleForPath(choice.path, "");
        if (b != nullptr && choice.entries != nullptr) {
            AddInfoEntries(b, choice.entries);
        }
        return static_cast<CFBundleRef>(b);
    }();
    return main; // its one reference is never released
}

// Searches only bundles alive in this process and not the disk. The answer is not retained; the
// caller must retain it to keep it.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
    if (!QVIsString(bundleID)) {
        return nullptr;
    }
    // Makes sure the main bundle is registered. It must come before the lock, since BundleForPath
    // takes the same one and std::mutex is not recursive.
    CFBundleGetMainBundle();
    Registry& r = Bundles();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto& entry : r.bundles) {
        QVCFBundle* b = entry.second;
        // Skips a bundle whose last release is under way but which has not yet left the registry.
        if (b->refCount.load() > 0 &&
            CFEqual(CFDictionaryGetValue(b->info, kCFBundleIdentifierKey), bundleID)) {
            return b;
        }
    }
    return nullptr;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    std::string path;
    if (bundleURL == nullptr || !PathOfURL(bundleURL, path) || !IsDirectory(path)) {
        return nullptr;
    }
    CFBundleGetMainBundle(); // so that the main bundle's folder answers the main bundle
    // Owned by the caller, whether the object is new or already shared.
    return BundleForPath(path, "");
}

// Answers an array in every case, empty when the folder cannot be read. An empty type accepts all
// subfolders.
CFArrayRef CFBundleCreateBundlesFromDirectory(CFAllocatorRef, CFURLRef directoryURL, CFStringRef bundleType) {
    std::string dir;
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (directoryURL == nullptr || !PathOfURL(directoryURL, dir)) {
        return array;
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return array;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        names.emplace_back(e->d_name);
    }
    closedir(d);
    // readdir gives names in no fixed order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    std::string ext = StringValue(bundleType);
    for (const std::string& name : names) {
        if (name == "." || name == ".." || !IsDirectory(Join(dir, name))) {
            continue;
        }
        // The name must end in a dot and the type with something before them: for type "plugin",
        // "a.plugin" matches but ".plugin" and "aplugin" do not. The length test comes first so
        // that the index arithmetic cannot wrap below zero.
        if (!ext.empty() &&
            (name.size() <= ext.size() + 1 || name.compare(name.size() - ext.size(), ext.size(), ext) != 0 ||
             name[name.size() - ext.size() - 1] != '.')) {
            continue;
        }
        QVCFBundle* b = BundleForPath(Join(dir, name), "");
        CFArrayAppendValue(array, b);
        // The array holds its own reference, so the one from BundleForPath is given up.
        CFRelease(b);
    }
    return array;
}

// The dictionary belongs to the bundle and is not retained for the caller.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    return b ? b->info : nullptr;
}

CFDictionaryRef CFBundleGetLocalInfoDictionary(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    if (b == nullptr) {
        return nullptr;
    }
    // The first table found answers alone; tables of other languages are not merged into it. The
    // unlocalized folder is tried last.
    for (const std::string& dir : SearchFolders(b, "", nullptr, false)) {
        if (CFDictionaryRef t = Table(b, Join(dir, "InfoPlist.strings"))) {
            return t;
        }
    }
    return nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
    auto* b = BundleOf(bundle);
    if (b == nullptr || key == nullptr) {
        return nullptr;
    }
    // A localized value hides the one in Info.plist. Either way the value is borrowed from a
    // dictionary the bundle owns.
    if (CFDictionaryRef local = CFBundleGetLocalInfoDictionary(bundle)) {
        if (CFTypeRef v = CFDictionaryGetValue(local, key)) {
            return v;
        }
    }
    return CFDictionaryGetValue(b->info, key);
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    CFTypeRef v = b ? CFDictionaryGetValue(b->info, kCFBundleIdentifierKey) : nullptr;
    // Info.plist may hold any type under this key; a value that is no string counts as absent.
    return QVIsString(v) ? static_cast<CFStringRef>(v) : nullptr;
}

CFStringRef CFBundleGetDevelopmentRegion(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    CFTypeRef v = b ? CFDictionaryGetValue(b->info, kCFBundleDevelopmentRegionKey) : nullptr;
    return QVIsString(v) ? static_cast<CFStringRef>(v) : nullptr;
}

// Packs a version string into one number that can be compared: major in the top byte, minor and
// bug in four bits each, then stage and build in a byte each. "1.2b3" gives 0x01206003 and "10.4"
// gives 0x0A408000. A string that does not fit the form gives 0.
UInt32 CFBundleGetVersionNumber(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    std::string v = b ? StringValue(CFDictionaryGetValue(b->info, kCFBundleVersionKey)) : "";
    if (v.empty()) {
        return 0;
    }
    // major[.minor[.bug]][stage build], stage one of d, a, b, fc.
    unsigned parts[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (i >= v.size() || v[i] < '0' || v[i] > '9') {
            if (k == 0) {
                // The major number is required, while a missing minor or bug number stays 0.
                return 0;
            }
            break;
        }
        unsigned n = 0;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
            n = n * 10 + static_cast<unsigned>(v[i++] - '0');
            // Stops long before the multiplication could overflow; the tighter limits are applied
            // at the end.
            if (n > 9999) {
                return 0;
            }
        }
        parts[k] = n;
        if (i < v.size() && v[i] == '.' && k < 2) {
            ++i;
        } else {
            break;
        }
    }
    // Without a suffix the version counts as a release, whose stage lies above those of d, a and
    // b.
    unsigned stage = 0x80, build = 0;
    if (i < v.size()) {
        std::string rest = v.substr(i);
        size_t len = 1;
        if (rest.rfind("fc", 0) == 0) {
            stage = 0x80, len = 2; // a final candidate sorts with the releases, by its build
        } else if (rest[0] == 'd') {
            stage = 0x20;
        } else if (rest[0] == 'a') {
            stage = 0x40;
        } else if (rest[0] == 'b') {
            stage = 0x60;
        } else {
            return 0;
        }
        for (size_t k = len; k < rest.size(); ++k) {
            if (rest[k] < '0' || rest[k] > '9') {
                return 0;
            }
            build = build * 10 + static_cast<unsigned>(rest[k] - '0');
            if (build > 255) {
                return 0;
            }
        }
    }
    // Each part must fit its field, or it would spill into its neighbour: "1.16" gives 0 rather
    // than looking like "2.0".
    if (parts[0] > 255 || parts[1] > 15 || parts[2] > 15) {
        return 0;
    }
    return (parts[0] << 24) | (parts[1] << 20) | (parts[2] << 16) | (stage << 8) | build;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    return b ? FileURL(b->path, true) : nullptr;
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    if (b == nullptr) {
        return nullptr;
    }
    std::string p = ExecutablePath(b);
    // Null when no executable file is found, so a URL answered here named an existing file at that
    // moment.
    return p.empty() ? nullptr : FileURL(p, false);
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    return b ? FileURL(ResourcesPath(b), true) : nullptr;
}

// Only builds the URL from the layout; the folder need not exist.
CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    return b ? FileURL(Join(ContentsPath(b), "PlugIns"), true) : nullptr;
}

CFURLRef CFBundleCopyPrivateFrameworksURL(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    return b ? FileURL(Join(ContentsPath(b), "Frameworks"), true) : nullptr;
}

CFURLRef CFBundleCopySharedSupportURL(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    return b ? FileURL(Join(ContentsPath(b), "SharedSupport"), true) : nullptr;
}

CFURLRef CFBundleCopyAuxiliaryExecutableURL(CFBundleRef bundle, CFStringRef executableName) {
    auto* b = BundleOf(bundle);
    std::string name = StringValue(executableName);
    if (b == nullptr || name.empty()) {
        return nullptr;
    }
    // Looks beside the main executable: in the folder of the fixed one if there is one, else where
    // the layout puts executables.
    std::string dir = b->executablePath.empty()
                          ? (b->contentsLayout ? Join(b->path, "Contents/MacOS") : b->path)
                          : DirName(b->executablePath);
    std::string p = Join(dir, name);
    return IsFile(p) ? FileURL(p, false) : nullptr;
}

// Answers the first match in the order of SearchFolders, or null. A non-null onlyLanguage replaces
// the preferred languages, yet the unlocalized folder is still searched first.
static CFURLRef FindResource(QVCFBundle* b, CFStringRef resourceName, CFStringRef resourceType,
                             CFStringRef subDirName, const char* onlyLanguage) {
    std::string file = ResourceFileName(resourceName, resourceType);
    if (file.empty()) {
        return nullptr;
    }
    for (const std::string& dir : SearchFolders(b, StringValue(subDirName), onlyLanguage)) {
        std::string p = Join(dir, file);
        struct stat st;
        if (stat(p.c_str(), &st) == 0) {
            // The kind found on disk decides whether the URL gets a trailing slash, so a folder
            // can be a resource too.
            return FileURL(p, S_ISDIR(st.st_mode));
        }
    }
    return nullptr;
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName) {
    auto* b = BundleOf(bundle);
    return b ? FindResource(b, resourceName, resourceType, subDirName, nullptr) : nullptr;
}

CFURLRef CFBundleCopyResourceURLForLocalization(CFBundleRef bundle, CFStringRef resourceName,
                                                CFStringRef resourceType, CFStringRef subDirName,
                                                CFStringRef localizationName) {
    auto* b = BundleOf(bundle);
    if (b == nullptr) {
        return nullptr;
    }
    if (localizationName == nullptr) {
        return FindResource(b, resourceName, resourceType, subDirName, nullptr);
    }
    std::string lang = StringValue(localizationName);
    return FindResource(b, resourceName, resourceType, subDirName, lang.c_str());
}

// Collects from all the search folders rather than stopping at the first, so the same file name
// can appear once per language. Names are sorted within each folder, not across them.
CFArrayRef CFBundleCopyResourceURLsOfType(CFBundleRef bundle, CFStringRef resourceType,
                                          CFStringRef subDirName) {
    auto* b = BundleOf(bundle);
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (b == nullptr) {
        return array;
    }
    std::string ext = StringValue(resourceType);
    if (!ext.empty() && ext[0] == '.') {
        ext.erase(0, 1);
    }
    for (const std::string& dir : SearchFolders(b, StringValue(subDirName), nullptr)) {
        DIR* d = opendir(dir.c_str());
        // Expected for a subfolder that a language does not have; the remaining folders are still
        // searched.
        if (d == nullptr) {
            continue;
        }
        std::vector<std::string> names;
        while (struct dirent* e = readdir(d)) {
            names.emplace_back(e->d_name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name == "." || name == "..") {
                continue;
            }
            if (!ext.empty() && (name.size() <= ext.size() + 1 || name[name.size() - ext.size() - 1] != '.' ||
                                 name.compare(name.size() - ext.size(), ext.size(), ext) != 0)) {
                continue;
            }
            // Language folders are places to search, not resources, so they are left out unless
            // asked for by type.
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".lproj") == 0 && ext != "lproj") {
                continue;
            }
            CFURLRef u = FileURL(Join(dir, name), IsDirectory(Join(dir, name)));
            CFArrayAppendValue(array, u);
            CFRelease(u);
        }
    }
    return array;
}

CFArrayRef CFBundleCopyBundleLocalizations(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (b == nullptr) {
        return array;
    }
    DIR* d = opendir(ResourcesPath(b).c_str());
    std::vector<std::string> names;
    if (d != nullptr) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The suffix has 6 characters, so "de.lproj" gives "de", and a folder named just
            // ".lproj" is passed over.
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".lproj") == 0 &&
                IsDirectory(Join(ResourcesPath(b), name))) {
                names.push_back(name.substr(0, name.size() - 6));
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        CFStringRef s = QVStringFromUTF8(name);
        CFArrayAppendValue(array, s);
        CFRelease(s);
    }
    return array;
}

// Answers the entries of locArray that the user's languages match, best first. With LANG
// "de_DE.UTF-8" as the only variable set, the entries "en" and "de" come back as "de", "en". No
// bundle is involved, so a development region plays no part.
CFArrayRef CFBundleCopyPreferredLocalizationsFromArray(CFArrayRef locArray) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFIndex n = locArray != nullptr ? CFArrayGetCount(locArray) : 0;
    if (n == 0) {
        return array;
    }
    std::vector<std::string> wanted;
    for (const char* var : {"APPLE_LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var)) {
            AddLanguage(wanted, v);
        }
    }
    AddLanguage(wanted, "en");
    // The wanted languages form the outer loop, so their order sets the order of the result, not
    // that of the array.
    for (const std::string& lang : wanted) {
        for (CFIndex i = 0; i < n; ++i) {
            CFTypeRef v = CFArrayGetValueAtIndex(locArray, i);
            if (QVIsString(v) && StringValue(v) == lang &&
                !CFArrayContainsValue(array, CFRangeMake(0, CFArrayGetCount(array)), v)) {
                CFArrayAppendValue(array, v);
            }
        }
    }
    // With no match the first entry is used, so a non-empty input does not give an empty answer.
    if (CFArrayGetCount(array) == 0) {
        CFArrayAppendValue(array, CFArrayGetValueAtIndex(locArray, 0));
    }
    return array;
}

// Looks the key up in the strings tables, then falls back to value and finally to the key itself.
// The result is owned by the caller; null comes only from a key that is no string.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName) {
    if (!QVIsString(key)) {
        return nullptr;
    }
    auto* b = BundleOf(bundle);
    if (b != nullptr) {
        std::string table = StringValue(tableName);
        if (table.empty()) {
            table = "Localizable";
        }
        // The search goes on per key: a string missing from the German table can still come from
        // the English one or from the unlocalized folder.
        for (const std::string& dir : SearchFolders(b, "", nullptr, false)) {
            CFDictionaryRef t = Table(b, Join(dir, table + ".strings"));
            CFTypeRef v = t ? CFDictionaryGetValue(t, key) : nullptr;
            if (QVIsString(v)) {
                return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(v));
            }
        }
    }
    // An empty value counts as none given, so the key is shown instead.
    if (QVIsString(value) && CFStringGetLength(value) > 0) {
        return CFStringCreateCopy(nullptr, value);
    }
    return CFStringCreateCopy(nullptr, key);
}

// Loads the code once and keeps the handle; later calls succeed at once. The lock is held
// throughout, so two threads cannot both open the executable.
Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef* error) {
    auto* b = BundleOf(bundle);
    if (b == nullptr) {
        QVSetError(error, kCFErrorDomainCocoa, 4, "no bundle");
        return false;
    }
    std::lock_guard<std::mutex> guard(b->lock);
    if (b->handle != nullptr) {
        return true;
    }
    if (b == BundleOf(CFBundleGetMainBundle())) {
        // The main program is already in memory; a null name gives a handle to it instead of
        // loading the file a second time.
        b->handle = dlopen(nullptr, RTLD_NOW);
    } else {
        std::string p = ExecutablePath(b);
        if (p.empty()) {
            QVSetError(error, kCFErrorDomainCocoa, 4, "the bundle " + b->path + " has no executable");
            return false;
        }
        std::string real = RealPath(p);
        // The strict part begins at the folder that holds the bundle, as whoever can write there
        // could swap the whole bundle for another.
        std::string top = RealPath(DirName(b->path));
        std::string why;
        if (real.empty() || top.empty()) {
            QVSetError(error, kCFErrorDomainCocoa, 4, "the executable " + p + " cannot be found");
            return false;
        }
        if (!TrustedForCode(real, top, why)) {
            QVSetError(error, kCFErrorDomainCocoa, 3587, "the executable " + p + " is not loaded: " + why);
            return false;
        }
        // Opens the resolved path, the very one that was examined, rather than p, which may lead
        // through links. RTLD_LOCAL keeps the symbols out of the lookups of libraries loaded
        // later.
        b->handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (b->handle == nullptr) {
        // Must be read before any other dl call, which could replace the message.
        const char* why = dlerror();
        QVSetError(error, kCFErrorDomainCocoa, 3587, why ? why : "the executable could not be loaded");
        return false;
    }
    return true;
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
    return CFBundleLoadExecutableAndReturnError(bundle, nullptr);
}

// Pointers obtained from this bundle earlier may stop being valid here, so callers must have
// finished with them.
void CFBundleUnloadExecutable(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    if (b == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(b->lock);
    if (b->handle != nullptr) {
        dlclose(b->handle);
        b->handle = nullptr;
    }
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle) {
    auto* b = BundleOf(bundle);
    if (b == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(b->lock);
    return b->handle != nullptr;
}

static void* Symbol(CFBundleRef bundle, CFStringRef name) {
    auto* b = BundleOf(bundle);
    std::string symbol = StringValue(name);
    // Loads on demand. This has to happen before the lock below, because loading takes the same
    // non-recursive lock.
    if (b == nullptr || symbol.empty() || !CFBundleLoadExecutable(bundle)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(b->lock);
    // Tested again, since another thread may have unloaded the code between the load and this
    // lock.
    return b->handle ? dlsym(b->handle, symbol.c_str()) : nullptr;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
    return Symbol(bundle, functionName);
}

void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName) {
    return Symbol(bundle, symbolName);
}

// Applies the ownership and write rules of code loading to a folder before anything is loaded from
// it. On false, why receives an owned string with the reason when the caller passed a place for
// it.
Boolean QVBundleFolderIsTrustedForCode(CFURLRef folderURL, CFStringRef* why) {
    std::string path;
    std::string reason;
    std::string real;
    if (folderURL == nullptr || !PathOfURL(folderURL, path) || (real = RealPath(path)).empty()) {
        reason = path + " cannot be found";
    } else if (!IsDirectory(real)) {
        reason = path + " is no folder";
    } else if (TrustedForCode(real, real, reason)) {
        // With the folder itself as top, it gets the strict rule, while its parents may be
        // writable by others if they have the sticky bit.
        return true;
    }
    if (why != nullptr) {
        *why = QVStringFromUTF8(reason);
    }
    return false;
}
