// The easy install list and the custom install tree: roots, tree nodes with their counters and
// states, the propagation of clicks, and the collection of what to install.

#include <installpanel/STKCustomInstallDataSource.h>

#include <installpanel/STKInstallationInfo.h>

#include "STKInstallFiles.h"
#include "STKInstallState.h"

#include <foundation/NSClassMethods.h>

#include <vector>

using namespace stk;

namespace {

// Builds two lists of install options for a product, tracks which options are checked or locked,
// and turns a choice into package groups. The custom root holds tree nodes made by initWithObject,
// where a retain count above 0 means checked and a disable count above 0 means locked; the easy
// root takes reader nodes as they are. Both roots belong to the process, and nodes reach each
// other by name through the custom root's index paths. A click changes counters first, then
// dependencies, then statuses. Collecting packages follows names in the shared registry, not the
// tree.
const CFStringRef kPackageGroupingFiles = CFSTR("PackageGroupingFiles");

// The reference is allocated once and not destroyed, so no node is released while statics are torn
// down at exit. It is null until the first root is built.
NSRef<STKCustomInstallDataSource*>& CustomRoot() {
    static NSRef<STKCustomInstallDataSource*>* root = new NSRef<STKCustomInstallDataSource*>;
    return *root;
}
NSRef<STKCustomInstallDataSource*>& EasyRoot() {
    static NSRef<STKCustomInstallDataSource*>* root = new NSRef<STKCustomInstallDataSource*>;
    return *root;
}

// Empty when the name is not a plain file name or the host folder is not found. With the folder F,
// "X200" gives "F/X200.plist".
std::string ProductPlistPath(CFStringRef modelName) {
    if (!IsPlainFileName(modelName)) {
        return "";
    }
    std::string folder = HostContentsPath("Supported Products");
    return folder.empty() ? "" : folder + "/" + Text(modelName) + ".plist";
}

// Entries that are not strings are dropped, so positions can differ from those in the list. The
// strings are not retained: the list must outlive the vector. Null gives an empty vector.
std::vector<CFStringRef> Names(CFArrayRef list) {
    std::vector<CFStringRef> names;
    for (CFIndex i = 0, n = list != nullptr ? CFArrayGetCount(list) : 0; i < n; ++i) {
        if (IsString(CFArrayGetValueAtIndex(list, i))) {
            names.push_back(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i)));
        }
    }
    return names;
}

// Copies the prefix, so the parent's path stays unchanged: prefix [2] and last 0 give [2, 0], the
// first child of the third top item. The caller owns the result.
CFArrayRef NewIndexPath(CFArrayRef prefix, CFIndex last) {
    CFMutableArrayRef path = prefix != nullptr ? CFArrayCreateMutableCopy(nullptr, 0, prefix)
                                               : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    long value = static_cast<long>(last);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberLongType, &value);
    CFArrayAppendValue(path, number);
    CFRelease(number);
    return path;
}

// Gives null for a name that is not registered; callers skip such names.
STKCustomInstallOptionsReader* RegistryNode(CFStringRef name) {
    return NSObjectCast<STKCustomInstallOptionsReader>(
        CFDictionaryGetValue(STKCustomInstallOptionsReader::masterPackageGroup(), name));
}

} // namespace

const NSClass& STKCustomInstallDataSource::classObject() {
    static const NSClass c =
        NSClass::make<STKCustomInstallDataSource, STKCustomInstallOptionsReader>("STKCustomInstallDataSource")
            .method<&STKCustomInstallDataSource::updateItemWithStatus>("updateItemWithStatus:")
            .method<&STKCustomInstallDataSource::selectedPackagesList>("selectedPackagesList")
            .method<&STKCustomInstallDataSource::getSelectedPackagesList>("getSelectedPackagesList")
            .method<&STKCustomInstallDataSource::customInstallItems>("customInstallItems");
    return c;
}
QV_REGISTER_CLASS(STKCustomInstallDataSource);
// What the installer's option page sends by name.
QV_REGISTER_CLASS_METHOD(STKCustomInstallDataSource, customInstallRootNodeForProduct,
                         "customInstallRootNodeForProduct:");
QV_REGISTER_CLASS_METHOD(STKCustomInstallDataSource, easyInstallRootNodeForProduct,
                         "easyInstallRootNodeForProduct:");

STKCustomInstallDataSource::STKCustomInstallDataSource() = default;
STKCustomInstallDataSource::~STKCustomInstallDataSource() = default;

// Null returns the root built last, or null before the first build. A name builds a new root and
// lets go of the old one, so whoever keeps the old root must have retained it. The caller does not
// own the result.
STKCustomInstallDataSource*
STKCustomInstallDataSource::customInstallRootNodeForProduct(CFStringRef modelName) {
    if (modelName == nullptr) {
        return CustomRoot();
    }
    STKCustomInstallDataSource* root = alloc()->init();
    // Set before the build, because new tree nodes register their paths through CustomRoot() and
    // the default checks look their items up there.
    CustomRoot() = NSRef<STKCustomInstallDataSource*>::adopt(root);
    root->buildCustomInstallTreeForDevice(modelName);
    return root;
}

// Follows the rules of customInstallRootNodeForProduct but keeps its root apart, so building one
// kind leaves the other in place.
STKCustomInstallDataSource* STKCustomInstallDataSource::easyInstallRootNodeForProduct(CFStringRef modelName) {
    if (modelName == nullptr) {
        return EasyRoot();
    }
    STKCustomInstallDataSource* root = alloc()->init();
    EasyRoot() = NSRef<STKCustomInstallDataSource*>::adopt(root);
    root->buildEasyInstallTreeForDevice(modelName);
    return root;
}

// A root needs both containers: addCustomInstallItem adds nothing without the list, and
// setIndexInfo stores nothing without the map.
STKCustomInstallDataSource* STKCustomInstallDataSource::init() {
    STKCustomInstallOptionsReader::init();
    mCustomInstallItems =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    mIndexItemMappingInfo = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    mRetainCount = 0;
    mDisableCount = 0;
    return this;
}

// Wraps a reader node and, by recursion, its children. For a null node it releases this object and
// returns null, so the caller must go on with the result and not with the pointer it called on.
// indexList is this node's own path from the root.
STKCustomInstallDataSource* STKCustomInstallDataSource::initWithObject(STKCustomInstallOptionsReader* node,
                                                                       STKCustomInstallDataSource* parent,
                                                                       CFArrayRef indexList) {
    if (node == nullptr) {
        release();
        return nullptr;
    }
    STKCustomInstallOptionsReader::initWithObject(node);
    mRetainCount = 0;
    mDisableCount = 0;
    mParent = parent;
    if (CFDictionaryRef children = node->children();
        children != nullptr && CFDictionaryGetCount(children) > 0) {
        mCustomInstallItems =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFIndex n = CFDictionaryGetCount(children);
        std::vector<const void*> names(static_cast<size_t>(n)), nodes(static_cast<size_t>(n));
        // The children in the order their file lists them.
        CFDictionaryGetKeysAndValues(children, names.data(), nodes.data());
        for (CFIndex k = 0; k < n; ++k) {
            CFStringRef name = static_cast<CFStringRef>(names[static_cast<size_t>(k)]);
            NSRef<CFArrayRef> path = NSRef<CFArrayRef>::adopt(NewIndexPath(indexList, k));
            if (CustomRoot()) {
                CustomRoot()->setIndexInfo(path, name);
            }
            if (EasyRoot()) {
                EasyRoot()->setIndexInfo(path, name);
            }
            STKCustomInstallDataSource* tree = alloc()->initWithObject(
                NSObjectCast<STKCustomInstallOptionsReader>(nodes[static_cast<size_t>(k)]), this, path);
            if (tree != nullptr) {
                // An invalid child is left out together with everything below it. The array
                // retains what it takes, so the reference from alloc is given up in both cases.
                if (tree->isNodeValid()) {
                    CFArrayAppendValue(mCustomInstallItems, NSId(tree));
                }
                tree->release();
            }
        }
    }
    updateStatus();
    return this;
}

// Gathers the option nodes, wraps those named under "CustomInstall" in tree nodes, and applies
// checks and locks last. Without a product dictionary the root stays empty, though the
// installation type has been changed by then.
void STKCustomInstallDataSource::buildCustomInstallTreeForDevice(CFStringRef modelName) {
    // Set before the options are read, because their enabler scripts decide by the installation
    // type.
    STKInstallationInfo::installationInfo()->setInstallationType(STKCustomInstall);
    std::string productPath = ProductPlistPath(modelName);
    NSRef<CFDictionaryRef> product = NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(productPath));
    if (!product) {
        return;
    }
    NSRef<STKCustomInstallOptionsReader*> master =
        NSRef<STKCustomInstallOptionsReader*>::adopt(STKCustomInstallOptionsReader::alloc()->init());
    master->buildMasterCustomInstallNodeForProduct(modelName);
    NSRef<STKCustomInstallDataSource*> local = NSRef<STKCustomInstallDataSource*>::adopt(alloc()->init());
    if (CFArrayRef files = ArrayFor(product, kPackageGroupingFiles)) {
        local->buildCustomOptionMasterNode(files);
    }
    CFStringRef path = String(productPath);
    local->setCustomInstallOptionsForFile(path);
    local->setPakcgeGroupsForFile(path);

    CFArrayRef custom = ArrayFor(product, CFSTR("CustomInstall"));
    trackInstallItems(custom);
    CFArrayRef defaultChecked = ArrayFor(product, CFSTR("DefaultCheckedItems"));
    CFArrayRef disabled = ArrayFor(product, CFSTR("DisabledItems"));
    NSRef<CFMutableArrayRef> toCheck =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    NSRef<CFMutableArrayRef> toLock =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFIndex i = 0;
    for (CFStringRef name : Names(custom)) {
        // Nodes from the product's plist and its grouping files win over those of the master here;
        // the easy build asks in the opposite order.
        STKCustomInstallOptionsReader* node = local->childForKey(name);
        if (node == nullptr) {
            node = master->childForKey(name);
        }
        if (node == nullptr) {
            continue;
        }
        NSRef<CFArrayRef> indexPath = NSRef<CFArrayRef>::adopt(NewIndexPath(nullptr, i));
        STKCustomInstallDataSource* tree = alloc()->initWithObject(node, this, indexPath);
        if (tree != nullptr) {
            if (tree->isNodeValid()) {
                addCustomInstallItem(tree);
                setIndexInfo(indexPath, name);
                // Counts just the nodes really added, so the path [i] matches the position in the
                // list: when the first of three names is invalid, the second gets [0].
                ++i;
            }
            tree->release();
        }
        int state = node->defaultCheckedState();
        // State 0 checks the item outright, state 2 only when "DefaultCheckedItems" names it too;
        // other values do not check it here.
        if (state == 0 || (state == 2 && ArrayContains(defaultChecked, name))) {
            CFArrayAppendValue(toCheck, name);
        }
        if (ArrayContains(disabled, name)) {
            CFArrayAppendValue(toLock, name);
        }
    }
    // Done after the loop because checking and locking reach dependencies by name, and one listed
    // later has no node until the loop is over. A dependency missed then would not be tried again,
    // as mDependenciesHeld is already set.
    handleDefaultCheckedItems(toCheck);
    handleDisabledItems(toLock);
}

// Makes a flat list: each node found, followed by its direct children, with invalid ones left out.
// Grandchildren are not added, and no node is wrapped, so there are no parent links or counters to
// keep.
void STKCustomInstallDataSource::buildEasyInstallTreeForDevice(CFStringRef modelName) {
    STKInstallationInfo::installationInfo()->setInstallationType(STKEasyInstall);
    std::string productPath = ProductPlistPath(modelName);
    NSRef<CFDictionaryRef> product = NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(productPath));
    if (!product) {
        return;
    }
    NSRef<STKCustomInstallOptionsReader*> master =
        NSRef<STKCustomInstallOptionsReader*>::adopt(STKCustomInstallOptionsReader::alloc()->init());
    master->buildMasterCustomInstallNodeForProduct(modelName);
    NSRef<STKCustomInstallDataSource*> local = NSRef<STKCustomInstallDataSource*>::adopt(alloc()->init());
    if (CFArrayRef files = ArrayFor(product, kPackageGroupingFiles)) {
        local->buildCustomOptionMasterNode(files);
    }
    local->setPakcgeGroupsForFile(String(productPath));
    for (CFStringRef name : Names(ArrayFor(product, CFSTR("EasyInstall")))) {
        STKCustomInstallOptionsReader* node = master->childForKey(name);
        if (node == nullptr) {
            node = local->childForKey(name);
        }
        if (node == nullptr) {
            continue;
        }
        addCustomInstallItem(node);
        if (CFDictionaryRef children = node->children()) {
            CFIndex n = CFDictionaryGetCount(children);
            std::vector<const void*> nodes(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(children, nullptr, nodes.data());
            for (const void* child : nodes) {
                addCustomInstallItem(NSObjectCast<STKCustomInstallOptionsReader>(child));
            }
        }
    }
}

// Hands each grouping file to the reader of options; buildPackageGroupMasterNode hands the files
// to the reader of package groups instead. Both read nothing when the host folder is not found.
void STKCustomInstallDataSource::buildCustomOptionMasterNode(CFArrayRef groupingFileNames) {
    std::string folder = HostContentsPath("Package Groups");
    for (CFStringRef name : Names(groupingFileNames)) {
        if (!folder.empty()) {
            setCustomInstallOptionsForFile(String(folder + "/" + Text(name)));
        }
    }
}

void STKCustomInstallDataSource::buildPackageGroupMasterNode(CFArrayRef groupingFileNames) {
    std::string folder = HostContentsPath("Package Groups");
    for (CFStringRef name : Names(groupingFileNames)) {
        if (!folder.empty()) {
            setPakcgeGroupsForFile(String(folder + "/" + Text(name)));
        }
    }
}

// Works on the custom root, whichever node it is called on, and skips names without a valid node
// there. The counters of parents and dependencies change on the way, so the root's statuses are
// worked out once more at the end.
void STKCustomInstallDataSource::handleDefaultCheckedItems(CFArrayRef names) {
    STKCustomInstallDataSource* root = CustomRoot();
    for (CFStringRef name : Names(names)) {
        STKCustomInstallDataSource* node = root != nullptr ? root->customInstallItemForKey(name) : nullptr;
        if (node != nullptr && node->isNodeValid()) {
            node->handleRetainCountsWithState(true);
            node->updateStatus();
            node->updateDepedentItemsWithState(true, 0);
        }
    }
    if (root != nullptr) {
        root->updateStatus();
    }
}

void STKCustomInstallDataSource::handleDisabledItems(CFArrayRef names) {
    STKCustomInstallDataSource* root = CustomRoot();
    for (CFStringRef name : Names(names)) {
        STKCustomInstallDataSource* node = root != nullptr ? root->customInstallItemForKey(name) : nullptr;
        if (node != nullptr && node->isNodeValid()) {
            // Locking comes before counting: handleRetainCountsWithState calls
            // decrementRetainCount only on children that are not locked, so the children of a
            // locked item keep the counts they already have.
            node->handleDisableCountsWithState(true);
            // A locked item is counted as checked too, which makes it part of the selection.
            node->handleRetainCountsWithState(true);
            node->updateStatus();
            node->updateDepedentItemsWithState(true, 0);
        }
    }
    if (root != nullptr) {
        root->updateStatus();
    }
}

// An invalid node is dropped without notice, so a caller that derives positions from the list must
// test isNodeValid itself, as the custom build does.
void STKCustomInstallDataSource::addCustomInstallItem(STKCustomInstallOptionsReader* node) {
    if (mCustomInstallItems && node != nullptr && node->isNodeValid()) {
        CFArrayAppendValue(mCustomInstallItems, NSId(node));
    }
}

// An index outside the list gives null, which ends the walk in customInstallItemForKey.
STKCustomInstallOptionsReader* STKCustomInstallDataSource::customInstallItemAtIndex(CFIndex index) const {
    if (!mCustomInstallItems || index < 0 || index >= CFArrayGetCount(mCustomInstallItems)) {
        return nullptr;
    }
    return NSObjectCast<STKCustomInstallOptionsReader>(CFArrayGetValueAtIndex(mCustomInstallItems, index));
}

// Gives null also for an entry that is a reader node but not a tree node. The counter methods skip
// such entries.
STKCustomInstallDataSource* STKCustomInstallDataSource::child(CFIndex index) const {
    return dynamic_cast<STKCustomInstallDataSource*>(customInstallItemAtIndex(index));
}

CFIndex STKCustomInstallDataSource::numberOfCustomInstallItems() const {
    return mCustomInstallItems ? CFArrayGetCount(mCustomInstallItems) : 0;
}

// A name registered twice keeps its last path. Null arguments are ignored.
void STKCustomInstallDataSource::setIndexInfo(CFArrayRef indexPath, CFStringRef name) {
    if (mIndexItemMappingInfo && indexPath != nullptr && name != nullptr) {
        CFDictionarySetValue(mIndexItemMappingInfo, name, indexPath);
    }
}

// The path comes from this node's own map, but the walk starts at the custom root: [2, 0] leads to
// the root's third item and then to that item's first child. A step without a tree node ends in
// null.
STKCustomInstallDataSource* STKCustomInstallDataSource::customInstallItemForKey(CFStringRef name) const {
    CFTypeRef path = mIndexItemMappingInfo && name != nullptr
                         ? CFDictionaryGetValue(mIndexItemMappingInfo, name)
                         : nullptr;
    if (!IsArray(path) || !CustomRoot()) {
        return nullptr;
    }
    STKCustomInstallDataSource* node = CustomRoot();
    CFArrayRef indexes = static_cast<CFArrayRef>(path);
    for (CFIndex i = 0, n = CFArrayGetCount(indexes); i < n && node != nullptr; ++i) {
        long index = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(indexes, i)), kCFNumberLongType,
                         &index);
        node = node->child(index);
    }
    return node;
}

// Looks at direct children only. Callers use it to decide whether a parent gives up its count, so
// the child's own count has to be changed before asking.
bool STKCustomInstallDataSource::hasCheckedChild() const {
    for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
        if (STKCustomInstallDataSource* c = child(i); c != nullptr && c->getRetainCount() > 0) {
            return true;
        }
    }
    return false;
}

// Not the opposite of hasCheckedChild: a group with some children checked gives true for both, and
// one without children gives false for both.
bool STKCustomInstallDataSource::hasUncheckedChild() const {
    for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
        if (STKCustomInstallDataSource* c = child(i); c != nullptr && c->getRetainCount() == 0) {
            return true;
        }
    }
    return false;
}

// The array is made anew on each call and belongs to this node, which lets go of the previous one;
// a caller that wants to keep it must retain it. Null when the node has no item list.
CFArrayRef STKCustomInstallDataSource::checkedSubItems() {
    if (!mCustomInstallItems) {
        return nullptr;
    }
    mCheckedSubItems =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
        if (STKCustomInstallDataSource* c = child(i); c != nullptr && c->getRetainCount() > 0) {
            CFArrayAppendValue(mCheckedSubItems, NSId(c));
        }
    }
    return mCheckedSubItems;
}

// Same ownership as checkedSubItems but with an array of its own, so both results can be used side
// by side.
CFArrayRef STKCustomInstallDataSource::unCheckedSubItems() {
    if (!mCustomInstallItems) {
        return nullptr;
    }
    mUnCheckedSubItems =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
        if (STKCustomInstallDataSource* c = child(i); c != nullptr && c->getRetainCount() == 0) {
            CFArrayAppendValue(mUnCheckedSubItems, NSId(c));
        }
    }
    return mUnCheckedSubItems;
}

// Handles a click on this item, and the order matters. Counters change first, because the
// dependency step asks which siblings are checked now. Statuses come last, because that step also
// needs mCurrentStatus as it was before the click.
void STKCustomInstallDataSource::updateItemWithStatus(bool state) {
    handleRetainCountsWithState(state);
    handleDepedenciesWithState(state);
    if (CustomRoot()) {
        CustomRoot()->updateStatus();
    }
}

void STKCustomInstallDataSource::updateStatus() {
    mCurrentStatus = mRetainCount > 0 ? 1 : 0;
    if (mCustomInstallItems) {
        CFIndex total = 0, checked = 0;
        for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
            if (STKCustomInstallDataSource* c = child(i)) {
                ++total;
                // Reads the child's count and not its status, so this node can be worked out
                // before its children are updated below.
                checked += c->getRetainCount() > 0 ? 1 : 0;
            }
        }
        // With three children, none checked gives 0, three give 1, and one or two give -1, the
        // mixed state. Testing for 0 first makes a group with an empty list unchecked; there
        // checked and total are both 0.
        mCurrentStatus = checked == 0 ? 0 : checked == total ? 1 : -1;
    }
    for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
        if (STKCustomInstallDataSource* c = child(i); c != nullptr && c->isNodeValid()) {
            c->updateStatus();
        }
    }
}

// Carries the change to the direct parent and down through all levels of children. This node's
// count must change first, since hasCheckedChild on the parent reads it.
void STKCustomInstallDataSource::handleRetainCountsWithState(bool state) {
    updateRetainCountWithState(state);
    if (mParent != nullptr) {
        // The parent takes a count only while it has none and gives it up when no child is checked
        // any more, so checking a second child does not add another.
        if (state && mParent->getRetainCount() == 0) {
            mParent->incrementRetainCount();
        } else if (!state && !mParent->hasCheckedChild()) {
            mParent->decrementRetainCount();
        }
    }
    for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
        if (STKCustomInstallDataSource* c = child(i)) {
            // The child's earlier count is taken back before its own update, so that checking a
            // whole group does not count a checked child twice. A locked child skips this, because
            // its count may be held by an item that depends on it.
            if (c->disableCount() == 0) {
                c->decrementRetainCount();
            }
            c->handleRetainCountsWithState(state);
        }
    }
}

void STKCustomInstallDataSource::handleDisableCountsWithState(bool state) {
    // Changed before the children are visited: when locking, each child looks at its parent's
    // disable count and would lock this node again if it still found 0.
    updateDisableCountWithState(state);
    // Unlocking is not used: it leaves the parent's lock as it is.
    if (state && mParent != nullptr && mParent->disableCount() == 0) {
        mParent->incrementDisableCount();
    }
    for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
        if (STKCustomInstallDataSource* c = child(i)) {
            c->handleDisableCountsWithState(state);
        }
    }
}

// Lets the dependencies of this node, its parent and its children follow a click. It runs between
// the counter change and updateStatus, so hasCheckedChild and hasUncheckedChild show the new state
// while mCurrentStatus still shows the old one.
void STKCustomInstallDataSource::handleDepedenciesWithState(bool state) {
    std::vector<NSRef<STKCustomInstallDataSource*>> walk;
    if (mCurrentStatus != -1) {
        updateDepedentItemsWithState(state, 0);
        for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
            if (STKCustomInstallDataSource* c = child(i)) {
                walk.emplace_back(c);
            }
        }
    } else {
        // The children this click changes: those not checked (checking) or not unchecked
        // (unchecking) as the tree stood before it.
        for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
            STKCustomInstallDataSource* c = child(i);
            // In a mixed group with A checked and B unchecked, checking walks only B and
            // unchecking only A. The group's own dependencies follow in the children's turns,
            // through the parent step below.
            if (c != nullptr && c->currentStatus() != (state ? 1 : 0)) {
                walk.emplace_back(c);
            }
        }
    }
    if (mParent != nullptr) {
        // A parent takes its dependencies when its last unchecked child becomes checked, and gives
        // them up only when no child is checked. Between these two points its hold stays as it
        // was.
        if (state && !mParent->hasUncheckedChild()) {
            mParent->updateDepedentItemsWithState(true, 0);
        } else if (!state && !mParent->hasCheckedChild()) {
            mParent->updateDepedentItemsWithState(false, 0);
        }
    }
    for (auto& c : walk) {
        c->handleDepedenciesWithState(state);
    }
}

// Checks and locks the items this node depends on, or lets them go again. It does not go on to the
// dependencies of those items, and does nothing without a custom root or a dependency list.
void STKCustomInstallDataSource::updateDepedentItemsWithState(bool state, int countToAvoidCycle) {
    if (countToAvoidCycle >= 4 || !mDependentItems || !CustomRoot() || state == mDependenciesHeld) {
        return;
    }
    // Remembers the hold so that taking and giving up stay paired: a second call with the same
    // state returns above, and the counters of the dependencies do not pile up.
    mDependenciesHeld = state;
    for (CFStringRef name : Names(mDependentItems)) {
        STKCustomInstallDataSource* dependency = CustomRoot()->customInstallItemForKey(name);
        // A name without a node in the tree is skipped, and so is this node's own name, which
        // would otherwise make the node lock itself.
        if (dependency == nullptr || dependency == this) {
            continue;
        }
        dependency->updateRetainCountWithState(state);
        dependency->updateDisableCountWithState(state);
        // The parent rule of handleRetainCountsWithState again. The dependency's own count has
        // been changed just before, as hasCheckedChild needs.
        if (STKCustomInstallDataSource* p = dependency->parent()) {
            if (state && p->getRetainCount() == 0) {
                p->incrementRetainCount();
            } else if (!state && !p->hasCheckedChild()) {
                p->decrementRetainCount();
            }
        }
        // The direct children change along with the dependency, so a group that is required brings
        // its parts and locks them too.
        for (CFIndex i = 0, n = dependency->numberOfCustomInstallItems(); i < n; ++i) {
            if (STKCustomInstallDataSource* c = dependency->child(i)) {
                c->updateRetainCountWithState(state);
                c->updateDisableCountWithState(state);
            }
        }
    }
}

// Changes just the counters of the given nodes; parents, children, dependencies and statuses are
// left to the caller. A null array and entries that are not tree nodes are skipped.
void STKCustomInstallDataSource::updateRetainCountForItems(CFArrayRef nodes, bool state) {
    for (CFIndex i = 0, n = nodes != nullptr ? CFArrayGetCount(nodes) : 0; i < n; ++i) {
        if (auto* node = NSObjectCast<STKCustomInstallDataSource>(CFArrayGetValueAtIndex(nodes, i))) {
            node->updateRetainCountWithState(state);
        }
    }
}

// Does for the disable count what updateRetainCountForItems does for the retain count, with the
// same limits.
void STKCustomInstallDataSource::updateDisableCountForItems(CFArrayRef nodes, bool state) {
    for (CFIndex i = 0, n = nodes != nullptr ? CFArrayGetCount(nodes) : 0; i < n; ++i) {
        if (auto* node = NSObjectCast<STKCustomInstallDataSource>(CFArrayGetValueAtIndex(nodes, i))) {
            node->updateDisableCountWithState(state);
        }
    }
}

// Collects from a tree with counters: for each checked top item its own package groups, then those
// of its checked direct children. Deeper nodes are not visited. A group can appear more than once,
// since nothing here removes repeats. The array is autoreleased.
CFArrayRef STKCustomInstallDataSource::selectedPackagesList() {
    CFMutableArrayRef result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
        STKCustomInstallDataSource* top = child(i);
        if (top == nullptr || top->getRetainCount() == 0) {
            continue;
        }
        getSelectedPackagesListForCustomInstall(top->customInstallerDataSourceName(), result, nullptr);
        for (CFIndex k = 0, m = top->numberOfCustomInstallItems(); k < m; ++k) {
            STKCustomInstallDataSource* c = top->child(k);
            if (c != nullptr && c->getRetainCount() > 0) {
                getSelectedPackagesListForCustomInstall(c->customInstallerDataSourceName(), result, nullptr);
            }
        }
    }
    return NSAutorelease(static_cast<CFArrayRef>(result));
}

// Takes the items without asking for counters, and through customInstallItemAtIndex instead of
// child(), so it also works on the easy root with its plain reader nodes.
CFArrayRef STKCustomInstallDataSource::getSelectedPackagesList() {
    CFMutableArrayRef result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0, n = numberOfCustomInstallItems(); i < n; ++i) {
        if (STKCustomInstallOptionsReader* top = customInstallItemAtIndex(i)) {
            getSelectedPackagesListForCustomInstall(top->customInstallerDataSourceName(), result, nullptr);
        }
    }
    return NSAutorelease(static_cast<CFArrayRef>(result));
}

// Asks the registry alone, so the name needs no node in either root and its checked state plays no
// part.
CFArrayRef STKCustomInstallDataSource::selectedPackagesListForName(CFStringRef name) {
    CFMutableArrayRef result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    getSelectedPackagesListForCustomInstall(name, result, nullptr);
    return NSAutorelease(static_cast<CFArrayRef>(result));
}

// A name with the extension "pg" is a package group itself; any other name is an option whose
// packageGroups() can list groups or further options. A group is appended before its dependencies.
// Names that are not registered add nothing.
void STKCustomInstallDataSource::getSelectedPackagesListForCustomInstall(
    CFStringRef name, CFMutableArrayRef packageArray, CFMutableArrayRef arrayToAvoidCycle) {
    // Ends a cycle: if A.pg depends on B.pg and B.pg on A.pg, a call for A.pg adds A and B, meets
    // A again on the route and returns. The result is A, B.
    if (name == nullptr || ArrayContains(arrayToAvoidCycle, name)) {
        return;
    }
    NSRef<CFMutableArrayRef> route =
        arrayToAvoidCycle != nullptr
            ? NSRef<CFMutableArrayRef>(arrayToAvoidCycle)
            : NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    NSRef<CFMutableArrayRef> result =
        packageArray != nullptr
            ? NSRef<CFMutableArrayRef>(packageArray)
            : NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(route, name);
    std::vector<CFStringRef> list;
    if (HasExtension(name, "pg")) {
        list.push_back(name);
    } else if (STKCustomInstallOptionsReader* option = RegistryNode(name)) {
        list = Names(option->packageGroups());
    }
    for (CFStringRef n : list) {
        if (HasExtension(n, "pg")) {
            if (STKCustomInstallOptionsReader* group = RegistryNode(n)) {
                CFArrayAppendValue(result, NSId(group));
                for (CFStringRef dependency : Names(group->dependencyList())) {
                    getSelectedPackagesListForCustomInstall(dependency, result, route);
                }
            }
        } else {
            getSelectedPackagesListForCustomInstall(n, result, route);
        }
    }
    // Removes the name appended above, so the route lists only the names that led here. A group
    // reached by two separate branches is therefore not taken for a cycle and is added for each.
    // The early return comes before the append, so the two stay paired.
    CFArrayRemoveValueAtIndex(route, CFArrayGetCount(route) - 1);
}

// Takes the "InstallAlways" names of the product first, then those of each grouping file in turn.
// The array is autoreleased; the result is null, not an empty array, when the product cannot be
// read or no name has a registered node.
CFArrayRef STKCustomInstallDataSource::alwaysInstallNodeTreeForDevice(CFStringRef modelName) {
    NSRef<CFDictionaryRef> product =
        NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(ProductPlistPath(modelName)));
    if (!product) {
        return nullptr;
    }
    std::vector<CFStringRef> names = Names(ArrayFor(product, CFSTR("InstallAlways")));
    std::vector<NSRef<CFDictionaryRef>> files;
    std::string folder = HostContentsPath("Package Groups");
    for (CFStringRef file : Names(ArrayFor(product, kPackageGroupingFiles))) {
        // The dictionaries stay in files until the end, because names points to their strings
        // without retaining them.
        files.push_back(NSRef<CFDictionaryRef>::adopt(CopyDictionaryAtPath(folder + "/" + Text(file))));
        for (CFStringRef name :
             Names(files.back() ? ArrayFor(files.back(), CFSTR("InstallAlways")) : nullptr)) {
            names.push_back(name);
        }
    }
    CFMutableArrayRef nodes = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFStringRef name : names) {
        // Nothing is built here: a name yields a node only if it was registered before this call.
        if (STKCustomInstallOptionsReader* node = RegistryNode(name)) {
            CFArrayAppendValue(nodes, NSId(node));
        }
    }
    if (CFArrayGetCount(nodes) == 0) {
        CFRelease(nodes);
        return nullptr;
    }
    return NSAutorelease(static_cast<CFArrayRef>(nodes));
}
