/*
 * Gives access to the pages of a document through its catalog dictionary. The page tree is built
 * on first use and kept. Page count and page lookup both go through RequirePagesTree, which turns
 * a missing tree into an exception.
 */
#include "APDFCatalog.h"

#include "APDFDictionaryData.h"
#include "APDFPageNode.h"
#include "APDFString.h"
#include "AQVException.h"

APDFCatalog::~APDFCatalog() = default;

bool APDFCatalog::Init(const APDFAutoType<APDFData>& value) {
    return APDFObject::Init(value) && GetType() == "Catalog";
}

const APDFAutoType<APDFPagesTree>& APDFCatalog::GetPagesTree() {
    if (!fPagesTree) {
        APDFAutoType<APDFData>& pages = GetValue("Pages");
        APDFAutoType<APDFDictionaryData> dictionary = APDFData::RequireDictionary(pages);
        if (APDFData::RequireName(dictionary->GetValue("Type"))->GetString() == "Pages") {
            APDFAutoType<APDFPagesTree> tree = APDFAutoType<APDFPagesTree>::Create();
            // Kept only after a successful Init, so a failed attempt leaves the member empty and
            // the next call tries again.
            if (tree && tree->Init(pages))
                fPagesTree = tree;
        }
    }
    return fPagesTree;
}

APDFPagesTree& APDFCatalog::RequirePagesTree() {
    const APDFAutoType<APDFPagesTree>& tree = GetPagesTree();
    if (!tree)
        throw AQVNotFoundException();
    return *tree;
}

uint64_t APDFCatalog::GetPageCount() {
    return RequirePagesTree().GetPageCount();
}

APDFAutoType<APDFPage> APDFCatalog::GetPage(uint64_t index) {
    return RequirePagesTree().GetPage(index);
}
