/*
 * Walks the page tree of a PDF and finds pages by index, making nodes only when they are asked
 * for. A tree node builds each kid from its "Kids" array, links it to itself as parent and caches
 * it until ReleaseKid. GetPage descends by comparing the index with the page counts of the kids,
 * down to a page, which answers for itself. The parent links also serve resource inheritance, the
 * depth limit and the node count kept at the root.
 */
#include "APDFPageNode.h"

#include "APDFArrayData.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFResource.h"
#include "APDFString.h"
#include "AQVException.h"

APDFPageNode::~APDFPageNode() = default;

uint64_t APDFPageNode::GetKidCount() {
    return 0;
}

// A plain node reports zero kids, so no index is valid here.
APDFAutoType<APDFPageNode> APDFPageNode::GetKid(uint64_t) {
    throw AQVInternalException();
}

APDFAutoType<APDFPage> APDFPageNode::AsPage() {
    return {};
}

uint32_t APDFPageNode::GetDepth() const {
    uint32_t depth = 0;
    for (const APDFPageNode* node = fParent; node; node = node->fParent)
        ++depth;
    return depth;
}

APDFAutoType<APDFResource> APDFPageNode::GetResources() {
    if (fResources)
        return fResources;
    // Only a node's own resources are cached; a node without the entry asks its parent on each
    // call.
    if (!HasValue("Resources"))
        return fParent ? fParent->GetResources() : APDFAutoType<APDFResource>();
    APDFAutoType<APDFResource> resources = APDFAutoType<APDFResource>::Create();
    if (!resources || !resources->Init(GetValue("Resources")))
        return {};
    fResources = resources;
    if (fParent) {
        // The parent node holds its resources for as long as this node is used.
        APDFAutoType<APDFResource> inherited = fParent->GetResources();
        fResources->SetParent(inherited.Get());
    }
    return fResources;
}

void APDFPageNode::ReleaseResources() {
    fResources = nullptr;
}

APDFPagesTree::~APDFPagesTree() = default;

const APDFAutoType<APDFArrayData>& APDFPagesTree::GetKids() {
    if (!fKids)
        fKids = APDFData::RequireArray(GetValue("Kids"));
    return fKids;
}

uint64_t APDFPagesTree::GetKidCount() {
    return GetKids()->GetCount();
}

uint64_t& APDFPagesTree::GetNodeCount() {
    APDFPageNode* root = this;
    while (root->GetParent())
        root = root->GetParent();
    // Only trees make kids, so the root of a kid is a tree.
    return static_cast<APDFPagesTree*>(root)->fNodeCount;
}

APDFAutoType<APDFPageNode> APDFPagesTree::GetKid(uint64_t index) {
    const uint64_t count = GetKidCount();
    if (index >= count)
        throw AQVInternalException();
    if (fKidNodes.size() < count)
        fKidNodes.resize(count);
    if (fKidNodes[index])
        return fKidNodes[index];

    APDFAutoType<APDFData>& element = GetKids()->At(index);
    APDFAutoType<APDFDictionaryData> dictionary = APDFData::RequireDictionary(element);
    const std::string type = APDFData::RequireName(dictionary->GetValue("Type"))->GetString();
    APDFAutoType<APDFPageNode> kid;
    if (type == "Pages")
        kid = APDFAutoType<APDFPagesTree>::Create();
    else if (type == "Page")
        kid = APDFAutoType<APDFPage>::Create();
    else
        throw AQVNotFoundException();

    // A tree that leads back to a node on its own path, or that nests or branches without end,
    // would make nodes for ever: it fails like any other malformed kid.
    for (APDFPageNode* node = this; node; node = node->GetParent())
        if (node->GetDictionary().Get() == dictionary.Get())
            throw AQVNotFoundException();
    // The count is shared by the whole tree through its root. It counts nodes made, not nodes
    // held, so a kid rebuilt after ReleaseKid counts again.
    uint64_t& made = GetNodeCount();
    // The kid would sit one level below this node, and the root has depth 0, so a kid at exactly
    // kMaxDepth is still accepted.
    if (GetDepth() + 1 > kMaxDepth || made >= kMaxNodes)
        throw AQVNotFoundException();

    // Init gets the array element itself, not the resolved dictionary, so the kid can still tell
    // its reference. If Init fails, the slot stays empty and an empty holder is returned.
    if (kid && kid->Init(element)) {
        kid->SetParent(this);
        fKidNodes[index] = kid;
        ++made;
    }
    return fKidNodes[index];
}

void APDFPagesTree::ReleaseKid(uint64_t index) {
    if (index < fKidNodes.size())
        fKidNodes[index] = nullptr;
}

uint64_t APDFPagesTree::GetPageCount() {
    // Zero doubles as "not read yet", so a "Count" of 0 is read again on each call.
    if (fPageCount == 0)
        fPageCount = APDFData::RequireNumber(GetValue("Count"))->GetNumberValue().GetUnsigned();
    return fPageCount;
}

APDFAutoType<APDFPage> APDFPagesTree::GetPage(uint64_t index) {
    if (index >= GetPageCount())
        throw AQVBadParameterException();
    uint64_t first = 0;
    const uint64_t kids = GetKidCount();
    for (uint64_t i = 0; i < kids; ++i) {
        APDFAutoType<APDFPageNode> kid = GetKid(i);
        // A kid that could not be initialised holds no pages.
        const uint64_t pages = kid ? kid->GetPageCount() : 0;
        // With kids of 3, 1 and 4 pages, index 5 passes the first two (first becomes 3, then 4)
        // and asks the third for page 1. The subtraction cannot wrap, because first grows only by
        // counts that the remaining index has reached.
        if (index - first < pages)
            return kid->GetPage(index - first);
        first += pages;
    }
    // Reached when the kids together hold fewer pages than this node's "Count" states.
    return {};
}

APDFPage::~APDFPage() = default;

uint64_t APDFPage::GetPageCount() {
    return 1;
}

APDFAutoType<APDFPage> APDFPage::GetPage(uint64_t index) {
    if (index != 0)
        throw AQVInternalException();
    return APDFAutoType<APDFPage>(this);
}

APDFAutoType<APDFPage> APDFPage::AsPage() {
    return APDFAutoType<APDFPage>(this);
}

APDFAutoType<APDFData> APDFPage::GetContents() {
    return GetDictionary()->FindValue("Contents");
}
