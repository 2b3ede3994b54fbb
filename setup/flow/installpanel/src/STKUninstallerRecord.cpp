// The uninstaller record of a device model: opened or created at the start of the run, one entry per
// finished component, the product's install options as they stood, and the kept uninstall scripts.
// The record and its folders are written through the root helper only (0755 folders, 0644 files).

#include <installpanel/STKInstallPanelController.h>

#include <installpanel/STKCustomInstallOptionsReader.h>

#include "STKInstallFiles.h"
#include "STKInstallState.h"

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/QVProgramRun.h>

#include <packages/QVDebianPackages.h>

#include <qv_config.h>

#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace stk;

namespace {

// Keeps a property list per device model that tells what was installed, and stores the packages'
// own uninstall scripts beside it. createUninstallFile comes first: it merges an existing record
// or starts one from the product's plist, and sets mUninstallerFileName. While that name is null,
// updateUninstallFile and moveUninstallerCommand do nothing. createSubpackagesListForPackage
// gathers the names and identifiers of packages; updateUninstallFile turns those and the current
// item into an entry and writes the record again. moveUninstallerCommand copies scripts on
// detached threads, counted in mPendingCopies.
constexpr int kMaxMetaPackageDepth = 8;

// Lies inside SupportFolder, so that folder has to be made first.
std::string RecordFolder() {
    return std::string(QV_ROOT_PREFIX) + "/Library/Application Support/Quorvane/Uninstaller";
}
std::string SupportFolder() {
    return std::string(QV_ROOT_PREFIX) + "/Library/Application Support/Quorvane";
}
std::string ScriptsFolder() {
    return RecordFolder() + "/UninstallerCommands";
}

CFMutableArrayRef NewArray() {
    return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}
CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}
bool HasItems(CFArrayRef a) {
    return a != nullptr && CFArrayGetCount(a) > 0;
}

// The name becomes part of the record's path and of the product plist's path, so one that
// IsPlainFileName rejects counts as no model, and callers get null.
CFStringRef ModelName(const STKBasePlugin* plugin) {
    id name = plugin->modelObjectForKey(kSTKInstalledDeviceModel);
    return IsPlainFileName(static_cast<CFStringRef>(name)) ? static_cast<CFStringRef>(name) : nullptr;
}

// Takes a plist value that may be one string or an array; array elements that are not strings are
// skipped. The strings are borrowed, so the plist must outlive the result.
std::vector<CFStringRef> FileNames(CFTypeRef value) {
    std::vector<CFStringRef> out;
    if (IsString(value)) {
        out.push_back(static_cast<CFStringRef>(value));
    } else if (IsArray(value)) {
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(value)); ++i) {
            CFTypeRef v = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(value), i);
            if (IsString(v)) {
                out.push_back(static_cast<CFStringRef>(v));
            }
        }
    }
    return out;
}

// The dictionary is autoreleased, so the groups and options that callers borrow from it stay valid
// until the pool drains.
CFDictionaryRef GroupingFile(CFStringRef name) {
    if (!IsPlainFileName(name)) {
        return nullptr;
    }
    return NSAutorelease(CopyDictionaryAtPath(HostContentsPath("Package Groups") + "/" + Text(name)));
}

CFArrayRef ArgumentArray(const std::vector<std::string>& args) {
    CFMutableArrayRef list = NewArray();
    for (const std::string& a : args) {
        CFStringRef s = NewString(a);
        CFArrayAppendValue(list, s);
        CFRelease(s);
    }
    return NSAutorelease(static_cast<CFArrayRef>(list));
}

// What the thread needs of a package, gathered on the main thread.
struct ScriptCopy {
    // Plain copies of text and bytes, so the thread does not reach back into the panel or its
    // helper client while it works.
    std::string package; // the package file
    std::string destinationFolder;
    std::string helperTool, toolName;
    std::vector<UInt8> authorization;
};

// A control member of a package (dpkg-deb --info PACKAGE MEMBER); none when it has no such member.
std::optional<std::string> ControlMember(const std::string& package, const char* member) {
    QVProgramOptions options;
    options.captureOutput = true;
    // A package without the member makes dpkg-deb fail with a message; that is an ordinary case
    // here, so the message is dropped and the exit status decides.
    options.discardErrors = true;
    QVProgramResult r = QVRunProgram(QVDpkgDebPath(), {"--info", package, member}, options);
    if (!r.succeeded()) {
        return std::nullopt;
    }
    return r.output;
}

// Reads the script first and writes it last; in between, the package's check and the version
// comparison can each end the job. Every way out is silent, so a script that was not kept leaves
// no result for the caller.
void KeepUninstallScript(const ScriptCopy& job) {
    // A new thread has no pool of its own, and ArgumentArray autoreleases the lists it builds.
    NSAutoreleasePool pool;
    std::optional<std::string> script = ControlMember(job.package, "uninstaller.command");
    if (!script) {
        return;
    }
    // The package's own check, run with the user's rights from a private copy.
    if (std::optional<std::string> check = ControlMember(job.package, "InstallationCheck")) {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal. The folder it makes is open to the current user alone.
        char dir[] = "/tmp/qv-installcheck-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        std::string path = std::string(dir) + "/InstallationCheck";
        FILE* f = fopen(path.c_str(), "w");
        // A short write counts as a failure, so a truncated check is not run.
        bool ok = f != nullptr && fwrite(check->data(), 1, check->size(), f) == check->size();
        if (f != nullptr) {
            // Closed before the run: the buffered bytes must reach the file, and a program still
            // open for writing cannot be started.
            fclose(f);
        }
        // fopen creates the file without execute permission.
        chmod(path.c_str(), 0700);
        QVProgramResult r = ok ? QVRunProgram(path, {}) : QVProgramResult{};
        // Removed before the result is looked at, so the early return below leaves no temporary
        // files behind.
        unlink(path.c_str());
        rmdir(dir);
        if (!r.succeeded()) {
            return;
        }
    }
    std::optional<QVDebianPackageFields> fields = QVReadDebianPackage(job.package);
    // The package name becomes the file name of the kept script, so it must have the form of a
    // Debian package name.
    if (!fields || !QVIsDebianPackageName(fields->package)) {
        return;
    }
    // Kept unless the target root has a newer version of the package than this one.
    std::optional<std::string> installed = QVDebianInstalledVersion(QVPackageTargetRoot(), fields->package);
    if (installed) {
        std::optional<int> order = QVCompareDebianVersions(*installed, fields->version);
        // With 2.1 installed and 2.0 in this package the order is positive and the script is not
        // kept. Equal versions give 0 and go on, as do versions that could not be compared.
        if (order && *order > 0) {
            return;
        }
    }
    // A second client: the panel's own is running the installation.
    auto client = NSRef<CommandToolHelper_Install*>::adopt(CommandToolHelper_Install::alloc());
    CFStringRef tool = NewString(job.helperTool), name = NewString(job.toolName);
    long made = client->initilizeWithHelperTool(tool, name);
    CFRelease(tool);
    CFRelease(name);
    if (made != 0) {
        return;
    }
    client->setNeedsCallBacks(false);
    client->setAuthorization(job.authorization.data());
    // createUninstallFile makes this folder only when snowLeopardOrAbove() holds, so it is asked
    // for here again before the write.
    client->executeCommand(kHelperCommandMakeFolder, ArgumentArray({job.destinationFolder}), false);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(script->data()), static_cast<CFIndex>(script->size()));
    // Named by the package's "Package" field with no extension, so another version of the same
    // package writes to the same path. Mode 0755 keeps the script executable, unlike the record
    // itself.
    client->executeCommand(kHelperCommandWriteFile, ArgumentArray({job.destinationFolder + "/" + fields->package, "0755"}),
                           false, data);
    CFRelease(data);
}

} // namespace

// The caller owns the result and releases it. Without a usable model name it is null.
CFDictionaryRef STKInstallPanelController::copyProductPlist() const {
    CFStringRef model = ModelName(this);
    if (model == nullptr) {
        return nullptr;
    }
    return CopyDictionaryAtPath(HostContentsPath("Supported Products") + "/" + Text(model) + ".plist");
}

// Takes the path without ".plist" and adds it here; passing a full file name would look for a
// doubled extension. A folder of that name does not count as a record.
bool STKInstallPanelController::isUninstallerFileExists(CFStringRef pathWithoutExtension) {
    return FileExists(Text(pathWithoutExtension) + ".plist") && !DirectoryExists(Text(pathWithoutExtension) + ".plist");
}

// A record is kept when a chosen item brings the uninstaller package, or when the model already
// has a record from before. Otherwise the file name is set to null, which turns the later steps of
// the record off.
void STKInstallPanelController::createUninstallFile() {
    bool uninstallerChosen = false;
    for (CFIndex i = 0; i < CFArrayGetCount(mInstallerItemsArray); ++i) {
        auto* item = NSObjectCast<STKCustomInstallOptionsReader>(CFArrayGetValueAtIndex(mInstallerItemsArray, i));
        Log("Data Sourece : %@", item->customInstallerDataSourceName());
        Log("Packages to install:\n%@", item->packagesToInstall());
        if (ArrayContains(item->packagesToInstall(), CFSTR("QV Uninstaller.deb"))) {
            uninstallerChosen = true;
            break;
        }
    }
    CFStringRef model = ModelName(this);
    std::string base = model != nullptr ? RecordFolder() + "/" + Text(model) : std::string();
    // The test for a null model comes first because base is empty in that case and must not be
    // looked up.
    if (!uninstallerChosen && (model == nullptr || !isUninstallerFileExists(String(base)))) {
        mUninstallerFileName = nullptr;
        return;
    }
    // Filled by the merge or the creation below, so it has to be new and empty before either of
    // them runs.
    mUnInstallerFileInfo = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    mLaunchableApplicationsList = NSRef<CFMutableArrayRef>::adopt(NewArray());
    mDockItemsList = NSRef<CFMutableArrayRef>::adopt(NewArray());
    if (model != nullptr) {
        if (isUninstallerFileExists(String(base))) {
            mergeUninstallerFile(String(base));
        } else {
            // The outer folder is made before the one inside it.
            runSynchronously(kHelperCommandMakeFolder, {SupportFolder()});
            runSynchronously(kHelperCommandMakeFolder, {RecordFolder()});
            if (CFDictionaryRef product = copyProductPlist()) {
                CFMutableDictionaryRef custom = CFDictionaryCreateMutableCopy(nullptr, 0, product);
                // The groups and options are worked out from the untouched product, while the
                // results go into the copy; the copy loses its "PackageGroupingFiles" further
                // down.
                if (CFDictionaryRef groups = packagesGroupListForDevice(product)) {
                    CFDictionarySetValue(custom, CFSTR("PackageGroups"), groups);
                }
                if (CFDictionaryRef options = customInstallOptionsForDevice(product)) {
                    CFDictionarySetValue(custom, CFSTR("CustomInstallOptions"), options);
                }
                if (CFArrayRef chosen = customInstallItemsFormDeviceInfo(product)) {
                    CFDictionarySetValue(custom, CFSTR("CustomInstall"), chosen);
                }
                // Placed at the top level of the record, in addition to the copy that stays inside
                // "Custom Uninstall".
                if (CFTypeRef scripts = CFDictionaryGetValue(product, CFSTR("Uninstaller Scripts"))) {
                    CFDictionarySetValue(mUnInstallerFileInfo, CFSTR("Uninstaller Scripts"), scripts);
                }
                // The contents of these files have just been folded into the groups and options,
                // so the record no longer needs to name them.
                CFDictionaryRemoveValue(custom, CFSTR("PackageGroupingFiles"));
                CFDictionarySetValue(mUnInstallerFileInfo, CFSTR("Custom Uninstall"), custom);
                CFRelease(custom);
                CFRelease(product);
            }
            // An empty list is stored, not left out: mergeUninstallerFile gives up on a record
            // that has no "Supported Packages" array.
            CFArrayRef none = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
            CFDictionarySetValue(mUnInstallerFileInfo, CFSTR("Supported Packages"), none);
            CFRelease(none);
            // Set before the write, because writeRecord returns false at once while there is no
            // file name.
            mUninstallerFileName = String(base + ".plist");
            mUninstallItemsList = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
            if (!writeRecord()) {
                mUninstallerFileName = nullptr; // a record that cannot be written is not kept
            }
        }
    }
    // Comes last, since the branches above decide whether a record is kept and make the folder
    // around this one.
    if (snowLeopardOrAbove() && mUninstallerFileName && !DirectoryExists(ScriptsFolder())) {
        runSynchronously(kHelperCommandMakeFolder, {ScriptsFolder()});
    }
}

// Writes the complete dictionary, not a change to it. True only when the helper reports 0; a
// missing name or dictionary, or contents that cannot be turned into a property list, gives false
// before the helper is called.
bool STKInstallPanelController::writeRecord() {
    if (!mUninstallerFileName || !mUnInstallerFileInfo) {
        return false;
    }
    CFDataRef data = CFPropertyListCreateData(nullptr, mUnInstallerFileInfo, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (data == nullptr) {
        return false;
    }
    long result = runSynchronously(kHelperCommandWriteFile, {Text(mUninstallerFileName), "0644"}, data);
    CFRelease(data);
    return result == 0;
}

// Loads the record into mUnInstallerFileInfo, which createUninstallFile has just made, and indexes
// its entries by component name for updateUninstallFile.
void STKInstallPanelController::mergeUninstallerFile(CFStringRef pathWithoutExtension) {
    std::string path = Text(pathWithoutExtension) + ".plist";
    CFDictionaryRef record = CopyDictionaryAtPath(path);
    CFArrayRef supported = ArrayFor(record, CFSTR("Supported Packages"));
    // Without the list there is no record for this run: the name becomes null, and the file on
    // disk stays as it was.
    if (supported == nullptr) {
        if (record != nullptr) {
            CFRelease(record);
        }
        mUninstallerFileName = nullptr;
        return;
    }
    mUninstallItemsList = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    for (CFIndex i = 0; i < CFArrayGetCount(supported); ++i) {
        CFDictionaryRef entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(supported, i));
        if (IsDictionary(entry)) {
            if (CFStringRef name = StringFor(entry, CFSTR("Component Name"))) {
                // If two entries share a name exactly, the later one takes the place of the
                // earlier in this index; the array itself is not changed.
                CFDictionarySetValue(mUninstallItemsList, name, entry);
            }
        }
    }
    CFIndex n = CFDictionaryGetCount(record);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(record, keys.data(), values.data());
    // Copies keys this code does not know as well, so they survive when the record is written
    // again.
    for (CFIndex i = 0; i < n; ++i) {
        CFDictionarySetValue(mUnInstallerFileInfo, keys[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
    }
    // The list, keys and values were borrowed from the record, so it is released after their last
    // use; mUnInstallerFileInfo retains what it took over.
    CFRelease(record);
    mUninstallerFileName = String(path);
    // updateCustomUninstallItemsList copies this dictionary and cannot work without it, so it is
    // called after the contents have been taken over and only when the dictionary is there.
    if (DictionaryFor(mUnInstallerFileInfo, CFSTR("Custom Uninstall")) != nullptr) {
        updateCustomUninstallItemsList();
    }
}

// Adds this run's choices to the options recorded before, and removes none. With A recorded, A, B
// and C chosen, and A and B offered by the product, the list becomes A, B. The change is in
// memory; the next writeRecord puts it on disk.
void STKInstallPanelController::updateCustomUninstallItemsList() {
    CFDictionaryRef custom = DictionaryFor(mUnInstallerFileInfo, CFSTR("Custom Uninstall"));
    // Both branches give an array owned here, which is why one release at the end is enough.
    CFMutableArrayRef list = ArrayFor(custom, CFSTR("CustomInstall"))
                                 ? CFArrayCreateMutableCopy(nullptr, 0, ArrayFor(custom, CFSTR("CustomInstall")))
                                 : NewArray();
    CFDictionaryRef product = copyProductPlist();
    CFArrayRef offered = ArrayFor(product, CFSTR("CustomInstall"));
    id chosen = modelObjectForKey(kSTKCustomInstallItems);
    for (CFIndex i = 0, n = IsArray(chosen) ? CFArrayGetCount(static_cast<CFArrayRef>(chosen)) : 0; i < n; ++i) {
        CFTypeRef option = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(chosen), i);
        // The model may hold option nodes or plain names; a node is reduced to its name so that
        // both compare with the plist's strings.
        if (auto* node = NSObjectCast<STKCustomInstallOptionsReader>(option)) {
            option = node->customInstallerDataSourceName();
        }
        if (IsString(option) && ArrayContains(offered, option) && !ArrayContains(list, option)) {
            CFArrayAppendValue(list, option);
        }
    }
    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, custom);
    CFDictionarySetValue(copy, CFSTR("CustomInstall"), list);
    // Replaces the dictionary that custom points into, so custom must not be used after this line.
    CFDictionarySetValue(mUnInstallerFileInfo, CFSTR("Custom Uninstall"), copy);
    CFRelease(copy);
    CFRelease(list);
    if (product != nullptr) {
        CFRelease(product);
    }
}

// Narrows the user's choice to what the product offers, in the order of the choice. With A and B
// offered and C and B chosen, the result is B.
CFArrayRef STKInstallPanelController::customInstallItemsFormDeviceInfo(CFDictionaryRef product) {
    NSRef<CFDictionaryRef> own;
    if (product == nullptr) {
        own = NSRef<CFDictionaryRef>::adopt(copyProductPlist());
        product = own.get();
    }
    CFArrayRef offered = ArrayFor(product, CFSTR("CustomInstall"));
    id chosen = modelObjectForKey(kSTKCustomInstallItems);
    // No choice, or an empty one, means everything the product offers. A choice that matches
    // nothing offered gives an empty list instead.
    if (!IsArray(chosen) || CFArrayGetCount(static_cast<CFArrayRef>(chosen)) == 0) {
        return offered;
    }
    CFMutableArrayRef result = NewArray();
    for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(chosen)); ++i) {
        CFTypeRef option = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(chosen), i);
        if (auto* node = NSObjectCast<STKCustomInstallOptionsReader>(option)) {
            option = node->customInstallerDataSourceName();
        }
        if (IsString(option) && ArrayContains(offered, option)) {
            CFArrayAppendValue(result, option);
        }
    }
    return NSAutorelease(static_cast<CFArrayRef>(result));
}

// Reads the grouping files in the order the product names them. Without such files the result is
// an empty dictionary, not null.
CFDictionaryRef STKInstallPanelController::customInstallOptionsForDevice(CFDictionaryRef product) {
    CFMutableDictionaryRef result = NewDictionary();
    for (CFStringRef file : FileNames(CFDictionaryGetValue(product, CFSTR("PackageGroupingFiles")))) {
        addCustomInstallOptionsFromPglist(file, result);
    }
    return NSAutorelease(static_cast<CFDictionaryRef>(result));
}

void STKInstallPanelController::addCustomInstallOptionsFromPglist(CFStringRef fileName, CFMutableDictionaryRef result) {
    CFDictionaryRef options = DictionaryFor(GroupingFile(fileName), CFSTR("CustomInstallOptions"));
    if (options == nullptr) {
        return;
    }
    CFIndex n = CFDictionaryGetCount(options);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(options, keys.data(), values.data());
    bool anyNew = false;
    // An empty options dictionary also leaves this false, so it ends at the test below.
    for (const void* k : keys) {
        anyNew = anyNew || !CFDictionaryContainsKey(result, k);
    }
    // A file whose option names are all known already changes nothing; one new name adds them all.
    if (!anyNew) {
        return;
    }
    // With A and B known, a file holding just A is skipped even if its value differs. A file with
    // A and C adds C and also replaces the value of A.
    for (size_t i = 0; i < keys.size(); ++i) {
        CFDictionarySetValue(result, keys[i], values[i]);
    }
}

// Combines the groups of the grouping files with the product's own, and the product's win. If the
// files give X=1 and Y=2 and the product has X=9 and Z=3, the result is X=9, Y=2, Z=3.
CFDictionaryRef STKInstallPanelController::packagesGroupListForDevice(CFDictionaryRef product) {
    NSRef<CFMutableDictionaryRef> gathered = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    for (CFStringRef file : FileNames(CFDictionaryGetValue(product, CFSTR("PackageGroupingFiles")))) {
        addPackagesGroupListOfFile(file, gathered);
    }
    CFDictionaryRef own = DictionaryFor(product, CFSTR("PackageGroups"));
    CFMutableDictionaryRef result = NewDictionary();
    CFIndex n = CFDictionaryGetCount(gathered);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(gathered, keys.data(), values.data());
    for (size_t i = 0; i < keys.size(); ++i) {
        const void* mine = own != nullptr ? CFDictionaryGetValue(own, keys[i]) : nullptr;
        CFDictionarySetValue(result, keys[i], mine != nullptr ? mine : values[i]);
    }
    // The loop above went through the names from the files; this one adds the groups that the
    // product alone has.
    if (own != nullptr) {
        CFIndex m = CFDictionaryGetCount(own);
        std::vector<const void*> k2(static_cast<size_t>(m)), v2(static_cast<size_t>(m));
        CFDictionaryGetKeysAndValues(own, k2.data(), v2.data());
        for (size_t i = 0; i < k2.size(); ++i) {
            if (!CFDictionaryContainsKey(result, k2[i])) {
                CFDictionarySetValue(result, k2[i], v2[i]);
            }
        }
    }
    return NSAutorelease(static_cast<CFDictionaryRef>(result));
}

void STKInstallPanelController::addPackagesGroupListOfFile(CFStringRef fileName, CFMutableDictionaryRef result) {
    CFDictionaryRef groups = DictionaryFor(GroupingFile(fileName), CFSTR("PackageGroups"));
    if (groups == nullptr) {
        return;
    }
    CFIndex n = CFDictionaryGetCount(groups);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(groups, keys.data(), values.data());
    // A later file replaces a group of the same name from an earlier one, without the test for new
    // names that the options go through.
    for (size_t i = 0; i < keys.size(); ++i) {
        CFDictionarySetValue(result, keys[i], values[i]);
    }
}

// A plain package is noted directly; a meta-package is not noted itself but opened, and its
// packages go through this method again.
void STKInstallPanelController::recordPackage(const std::string& path, int depth) {
    CFStringRef name = String(LastPathComponent(path));
    if (!HasExtension(name, kMetaPackageExtension)) {
        CFArrayAppendValue(mPackagesInstalled, name);
        // A Debian package's identifier is its "Package"; it installs relative to the root.
        std::optional<QVDebianPackageFields> fields = QVReadDebianPackage(path);
        if (fields && !fields->package.empty()) {
            CFStringRef identifier = String(fields->package);
            // Two packages can share a file name, so the value is a string at first and an array
            // from the second time on. After "a", adding "b" gives a, b; adding "a" again instead
            // gives an array with one "a". Readers must accept both forms.
            CFTypeRef held = CFDictionaryGetValue(mPackagesIDInstalled, name);
            if (held != nullptr) {
                CFMutableArrayRef list = NewArray();
                if (IsArray(held)) {
                    CFArrayAppendArray(list, static_cast<CFArrayRef>(held), CFRangeMake(0, CFArrayGetCount(static_cast<CFArrayRef>(held))));
                } else {
                    CFArrayAppendValue(list, held);
                }
                if (!ArrayContains(list, identifier)) {
                    CFArrayAppendValue(list, identifier);
                }
                // Storing the list releases the old value, so held is copied into it before this
                // point.
                CFDictionarySetValue(mPackagesIDInstalled, name, list);
                CFRelease(list);
            } else {
                CFDictionarySetValue(mPackagesIDInstalled, name, identifier);
            }
        }
        // Set even when the package's fields could not be read.
        CFDictionarySetValue(mRelativePathsList, name, CFSTR("/"));
        return;
    }
    STKCustomInstallOptionsReader* item = currentItem();
    // The package passed in has depth 0, so meta-packages at depths 0 to 7 are opened and one at
    // depth 8 is dropped. This ends the recursion when meta-packages list each other. A plain
    // package at depth 8 has already been noted above.
    if (item == nullptr || depth >= kMaxMetaPackageDepth) {
        return;
    }
    CFArrayRef subs = item->packageListFromMetaPackage(String(path));
    for (CFIndex i = 0, n = subs != nullptr ? CFArrayGetCount(subs) : 0; i < n; ++i) {
        recordPackage(Text(CFArrayGetValueAtIndex(subs, i)), depth + 1);
    }
}

void STKInstallPanelController::createSubpackagesListForPackage(CFStringRef packagePath) {
    if (!mPackagesInstalled) {
        return;
    }
    recordPackage(Text(packagePath), 0);
}

// Describes the current item in a new entry, puts it in place of an entry of the same component
// from an earlier run, and writes the record.
void STKInstallPanelController::updateUninstallFile() {
    if (!mUninstallerFileName) {
        return;
    }
    STKCustomInstallOptionsReader* item = currentItem();
    if (item == nullptr) {
        return;
    }
    NSRef<CFMutableDictionaryRef> entry = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    // The dictionary cannot hold null, so a property the item lacks leaves its key out of the
    // entry.
    auto put = [&](CFStringRef key, CFTypeRef value) {
        if (value != nullptr) {
            CFDictionarySetValue(entry, key, value);
        }
    };
    put(CFSTR("Component Name"), item->customInstallerDataSourceName());
    put(CFSTR("Title"), item->title());
    put(CFSTR("Description"), item->packageDescription());
    // Prefers the names gathered by recordPackage, in which meta-packages are already opened; with
    // none gathered, the item's planned packages are used.
    put(CFSTR("Packages List"), HasItems(mPackagesInstalled) ? static_cast<CFTypeRef>(mPackagesInstalled.get())
                                                             : static_cast<CFTypeRef>(item->packagesToInstall()));
    if (mPackagesIDInstalled && CFDictionaryGetCount(mPackagesIDInstalled) > 0) {
        put(CFSTR("Package Identifier List"), mPackagesIDInstalled);
    }
    if (mRelativePathsList && CFDictionaryGetCount(mRelativePathsList) > 0) {
        put(CFSTR("Relative Paths List"), mRelativePathsList);
    }
    put(CFSTR("Dependencies"), item->dependencyList());
    // Written only when true, so a missing key means that no restart is needed.
    if (item->needsRestart()) {
        put(CFSTR("NeedsRestart"), kCFBooleanTrue);
    }
    struct {
        CFStringRef key;
        CFArrayRef value;
    } lists[] = {{CFSTR("Kill Applications"), item->killApplications()},
                 {CFSTR("Launch Applications"), item->launchApplications()},
                 {CFSTR("Dock Items"), item->dockItems()},
                 {CFSTR("Login Items"), item->loginItems()},
                 {CFSTR("Uninstall Items"), item->uninstallItems()},
                 {CFSTR("Uninstall Empty Items"), item->uninstallEmptyItems()},
                 {CFSTR("Restart Items"), item->restartItems()}};
    for (const auto& l : lists) {
        if (HasItems(l.value)) {
            put(l.key, l.value);
        }
    }
    // These lists belong to the panel and grow from item to item, while the entry holds the lists
    // of one item. A list that was not made is skipped.
    auto append = [](CFMutableArrayRef to, CFArrayRef from) {
        if (to != nullptr && from != nullptr) {
            CFArrayAppendArray(to, from, CFRangeMake(0, CFArrayGetCount(from)));
        }
    };
    append(mLaunchableApplicationsList, item->launchApplications());
    append(mDockItemsList, item->dockItems());
    append(mRestartItemsList, item->restartItems());
    CFArrayRef old = ArrayFor(mUnInstallerFileInfo, CFSTR("Supported Packages"));
    CFMutableArrayRef supported = old != nullptr ? CFArrayCreateMutableCopy(nullptr, 0, old) : NewArray();
    CFStringRef name = item->customInstallerDataSourceName();
    bool known = false;
    if (mUninstallItemsList && name != nullptr) {
        CFIndex n = CFDictionaryGetCount(mUninstallItemsList);
        std::vector<const void*> keys(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(mUninstallItemsList, keys.data(), nullptr);
        for (const void* k : keys) {
            // Case is ignored, so "Scanner" and "scanner" are the same component, although the
            // index can hold them as two keys.
            known = known || CFStringCompare(static_cast<CFStringRef>(k), name, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
        }
    }
    if (known) {
        for (CFIndex i = 0; i < CFArrayGetCount(supported); ++i) {
            CFStringRef other = StringFor(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(supported, i)), CFSTR("Component Name"));
            if (other != nullptr && CFStringCompare(other, name, kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
                // Stops after one removal, as the indexes behind it have shifted. The new entry is
                // appended, so updating B in A, B, C leaves A, C, B.
                CFArrayRemoveValueAtIndex(supported, i);
                break;
            }
        }
    }
    CFArrayAppendValue(supported, entry);
    CFDictionarySetValue(mUnInstallerFileInfo, CFSTR("Supported Packages"), supported);
    CFRelease(supported);
    // Written after each component, so a run that stops halfway still has the finished ones on
    // record.
    writeRecord();
}

// Picks the packages on the calling thread and leaves the slow work, reading the package and
// running its check, to a thread for each.
void STKInstallPanelController::moveUninstallerCommand(CFStringRef packagePath) {
    if (!mUninstallerFileName || !mCommandToolHelper || mCommandToolHelper->authorizationReference() == nullptr) {
        return; // no record kept: nowhere to keep the script
    }
    std::vector<std::string> packages;
    std::string path = Text(packagePath);
    if (HasExtension(packagePath, kMetaPackageExtension)) {
        // The plain sub-packages without a receipt, listed here on the main thread.
        STKCustomInstallOptionsReader* item = currentItem();
        // Fills the list that subPackagesList() returns, so it has to come before the loop.
        item->createSubpackagesListForPackage(packagePath);
        for (CFIndex i = 0, n = item->subPackagesList() ? CFArrayGetCount(item->subPackagesList()) : 0; i < n; ++i) {
            std::string sub = Text(CFArrayGetValueAtIndex(item->subPackagesList(), i));
            std::optional<QVDebianPackageFields> fields = QVReadDebianPackage(sub);
            // A sub-package whose fields cannot be read is passed on too; KeepUninstallScript
            // reads them again and stops there if it still fails.
            if (!fields || !QVDebianInstalledVersion(QVPackageTargetRoot(), fields->package)) {
                packages.push_back(sub);
            }
        }
    } else {
        packages.push_back(path);
    }
    const UInt8* auth = mCommandToolHelper->authorizationReference();
    for (const std::string& p : packages) {
        // The bytes behind auth belong to the helper client, so each job takes its own copy of
        // them.
        ScriptCopy job{p, ScriptsFolder(), Text(mCommandToolHelper->helperTool()), Text(mCommandToolHelper->toolName()),
                       std::vector<UInt8>(auth, auth + kHelperAuthorizationSize)};
        std::shared_ptr<std::atomic<int>> pending = mPendingCopies;
        // Raised before the thread starts, so the count cannot read 0 while a copy is still
        // waiting to begin.
        pending->fetch_add(1);
        // The thread is not joined. It holds the job by value and a share of the counter, so both
        // outlive this call. The count drops after KeepUninstallScript returns, whichever way it
        // ended.
        std::thread([job, pending] {
            KeepUninstallScript(job);
            pending->fetch_sub(1);
        }).detach();
    }
}
