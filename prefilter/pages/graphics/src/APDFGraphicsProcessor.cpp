#include "APDFGraphicsProcessor.h"

#include "APDFArrayData.h"
#include "APDFCatalog.h"
#include "APDFStreamData.h"
#include "AQVException.h"

#include <exception>

// ---- the walk

APDFProcessor::~APDFProcessor() {
    fDocument = nullptr;
}

void APDFProcessor::Process(const APDFAutoType<APDFDocument>& document) {
    if (!document)
        return;
    fDocument = document;
    fTreeGivenUp = false;
    // The document is held only while it is walked, also when the walk raises.
    struct Scope {
        APDFProcessor& processor;
        ~Scope() {
            processor.fVisited.clear();
            processor.fDocument = nullptr;
        }
    } scope{*this};
    APDFAutoType<APDFCatalog> catalog = fDocument->GetCatalog();
    if (!catalog)
        return;
    APDFAutoType<APDFPagesTree> root = catalog->GetPagesTree();
    if (!root)
        return;
    if (WalkPagesTree(root))
        EndDocument();
}

namespace {

using NodeKey = std::pair<uint64_t, uint64_t>;

NodeKey KeyOf(const APDFReferenceValue& reference) {
    return {reference.GetNumber(), reference.GetGeneration()};
}

} // namespace

bool APDFProcessor::WalkPagesTree(const APDFAutoType<APDFPageNode>& node) {
    // A kid that could not be made holds no pages.
    if (!node)
        return true;
    APDFReferenceValue own;
    if (node->GetReference(own))
        fVisited.insert(KeyOf(own));
    auto* tree = dynamic_cast<APDFPagesTree*>(node.Get());
    const uint64_t count = node->GetKidCount();
    for (uint64_t i = 0; i < count; ++i) {
        // A node reached a second time, by another route or by a loop back to an ancestor, has
        // been walked already (or is being walked): each node is walked once, which keeps the walk
        // linear in the nodes of the file however they are shared.
        if (tree) {
            const APDFAutoType<APDFData>& element = tree->GetKids()->At(i);
            APDFAutoType<APDFReferenceData> reference = element ? element->AsReference() : nullptr;
            if (reference && fVisited.count(KeyOf(reference->GetReferenceValue())))
                continue;
        }
        APDFAutoType<APDFPageNode> kid;
        try {
            kid = node->GetKid(i);
        } catch (...) {
            fTreeGivenUp = true;
            throw;
        }
        const bool walked = WalkPagesTree(kid);
        // A page or subtree done with goes, so that its objects can be let go at the next
        // release: the memory of the walk stays that of a page, not of the document.
        if (tree)
            tree->ReleaseKid(i);
        if (!walked)
            return false;
    }
    bool visited = true;
    try {
        visited = VisitNode(node);
    } catch (const std::exception&) {
        // The page is given up; the walk goes on.
        return true;
    }
    try {
        if (visited)
            EndPage(node);
    } catch (const std::exception&) {
    }
    return visited;
}

bool APDFProcessor::VisitNode(const APDFAutoType<APDFPageNode>&) {
    return true;
}

void APDFProcessor::ReleasePage(const APDFAutoType<APDFPageNode>& node) {
    if (node)
        node->ReleaseResources();
    if (fDocument)
        fDocument->ReleaseResolved(true);
}

void APDFProcessor::EndPage(const APDFAutoType<APDFPageNode>& node) {
    ReleasePage(node);
}

void APDFProcessor::EndDocument() {
    if (fDocument)
        fDocument->ReleaseResolved(true);
}

// ---- page events

bool APDFPageProcessor::VisitNode(const APDFAutoType<APDFPageNode>& node) {
    APDFAutoType<APDFPage> page = node ? node->AsPage() : nullptr;
    return page ? ProcessPage(page) : true;
}

void APDFPageProcessor::EndPage(const APDFAutoType<APDFPageNode>& node) {
    APDFAutoType<APDFPage> page = node ? node->AsPage() : nullptr;
    if (!page)
        return;
    FinishPage(page);
    ReleasePage(node);
}

void APDFPageProcessor::FinishPage(const APDFAutoType<APDFPage>&) {}

// ---- the stage base

void APDFGraphicsProcessorHelper::BeginObject(const APDFAutoType<APDFGraphicObject>&) {}

void APDFGraphicsProcessorHelper::EndObject(const APDFAutoType<APDFGraphicObject>& object) {
    if (!object)
        return;
    const APDFAutoType<APDFGraphicObject> held(object);
    held->Accept(this);
}

void APDFGraphicsProcessorHelper::CancelObject() {}

void APDFGraphicsProcessorHelper::PageEnded() {}

void APDFGraphicsProcessorHelper::DocumentEnded() {}

void APDFGraphicsProcessorHelper::PageGivenUp() {}

APDFContentBuilder* APDFGraphicsProcessorHelper::GetContentBuilder() {
    return fProcessor ? fProcessor->GetContentBuilder().Get() : nullptr;
}

bool APDFGraphicsProcessorHelper::AttachToProcessor(APDFGraphicsProcessor* processor) {
    if (fProcessor || !processor)
        return false;
    fProcessor = processor;
    return RegisterTrackers();
}

// ---- the graphics processor

APDFGraphicsProcessor::~APDFGraphicsProcessor() {
    fHelpers.clear();
    fContentBuilder = nullptr;
}

void APDFGraphicsProcessor::Process(const APDFAutoType<APDFDocument>& document) {
    if (fHelpers.empty())
        return;
    // Fonts are the document's: another document's numbers name other objects.
    if (fContentBuilder)
        fContentBuilder->GetFontCache().Clear();
    APDFPageProcessor::Process(document);
}

void APDFGraphicsProcessor::EndDocument() {
    ForEachHelper(&APDFGraphicsProcessorHelper::DocumentEnded);
    APDFPageProcessor::EndDocument();
}

void APDFGraphicsProcessor::RunContent(const APDFAutoType<APDFData>& value,
                                       const APDFAutoType<APDFResource>& resources) {
    // A content entry that is no reference to a stream is passed over.
    APDFAutoType<APDFReferenceData> reference = value ? value->AsReference() : nullptr;
    if (!reference)
        return;
    APDFAutoType<APDFDrawableContent> content = APDFAutoType<APDFDrawableContent>::Create();
    if (content && content->Init(reference, resources))
        fContentBuilder->Run(content);
}

bool APDFGraphicsProcessor::ProcessPage(const APDFAutoType<APDFPage>& page) {
    APDFAutoType<APDFData> contents = page->GetContents();
    APDFAutoType<APDFArrayData> array = contents ? contents->AsArray() : nullptr;
    APDFAutoType<APDFStreamData> stream = contents && !array ? contents->AsStream() : nullptr;
    if (!array && !stream)
        throw AQVNotFoundException();
    if (!GetContentBuilder())
        throw AQVInternalException();
    // Every page starts at page level in the default graphics state, whatever the page before left
    // open or unbalanced.
    fContentBuilder->LeaveMode();
    if (const APDFAutoType<APDFDrawingContext>& context = fContentBuilder->GetDrawingContext())
        context->Reset();
    const APDFAutoType<APDFResource> resources = page->GetResources();
    fCurrentPage = page;
    try {
        if (stream) {
            RunContent(contents, resources);
        } else {
            for (uint64_t i = 0; i < array->GetCount(); ++i)
                RunContent(array->At(i), resources);
        }
    } catch (...) {
        // An object the failed run began is never ended: the stages forget it, so that the next
        // page begins its objects afresh.
        ForEachHelper(&APDFGraphicsProcessorHelper::CancelObject);
        ForEachHelper(&APDFGraphicsProcessorHelper::PageGivenUp);
        fCurrentPage = nullptr;
        throw;
    }
    // So is one that the page's last content left open.
    if (fContentBuilder->GetMode() != APDFContentBuilder::kPageMode)
        ForEachHelper(&APDFGraphicsProcessorHelper::CancelObject);
    return true;
}

void APDFGraphicsProcessor::FinishPage(const APDFAutoType<APDFPage>& page) {
    try {
        ForEachHelper(&APDFGraphicsProcessorHelper::PageEnded);
    } catch (...) {
        // The stages after the failing one never finished the page either.
        fCurrentPage = nullptr;
        ForEachHelper(&APDFGraphicsProcessorHelper::PageGivenUp);
        throw;
    }
    fCurrentPage = nullptr;
    APDFPageProcessor::FinishPage(page);
}

bool APDFGraphicsProcessor::AddHelper(const APDFAutoType<APDFGraphicsProcessorHelper>& helper) {
    if (!helper || !helper->AttachToProcessor(this))
        return false;
    fHelpers.push_back(helper);
    return true;
}

const APDFAutoType<APDFContentBuilder>& APDFGraphicsProcessor::GetContentBuilder() {
    if (!fContentBuilder)
        fContentBuilder = APDFAutoType<APDFContentBuilder>::Create();
    return fContentBuilder;
}

void APDFGraphicsProcessor::ForEachHelper(HelperOperation operation) {
    // A stage's operation may not change the list under the loop.
    const std::vector<APDFAutoType<APDFGraphicsProcessorHelper>> helpers = fHelpers;
    for (const APDFAutoType<APDFGraphicsProcessorHelper>& helper : helpers)
        (helper.Get()->*operation)();
}
