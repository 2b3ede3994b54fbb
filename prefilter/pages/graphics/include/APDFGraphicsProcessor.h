#pragma once
// The outer frame of the page engine: the walk of a document's pages tree, page events, and the
// graphics processor that runs every content stream of every page through one content builder whose
// trackers hand graphic objects to the processing stages. A page whose processing fails is given up
// and the walk goes on.

#include "APDFContentBuilder.h"
#include "APDFDocument.h"
#include "APDFGraphicObject.h"
#include "APDFPageNode.h"
#include "APDFReferenceData.h"

#include <set>
#include <vector>

class APDFProcessor {
public:
    virtual void Process(const APDFAutoType<APDFDocument>& document);
    virtual ~APDFProcessor();
    virtual void EndDocument();
    virtual bool VisitNode(const APDFAutoType<APDFPageNode>& node);
    virtual void EndPage(const APDFAutoType<APDFPageNode>& node);

    // Kids first, in "Kids" order, then the node itself. A node reached again (shared by two
    // routes, or a loop) is not walked a second time. False when a visit answered false: the walk
    // stops.
    bool WalkPagesTree(const APDFAutoType<APDFPageNode>& node);
    // Empty outside Process.
    const APDFAutoType<APDFDocument>& GetDocument() const { return fDocument; }
    // The last walk failed on a kid of the pages tree (malformed, or past the tree's bounds).
    bool IsPagesTreeGivenUp() const { return fTreeGivenUp; }

protected:
    // The page's resources and the document's resolved values go.
    void ReleasePage(const APDFAutoType<APDFPageNode>& node);

private:
    APDFAutoType<APDFDocument> fDocument;
    // The nodes walked so far, by object number and generation.
    std::set<std::pair<uint64_t, uint64_t>> fVisited;
    bool fTreeGivenUp = false;
};

class APDFPageProcessor : public APDFProcessor {
public:
    // True for a node that is no page; a page's answer is ProcessPage's.
    bool VisitNode(const APDFAutoType<APDFPageNode>& node) override;
    // Only for a page: FinishPage, then its resources and the resolved values go.
    void EndPage(const APDFAutoType<APDFPageNode>& node) override;
    virtual bool ProcessPage(const APDFAutoType<APDFPage>& page) = 0;
    virtual void FinishPage(const APDFAutoType<APDFPage>& page);
};

class APDFGraphicsProcessor;

// The base of every processing stage: a graphic-object handler that the processor attaches, lets
// register its trackers, and calls after each page and after the document.
class APDFGraphicsProcessorHelper : public APDFGraphicObjectHandler {
public:
    void BeginObject(const APDFAutoType<APDFGraphicObject>& object) override;
    // The object goes to the handle operation of its kind.
    void EndObject(const APDFAutoType<APDFGraphicObject>& object) override;
    void CancelObject() override;
    // After each page whose content streams all ran.
    virtual void PageEnded();
    // After the walk of the whole document.
    virtual void DocumentEnded();
    // The page failed: its content streams or a stage's page end raised. Nothing of it may carry
    // over into the next page.
    virtual void PageGivenUp();
    // The attached processor's builder; null before attaching.
    virtual APDFContentBuilder* GetContentBuilder();
    // Makes the stage's trackers and attaches them to the builder with the stage as their handler.
    virtual bool RegisterTrackers() = 0;

    // Only once and for a processor: stores it and answers RegisterTrackers.
    bool AttachToProcessor(APDFGraphicsProcessor* processor);
    APDFGraphicsProcessor* GetProcessor() const { return fProcessor; }

private:
    APDFGraphicsProcessor* fProcessor = nullptr;
};

class APDFGraphicsProcessor : public APDFPageProcessor {
public:
    using HelperOperation = void (APDFGraphicsProcessorHelper::*)();

    // The stages go first, then the builder, then the document.
    ~APDFGraphicsProcessor() override;

    // Nothing at all without a stage.
    void Process(const APDFAutoType<APDFDocument>& document) override;
    // The stages' document ends, then the resolved values go.
    void EndDocument() override;
    // Every content stream of the page through the builder, from page level and the default state.
    // AQVNotFoundException when "Contents" is neither a stream nor an array.
    bool ProcessPage(const APDFAutoType<APDFPage>& page) override;
    // The stages' page ends.
    void FinishPage(const APDFAutoType<APDFPage>& page) override;

    // The page being processed (until its stages' page ends are done); empty otherwise.
    const APDFAutoType<APDFPage>& GetCurrentPage() const { return fCurrentPage; }

    // Attaches the stage and keeps it when that succeeds.
    bool AddHelper(const APDFAutoType<APDFGraphicsProcessorHelper>& helper);
    // Made on first use.
    const APDFAutoType<APDFContentBuilder>& GetContentBuilder();
    // The operation of every stage, in the order they were added.
    void ForEachHelper(HelperOperation operation);

private:
    void RunContent(const APDFAutoType<APDFData>& value, const APDFAutoType<APDFResource>& resources);

    APDFAutoType<APDFContentBuilder> fContentBuilder;
    std::vector<APDFAutoType<APDFGraphicsProcessorHelper>> fHelpers;
    APDFAutoType<APDFPage> fCurrentPage;
};
