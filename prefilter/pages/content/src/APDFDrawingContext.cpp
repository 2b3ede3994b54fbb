/*
 * Keeps the stack of drawing states for one content and resolves the color space names held in the
 * top state. Reset leaves a single default state, Push copies the top one and Pop drops it. On an
 * empty stack Push and GetTop throw, so Init or Reset comes first.
 */
#include "APDFDrawingContext.h"

#include "AQVException.h"

APDFDrawingContext::~APDFDrawingContext() {
    while (!fStack.empty())
        fStack.pop_back();
}

bool APDFDrawingContext::Init(const APDFAutoType<APDFDrawableContent>& content) {
    fContent = content;
    Reset();
    return true;
}

void APDFDrawingContext::Reset() {
    while (!fStack.empty())
        fStack.pop_back();
    fOverflow = 0;
    fStack.emplace_back();
}

void APDFDrawingContext::Push() {
    if (fStack.empty())
        throw AQVNotReadyException();
    if (fStack.size() >= kMaxDepth) {
        // Too deep to store: the push is only counted, so that its matching Pop lowers the count
        // instead of dropping a state that belongs to an outer level.
        ++fOverflow;
        return;
    }
    fStack.push_back(fStack.back());
}

void APDFDrawingContext::Pop() {
    if (fOverflow > 0) {
        --fOverflow;
        return;
    }
    // The bottom state stays, so surplus Pops do not empty the stack.
    if (fStack.size() > 1)
        fStack.pop_back();
}

APDFDrawingState& APDFDrawingContext::GetTop() {
    if (fStack.empty())
        throw AQVNotReadyException();
    return fStack.back();
}

APDFAutoType<APDFColorSpace> APDFDrawingContext::ResolveColorSpace(const std::string& name) {
    if (!fContent)
        return APDFDeviceColorSpace::CreateByName(name);
    return fContent->GetColorSpace(name);
}

APDFAutoType<APDFColorSpace> APDFDrawingContext::GetFillColorSpace() {
    return ResolveColorSpace(GetTop().GetFillColorSpaceName());
}

APDFAutoType<APDFColorSpace> APDFDrawingContext::GetStrokeColorSpace() {
    return ResolveColorSpace(GetTop().GetStrokeColorSpaceName());
}
