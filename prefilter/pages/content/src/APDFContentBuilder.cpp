/*
 * Runs a content stream: commands are read one by one and handed to the handlers that trackers
 * registered for the operator in the current mode. Contents, their bytes, scanners and command
 * starts are stacks that grow and shrink together, and a form runs as a nested content on top of
 * the one drawing it. Trackers must be attached before the run to see its commands; attaching
 * first brings in the state and mode trackers they need. The drawing context follows the content
 * on top.
 */
#include "APDFContentBuilder.h"

#include "APDFStateTracker.h"
#include "APDFXObject.h"
#include "AQVException.h"

#include <array>

namespace {

// GetDispatchers answers by reference, so its empty answer has to outlive the call.
const APDFCommandRegistry::DispatcherList kNoDispatchers;
const APDFAutoType<APDFDrawableContent> kNoContent;

} // namespace

APDFCommandRegistry::APDFCommandRegistry(const APDFCommandRegistry& other)
    : fDispatchers(other.fDispatchers) {
    // The short index points at the lists inside its own map. A copied index would point into the
    // other registry, so it is built anew.
    Reindex();
}

APDFCommandRegistry::APDFCommandRegistry(APDFCommandRegistry&& other) noexcept
    : fDispatchers(std::move(other.fDispatchers)) {
    Reindex();
    // The moved-from registry is emptied and indexed again, so no entry of it points at lists that
    // now belong here.
    other.fDispatchers.clear();
    other.Reindex();
}

APDFCommandRegistry& APDFCommandRegistry::operator=(const APDFCommandRegistry& other) {
    if (this != &other) {
        fDispatchers = other.fDispatchers;
        Reindex();
    }
    return *this;
}

APDFCommandRegistry& APDFCommandRegistry::operator=(APDFCommandRegistry&& other) noexcept {
    if (this != &other) {
        fDispatchers = std::move(other.fDispatchers);
        Reindex();
        other.fDispatchers.clear();
        other.Reindex();
    }
    return *this;
}

// Builds the index of short operator texts: an open-addressed table whose size is a power of two,
// at least 16 and at least twice the number of keys. 20 keys need 40 slots and get 64. ShortKey
// answers 0 for a text that stays out of it, and 0 also marks a free slot.
void APDFCommandRegistry::Reindex() {
    size_t count = 0;
    for (const auto& entry : fDispatchers)
        count += ShortKey(entry.first) != 0;
    unsigned bits = 4;
    while ((size_t(1) << bits) < 2 * count)
        ++bits;
    fShortBits = bits;
    fShortCount = count;
    fShort.assign(size_t(1) << bits, ShortEntry());
    const size_t mask = (size_t(1) << bits) - 1;
    for (const auto& [text, list] : fDispatchers)
        if (const uint32_t key = ShortKey(text)) {
            size_t slot = ShortSlot(key, bits);
            // Steps to the next slot, wrapping at the end, until one is free. The loop ends
            // because at least half of the table is empty.
            while (fShort[slot].key != 0)
                slot = (slot + 1) & mask;
            // The address of a list stays valid while the map grows, since std::map does not move
            // its entries on insertion.
            fShort[slot] = ShortEntry{key, &list};
        }
}

const APDFCommandRegistry::DispatcherList* APDFCommandRegistry::FindLong(const std::string& text) const {
    auto found = fDispatchers.find(text);
    return found == fDispatchers.end() ? nullptr : &found->second;
}

void APDFCommandRegistry::Register(const std::string& text, const APDFAutoType<APDFDispatcher>& dispatcher) {
    if (!dispatcher)
        return;
    const auto [entry, added] = fDispatchers.try_emplace(text);
    DispatcherList& list = entry->second;
    // Only a text new to the map needs an index entry; a known one is indexed already and its list
    // stays where it is.
    if (const uint32_t key = added ? ShortKey(text) : 0) {
        // Keeps the table at most half full: 16 slots take 8 keys, and the ninth (18 > 16)
        // rebuilds it with 32. The new text is in the map by now, so Reindex picks it up.
        if (2 * (fShortCount + 1) > fShort.size()) {
            Reindex();
        } else {
            const size_t mask = fShort.size() - 1;
            size_t slot = ShortSlot(key, fShortBits);
            while (fShort[slot].key != 0)
                slot = (slot + 1) & mask;
            fShort[slot] = ShortEntry{key, &list};
            ++fShortCount;
        }
    }
    const int64_t order = dispatcher->GetOrder();
    // A kLast handler goes to the end without any comparison, behind those registered before it.
    if (order == APDFDispatcher::kLast) {
        list.push_back(dispatcher);
        return;
    }
    // Greater orders come first, and equal ones keep the order of registration: a new 3 among 5,
    // 3, 1 lands between 3 and 1.
    auto position = list.begin();
    while (position != list.end() && (*position)->GetOrder() >= order)
        ++position;
    if (order == APDFDispatcher::kFirst && position != list.begin())
        return; // the operator has its exclusive first handler already
    list.insert(position, dispatcher);
}

// Runs all handlers of the operator, whether or not an earlier one handled it, and answers true if
// at least one did.
bool APDFCommandRegistry::Dispatch(const APDFAutoType<APDFCommandData>& command) {
    if (!command)
        return false;
    const DispatcherList* found = Find(command->GetString());
    if (!found)
        return false;
    // The walk runs the dispatchers of the list as it was when the walk began, so a handler that
    // registers more cannot disturb it. The table holds them until it goes, and it only ever adds
    // dispatchers, so plain pointers stay valid for the walk.
    const DispatcherList& list = *found;
    const size_t count = list.size();
    // Most operators have one handler; a handler that registers more cannot disturb a walk of one.
    if (count == 1)
        return list[0]->Dispatch(command);
    if (count == 2) {
        // A painting operator in a path: its tracker, then the mode's end.
        APDFDispatcher* const first = list[0].Get();
        // Both pointers are taken before the first handler runs, because registering another one
        // may move the list's storage.
        APDFDispatcher* const second = list[1].Get();
        const bool handledFirst = first->Dispatch(command);
        // The second handler stands on the left of the "or" so that it runs even when the first
        // has handled the command.
        return second->Dispatch(command) || handledFirst;
    }
    // Up to eight pointers fit on the stack, and longer lists spill into a vector. Each call has
    // its own copy, so a handler may run nested content that dispatches the same operator.
    std::array<APDFDispatcher*, 8> local;
    std::vector<APDFDispatcher*> spilled;
    APDFDispatcher** dispatchers = local.data();
    if (count > local.size()) {
        spilled.resize(count);
        dispatchers = spilled.data();
    }
    for (size_t i = 0; i < count; ++i)
        dispatchers[i] = list[i].Get();
    bool handled = false;
    for (size_t i = 0; i < count; ++i)
        if (dispatchers[i]->Dispatch(command))
            handled = true;
    return handled;
}

const APDFCommandRegistry::DispatcherList&
APDFCommandRegistry::GetDispatchers(const std::string& text) const {
    const DispatcherList* found = Find(text);
    return found ? *found : kNoDispatchers;
}

APDFContentBuilder::~APDFContentBuilder() {
    fContentBytes.clear();
    fCommandStarts.clear();
    fScanners.clear();
    fContents.clear();
    // The trackers point back here; the tables and the shared objects go while the builder is whole.
    for (APDFCommandRegistry& registry : fRegistries)
        registry = APDFCommandRegistry();
    fStateTracker = nullptr;
    fModeTracker = nullptr;
    fDrawingContext = nullptr;
    fFontCache.Clear();
}

APDFCommandRegistry& APDFContentBuilder::GetRegistry(int32_t mode) {
    if (mode < 0 || mode >= kModeCount)
        throw AQVBadParameterException();
    return fRegistries[mode];
}

bool APDFContentBuilder::EnterMode(int32_t mode) {
    // A text or path mode can be entered from page level alone, so the two never nest; a refused
    // call leaves the mode as it was.
    if (fMode != kPageMode || mode < 1 || mode >= kModeCount)
        return false;
    fMode = mode;
    return true;
}

bool APDFContentBuilder::Dispatch(const APDFAutoType<APDFCommandData>& command) {
    // The table is chosen before the handlers run, so a handler that switches the mode affects the
    // next command, not the rest of this one.
    return fRegistries[fMode].Dispatch(command);
}

const APDFAutoType<APDFDrawableContent>& APDFContentBuilder::NoContent() {
    return kNoContent;
}

void APDFContentBuilder::PushContent(const APDFAutoType<APDFDrawableContent>& content) {
    if (!content)
        throw AQVBadParameterException();
    // The bytes first: a content whose filters fail leaves the stacks as they were.
    TPDFCFHolder<CFDataRef> bytes = content->GetDecodedData();
    // Taken before the push, after which the new content would be the current one and its own
    // parent.
    const APDFAutoType<APDFDrawableContent> parent = GetCurrentContent();
    fContents.push_back(content);
    content->SetFontCache(&fFontCache);
    if (parent)
        content->SetParentResources(parent);
    if (fDrawingContext)
        fDrawingContext->SetContent(content);
    // The scanner is made from the bytes before their holder is moved into its stack below.
    fScanners.emplace_back(APDFDataProxy(bytes.Get()));
    fCommandStarts.push_back(fScanners.back().GetBytes());
    fContentBytes.push_back(std::move(bytes));
}

void APDFContentBuilder::PopContent() {
    if (fContents.empty())
        return;
    // Stages may keep the content past the builder.
    fContents.back()->SetFontCache(nullptr);
    fContentBytes.pop_back();
    fCommandStarts.pop_back();
    fScanners.pop_back();
    fContents.pop_back();
    // The enclosing content becomes current again, or none after the outermost.
    if (fDrawingContext)
        fDrawingContext->SetContent(GetCurrentContent());
}

// Nested forms come back here through RunNestedContent while a handler of the outer run is still
// at work, so each call works on the top of the stacks and removes just what it pushed.
void APDFContentBuilder::Run(const APDFAutoType<APDFDrawableContent>& content) {
    if (!content)
        return;
    PushContent(content);
    try {
        for (;;) {
            // Fetched anew for each command: a nested run pushes onto fScanners, which may move
            // the scanners and leave an older reference dangling.
            APDFCommandScanner& scanner = fScanners.back();
            fCommandStarts.back() = scanner.GetBytes();
            // The reader skips the separators itself, and answers empty at the end.
            APDFAutoType<APDFCommandData> command = scanner.NextCommand(fSpareCommand);
            if (!command)
                break;
            Dispatch(command);
            // Handed back once the handlers are done, since a nested run started by one of them
            // reads with the same spare.
            fSpareCommand = std::move(command);
        }
    } catch (...) {
        // Each nested run pops its own content on the way out, so an exception leaves the stacks
        // at the depth they had before the call.
        PopContent();
        throw;
    }
    PopContent();
}

bool APDFContentBuilder::IsRunning(const APDFReferenceValue& reference) const {
    for (const APDFAutoType<APDFDrawableContent>& content : fContents)
        if (content->GetReference() == reference)
            return true;
    return false;
}

// Answers true once the form's content has run, and false when it is refused: no form, no
// reference, already running, too deep, or a content that cannot be set up.
bool APDFContentBuilder::RunNestedContent(const APDFAutoType<APDFXForm>& form) {
    if (!form)
        return false;
    const APDFAutoType<APDFData>& source = form->GetSourceData();
    APDFAutoType<APDFReferenceData> reference =
        source ? source->AsReference() : APDFAutoType<APDFReferenceData>();
    // Running contents are recognised by their reference, so a form without one could not be
    // checked for drawing itself.
    if (!reference)
        return false;
    // A form that draws itself, directly or through others, would run without end.
    if (IsRunning(reference->GetReferenceValue()) || fContents.size() >= kMaxContentDepth)
        return false;
    APDFAutoType<APDFDrawableContent> content = APDFAutoType<APDFDrawableContent>::Create();
    const APDFAutoType<APDFResource>& own = form->GetResources();
    // A form without resources of its own names those of the page it is drawn on.
    const APDFAutoType<APDFResource> resources =
        own || fContents.empty() ? own : fContents.front()->GetResources();
    if (!content || !content->Init(reference, resources))
        return false;
    if (own)
        content->SetParentResources(GetCurrentContent());
    content->SetDrawnBy(GetCurrentContent(), form->GetDrawnName(), bool(own));
    // The matrix is read at this moment, so whatever should apply to the form has to be
    // concatenated before the call.
    content->SetMatrix(GetDrawingContext()->GetTop().GetCTM());
    Run(content);
    return true;
}

const APDFAutoType<APDFDrawingContext>& APDFContentBuilder::MakeDrawingContext() {
    if (!fDrawingContext) {
        APDFAutoType<APDFDrawingContext> context = APDFAutoType<APDFDrawingContext>::Create();
        // Kept only when Init succeeds; otherwise the answer is empty and the next call tries
        // again.
        if (context && context->Init(GetCurrentContent()))
            fDrawingContext = context;
    }
    return fDrawingContext;
}

const APDFAutoType<APDFStateTracker>& APDFContentBuilder::GetStateTracker() {
    if (!fStateTracker) {
        APDFAutoType<APDFStateTracker> tracker = APDFAutoType<APDFStateTracker>::Create();
        // Stored once attached, so a failed attempt leaves the member empty for another try.
        if (tracker && tracker->Attach(this))
            fStateTracker = tracker;
    }
    return fStateTracker;
}

const APDFAutoType<APDFModeTracker>& APDFContentBuilder::GetModeTracker() {
    if (!fModeTracker) {
        // Stored before Attach, unlike the state tracker: attaching also attaches the form
        // tracker, and a request for the mode tracker during that time gets this one instead of
        // making a second.
        fModeTracker = APDFAutoType<APDFModeTracker>::Create();
        if (fModeTracker && !fModeTracker->Attach(this))
            fModeTracker = nullptr;
    }
    return fModeTracker;
}

// Registers what the tracker depends on before its own commands. Handlers of equal order run as
// registered, so the tracker finds the state already updated.
void APDFContentBuilder::SetupTracker(APDFCommandTracker* tracker) {
    if (!tracker)
        return;
    const bool state = tracker->NeedsStateTracking();
    const bool text = tracker->NeedsTextTracking();
    const bool path = tracker->NeedsPathTracking();
    if (state) {
        if (const APDFAutoType<APDFStateTracker>& stateTracker = GetStateTracker()) {
            stateTracker->Enable(false);
            // Text state is added to the basic operators only if the tracker asks for both state
            // and text tracking.
            if (text)
                stateTracker->Enable(true);
        }
        // The mode tracker brings the form tracker: without it a builder of image trackers alone
        // would never see the images that forms draw.
        GetModeTracker();
    }
    if (text)
        if (const APDFAutoType<APDFModeTracker>& modeTracker = GetModeTracker())
            modeTracker->RegisterTextModeCommands();
    if (path)
        if (const APDFAutoType<APDFModeTracker>& modeTracker = GetModeTracker())
            modeTracker->RegisterPathModeCommands();
    tracker->RegisterCommands();
}

bool APDFCommandTracker::Attach(APDFContentBuilder* builder) {
    // Set before the setup, because registering commands already needs the builder. A null builder
    // detaches the tracker and answers false.
    fBuilder = builder;
    if (!builder)
        return false;
    builder->SetupTracker(this);
    return true;
}

void APDFCommandTracker::NotAttached() {
    throw AQVNotReadyException();
}

APDFDrawingContext& APDFCommandTracker::RequireDrawingContext() const {
    // Raises the same exception whether the tracker has no builder or the builder has no drawing
    // context yet.
    const APDFAutoType<APDFDrawingContext>& context = RequireBuilder().GetDrawingContext();
    if (!context)
        throw AQVNotReadyException();
    return *context;
}

bool APDFObjectTracker::Attach(APDFGraphicObjectHandler* handler, APDFContentBuilder* builder) {
    if (!APDFCommandTracker::Attach(builder))
        return false;
    // Set after the base has attached, so commands are registered while the handler is not yet in
    // place. With a null builder the old handler stays.
    fHandler = handler;
    return true;
}

void APDFObjectTracker::NoHandler() {
    throw AQVNotReadyException();
}
