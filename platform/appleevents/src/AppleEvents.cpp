// Descriptors are trees of our own behind dataHandle; an event travels flattened (big-endian codes
// and lengths) as the one byte-array argument of a D-Bus call to the target's connection, found by
// the process id that the bus reports for each connection.

#include <appleevents/AppleEvents.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds, reads and sends event descriptors. The public calls work on Desc trees held behind
// dataHandle and copy values in and out, so caller and tree do not share buffers. AESend looks up
// the target's connection, flattens the event and makes a blocking D-Bus call; in the target,
// Receiver rebuilds the tree, finds the handler in gHandlers and answers with its result code.
// Installing a handler is what puts the Receiver on the bus, so a process has to do that before
// events can reach it.
constexpr const char* kPath = "/com/qv/AppleEvent";
constexpr const char* kInterface = "com.qv.AppleEvent";
constexpr const char* kMethod = "Dispatch";
constexpr const char* kHello = "Hello"; // answered once handlers are installed
// Covers a target that was just started and has not installed its handlers yet.
constexpr int kTargetWaitMs = 16000;
// Unflatten calls itself for nested items, so this bounds the stack that a received message can
// use.
constexpr int kMaxDepth = 32;

// One node of a descriptor tree; kind decides which of the fields below count. The numbers of Kind
// travel in the flattened form, so sender and receiver must agree on them.
struct Desc {
    enum Kind : uint8_t { Plain = 0, List = 1, Record = 2, Event = 3 };
    DescType type = typeNull;
    Kind kind = Plain;
    std::vector<uint8_t> bytes;                    // Plain
    std::vector<std::pair<AEKeyword, Desc>> items; // List (keyword 0), Record, Event
    AEEventClass eventClass = 0;                   // Event
    AEEventID eventID = 0;                         // Event
    // Flatten leaves this out, so a received event has no address attribute. Copies of an event
    // share the one object, which is not changed after the event is created.
    std::shared_ptr<Desc> target;                  // Event
};

// Gives a borrowed pointer, null both for a null argument and for a descriptor that holds nothing;
// callers test for both at once.
Desc* Of(const AEDesc* d) {
    return d != nullptr ? static_cast<Desc*>(d->dataHandle) : nullptr;
}

// Moves the tree to the heap, to be freed by AEDisposeDesc. Whatever out held before is
// overwritten and not freed, so a used descriptor has to be disposed of before it takes a new
// result.
void Hand(AEDesc* out, Desc d) {
    out->descriptorType = d.type;
    out->dataHandle = new Desc(std::move(d));
}

// Copies the bytes, so the caller's buffer may go afterwards. A size of 0 gives an empty value.
Desc PlainDesc(DescType type, const void* data, Size size) {
    Desc d;
    d.type = type;
    if (size > 0 && data != nullptr) {
        d.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    return d;
}

// A plain value as the desired type: itself, or a wild card; no other coercion is made.
OSErr ReadPlain(const Desc& d, DescType desired, DescType* typeCode, void* data, Size maximumSize,
                Size* actualSize) {
    // Lists, records and events have no bytes of their own to give.
    if (d.kind != Desc::Plain) {
        return errAECoercionFail;
    }
    if (desired != typeWildCard && desired != d.type) {
        return errAECoercionFail;
    }
    if (typeCode != nullptr) {
        *typeCode = d.type;
    }
    // The full size is reported even when the buffer is smaller: a 10-byte value read into 4 bytes
    // copies 4 and reports 10, which tells the caller that it was cut. With a null buffer only the
    // type and size are answered.
    Size n = static_cast<Size>(d.bytes.size());
    if (actualSize != nullptr) {
        *actualSize = n;
    }
    if (data != nullptr && maximumSize > 0 && n > 0) {
        std::memcpy(data, d.bytes.data(), static_cast<size_t>(std::min(n, maximumSize)));
    }
    return noErr;
}

// Returns a pointer into the event, good only until the event's items change. Lists are turned
// away because their items carry no keywords.
const Desc* Param(const Desc* event, AEKeyword keyword) {
    if (event == nullptr || (event->kind != Desc::Event && event->kind != Desc::Record)) {
        return nullptr;
    }
    for (const auto& [k, v] : event->items) {
        if (k == keyword) {
            return &v;
        }
    }
    return nullptr;
}

// Replaces the value of a keyword already there and keeps its place, so a keyword put this way
// occurs once and Param's first match is the only one.
void PutParam(Desc* event, AEKeyword keyword, Desc value) {
    for (auto& [k, v] : event->items) {
        if (k == keyword) {
            v = std::move(value);
            return;
        }
    }
    event->items.emplace_back(keyword, std::move(value));
}

// Flattening.
void Put32(std::vector<uint8_t>& out, UInt32 v) {
    // Highest byte first, whatever the machine: 0x61657674 goes out as 61 65 76 74.
    for (int s = 24; s >= 0; s -= 8) {
        out.push_back(static_cast<uint8_t>(v >> s));
    }
}

// Writes type, kind, then the contents, parents before children. A plain value of 2 bytes takes 4
// + 1 + 4 + 2 = 11 bytes; an event without parameters takes 17: type, kind, class, id and a count
// of 0. Unflatten reads the same order, so the two must change together.
void Flatten(const Desc& d, std::vector<uint8_t>& out) {
    Put32(out, d.type);
    out.push_back(d.kind);
    if (d.kind == Desc::Plain) {
        Put32(out, static_cast<UInt32>(d.bytes.size()));
        out.insert(out.end(), d.bytes.begin(), d.bytes.end());
        return;
    }
    if (d.kind == Desc::Event) {
        Put32(out, d.eventClass);
        Put32(out, d.eventID);
    }
    Put32(out, static_cast<UInt32>(d.items.size()));
    for (const auto& [k, v] : d.items) {
        Put32(out, k);
        Flatten(v, out);
    }
}

// A cursor over borrowed bytes, which must outlive it. A read that does not fit returns false and
// moves nothing.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool get32(UInt32& v) {
        if (left < 4) {
            return false;
        }
        v = (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
        p += 4;
        left -= 4;
        return true;
    }
    bool get8(uint8_t& v) {
        if (left < 1) {
            return false;
        }
        v = *p++;
        --left;
        return true;
    }
};

// Rebuilds one node and its children and leaves the reader just behind them. On false, d may be
// half filled and is not to be used. The root has depth 0, so nodes down to depth 32 are accepted.
bool Unflatten(Reader& r, Desc& d, int depth) {
    uint8_t kind = 0;
    if (depth > kMaxDepth || !r.get32(d.type) || !r.get8(kind) || kind > Desc::Event) {
        return false;
    }
    d.kind = static_cast<Desc::Kind>(kind);
    UInt32 n = 0;
    if (d.kind == Desc::Plain) {
        // The length is compared with what is left before a byte is copied, so a false length
        // cannot read past the message.
        if (!r.get32(n) || n > r.left) {
            return false;
        }
        d.bytes.assign(r.p, r.p + n);
        r.p += n;
        r.left -= n;
        return true;
    }
    if (d.kind == Desc::Event && (!r.get32(d.eventClass) || !r.get32(d.eventID))) {
        return false;
    }
    // Each item takes at least 13 bytes: no count can ask for more than the message holds.
    if (!r.get32(n) || n > r.left / 13) {
        return false;
    }
    d.items.resize(n);
    for (auto& [k, v] : d.items) {
        if (!r.get32(k) || !Unflatten(r, v, depth + 1)) {
            return false;
        }
    }
    return true;
}

// Handlers of this process.
struct Handler {
    AEEventHandlerUPP proc;
    SRefCon refcon;
};
// Guards gHandlers, which is changed by the install and remove calls and read while a message is
// handled.
std::mutex gHandlersLock;
std::map<std::pair<AEEventClass, AEEventID>, Handler> gHandlers;

// The object that answers on the event path. Returning true means that the message was dealt with,
// an error reply included; false leaves it to Qt as one that is not ours.
class Receiver : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kInterface)) {
            return false;
        }
        if (message.member() == QLatin1String(kHello)) {
            connection.send(message.createReply());
            return true;
        }
        if (message.member() != QLatin1String(kMethod)) {
            return false;
        }
        const QList<QVariant> args = message.arguments();
        QByteArray bytes = args.size() == 1 ? args[0].toByteArray() : QByteArray();
        Desc event;
        Reader r{reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())};
        // Bytes left over after the tree are refused too, as is a well-formed descriptor that is
        // not an event. No handler has been looked up at this point.
        if (bytes.isEmpty() || !Unflatten(r, event, 0) || r.left != 0 || event.kind != Desc::Event) {
            connection.send(message.createErrorReply(QStringLiteral("com.qv.AppleEvent.Error.CorruptData"),
                                                     QStringLiteral("not an Apple event")));
            return true;
        }
        Handler h{nullptr, nullptr};
        {
            // The handler is copied and the lock let go before the call. The mutex is not
            // recursive, so a handler that installs or removes handlers would otherwise block on
            // itself.
            std::lock_guard<std::mutex> lock(gHandlersLock);
            auto it = gHandlers.find({event.eventClass, event.eventID});
            if (it != gHandlers.end()) {
                h = it->second;
            }
        }
        OSErr result = errAEEventNotHandled;
        if (h.proc != nullptr) {
            // Both descriptors point to trees on this stack frame. A handler may read and fill
            // them but must not dispose of them or keep them after it returns.
            AppleEvent in{typeAppleEvent, &event};
            Desc replyDesc;
            replyDesc.type = typeAppleEvent;
            replyDesc.kind = Desc::Event;
            AppleEvent reply{typeAppleEvent, &replyDesc};
            result = h.proc(&in, &reply, h.refcon);
        }
        // Only the result code travels back, widened to an int, which AESend narrows again. With
        // no handler for the class and id it is errAEEventNotHandled.
        connection.send(message.createReply(QVariant::fromValue(static_cast<int>(result))));
        return true;
    }
};

// Qt D-Bus needs an application object; a program that has one keeps its own. The application
// refers to argc and argv for as long as it lives, hence the statics, and it is not deleted.
QCoreApplication* EnsureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "appleevents";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* app = new QCoreApplication(argc, argv);
        return app;
    }
    return QCoreApplication::instance();
}

// Stays false when the bus is away or the path cannot be registered, so the next installed handler
// tries again.
bool gRegistered = false;

// The connection of the process on the session bus; empty when it has none.
QString ConnectionOfProcess(QDBusConnection& bus, uint pid) {
    QDBusConnectionInterface* iface = bus.interface();
    if (iface == nullptr) {
        return QString();
    }
    QDBusReply<QStringList> names = iface->registeredServiceNames();
    if (!names.isValid()) {
        return QString();
    }
    for (const QString& name : names.value()) {
        // Names with a colon are the bus's unique names, one for a connection; other names would
        // only list the same connections again. This process's own connection is passed over.
        if (!name.startsWith(QLatin1Char(':')) || name == bus.baseService()) {
            continue;
        }
        // The reply is invalid when the connection went away after the names were listed; the
        // search then goes on.
        QDBusReply<uint> p = iface->servicePid(name);
        if (p.isValid() && p.value() == pid) {
            // The connection must carry the receiver (a process may have several connections).
            QDBusMessage probe = QDBusMessage::createMethodCall(
                name, QLatin1String(kPath), QLatin1String(kInterface), QLatin1String(kHello));
            // A connection without the receiver gives an error and the next one is tried. One that
            // does not answer holds the search up for 2 seconds.
            if (bus.call(probe, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage) {
                return name;
            }
        }
    }
    return QString();
}

} // namespace

void AEInitializeDesc(AEDesc* desc) {
    if (desc != nullptr) {
        desc->descriptorType = typeNull;
        desc->dataHandle = nullptr;
    }
}

// Null data is accepted with size 0 and gives an empty value. The caller owns the result and
// disposes of it.
OSErr AECreateDesc(DescType type, const void* data, Size size, AEDesc* result) {
    if (result == nullptr || size < 0 || (size > 0 && data == nullptr)) {
        return paramErr;
    }
    Hand(result, PlainDesc(type, data, size));
    return noErr;
}

OSErr AEDuplicateDesc(const AEDesc* desc, AEDesc* result) {
    if (result == nullptr) {
        return paramErr;
    }
    // Copying a descriptor that holds nothing gives another such descriptor, not an error.
    if (Of(desc) == nullptr) {
        AEInitializeDesc(result);
        return noErr;
    }
    Hand(result, *Of(desc));
    return noErr;
}

OSErr AEDisposeDesc(AEDesc* desc) {
    if (desc != nullptr) {
        delete Of(desc);
        // Resetting makes a second disposal of the same variable do nothing. A plain struct copy
        // of the descriptor still has the freed pointer, so AEDuplicateDesc is the way to get a
        // second one.
        AEInitializeDesc(desc);
    }
    return noErr;
}

Size AEGetDescDataSize(const AEDesc* desc) {
    const Desc* d = Of(desc);
    // Lists, records and events answer 0, just as empty values do, so the size alone does not tell
    // them apart.
    return d != nullptr && d->kind == Desc::Plain ? static_cast<Size>(d->bytes.size()) : 0;
}

OSErr AEGetDescData(const AEDesc* desc, void* buffer, Size maximumSize) {
    const Desc* d = Of(desc);
    if (d == nullptr) {
        return errAENotAEDesc;
    }
    // The wild card accepts whatever type is there; a descriptor that is not a plain value still
    // gives errAECoercionFail.
    return ReadPlain(*d, typeWildCard, nullptr, buffer, maximumSize, nullptr);
}

OSErr AECreateList(const void* factoringPtr, Size factoredSize, Boolean isRecord, AEDescList* result) {
    if (result == nullptr || factoringPtr != nullptr || factoredSize != 0) {
        return paramErr;
    }
    Desc d;
    d.type = isRecord ? typeAERecord : typeAEList;
    d.kind = isRecord ? Desc::Record : Desc::List;
    Hand(result, std::move(d));
    return noErr;
}

OSErr AECountItems(const AEDescList* list, long* count) {
    const Desc* d = Of(list);
    // For a record or an event this counts the parameters.
    if (d == nullptr || count == nullptr || d->kind == Desc::Plain) {
        return errAEWrongDataType;
    }
    *count = static_cast<long>(d->items.size());
    return noErr;
}

OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc) {
    Desc* l = Of(list);
    const Desc* v = Of(desc);
    if (l == nullptr || l->kind != Desc::List || v == nullptr || index < 0) {
        // A wrong list is reported ahead of a wrong item or a negative index.
        return l == nullptr || l->kind != Desc::List ? OSErr(errAEWrongDataType) : OSErr(paramErr);
    }
    // In a list of 3, index 0 or 4 appends a fourth item, as does a larger index, while 2 replaces
    // the second. The item is copied, so the caller still owns desc.
    if (index == 0 || index > static_cast<long>(l->items.size())) {
        l->items.emplace_back(0, *v);
    } else {
        l->items[static_cast<size_t>(index - 1)] = {0, *v};
    }
    return noErr;
}

OSErr AEPutPtr(AEDescList* list, long index, DescType type, const void* data, Size size) {
    AEDesc item;
    OSErr e = AECreateDesc(type, data, size, &item);
    if (e != noErr) {
        return e;
    }
    e = AEPutDesc(list, index, &item);
    // The list took its own copy, so the temporary is freed whether or not the put succeeded.
    AEDisposeDesc(&item);
    return e;
}

OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                   AEDesc* result) {
    const Desc* l = Of(list);
    if (l == nullptr || l->kind == Desc::Plain || result == nullptr) {
        return errAEWrongDataType;
    }
    if (index < 1 || index > static_cast<long>(l->items.size())) {
        return errAEBadListItem;
    }
    const auto& [k, v] = l->items[static_cast<size_t>(index - 1)];
    // Unlike AEGetNthPtr, this hands out nested lists and records too, so only the type is
    // compared. The keyword is written after the check and stays untouched on a mismatch.
    if (desiredType != typeWildCard && desiredType != v.type) {
        return errAECoercionFail;
    }
    if (keyword != nullptr) {
        *keyword = k;
    }
    Hand(result, v);
    return noErr;
}

OSErr AEGetNthPtr(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                  DescType* typeCode, void* data, Size maximumSize, Size* actualSize) {
    const Desc* l = Of(list);
    if (l == nullptr || l->kind == Desc::Plain) {
        return errAEWrongDataType;
    }
    if (index < 1 || index > static_cast<long>(l->items.size())) {
        return errAEBadListItem;
    }
    const auto& [k, v] = l->items[static_cast<size_t>(index - 1)];
    // Written before the value is read, so the keyword is known even when ReadPlain refuses the
    // type.
    if (keyword != nullptr) {
        *keyword = k;
    }
    return ReadPlain(v, desiredType, typeCode, data, maximumSize, actualSize);
}

OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target, AEReturnID,
                         AETransactionID, AppleEvent* result) {
    if (result == nullptr) {
        return paramErr;
    }
    Desc d;
    d.type = typeAppleEvent;
    d.kind = Desc::Event;
    d.eventClass = eventClass;
    d.eventID = eventID;
    // The address is copied, so the caller may dispose of it at once. An event without a target
    // can be built and read, but AESend answers procNotFound for it.
    if (const Desc* t = Of(target)) {
        d.target = std::make_shared<Desc>(*t);
    }
    Hand(result, std::move(d));
    return noErr;
}

OSErr AEPutParamDesc(AppleEvent* event, AEKeyword keyword, const AEDesc* desc) {
    Desc* e = Of(event);
    const Desc* v = Of(desc);
    if (e == nullptr || (e->kind != Desc::Event && e->kind != Desc::Record)) {
        return errAEWrongDataType;
    }
    if (v == nullptr) {
        return paramErr;
    }
    // Puts in a copy, nested items included; later changes to desc do not reach the event.
    PutParam(e, keyword, *v);
    return noErr;
}

OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType type, const void* data, Size size) {
    Desc* e = Of(event);
    if (e == nullptr || (e->kind != Desc::Event && e->kind != Desc::Record)) {
        return errAEWrongDataType;
    }
    // PlainDesc would turn these arguments into an empty value, so they are refused before it is
    // called.
    if (size < 0 || (size > 0 && data == nullptr)) {
        return paramErr;
    }
    PutParam(e, keyword, PlainDesc(type, data, size));
    return noErr;
}

OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* typeCode,
                    void* data, Size maximumSize, Size* actualSize) {
    const Desc* v = Param(Of(event), keyword);
    if (v == nullptr) {
        return errAEDescNotFound;
    }
    return ReadPlain(*v, desiredType, typeCode, data, maximumSize, actualSize);
}

OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword keyword, DescType desiredType, AEDesc* result) {
    const Desc* v = Param(Of(event), keyword);
    // Tested after the lookup but before its outcome, so a null result gives paramErr even for a
    // keyword that is not there.
    if (result == nullptr) {
        return paramErr;
    }
    if (v == nullptr) {
        return errAEDescNotFound;
    }
    if (desiredType != typeWildCard && desiredType != v->type) {
        return errAECoercionFail;
    }
    Hand(result, *v);
    return noErr;
}

// Lets a caller size a buffer before AEGetParamPtr. A nested list or record answers 0 and has to
// be fetched with AEGetParamDesc.
OSErr AESizeOfParam(const AppleEvent* event, AEKeyword keyword, DescType* typeCode, Size* dataSize) {
    const Desc* v = Param(Of(event), keyword);
    if (v == nullptr) {
        return errAEDescNotFound;
    }
    if (typeCode != nullptr) {
        *typeCode = v->type;
    }
    if (dataSize != nullptr) {
        *dataSize = v->kind == Desc::Plain ? static_cast<Size>(v->bytes.size()) : 0;
    }
    return noErr;
}

OSErr AEGetAttributePtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* typeCode,
                        void* data, Size maximumSize, Size* actualSize) {
    const Desc* e = Of(event);
    if (e == nullptr || e->kind != Desc::Event) {
        return errAEWrongDataType;
    }
    if (keyword == keyEventClassAttr || keyword == keyEventIDAttr) {
        UInt32 code = keyword == keyEventClassAttr ? e->eventClass : e->eventID;
        // The code is wrapped as a plain value in the machine's own byte order, so the usual type
        // and size rules apply and the caller can read it straight into a 4-byte variable.
        return ReadPlain(PlainDesc(typeType, &code, sizeof code), desiredType, typeCode, data, maximumSize,
                         actualSize);
    }
    if (keyword == keyAddressAttr && e->target) {
        return ReadPlain(*e->target, desiredType, typeCode, data, maximumSize, actualSize);
    }
    return errAEDescNotFound;
}

OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, AESendPriority, long, void*,
             void*) {
    const Desc* e = Of(event);
    if (e == nullptr || e->kind != Desc::Event) {
        return errAEWrongDataType;
    }
    if (reply != nullptr) {
        // Cleared before the checks that follow, so the caller may dispose of it after those
        // failures as well.
        AEInitializeDesc(reply);
    }
    // The address must be a process id of exactly 4 bytes, since that many are copied out below.
    if (!e->target || e->target->type != typeKernelProcessID || e->target->bytes.size() != sizeof(int32_t)) {
        return procNotFound;
    }
    int32_t pid = 0;
    std::memcpy(&pid, e->target->bytes.data(), sizeof pid);
    EnsureApplication();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Tested before the conversion to unsigned, where -1 would become 4294967295.
    if (!bus.isConnected() || pid <= 0) {
        return procNotFound;
    }
    QString target;
    QElapsedTimer clock;
    clock.start();
    // Searches once before looking at the clock, then about every 100 ms. The limit is checked
    // only between searches, so slow bus calls can stretch it. The calling thread is blocked
    // meanwhile.
    while ((target = ConnectionOfProcess(bus, static_cast<uint>(pid))).isEmpty()) {
        if (clock.elapsed() > kTargetWaitMs) {
            return procNotFound;
        }
        QThread::msleep(100);
    }
    std::vector<uint8_t> flat;
    Flatten(*e, flat);
    QDBusMessage call = QDBusMessage::createMethodCall(target, QLatin1String(kPath),
                                                       QLatin1String(kInterface), QLatin1String(kMethod));
    call << QByteArray(reinterpret_cast<const char*>(flat.data()), static_cast<qsizetype>(flat.size()));
    // Even without a reply the call is waited for, so that the event is delivered before this
    // process goes on (or ends).
    QDBusMessage answer = bus.call(call, QDBus::Block, 30000);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        // Both bits are compared because kAENoReply is 1 and kAEWaitReply is 3: a plain test of
        // the mask would be true for either. Only a sender that waits is told of an error or a
        // missing answer.
        return (sendMode & kAEWaitReply) == kAEWaitReply ? OSErr(errAETimeout) : OSErr(noErr);
    }
    if ((sendMode & kAEWaitReply) == kAEWaitReply && !answer.arguments().isEmpty()) {
        // The handler's own result becomes the result of the send.
        return static_cast<OSErr>(answer.arguments().first().toInt());
    }
    return noErr;
}

OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            SRefCon refcon, Boolean) {
    if (handler == nullptr) {
        return paramErr;
    }
    {
        std::lock_guard<std::mutex> lock(gHandlersLock);
        // Entered before the path goes on the bus, so a sender whose probe is answered finds the
        // handler in place. Installing again for the same class and id replaces the earlier
        // handler and its refcon.
        gHandlers[{eventClass, eventID}] = {handler, refcon};
    }
    if (!gRegistered) {
        EnsureApplication();
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Made once and kept for the life of the process, since the bus connection goes on using
        // it; a later attempt to register takes the same object.
        static Receiver* receiver = new Receiver;
        gRegistered = bus.isConnected() &&
                      bus.registerVirtualObject(QLatin1String(kPath), receiver, QDBusConnection::SingleNode);
    }
    return noErr;
}

OSErr AERemoveEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler, Boolean) {
    std::lock_guard<std::mutex> lock(gHandlersLock);
    auto it = gHandlers.find({eventClass, eventID});
    // The caller has to name the handler it installed, so one that has since been replaced by
    // another cannot remove its successor.
    if (it == gHandlers.end() || it->second.proc != handler) {
        return errAEEventNotHandled;
    }
    // The receiver stays on the bus; later events of this class and id are answered with
    // errAEEventNotHandled.
    gHandlers.erase(it);
    return noErr;
}
