#pragma once
// The document catalog and the root of its page tree.

#include "APDFObject.h"

#include <cstdint>

class APDFPage;
class APDFPagesTree;

class APDFCatalog : public APDFObject {
public:
    APDFCatalog() = default;
    ~APDFCatalog() override;

    // APDFObject::Init, and "Type" exactly "Catalog".
    bool Init(const APDFAutoType<APDFData>& value);
    // The root "Pages" node, made on first success; empty when "Pages" has another "Type".
    // AQVNotFoundException when "Pages" is missing, no dictionary or has no name as "Type".
    const APDFAutoType<APDFPagesTree>& GetPagesTree();
    // The root's count and pages; AQVNotFoundException when there is no pages tree.
    uint64_t GetPageCount();
    APDFAutoType<APDFPage> GetPage(uint64_t index);

private:
    APDFPagesTree& RequirePagesTree();

    APDFAutoType<APDFPagesTree> fPagesTree;
};
