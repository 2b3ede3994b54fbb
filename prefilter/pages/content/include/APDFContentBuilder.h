#pragma once
// Interpretation of content streams: the builder takes one command at a time from the scanner of
// the innermost content and hands it to every handler registered for its operator in the table of
// the current mode (page level, text object, path object). Handlers belong to trackers; the builder
// owns the tables, the tables own the dispatchers and the dispatchers own their trackers.

#include "APDFCommandData.h"
#include "APDFCommandScanner.h"
#include "APDFDrawableContent.h"
#include "APDFDrawingContext.h"
#include "APDFShared.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class APDFCommandTracker;
class APDFGraphicObjectHandler;
class APDFModeTracker;
class APDFStateTracker;
class APDFXForm;

// One handler of one operator. Higher orders run earlier; kFirst runs first and is exclusive (one
// per operator and table), kLast runs last.
class APDFDispatcher : public IPDFSharedBase {
public:
    static constexpr int64_t kFirst = 2147483647;
    static constexpr int64_t kLast = -2147483648LL;

    int64_t GetOrder() const { return fOrder; }
    void SetOrder(int64_t order) { fOrder = order; }
    // The other one's order is lower.
    bool RunsBefore(const APDFDispatcher& other) const { return other.fOrder < fOrder; }
    virtual bool Dispatch(const APDFAutoType<APDFCommandData>& command) = 0;

private:
    int64_t fOrder = 0;
};

// Binds an operator to a member function of a tracker, which it holds.
template <class T> class TPDFCommandToTrackerDispatcher : public APDFDispatcher {
public:
    using Handler = bool (T::*)(const APDFAutoType<APDFCommandData>&);

    TPDFCommandToTrackerDispatcher(const APDFAutoType<T>& tracker, Handler handler)
        : fTracker(tracker), fHandler(handler) {}

    static APDFAutoType<APDFDispatcher> Create(const APDFAutoType<T>& tracker, Handler handler,
                                               int64_t order) {
        APDFAutoType<TPDFCommandToTrackerDispatcher> dispatcher =
            APDFAutoType<TPDFCommandToTrackerDispatcher>::Create(tracker, handler);
        if (dispatcher)
            dispatcher->SetOrder(order);
        return dispatcher;
    }

    bool Dispatch(const APDFAutoType<APDFCommandData>& command) override {
        if (!fTracker || !fHandler)
            return false;
        return (fTracker.Get()->*fHandler)(command);
    }

private:
    APDFAutoType<T> fTracker;
    Handler fHandler;
};

// One operator table: per operator text, its dispatchers in dispatch order.
class APDFCommandRegistry {
public:
    using DispatcherList = std::vector<APDFAutoType<APDFDispatcher>>;

    APDFCommandRegistry() = default;
    APDFCommandRegistry(const APDFCommandRegistry& other);
    APDFCommandRegistry(APDFCommandRegistry&& other) noexcept;
    APDFCommandRegistry& operator=(const APDFCommandRegistry& other);
    APDFCommandRegistry& operator=(APDFCommandRegistry&& other) noexcept;

    // Before the first dispatcher of a lower order (kLast: at the end); a second kFirst dispatcher
    // for the operator is dropped.
    void Register(const std::string& text, const APDFAutoType<APDFDispatcher>& dispatcher);
    // Every dispatcher of the operator, in order, whatever the others answer; true when one
    // answered true, false when none is registered.
    bool Dispatch(const APDFAutoType<APDFCommandData>& command);
    // Empty when none is registered.
    const DispatcherList& GetDispatchers(const std::string& text) const;

private:
    // Operators of one to three bytes (all the standard ones) as a number: the length above the
    // bytes. 0 for any other text.
    static uint32_t ShortKey(const std::string& text) {
        const size_t size = text.size();
        if (size - 1 >= 3)
            return 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        uint32_t key = uint32_t(size) << 8 | bytes[0];
        if (size > 1)
            key = key << 8 | bytes[1];
        if (size > 2)
            key = key << 8 | bytes[2];
        return key;
    }
    // The slot of a key in a table of 2^bits slots.
    static size_t ShortSlot(uint32_t key, unsigned bits) { return (key * 0x9E3779B1u) >> (32 - bits); }
    const DispatcherList* Find(const std::string& text) const {
        if (const uint32_t key = ShortKey(text)) {
            const size_t mask = (size_t(1) << fShortBits) - 1;
            for (size_t slot = ShortSlot(key, fShortBits);; slot = (slot + 1) & mask) {
                const ShortEntry& entry = fShort[slot];
                if (entry.key == key)
                    return entry.list;
                if (entry.key == 0)
                    return nullptr;
            }
        }
        return FindLong(text);
    }
    const DispatcherList* FindLong(const std::string& text) const;
    // The short table again from the map, after the map was copied or moved or grew.
    void Reindex();

    std::unordered_map<std::string, DispatcherList> fDispatchers;
    // Looked up once for every operator of every content stream: the lists of short operators by
    // their key, open addressed and never more than half full, pointing into the map (whose
    // elements never move). Key 0 is an empty slot.
    struct ShortEntry {
        uint32_t key = 0;
        const DispatcherList* list = nullptr;
    };
    unsigned fShortBits = 4;
    size_t fShortCount = 0;
    std::vector<ShortEntry> fShort = std::vector<ShortEntry>(size_t(1) << 4);
};

class APDFContentBuilder : public IPDFSharedBase {
public:
    enum : int32_t { kPageMode = 0, kTextMode = 1, kPathMode = 2, kModeCount = 6 };
    // Contents run inside each other (a page and the forms it draws); a form deeper than this is
    // not run.
    static constexpr uint64_t kMaxContentDepth = 64;

    ~APDFContentBuilder() override;

    // Interprets the content until its bytes are used up or no further command can be read.
    void Run(const APDFAutoType<APDFDrawableContent>& content);
    // Runs the form's content inside the running one. False when its content cannot be opened, when
    // the form is already being run further out (a form that draws itself) or when the contents
    // are nested too deep.
    bool RunNestedContent(const APDFAutoType<APDFXForm>& form);
    // In the table of the current mode; true when a handler answered true.
    bool Dispatch(const APDFAutoType<APDFCommandData>& command);

    // AQVBadParameterException for a mode outside 0 to 5.
    APDFCommandRegistry& GetRegistry(int32_t mode);
    APDFCommandRegistry& GetCurrentRegistry() { return fRegistries[fMode]; }
    int32_t GetMode() const { return fMode; }
    // Only from page level, into a mode from 1 to 5.
    bool EnterMode(int32_t mode);
    void LeaveMode() { fMode = kPageMode; }

    // The innermost content, or empty outside any run. Inline, as the two below: every painted
    // object asks.
    const APDFAutoType<APDFDrawableContent>& GetCurrentContent() const {
        return fContents.empty() ? NoContent() : fContents.back();
    }
    // Null outside any run.
    APDFCommandScanner* GetCurrentScanner() { return fScanners.empty() ? nullptr : &fScanners.back(); }
    // Where the command being dispatched begins in the innermost content's bytes; null outside.
    const uint8_t* GetCommandStart() const {
        return fCommandStarts.empty() ? nullptr : fCommandStarts.back();
    }
    uint64_t GetContentDepth() const { return fContents.size(); }

    // Made on first request.
    const APDFAutoType<APDFDrawingContext>& GetDrawingContext() {
        return fDrawingContext ? fDrawingContext : MakeDrawingContext();
    }
    const APDFAutoType<APDFStateTracker>& GetStateTracker();
    const APDFAutoType<APDFModeTracker>& GetModeTracker();

    // Enables what the tracker needs, then lets it register its handlers.
    void SetupTracker(APDFCommandTracker* tracker);

    // The fonts of the document being run, shared by every content pushed; cleared for another.
    APDFFontCache& GetFontCache() { return fFontCache; }

    void PushContent(const APDFAutoType<APDFDrawableContent>& content);
    void PopContent();

private:
    static const APDFAutoType<APDFDrawableContent>& NoContent();
    bool IsRunning(const APDFReferenceValue& reference) const;
    const APDFAutoType<APDFDrawingContext>& MakeDrawingContext();

    int32_t fMode = kPageMode;
    APDFCommandRegistry fRegistries[kModeCount];
    APDFAutoType<APDFDrawingContext> fDrawingContext;
    APDFAutoType<APDFModeTracker> fModeTracker;
    APDFAutoType<APDFStateTracker> fStateTracker;
    std::deque<APDFAutoType<APDFDrawableContent>> fContents;
    std::deque<APDFCommandScanner> fScanners;
    // The last command run, read into again when nothing else kept it.
    APDFAutoType<APDFCommandData> fSpareCommand;
    std::deque<const uint8_t*> fCommandStarts;
    // The decoded bytes each scanner reads, held so that they outlive a change of the content.
    std::deque<TPDFCFHolder<CFDataRef>> fContentBytes;
    APDFFontCache fFontCache;
};

// Base of every tracker: follows a few operators through handlers it registers in the builder's
// tables. It points at the builder without holding it.
class APDFCommandTracker : public IPDFSharedBase {
public:
    // Remembers the builder and lets it set the tracker up; false, nothing registered, for none.
    bool Attach(APDFContentBuilder* builder);
    APDFContentBuilder* GetBuilder() const { return fBuilder; }
    // AQVNotReadyException when not attached.
    APDFDrawingContext& GetDrawingContext() const {
        // Asked for at almost every command: the made context without a call.
        if (fBuilder)
            if (APDFDrawingContext* context = fBuilder->GetDrawingContext().Get())
                return *context;
        return RequireDrawingContext();
    }
    APDFDrawingState& GetDrawingState() const { return GetDrawingContext().GetTop(); }

    virtual void RegisterCommands() {}
    virtual bool NeedsStateTracking() { return false; }
    virtual bool NeedsTextTracking() { return false; }
    virtual bool NeedsPathTracking() { return false; }

protected:
    // Registers a member function of the tracker itself for the operator in the table of mode.
    template <class T>
    void Register(int32_t mode, const std::string& text,
                  bool (T::*handler)(const APDFAutoType<APDFCommandData>&), int64_t order = 0) {
        APDFContentBuilder& builder = RequireBuilder();
        builder.GetRegistry(mode).Register(text, TPDFCommandToTrackerDispatcher<T>::Create(
                                                     APDFAutoType<T>(static_cast<T*>(this)), handler, order));
    }
    // AQVNotReadyException when not attached. Inline: asked for at every painted object.
    APDFContentBuilder& RequireBuilder() const {
        if (!fBuilder)
            NotAttached();
        return *fBuilder;
    }

private:
    [[noreturn]] static void NotAttached();
    // AQVNotReadyException when not attached or when the context cannot be made.
    APDFDrawingContext& RequireDrawingContext() const;

    APDFContentBuilder* fBuilder = nullptr;
};

// Base of the trackers that build graphic objects for a handler (not held).
class APDFObjectTracker : public APDFCommandTracker {
public:
    // APDFCommandTracker::Attach; the handler is kept only when that succeeds.
    bool Attach(APDFGraphicObjectHandler* handler, APDFContentBuilder* builder);
    // AQVNotReadyException when there is none.
    APDFGraphicObjectHandler* GetHandler() const {
        if (!fHandler)
            NoHandler();
        return fHandler;
    }
    bool NeedsStateTracking() override { return true; }

private:
    [[noreturn]] static void NoHandler();

    APDFGraphicObjectHandler* fHandler = nullptr;
};
