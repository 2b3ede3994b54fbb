// Install option and package group nodes from the host's product and grouping files, their enabler
// scripts and titles, and the class-wide registry.

#include <installpanel/STKCustomInstallOptionsReader.h>

#include <installpanel/STKInstallationInfo.h>

#include "STKInstallFiles.h"
#include "STKInstallState.h"

#include <installerplugin/STKLog.h>

#include <foundation/NSClassMethods.h>
#include <foundation/NSFileManager.h>
#include <foundation/QVProgramRun.h>

#include <qv_config.h>

#include <climits>
#include <cstdlib>
#include <vector>

using namespace stk;

namespace {

// Lookups with these keys go by exact, case-sensitive string equality, so each spelling has to
// match the property lists character for character.
const CFStringRef kPackageGroupingFiles = CFSTR("PackageGroupingFiles");
const CFStringRef kCustomInstallOptions = CFSTR("CustomInstallOptions");
const CFStringRef kPackageGroups = CFSTR("PackageGroups");
const CFStringRef kStringsFile = CFSTR("StringsFile");
// This is a strings table name and not a dictionary key: it is used when a grouping file names no
// table under StringsFile.
const CFStringRef kDefaultStringsTable = CFSTR("PackageGroupings");
const CFStringRef kEnablerScript = CFSTR("EnablerScript");
const CFStringRef kPackageGroup = CFSTR("PackageGroup");
const CFStringRef kTitle = CFSTR("Title");
const CFStringRef kDescription = CFSTR("Description");
const CFStringRef kNeedsRestart = CFSTR("NeedsRestart");
const CFStringRef kDependencies = CFSTR("Dependencies");
const CFStringRef kSubComponents = CFSTR("SubComponents");
const CFStringRef kUserApprovalPlugin = CFSTR("UserApprovalPlugin");
const CFStringRef kPackagesToInstall = CFSTR("PackagesToInstall");

// The caller owns the result and either adopts it into an NSRef or autoreleases it. The callbacks
// make the array retain its elements, so a string taken from a file dictionary stays alive after
// that dictionary is released.
CFMutableArrayRef NewMutableArray() {
    return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}

// name.EXTENSION (autoreleased).
CFStringRef WithExtension(CFStringRef name, const char* extension) {
    return String(Text(name) + "." + extension);
}

// For a model "X1" the path is the Supported Products folder plus "/X1.plist". An empty string
// means that there is no path to read.
std::string ProductPlistPath(CFStringRef modelName) {
    // The model name is the device's own report: it names a file of this folder or nothing.
    if (!IsPlainFileName(modelName)) {
        return "";
    }
    std::string folder = HostContentsPath("Supported Products");
    return folder.empty() ? "" : folder + "/" + Text(modelName) + ".plist";
}

// Callers cast raw array elements to CFStringRef without looking at them, so the IsString test
// here is what turns away a number or dictionary in a list of file names. They also rely on an
// empty result for such an element.
std::string GroupingFilePath(CFStringRef fileName) {
    std::string folder = HostContentsPath("Package Groups");
    return folder.empty() || !IsString(fileName) ? "" : folder + "/" + Text(fileName);
}

} // namespace

const NSClass& STKCustomInstallOptionsReader::classObject() {
    // Built once, on the first call, and shared from then on. Each string is the name under which
    // the runtime finds the C++ method, so renaming a method must leave its string alone; a
    // trailing colon marks the one entry that takes an argument.
    static const NSClass c =
        NSClass::make<STKCustomInstallOptionsReader, NSObject>("STKCustomInstallOptionsReader")
            .method<&STKCustomInstallOptionsReader::title>("title")
            .method<&STKCustomInstallOptionsReader::packageDescription>("packageDescription")
            .method<&STKCustomInstallOptionsReader::customInstallerDataSourceName>(
                "customInstallerDataSourceName")
            .method<&STKCustomInstallOptionsReader::userApprovalPluginName>("userApprovalPluginName")
            .method<&STKCustomInstallOptionsReader::packagesToInstall>("packagesToInstall")
            .method<&STKCustomInstallOptionsReader::dependencyList>("dependencyList")
            .method<&STKCustomInstallOptionsReader::needsRestart>("needsRestart")
            .method<&STKCustomInstallOptionsReader::killApplications>("killApplications")
            .method<&STKCustomInstallOptionsReader::launchApplications>("launchApplications")
            .method<&STKCustomInstallOptionsReader::dockItems>("dockItems")
            .method<&STKCustomInstallOptionsReader::loginItems>("loginItems")
            .method<&STKCustomInstallOptionsReader::uninstallItems>("uninstallItems")
            .method<&STKCustomInstallOptionsReader::uninstallEmptyItems>("uninstallEmptyItems")
            .method<&STKCustomInstallOptionsReader::restartItems>("restartItems")
            .method<&STKCustomInstallOptionsReader::packageListFromMetaPackage>(
                "packageListFromMetaPackage:");
    return c;
}
QV_REGISTER_CLASS(STKCustomInstallOptionsReader);
QV_REGISTER_CLASS_METHOD(STKCustomInstallOptionsReader, allowDuplicatePackageSize,
                         "allowDuplicatePackageSize");
QV_REGISTER_CLASS_METHOD(STKCustomInstallOptionsReader, doNotAllowDuplicatePackageSize,
                         "doNotAllowDuplicatePackageSize");

// ---- class-wide ----

void STKCustomInstallOptionsReader::initialize() {
    (void)stk::State();
}

// Returns the shared dictionary itself, not a copy. The two methods that load a grouping file
// store nodes in it by name, and a later node with the same name replaces the earlier one.
CFMutableDictionaryRef STKCustomInstallOptionsReader::masterPackageGroup() {
    return stk::State().registry;
}

// Null is stored as an empty array, so after this call the visible list is never null. A given
// array is copied, so later changes by the caller do not reach the shared state.
void STKCustomInstallOptionsReader::trackInstallItems(CFArrayRef names) {
    stk::ReaderState& s = stk::State();
    s.visible =
        NSRef<CFArrayRef>::adopt(names != nullptr ? CFArrayCreateCopy(nullptr, names) : NewMutableArray());
}

CFArrayRef STKCustomInstallOptionsReader::visibleInstallItems() {
    return stk::State().visible;
}

// The result is the raw waitStatus and not exitStatus, so callers must not compare it directly
// with an exit code. It is -1 when the path or an argument has no UTF-8 form, when the program did
// not start and when it ran out of time.
int STKCustomInstallOptionsReader::runSystemCommand(CFStringRef path, CFArrayRef arguments) {
    std::optional<std::string> program = qv::cf::UTF8CString(path);
    std::vector<std::string> args;
    for (CFIndex i = 0, n = arguments != nullptr ? CFArrayGetCount(arguments) : 0; i < n; ++i) {
        std::optional<std::string> a = qv::cf::UTF8CString(CFArrayGetValueAtIndex(arguments, i));
        // One argument that cannot be converted gives up the whole command: leaving it out would
        // move the later arguments to other positions.
        if (!a) {
            return -1;
        }
        args.push_back(*a);
    }
    if (!program) {
        return -1;
    }
    QVProgramResult r = stk::RunScript(*program, args);
    if (r.outcome == QVProgramResult::Outcome::notStarted ||
        r.outcome == QVProgramResult::Outcome::timedOut) {
        return -1;
    }
    return r.waitStatus;
}

CFBundleRef STKCustomInstallOptionsReader::hostBundle() {
    stk::ReaderState& s = stk::State();
    // The fallback is worked out at each call and not stored, so a host set later takes effect at
    // once for script folders and strings looked up through this method.
    return s.host ? s.host.get() : CFBundleGetMainBundle();
}

void STKCustomInstallOptionsReader::setHostBundle(CFBundleRef bundle) {
    stk::State().host = bundle;
}

CFStringRef STKCustomInstallOptionsReader::systemVersionText() {
    return stk::State().systemVersion;
}
CFStringRef STKCustomInstallOptionsReader::localizationLanguage() {
    return stk::State().language;
}
void STKCustomInstallOptionsReader::setSystemVersionText(CFStringRef text) {
    stk::State().systemVersion = text;
}
void STKCustomInstallOptionsReader::setLocalizationLanguage(CFStringRef language) {
    stk::State().language = language;
}
double STKCustomInstallOptionsReader::scriptTimeLimit() {
    return stk::State().scriptTimeLimit;
}
void STKCustomInstallOptionsReader::setScriptTimeLimit(double seconds) {
    stk::State().scriptTimeLimit = seconds;
}

// ---- nodes ----

STKCustomInstallOptionsReader::STKCustomInstallOptionsReader() {
    stk::State();
}
STKCustomInstallOptionsReader::~STKCustomInstallOptionsReader() = default;

STKCustomInstallOptionsReader* STKCustomInstallOptionsReader::init() {
    mIsNodeValid = true;
    // 2 stands for undecided. An enabler script can change it to 0, checked at start, or 1, not
    // checked.
    mDefaultCheckedState = 2;
    return this;
}

// An entry without a script, or whose script file does not exist, keeps the default answer. A
// script name that is not plain, a path that leads outside the folder and a run without a result
// all refuse the entry. In the remaining cases the exit code or signal number decides.
STKCustomInstallOptionsReader::EnablerAnswer
STKCustomInstallOptionsReader::runEnabler(CFDictionaryRef entry, bool isOption, CFStringRef entryName) {
    EnablerAnswer answer;
    CFStringRef script = StringFor(entry, kEnablerScript);
    if (script == nullptr) {
        return answer;
    }
    std::string scripts = HostContentsPath("Scripts");
    if (!IsPlainFileName(script)) {
        Log("Enabler script %@ of %@ is not a file of the Scripts folder: not offered", script, entryName);
        answer.offered = false;
        return answer;
    }
    std::string path = scripts + "/" + Text(script);
    // This test has to come before realpath, which fails for a path that does not exist: in the
    // other order a missing script would refuse the entry instead of leaving it offered.
    if (scripts.empty() || !FileExists(path)) {
        return answer; // no script: offered, undecided
    }
    // A link may not lead out of the folder.
    char realScripts[PATH_MAX], realPath[PATH_MAX];
    // rfind with position 0 is a prefix test. The added slash matters: without it a sibling folder
    // such as "Scripts2" would also match the prefix "Scripts". Both sides are resolved, so a link
    // in the path to the folder itself does no harm to the comparison.
    if (realpath(scripts.c_str(), realScripts) == nullptr || realpath(path.c_str(), realPath) == nullptr ||
        std::string(realPath).rfind(std::string(realScripts) + "/", 0) != 0) {
        Log("Enabler script %@ of %@ lies outside the Scripts folder: not offered", script, entryName);
        answer.offered = false;
        return answer;
    }
    std::vector<std::string> args;
    // Only the scripts of options receive the installation arguments; those of package groups run
    // with none.
    if (isOption) {
        CFArrayRef arguments = STKInstallationInfo::installationInfo()->installationArguments();
        for (CFIndex i = 0, n = CFArrayGetCount(arguments); i < n; ++i) {
            std::optional<std::string> a = qv::cf::UTF8CString(CFArrayGetValueAtIndex(arguments, i));
            // An argument without a UTF-8 form is left out and the rest move up, unlike in
            // runSystemCommand, where it stops the command.
            if (a) {
                args.push_back(*a);
            }
        }
    }
    QVProgramResult r = stk::RunScript(path, args);
    if (r.outcome == QVProgramResult::Outcome::notStarted ||
        r.outcome == QVProgramResult::Outcome::timedOut) {
        Log("Enabler script %@ of %@ gave no answer (%s): not offered", script, entryName,
            r.outcome == QVProgramResult::Outcome::timedOut ? "time limit" : r.errorText.c_str());
        answer.offered = false;
        return answer;
    }
    // Bit 0 of the exit code or of the signal number offers the entry; bit 1 checks an option at start.
    int e = r.outcome == QVProgramResult::Outcome::exited ? r.exitStatus : 0;
    int t = r.outcome == QVProgramResult::Outcome::signaled ? r.signalNumber : 0;
    // Exit code 3 has both bits set: offered, state 0. Exit code 1 is offered with state 1. Exit
    // codes 0 and 2 lack bit 0, so the entry is not offered; a script that ends with the usual
    // success code 0 therefore hides its entry. Signals follow the same arithmetic: 9 is binary
    // 1001, so offered with state 1, and 6 is binary 110, so not offered.
    answer.offered = ((e | t) & 1) != 0;
    answer.checkedState = ((e | t) & 2) != 0 ? 0 : 1;
    // Bit 1 counts for nothing without bit 0: exit code 2 would otherwise leave state 0 on an
    // entry that is not offered.
    if (!answer.offered) {
        answer.checkedState = 2;
    }
    return answer;
}

// With a Title "Foo" the table is asked for "Foo" and, if that is missing, for "Foo.TITLE".
// Without a Title the entry name takes the place of "Foo" and only the form with the extension is
// tried. Description works alike. A field is left as it was when there is neither a key nor a
// name.
void STKCustomInstallOptionsReader::readTitleAndDescription(CFDictionaryRef entry, CFStringRef name,
                                                            CFStringRef table) {
    auto rule = [&](CFStringRef key, const char* extension) -> CFStringRef {
        CFStringRef k = StringFor(entry, key);
        CFStringRef t = nullptr;
        if (k != nullptr) {
            t = localizedStringForKeyFromCustomFile(k, table);
            // The lookup passes no default value, and CFBundle then answers a missing key with the
            // key itself. Equality is thus the sign of a miss, and a plain null test would not
            // notice it. If the second lookup misses too, the text becomes the extended key, such
            // as "Foo.TITLE".
            if (t != nullptr && CFEqual(t, k)) {
                t = localizedStringForKeyFromCustomFile(WithExtension(k, extension), table);
            }
        } else if (name != nullptr) {
            t = localizedStringForKeyFromCustomFile(WithExtension(name, extension), table);
        }
        return t;
    };
    if (CFStringRef t = rule(kTitle, "TITLE")) {
        mTitle = t;
    }
    if (CFStringRef d = rule(kDescription, "DESCRIPTION")) {
        mDescription = d;
    }
}

// The seven lists of an entry, by key, with the node's field of the same meaning.
#define STK_FOR_EACH_LIST(apply)                                                                             \
    apply(CFSTR("Kill Applications"), mKillApplications);                                                    \
    apply(CFSTR("Uninstall Items"), mUninstallItems);                                                        \
    apply(CFSTR("Uninstall Empty Items"), mUninstallEmptyItems);                                             \
    apply(CFSTR("Dock Items"), mDockItems);                                                                  \
    apply(CFSTR("Launch Applications"), mLaunchApplications);                                                \
    apply(CFSTR("Login Items"), mLoginItems);                                                                \
    apply(CFSTR("Restart Items"), mRestartItems)

// Callers must go on with the returned pointer, not the one from alloc: when the script refuses
// the option, this object has been released and null comes back. If the file does not define the
// name, the node is returned without a data source name, which is how addSubComponents recognises
// it.
STKCustomInstallOptionsReader*
STKCustomInstallOptionsReader::initWithCustomInstallOption(CFStringRef name, CFDictionaryRef file) {
    CFDictionaryRef options = DictionaryFor(file, kCustomInstallOptions);
    CFDictionaryRef entry = name != nullptr ? DictionaryFor(options, name) : nullptr;
    mIsNodeValid = true;
    mDefaultCheckedState = 2;
    if (entry == nullptr) {
        return this;
    }
    EnablerAnswer answer = runEnabler(entry, true, name);
    if (!answer.offered) {
        mIsNodeValid = false;
        // This gives up the reference from alloc, so no member may be touched after it.
        release();
        return nullptr;
    }
    mDefaultCheckedState = answer.checkedState;
    mDataSourceName = name;
    // Both arrays exist from here on even when they stay empty, whereas a package group node
    // creates its package array only with its first package.
    mPackageGroups = NSRef<CFMutableArrayRef>::adopt(NewMutableArray());
    mPackagesToInstall = NSRef<CFMutableArrayRef>::adopt(NewMutableArray());
    mNeedsRestart = false;
    CFStringRef table = StringFor(file, kStringsFile);
    if (table == nullptr) {
        table = kDefaultStringsTable;
    }

    CFTypeRef group = CFDictionaryGetValue(entry, kPackageGroup);
    // PackageGroup may be one name or an array of names. With one name, title and description come
    // from that group's own entry in the same file; with an array or nothing, they come from the
    // option's entry.
    if (IsString(group)) {
        CFStringRef g = static_cast<CFStringRef>(group);
        readTitleAndDescription(DictionaryFor(DictionaryFor(file, kPackageGroups), g), g, table);
        CFArrayAppendValue(mPackageGroups, g);
    } else {
        readTitleAndDescription(entry, name, table);
        if (IsArray(group)) {
            CFArrayAppendArray(mPackageGroups, static_cast<CFArrayRef>(group),
                               CFRangeMake(0, CFArrayGetCount(static_cast<CFArrayRef>(group))));
        }
    }

    if (std::optional<bool> restart = BoolFor(entry, kNeedsRestart)) {
        mNeedsRestart = *restart;
    }
    // A list missing from the entry leaves its field untouched, so setInfoFromPackageGroup can
    // still fill it from a group.
    auto takeList = [&](CFStringRef key, NSRef<CFArrayRef>& field) {
        if (CFArrayRef list = ArrayFor(entry, key)) {
            field = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, list));
        }
    };
    STK_FOR_EACH_LIST(takeList);

    // The array is created with the first dependency, so null means that the node has none.
    // addAllDepdenciesForItem depends on this difference and does nothing while it is null.
    auto appendDependency = [&](CFStringRef dependency) {
        if (!mDependentItems) {
            mDependentItems = NSRef<CFMutableArrayRef>::adopt(NewMutableArray());
        }
        CFArrayAppendValue(mDependentItems, dependency);
    };
    // Only string elements become candidates for dependencies; mPackageGroups above took the array
    // as it stood.
    std::vector<CFStringRef> groupNames;
    if (IsString(group)) {
        groupNames.push_back(static_cast<CFStringRef>(group));
    } else if (IsArray(group)) {
        for (CFIndex i = 0, n = CFArrayGetCount(static_cast<CFArrayRef>(group)); i < n; ++i) {
            CFTypeRef v = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(group), i);
            if (IsString(v)) {
                groupNames.push_back(static_cast<CFStringRef>(v));
            }
        }
    }
    for (CFStringRef g : groupNames) {
        std::string extension = Extension(g);
        // "Tools.pg" and "Tools" become dependencies, while a name with another extension, such as
        // "Tools.pkg", stays in mPackageGroups only.
        if (extension == "pg" || extension.empty()) {
            appendDependency(g);
        }
    }
    if (CFArrayRef dependencies = ArrayFor(entry, kDependencies)) {
        for (CFIndex i = 0, n = CFArrayGetCount(dependencies); i < n; ++i) {
            CFTypeRef d = CFArrayGetValueAtIndex(dependencies, i);
            // A name that already came in through PackageGroup is not added again. The array may
            // still be null at this point, when no group name qualified.
            if (IsString(d) && !ArrayContains(mDependentItems, d)) {
                appendDependency(static_cast<CFStringRef>(d));
            }
        }
    }
    // This can recurse: a sub-component that is itself an option comes back through this
    // initialiser with the same file.
    if (CFArrayRef sub = ArrayFor(entry, kSubComponents)) {
        addSubComponents(sub, file);
    }
    return this;
}

// Expects a node that has been through init, because it does not set the default checked state. It
// returns this on every path, so the caller keeps its reference and checks isNodeValid. An
// undefined name leaves validity untouched and the data source name unset, so isNodeValid alone
// does not show that the name was found.
STKCustomInstallOptionsReader* STKCustomInstallOptionsReader::initWithPackageGroup(CFStringRef name,
                                                                                   CFDictionaryRef file) {
    if (name == nullptr || file == nullptr) {
        return this;
    }
    CFDictionaryRef entry = DictionaryFor(DictionaryFor(file, kPackageGroups), name);
    if (entry == nullptr) {
        return this;
    }
    mIsNodeValid = true;
    // Only the offered flag counts for a group; the checked state in the answer is dropped. The
    // refused node stays alive and the caller still has to release it.
    if (!runEnabler(entry, false, name).offered) {
        mIsNodeValid = false;
        return this;
    }
    CFStringRef table = StringFor(file, kStringsFile);
    if (table == nullptr) {
        // The second choice of table is the first StringsFile found in the files that this file
        // lists under its own PackageGroupingFiles; the default table comes last.
        table = localizedFileName(ArrayFor(file, kPackageGroupingFiles));
    }
    if (table == nullptr) {
        table = kDefaultStringsTable;
    }
    CFStringRef titleKey = StringFor(entry, kTitle);
    CFStringRef t = titleKey != nullptr ? localizedStringForKeyFromCustomFile(titleKey, table) : nullptr;
    // A missed Title falls back to the group name here, not to the extended Title key as in
    // readTitleAndDescription. For group "Bar.pg" with Title "Foo" the lookups are "Foo" and then
    // "Bar.pg.TITLE".
    if (t != nullptr && !CFEqual(t, titleKey)) {
        mTitle = t;
    } else {
        mTitle = localizedStringForKeyFromCustomFile(WithExtension(name, "TITLE"), table);
    }
    // The description is looked up by group name alone; a Description key in the entry is not
    // consulted here.
    mDescription = localizedStringForKeyFromCustomFile(WithExtension(name, "DESCRIPTION"), table);

    if (!mNeedsRestart) {
        if (std::optional<bool> restart = BoolFor(entry, kNeedsRestart)) {
            mNeedsRestart = *restart;
        }
    }
    // A list that the node already holds wins over the one in the file, and a list missing from
    // both stays null.
    auto takeListIfNone = [&](CFStringRef key, NSRef<CFArrayRef>& field) {
        CFArrayRef list = ArrayFor(entry, key);
        if (!field && list != nullptr) {
            field = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, list));
        }
    };
    STK_FOR_EACH_LIST(takeListIfNone);
    if (CFStringRef approval = StringFor(entry, kUserApprovalPlugin)) {
        mUserApprovalPluginName = approval;
    }

    auto appendDependency = [&](CFTypeRef dependency) {
        if (!mDependentItems) {
            mDependentItems = NSRef<CFMutableArrayRef>::adopt(NewMutableArray());
        }
        CFArrayAppendValue(mDependentItems, dependency);
    };
    if (CFArrayRef packages = ArrayFor(entry, kPackagesToInstall)) {
        for (CFIndex i = 0, n = CFArrayGetCount(packages); i < n; ++i) {
            CFTypeRef p = CFArrayGetValueAtIndex(packages, i);
            if (!IsString(p)) {
                continue;
            }
            std::string extension = Extension(static_cast<CFStringRef>(p));
            // The extension sorts the strings: the two package kinds are installed by this node,
            // and the others are taken as names of items it depends on.
            if (extension == stk::kPlainPackageExtension || extension == stk::kMetaPackageExtension) {
                if (!mPackagesToInstall) {
                    mPackagesToInstall = NSRef<CFMutableArrayRef>::adopt(NewMutableArray());
                }
                CFArrayAppendValue(mPackagesToInstall, p);
            } else {
                appendDependency(p);
            }
        }
    }
    if (CFArrayRef dependencies = ArrayFor(entry, kDependencies)) {
        for (CFIndex i = 0, n = CFArrayGetCount(dependencies); i < n; ++i) {
            // No duplicate test is made here, unlike for options, so a name found under both
            // PackagesToInstall and Dependencies is held twice.
            if (IsString(CFArrayGetValueAtIndex(dependencies, i))) {
                appendDependency(CFArrayGetValueAtIndex(dependencies, i));
            }
        }
    }
    // Size and upgrade flag are worked out after the loop above, when the package array is
    // complete. The array is null here if the entry listed no packages.
    mPackageGroupSizeInLong = getPackagesAndMetaPackagesSize(mPackagesToInstall);
    // Set only once the entry was found and offered; addSubComponents reads a null name as "not
    // defined in the file".
    mDataSourceName = name;
    mIsPackageUpgrade = false;
    for (CFIndex i = 0, n = mPackagesToInstall ? CFArrayGetCount(mPackagesToInstall) : 0; i < n; ++i) {
        // One package with a receipt is enough to mark the whole group as an upgrade, so the
        // search stops at the first hit.
        if (doesReceiptPresentForPackage(
                static_cast<CFStringRef>(CFArrayGetValueAtIndex(mPackagesToInstall, i)))) {
            mIsPackageUpgrade = true;
            break;
        }
    }
    return this;
}

// Merges a group into a node that already exists. Title, description and lists are taken only
// where the node has none, so with several groups the order of the calls decides which one
// supplies them.
void STKCustomInstallOptionsReader::setInfoFromPackageGroup(CFStringRef name, CFDictionaryRef file) {
    CFDictionaryRef entry =
        name != nullptr ? DictionaryFor(DictionaryFor(file, kPackageGroups), name) : nullptr;
    // An unknown or refused group changes nothing, not even mPackageGroups, because this test
    // comes before the first write.
    if (entry == nullptr || !runEnabler(entry, false, name).offered) {
        return;
    }
    if (!mPackageGroups) {
        mPackageGroups = NSRef<CFMutableArrayRef>::adopt(NewMutableArray());
    }
    CFArrayAppendValue(mPackageGroups, name);
    CFStringRef table = StringFor(file, kStringsFile);
    if (table == nullptr) {
        table = kDefaultStringsTable;
    }
    auto text = [&](CFStringRef key, const char* extension) {
        CFStringRef k = StringFor(entry, key);
        // There is one lookup and no second try: if the table lacks the key, the key itself
        // becomes the text.
        return localizedStringForKeyFromCustomFile(k != nullptr ? k : WithExtension(name, extension), table);
    };
    if (!mTitle) {
        mTitle = text(kTitle, "TITLE");
    }
    if (!mDescription) {
        mDescription = text(kDescription, "DESCRIPTION");
    }
    if (!mNeedsRestart) {
        if (std::optional<bool> restart = BoolFor(entry, kNeedsRestart)) {
            mNeedsRestart = *restart;
        }
    }
    auto copyListIfNone = [&](CFStringRef key, NSRef<CFArrayRef>& field) {
        if (!field) {
            CFArrayRef list = ArrayFor(entry, key);
            // A list missing from the entry is stored as an empty array, not left null as in the
            // initialisers. After the first accepted group every list is therefore set, and groups
            // merged later can no longer contribute theirs.
            field = NSRef<CFArrayRef>::adopt(list != nullptr ? CFArrayCreateCopy(nullptr, list)
                                                             : static_cast<CFArrayRef>(NewMutableArray()));
        }
    };
    STK_FOR_EACH_LIST(copyListIfNone);
}

// The copy is shallow. The arrays and the child dictionary that this class appends to are
// duplicated, so the two nodes can grow apart, but the child nodes themselves are shared. The
// seven lists are shared too, since the code replaces them and does not edit them. The package
// manifest is not carried over, and a null node leaves this object unchanged.
STKCustomInstallOptionsReader*
STKCustomInstallOptionsReader::initWithObject(STKCustomInstallOptionsReader* node) {
    if (node == nullptr) {
        return this;
    }
    // Null stays null instead of becoming an empty array, because a null dependency array has a
    // meaning of its own.
    auto mutableCopy = [](CFArrayRef a) {
        return a != nullptr ? NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutableCopy(nullptr, 0, a))
                            : NSRef<CFMutableArrayRef>();
    };
    mTitle = node->mTitle;
    mDescription = node->mDescription;
    mDataSourceName = node->mDataSourceName;
    mUserApprovalPluginName = node->mUserApprovalPluginName;
    if (node->mChildren) {
        mChildren =
            NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutableCopy(nullptr, 0, node->mChildren));
    }
    mPackageGroups = mutableCopy(node->mPackageGroups);
    mDependentItems = mutableCopy(node->mDependentItems);
    mPackagesToInstall = mutableCopy(node->mPackagesToInstall);
    mKillApplications = node->mKillApplications;
    mDockItems = node->mDockItems;
    mLaunchApplications = node->mLaunchApplications;
    mUninstallItems = node->mUninstallItems;
    mUninstallEmptyItems = node->mUninstallEmptyItems;
    mLoginItems = node->mLoginItems;
    mRestartItems = node->mRestartItems;
    mNeedsRestart = node->mNeedsRestart;
    mIsNodeValid = node->mIsNodeValid;
    mPackageGroupSizeInLong = node->mPackageGroupSizeInLong;
    mIsPackageUpgrade = node->mIsPackageUpgrade;
    mDefaultCheckedState = node->mDefaultCheckedState;
    return this;
}

// Works in two passes: the first drops options whose script refuses them, the second builds nodes
// for the rest. An option with an existing script that offers it has that script run again when
// its node is built, so a script must tolerate repeated runs.
void STKCustomInstallOptionsReader::setCustomInstallOptionsForFile(CFStringRef path) {
    NSRef<CFDictionaryRef> file = NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(Text(path)));
    if (!file) {
        return;
    }
    CFDictionaryRef options = DictionaryFor(file, kCustomInstallOptions);
    if (options == nullptr) {
        return;
    }
    // Names are removed from a copy because the original belongs to the loaded file. The name and
    // entry vectors hold borrowed pointers, so the file has to stay alive through both loops.
    NSRef<CFMutableDictionaryRef> remaining =
        NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutableCopy(nullptr, 0, options));
    CFIndex n = CFDictionaryGetCount(options);
    std::vector<const void*> names(static_cast<size_t>(n)), entries(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(options, names.data(), entries.data());
    std::string scripts = HostContentsPath("Scripts");
    for (size_t i = 0; i < names.size(); ++i) {
        CFDictionaryRef entry = IsDictionary(entries[i]) ? static_cast<CFDictionaryRef>(entries[i]) : nullptr;
        CFStringRef script = StringFor(entry, kEnablerScript);
        // A name that is not plain is also sent to runEnabler, which logs and refuses it. An
        // option whose script file is absent skips the call, as the answer would be the default
        // one anyway.
        bool names_existing =
            script != nullptr && (!IsPlainFileName(script) || FileExists(scripts + "/" + Text(script)));
        if (names_existing && !runEnabler(entry, true, static_cast<CFStringRef>(names[i])).offered) {
            CFDictionaryRemoveValue(remaining, names[i]);
        }
    }
    n = CFDictionaryGetCount(remaining);
    names.assign(static_cast<size_t>(n), nullptr);
    CFDictionaryGetKeysAndValues(remaining, names.data(), nullptr);
    for (const void* name : names) {
        if (!IsString(name)) {
            continue;
        }
        // The node gets the whole file, not the filtered copy, since it also needs the groups, the
        // strings table and the entries of its sub-components.
        STKCustomInstallOptionsReader* node =
            STKCustomInstallOptionsReader::alloc()->initWithCustomInstallOption(
                static_cast<CFStringRef>(name), file);
        // Null is possible even after the first pass, because the script is asked again and may
        // now refuse.
        if (node != nullptr) {
            addChild(node, static_cast<CFStringRef>(name));
            CFDictionarySetValue(masterPackageGroup(), name, NSId(node));
            // Drops the reference from alloc; the child dictionary keeps its own.
            node->release();
        }
    }
}

void STKCustomInstallOptionsReader::setPakcgeGroupsForFile(CFStringRef path) {
    NSRef<CFDictionaryRef> file = NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(Text(path)));
    CFDictionaryRef groups = file ? DictionaryFor(file, kPackageGroups) : nullptr;
    if (groups == nullptr) {
        return;
    }
    // Read once for the file and handed to each of its group nodes.
    NSRef<CFDictionaryRef> manifest = NSRef<CFDictionaryRef>::adopt(stk::CopyPackageManifest());
    CFIndex n = CFDictionaryGetCount(groups);
    std::vector<const void*> names(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(groups, names.data(), nullptr);
    for (const void* name : names) {
        if (!IsString(name)) {
            continue;
        }
        STKCustomInstallOptionsReader* node = STKCustomInstallOptionsReader::alloc()->init();
        // The manifest goes in before initWithPackageGroup because that call already works out
        // size and upgrade state; set afterwards, it could not affect them.
        node->setPakcageManifestInformation(manifest);
        node->initWithPackageGroup(static_cast<CFStringRef>(name), file);
        if (node->isNodeValid()) {
            addChild(node, static_cast<CFStringRef>(name));
            CFDictionarySetValue(masterPackageGroup(), name, NSId(node));
        }
        node->release();
    }
}

// Files are handled in listed order, and within a file the options come before the groups.
// Children and registry are keyed by name alone, so on a clash the later node wins: a group
// replaces an option of the same name, and a later file replaces an earlier one.
void STKCustomInstallOptionsReader::buildMasterCustomInstallNodeForProduct(CFStringRef modelName) {
    NSRef<CFDictionaryRef> product =
        NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(ProductPlistPath(modelName)));
    CFArrayRef files = product ? ArrayFor(product, kPackageGroupingFiles) : nullptr;
    for (CFIndex i = 0, n = files != nullptr ? CFArrayGetCount(files) : 0; i < n; ++i) {
        std::string path = GroupingFilePath(static_cast<CFStringRef>(CFArrayGetValueAtIndex(files, i)));
        if (path.empty()) {
            continue;
        }
        CFStringRef p = String(path);
        setCustomInstallOptionsForFile(p);
        setPakcgeGroupsForFile(p);
    }
}

// Walks the same files as buildMasterCustomInstallNodeForProduct but loads only their groups, so
// no option nodes are made and no option scripts run.
void STKCustomInstallOptionsReader::buildMasterPackageGroupNodeForProduct(CFStringRef modelName) {
    NSRef<CFDictionaryRef> product =
        NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(ProductPlistPath(modelName)));
    CFArrayRef files = product ? ArrayFor(product, kPackageGroupingFiles) : nullptr;
    for (CFIndex i = 0, n = files != nullptr ? CFArrayGetCount(files) : 0; i < n; ++i) {
        std::string path = GroupingFilePath(static_cast<CFStringRef>(CFArrayGetValueAtIndex(files, i)));
        if (!path.empty()) {
            setPakcgeGroupsForFile(String(path));
        }
    }
}

// The extension picks the kind of node: "Tools.pg" is built as a package group, "Tools" as an
// option, and other extensions are skipped. The nodes become children of this one only and are not
// entered in the class-wide registry.
void STKCustomInstallOptionsReader::addSubComponents(CFArrayRef names, CFDictionaryRef file) {
    for (CFIndex i = 0, n = names != nullptr ? CFArrayGetCount(names) : 0; i < n; ++i) {
        CFTypeRef v = CFArrayGetValueAtIndex(names, i);
        if (!IsString(v)) {
            continue;
        }
        CFStringRef name = static_cast<CFStringRef>(v);
        std::string extension = Extension(name);
        STKCustomInstallOptionsReader* node = nullptr;
        if (extension == "pg") {
            node = STKCustomInstallOptionsReader::alloc()->init();
            node->initWithPackageGroup(name, file);
        } else if (extension.empty()) {
            // The result of the initialiser must be kept here, because it is null after a refusal
            // and the allocated object is then already released.
            node = STKCustomInstallOptionsReader::alloc()->initWithCustomInstallOption(name, file);
        }
        if (node == nullptr) {
            continue;
        }
        // A name the file does not define leaves the node empty: it is no sub-component.
        if (node->isNodeValid() && node->customInstallerDataSourceName() != nullptr) {
            addChild(node, name);
        }
        node->release();
    }
}

// Follows group names ending in "pg" through the entries of one dictionary and adds each name
// once. If A.pg lists B.pg and C, and B.pg lists A.pg, a call for A.pg adds A.pg, then B.pg, finds
// A.pg already present and passes over C. Nothing happens if the node has no dependency array yet,
// and a name without an entry is not added.
void STKCustomInstallOptionsReader::addAllDepdenciesForItem(CFStringRef name, CFDictionaryRef options) {
    CFDictionaryRef entry = name != nullptr ? DictionaryFor(options, name) : nullptr;
    if (!mDependentItems || name == nullptr || ArrayContains(mDependentItems, name) || entry == nullptr) {
        return;
    }
    // Appending before the recursion is what ends a cycle: a group that leads back to this name
    // finds it in the array and returns.
    CFArrayAppendValue(mDependentItems, name);
    CFTypeRef group = CFDictionaryGetValue(entry, kPackageGroup);
    std::vector<CFStringRef> names;
    if (IsString(group)) {
        names.push_back(static_cast<CFStringRef>(group));
    } else if (IsArray(group)) {
        for (CFIndex i = 0, n = CFArrayGetCount(static_cast<CFArrayRef>(group)); i < n; ++i) {
            CFTypeRef v = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(group), i);
            if (IsString(v)) {
                names.push_back(static_cast<CFStringRef>(v));
            }
        }
    }
    for (CFStringRef g : names) {
        if (HasExtension(g, "pg")) {
            addAllDepdenciesForItem(g, options);
        }
    }
}

// The dictionary retains the node, so the caller still releases its own reference. A second node
// under the same key replaces the first, and a null node or key is ignored.
void STKCustomInstallOptionsReader::addChild(STKCustomInstallOptionsReader* node, CFStringRef key) {
    if (node == nullptr || key == nullptr) {
        return;
    }
    if (!mChildren) {
        mChildren = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    }
    CFDictionarySetValue(mChildren, key, NSId(node));
}

// The returned node is borrowed: adding another child under the same key may release it, so a
// caller that keeps it longer must retain it.
STKCustomInstallOptionsReader* STKCustomInstallOptionsReader::childForKey(CFStringRef key) const {
    if (!mChildren || key == nullptr) {
        return nullptr;
    }
    return NSObjectCast<STKCustomInstallOptionsReader>(CFDictionaryGetValue(mChildren, key));
}

// Null until the first child is added, so callers must allow for that.
CFDictionaryRef STKCustomInstallOptionsReader::children() const {
    return mChildren;
}

// The first listed file that names a table decides; null means that none does, and the caller then
// uses the default table.
CFStringRef STKCustomInstallOptionsReader::localizedFileName(CFArrayRef groupingFileNames) {
    for (CFIndex i = 0, n = groupingFileNames != nullptr ? CFArrayGetCount(groupingFileNames) : 0; i < n;
         ++i) {
        std::string path =
            GroupingFilePath(static_cast<CFStringRef>(CFArrayGetValueAtIndex(groupingFileNames, i)));
        NSRef<CFDictionaryRef> file = NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(path));
        if (CFStringRef table = file ? StringFor(file, kStringsFile) : nullptr) {
            // The string belongs to the file dictionary, which is released at the end of this pass
            // through the loop. Retaining and autoreleasing it keeps it valid for the caller.
            return NSAutorelease(static_cast<CFStringRef>(CFRetain(table)));
        }
    }
    return nullptr;
}

// A key missing from the table comes back as the key itself, not as null; null in is the expected
// way to get null out. Callers that need to tell a miss compare the result with the key.
CFStringRef STKCustomInstallOptionsReader::localizedStringForKeyFromCustomFile(CFStringRef key,
                                                                               CFStringRef table) {
    if (key == nullptr) {
        return nullptr;
    }
    return NSAutorelease(CFBundleCopyLocalizedString(hostBundle(), key, nullptr, table));
}

CFStringRef STKCustomInstallOptionsReader::getLocalizedStringForKey(CFStringRef key, CFStringRef table) {
    if (key == nullptr) {
        return nullptr;
    }
    // Same lookup as above, but in the bundle given by OwnBundle instead of the host's.
    return NSAutorelease(CFBundleCopyLocalizedString(OwnBundle(), key, nullptr, table));
}

void STKCustomInstallOptionsReader::setPakcageManifestInformation(CFDictionaryRef manifest) {
    // Null is ignored, so a manifest set earlier stays in place.
    if (manifest != nullptr) {
        mPackageManifestDict = manifest;
    }
}

// Null means that the folder could not be listed, while an empty array means that no name matched.
CFArrayRef STKCustomInstallOptionsReader::getDirectoryContents(CFStringRef folder, CFStringRef text) {
    CFArrayRef all = NSFileManager::defaultManager().contentsOfDirectoryAtPath(folder);
    if (all == nullptr) {
        return nullptr;
    }
    CFMutableArrayRef names = NewMutableArray();
    for (CFIndex i = 0, n = CFArrayGetCount(all); i < n; ++i) {
        CFStringRef name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(all, i));
        // A null text accepts all names. Otherwise it is a case-sensitive search anywhere in the
        // name, not a test of the extension: "pkg" also matches "a.pkg.bak".
        if (text == nullptr || CFStringFind(name, text, 0).location != kCFNotFound) {
            CFArrayAppendValue(names, name);
        }
    }
    return NSAutorelease(static_cast<CFArrayRef>(names));
}
