#pragma once
// The nodes of the page tree: intermediate "Pages" nodes and "Page" leaves. A node holds its kids;
// a kid points at its parent without holding it, so a kid is only used while the tree above it is
// held.

#include "APDFObject.h"

#include <cstdint>
#include <vector>

class APDFArrayData;
class APDFPage;
class APDFPagesTree;
class APDFResource;

class APDFPageNode : public APDFObject {
public:
    // Kid nodes deeper than this, or a tree of more nodes, fail with AQVNotFoundException.
    static constexpr uint32_t kMaxDepth = 1000;
    static constexpr uint64_t kMaxNodes = uint64_t(1) << 18;

    ~APDFPageNode() override;

    // 0 for a page.
    virtual uint64_t GetKidCount();
    // AQVInternalException for a page.
    virtual APDFAutoType<APDFPageNode> GetKid(uint64_t index);
    virtual uint64_t GetPageCount() = 0;
    virtual APDFAutoType<APDFPage> GetPage(uint64_t index) = 0;
    // Itself for a page, else empty.
    virtual APDFAutoType<APDFPage> AsPage();

    APDFPageNode* GetParent() const { return fParent; }
    // Takes no reference.
    void SetParent(APDFPageNode* parent) { fParent = parent; }

    // The node's own "Resources", linked to the ancestors' for the categories they lack; without
    // its own entry, the parent's. Empty when there are none (or they are no dictionary).
    APDFAutoType<APDFResource> GetResources();
    // Lets the resources and what they loaded go; the next GetResources makes them again.
    void ReleaseResources();

protected:
    APDFPageNode() = default;

    // The number of nodes on the path from the root (the root is 0).
    uint32_t GetDepth() const;

private:
    APDFPageNode* fParent = nullptr;
    APDFAutoType<APDFResource> fResources;
};

// An intermediate node ("Type" "Pages").
class APDFPagesTree : public APDFPageNode {
public:
    APDFPagesTree() = default;
    ~APDFPagesTree() override;

    // "Kids" as an array; AQVNotFoundException when it is missing or no array.
    const APDFAutoType<APDFArrayData>& GetKids();
    uint64_t GetKidCount() override;
    // The node for the element of "Kids", made once. AQVInternalException past the kids;
    // AQVNotFoundException for a kid that is no dictionary, has no "Pages" or "Page" "Type", is
    // already on the path from the root (a loop) or lies past the depth or node bounds.
    APDFAutoType<APDFPageNode> GetKid(uint64_t index) override;
    // Lets go of the node made for the element (a walk that is done with it); it is made anew when
    // asked for again, and still counts towards the node bound.
    void ReleaseKid(uint64_t index);
    // "Count", trusted as written; a negative count is 0.
    uint64_t GetPageCount() override;
    // The page at the index in document order; AQVBadParameterException when the index is not below
    // "Count"; empty when the kids hold fewer pages than "Count" says.
    APDFAutoType<APDFPage> GetPage(uint64_t index) override;

private:
    // The kid nodes made below the root, counted at the root.
    uint64_t& GetNodeCount();

    APDFAutoType<APDFArrayData> fKids;
    std::vector<APDFAutoType<APDFPageNode>> fKidNodes;
    uint64_t fPageCount = 0;
    uint64_t fNodeCount = 0;
};

// A leaf ("Type" "Page").
class APDFPage : public APDFPageNode {
public:
    APDFPage() = default;
    ~APDFPage() override;

    uint64_t GetPageCount() override;
    // Itself for index 0; AQVInternalException for any other index.
    APDFAutoType<APDFPage> GetPage(uint64_t index) override;
    APDFAutoType<APDFPage> AsPage() override;
    // "Contents" as stored (a stream, an array of streams or a reference), or empty.
    APDFAutoType<APDFData> GetContents();
};
