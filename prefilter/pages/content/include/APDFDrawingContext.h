#pragma once
// The stack of drawing states that q and Q push and pop. Once initialised it always holds at least
// one state, and it carries over from one content stream to the next.

#include "APDFColorSpace.h"
#include "APDFDrawableContent.h"
#include "APDFDrawingState.h"
#include "APDFShared.h"

#include <cstdint>
#include <deque>

class APDFDrawingContext : public IPDFSharedBase {
public:
    // States pushed beyond this many are not stored: the pushes are counted and undone by the next
    // pops, so q and Q stay paired while a content cannot use up memory with q alone.
    static constexpr uint64_t kMaxDepth = 65536;

    ~APDFDrawingContext() override;

    // Pushes one default state; the content is the one being run, empty outside any run.
    bool Init(const APDFAutoType<APDFDrawableContent>& content);
    // Only a default state is left.
    virtual void Reset();

    // A copy of the top state becomes the top.
    void Push();
    // The top state goes, except the last one.
    void Pop();
    // AQVNotReadyException before Init.
    APDFDrawingState& GetTop();
    // The content whose resources name the colour spaces: the builder sets it as contents begin
    // and end.
    const APDFAutoType<APDFDrawableContent>& GetContent() const { return fContent; }
    void SetContent(const APDFAutoType<APDFDrawableContent>& content) { fContent = content; }
    // The states held, counted pushes beyond the bound included.
    uint64_t GetDepth() const { return fStack.size() + fOverflow; }

    // The space named by the top state, resolved in the content (a device space by its name when
    // there is none); empty when none.
    APDFAutoType<APDFColorSpace> GetFillColorSpace();
    APDFAutoType<APDFColorSpace> GetStrokeColorSpace();

private:
    APDFAutoType<APDFColorSpace> ResolveColorSpace(const std::string& name);

    APDFAutoType<APDFDrawableContent> fContent;
    std::deque<APDFDrawingState> fStack;
    uint64_t fOverflow = 0;
};
