// The object runtime: classes by name, methods by selector, protocols, invocations, CF bridging.

#include <foundation/NSClassMethods.h>
#include <foundation/NSException.h>
#include <foundation/NSInvocation.h>
#include <foundation/NSObject.h>
#include <foundation/NSValue.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The function-local static is built on the first call, so the registration line and
// PoliteProtocol() can use it in either order. Every caller gets the same address, which the
// protocol test compares.
const NSProtocol& GreeterProtocol() {
    // The lists are the adopted protocols, the required methods and the optional ones. The
    // protocol test expects "greet:" first among the required methods and "bow" as the single
    // optional one, so keep their order and places.
    static const NSProtocol p("RTGreeter", {}, {"greet:", "wave"}, {"bow"});
    return p;
}
QV_REGISTER_PROTOCOL(RTGreeter, GreeterProtocol());

const NSProtocol& PoliteProtocol() {
    // Naming RTGreeter as a parent makes anything that adopts RTPolite conform to RTGreeter too,
    // but not the other way round.
    static const NSProtocol p("RTPolite", {&GreeterProtocol()}, {"thank"});
    return p;
}
QV_REGISTER_PROTOCOL(RTPolite, PoliteProtocol());

// Shared by the tests that send messages. The void methods below can only be observed through it,
// and entries stay after a test ends, so a test that checks it must clear it first.
std::vector<std::string> gCalls;

class RTBase : public NSObject {
    QV_OBJECT_CLASS(RTBase)
public:
    void greet(CFStringRef who) { gCalls.push_back("greet " + qv::cf::UTF8(who)); }
    // Not declared virtual, so a C++ call through an RTBase pointer would stay here. Only a send
    // by selector reaches the derived version.
    void wave() { gCalls.push_back("wave"); }
    // Hands its argument back untouched, so a test can compare pointers to see that both the
    // argument and the answer pass through a send unchanged.
    CFStringRef echo(CFStringRef s) const { return s; }
    // Gives three distinguishable cases: the receiver itself and null answer false, another object
    // answers true.
    bool isBig(RTBase* other) { return other != nullptr && other != this; }
    // CFEqual must not be given null, so the null test has to come first.
    static bool canServe(CFStringRef what) { return what != nullptr && CFEqual(what, CFSTR("tea")); }
    static CFStringRef kind() { return CFSTR("base"); }
    // Follows the init convention: success answers the same object with its count unchanged,
    // failure gives up the caller's reference and answers null. After null the caller must not
    // touch or release the old pointer.
    RTBase* initWithNumber(CFNumberRef n) {
        if (n == nullptr) {
            release();
            return nullptr;
        }
        number = n;
        return this;
    }
    NSRef<CFNumberRef> number;
};

class RTDerived : public RTBase {
    QV_OBJECT_CLASS(RTDerived)
public:
    void thank() { gCalls.push_back("thank"); }
    static CFStringRef kind() { return CFSTR("derived"); }
    // Hides the base method instead of overriding it. The selector reaches this one because
    // RTDerived lists "wave" again in its own class object.
    void wave() { gCalls.push_back("derived wave"); }
    // All RTDerived instances count as equal, whatever number they hold; null or an object of
    // another class fails the cast and is unequal.
    bool isEqual(id other) const override { return NSObjectCast<RTDerived>(other) != nullptr; }
    // Equal objects must have equal hashes, and all instances here are equal, so the value has to
    // be a constant.
    CFHashCode hash() const override { return 7; }
    // As the name's "copy" implies, the caller owns the returned string and must release it.
    CFStringRef copyDescription() const override {
        return CFStringCreateCopy(nullptr, CFSTR("a derived one"));
    }
};

// Abstract: cannot be made by name.
class RTAbstract : public NSObject {
    QV_OBJECT_CLASS(RTAbstract)
public:
    // This pure virtual method leaves nothing to construct. The class can still be looked up by
    // name, but its alloc() is expected to answer null.
    virtual void mustDo() = 0;
};

} // namespace

// Each selector carries one colon per argument, as in "greet:" for one and "wave" for none. The
// static gives the class a single address, and the tests compare classes by that address.
const NSClass& RTBase::classObject() {
    static const NSClass c = NSClass::make<RTBase, NSObject>("RTBase")
                                 .method<&RTBase::greet>("greet:")
                                 .method<&RTBase::wave>("wave")
                                 .method<&RTBase::echo>("echo:")
                                 .method<&RTBase::isBig>("isBig:")
                                 .method<&RTBase::initWithNumber>("initWithNumber:")
                                 .conformsTo(GreeterProtocol());
    return c;
}
QV_REGISTER_CLASS(RTBase);
// Static functions are registered here, apart from the instance methods listed above; the tests
// check that an instance method does not answer as a class method.
QV_REGISTER_CLASS_METHOD(RTBase, canServe, "canServe:");
QV_REGISTER_CLASS_METHOD(RTBase, kind, "kind");

// Lists only what RTDerived adds or replaces. "greet:", "echo:", "isBig:" and "initWithNumber:"
// are found through the superclass named in make.
const NSClass& RTDerived::classObject() {
    static const NSClass c = NSClass::make<RTDerived, RTBase>("RTDerived")
                                 .method<&RTDerived::thank>("thank")
                                 .method<&RTDerived::wave>("wave")
                                 .conformsTo(PoliteProtocol());
    return c;
}
QV_REGISTER_CLASS(RTDerived);
// Registering "kind" again replaces the inherited answer for RTDerived alone. "canServe:" is not
// repeated, so it comes from RTBase.
QV_REGISTER_CLASS_METHOD(RTDerived, kind, "kind");

const NSClass& RTAbstract::classObject() {
    static const NSClass c = NSClass::make<RTAbstract, NSObject>("RTAbstract");
    return c;
}
QV_REGISTER_CLASS(RTAbstract);

namespace {

TEST(ObjectRuntime, ClassesAreFoundByNameAndMakeInstancesThatRespondToTheirListedMethods) {
    NSAutoreleasePool pool;
    const NSClass* cls = NSClassFromString(CFSTR("RTDerived"));
    // Stops the test on a failed lookup, since the following lines dereference cls.
    ASSERT_EQ(cls, &RTDerived::classObject());
    EXPECT_EQ(cls->superclass(), &RTBase::classObject());
    EXPECT_EQ(NSClassFromString(CFSTR("NoSuchClass")), nullptr);
    EXPECT_EQ(NSClassFromString(CFSTR("RTAbstract"))->alloc(), nullptr);

    NSObject* made = cls->alloc();
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->className(), "RTDerived");
    EXPECT_TRUE(made->isKindOfClass(&RTBase::classObject()));
    // isKindOfClass accepts a superclass, while isMemberOfClass wants the exact class.
    EXPECT_FALSE(made->isMemberOfClass(&RTBase::classObject()));
    // Own, inherited and root methods answer; others do not.
    for (const char* sel : {"thank", "wave", "greet:", "echo:", "description", "isEqual:"}) {
        EXPECT_TRUE(made->respondsToSelector(sel_registerName(sel))) << sel;
    }
    // "bow" is optional in an adopted protocol and no class implements it: adopting a protocol
    // does not by itself make an object respond.
    EXPECT_FALSE(made->respondsToSelector(QV_SEL("bow")));
    EXPECT_TRUE(cls->instancesRespondToSelector(QV_SEL("thank")));
    // Lookup goes from a class to its superclass, never down to a subclass.
    EXPECT_FALSE(RTBase::classObject().instancesRespondToSelector(QV_SEL("thank")));

    // An init sent by selector answers the object, or null after releasing it.
    int value = 1;
    const void* one = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    id inited = made->performSelector(QV_SEL("initWithNumber:"), one);
    EXPECT_EQ(inited, NSId(made));
    CFRelease(one);
    // The init answered the object it was sent to, not a further reference, so one release
    // balances the alloc.
    made->release();
    // Its null argument makes the init release the only reference, so there must be no release of
    // this object afterwards.
    NSObject* failing = RTBase::alloc();
    EXPECT_EQ(failing->performSelector(QV_SEL("initWithNumber:"), nullptr), nullptr);
}

TEST(ObjectRuntime, MessagesBySelectorReachTheMostDerivedMethodAndUnknownOnesRaise) {
    NSAutoreleasePool pool;
    gCalls.clear();
    NSRef<RTDerived*> d = NSRef<RTDerived*>::adopt(RTDerived::alloc());
    d->performSelector(QV_SEL("greet:"), CFSTR("ann"));
    d->performSelector(QV_SEL("wave"));
    d->performSelector(QV_SEL("thank"));
    // "greet:" is inherited, "wave" is replaced and "thank" is new, so the three entries cover
    // each way a method can be found.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"greet ann", "derived wave", "thank"}));
    EXPECT_EQ(d->performSelector(QV_SEL("echo:"), CFSTR("x")), CFSTR("x"));
    // A bool result comes back as a CFBoolean. kCFBooleanTrue and kCFBooleanFalse are single
    // objects, so comparing pointers is enough.
    EXPECT_EQ(d->performSelector(QV_SEL("isBig:"), NSId(d.get())), kCFBooleanFalse);
    NSRef<RTBase*> other = NSRef<RTBase*>::adopt(RTBase::alloc());
    EXPECT_EQ(d->performSelector(QV_SEL("isBig:"), NSId(other.get())), kCFBooleanTrue);
    // A CF value where an object is expected arrives as null.
    EXPECT_EQ(d->performSelector(QV_SEL("isBig:"), CFSTR("not an object")), kCFBooleanFalse);

    try {
        d->performSelector(QV_SEL("bow"));
        // Reached only when the send returns normally; without it a missing exception would go
        // unnoticed.
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_TRUE(CFEqual(e.name(), NSInvalidArgumentException));
        // The text names the object's real class, with "-" marking an instance method. The class
        // method test looks for "+".
        EXPECT_NE(std::string(e.what()).find("-[RTDerived bow]: unrecognized selector"), std::string::npos);
    }
    // The wrong number of arguments for a selector is the same fault.
    EXPECT_THROW(d->performSelector(QV_SEL("wave"), CFSTR("extra")), NSException);
}

TEST(ObjectRuntime, ClassMethodsAreSentToTheClassFoundByNameAndInherited) {
    const NSClass* derived = objc_getClass("RTDerived");
    ASSERT_NE(derived, nullptr);
    // Its own, then one it inherits; instance methods are not class methods.
    EXPECT_EQ(QVPerformClassSelector(derived, QV_SEL("kind")), CFSTR("derived"));
    EXPECT_EQ(QVPerformClassSelector(objc_getClass("RTBase"), QV_SEL("kind")), CFSTR("base"));
    EXPECT_EQ(QVPerformClassSelector(derived, QV_SEL("canServe:"), CFSTR("tea")), kCFBooleanTrue);
    EXPECT_EQ(QVPerformClassSelector(derived, QV_SEL("canServe:"), CFSTR("gin")), kCFBooleanFalse);
    EXPECT_TRUE(QVClassRespondsToSelector(derived, QV_SEL("canServe:")));
    EXPECT_FALSE(QVClassRespondsToSelector(derived, QV_SEL("wave")));
    // RTAbstract descends straight from NSObject, so the "kind" registered for RTBase is not on
    // its path.
    EXPECT_FALSE(QVClassRespondsToSelector(objc_getClass("RTAbstract"), QV_SEL("kind")));
    try {
        QVPerformClassSelector(derived, QV_SEL("wave"));
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_NE(std::string(e.what()).find("+[RTDerived wave]: unrecognized selector"), std::string::npos);
    }
    EXPECT_THROW(QVPerformClassSelector(derived, QV_SEL("kind"), CFSTR("extra")), NSException);
}

TEST(ObjectRuntime, ProtocolsAreFoundByNameAndConformanceFollowsAdoptionAndInheritance) {
    const NSProtocol* polite = NSProtocolFromString(CFSTR("RTPolite"));
    ASSERT_EQ(polite, &PoliteProtocol());
    EXPECT_EQ(NSProtocolFromString(CFSTR("RTNone")), nullptr);
    EXPECT_TRUE(polite->conformsToProtocol(&GreeterProtocol()));
    EXPECT_FALSE(GreeterProtocol().conformsToProtocol(polite));
    // RTDerived reaches RTGreeter twice, through RTBase and through RTPolite's parent. The
    // RTPolite checks below tell adoption and inheritance apart.
    EXPECT_TRUE(RTDerived::classObject().conformsToProtocol(&GreeterProtocol()));
    EXPECT_TRUE(RTDerived::classObject().conformsToProtocol(polite));
    EXPECT_TRUE(RTBase::classObject().conformsToProtocol(&GreeterProtocol()));
    EXPECT_FALSE(RTBase::classObject().conformsToProtocol(polite));
    EXPECT_TRUE(GreeterProtocol().hasRequiredInstanceMethod(QV_SEL("wave")));
    EXPECT_FALSE(GreeterProtocol().hasRequiredInstanceMethod(QV_SEL("bow")));
    ASSERT_EQ(GreeterProtocol().optionalInstanceMethods().size(), 1u);
    EXPECT_STREQ(sel_getName(GreeterProtocol().requiredInstanceMethods()[0]), "greet:");
    // Two protocol objects of one name are equal.
    NSProtocol twin("RTGreeter", {}, {});
    // The twin has another address and empty method lists, so only the name can make the two
    // equal.
    EXPECT_TRUE(protocol_isEqual(&twin, &GreeterProtocol()));
    EXPECT_FALSE(protocol_isEqual(&twin, polite));
    EXPECT_FALSE(protocol_isEqual(nullptr, polite));
}

TEST(ObjectRuntime, SelectorsAreInternedAndCountTheirArguments) {
    EXPECT_EQ(sel_registerName("a:b:"), QV_SEL("a:b:"));
    // The count is the number of colons: two in "a:b:", none in "run".
    EXPECT_EQ(sel_getArgumentCount(QV_SEL("a:b:")), 2u);
    EXPECT_EQ(sel_getArgumentCount(QV_SEL("run")), 0u);
    NSAutoreleasePool pool;
    EXPECT_TRUE(CFEqual(NSStringFromSelector(QV_SEL("a:b:")), CFSTR("a:b:")));
    EXPECT_EQ(NSSelectorFromString(CFSTR("a:b:")), QV_SEL("a:b:"));
}

TEST(ObjectRuntime, ObjectsLiveInCFCollectionsWithExactCountsEqualityAndDescriptions) {
    NSAutoreleasePool pool;
    RTDerived* a = RTDerived::alloc();
    RTDerived* b = RTDerived::alloc();
    RTBase* c = RTBase::alloc();
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, NSId(a));
    // One reference from alloc and one from the array, whose kCFTypeArrayCallBacks retain what is
    // added.
    EXPECT_EQ(a->retainCount(), 2);
    // Objects share one CF type whatever their class, so the type ID cannot tell an RTDerived from
    // an RTBase.
    EXPECT_EQ(CFGetTypeID(NSId(a)), NSObjectGetTypeID());
    CFStringRef typeName = CFCopyTypeIDDescription(NSObjectGetTypeID());
    EXPECT_TRUE(CFEqual(typeName, CFSTR("NSObject")));
    CFRelease(typeName);
    // Equality and hashing go through the objects' own methods.
    EXPECT_TRUE(CFEqual(NSId(a), NSId(b)));
    EXPECT_FALSE(CFEqual(NSId(a), NSId(c)));
    EXPECT_FALSE(CFEqual(NSId(c), CFSTR("text")));
    // The array holds a, not b; the search finds index 0 because RTDerived::isEqual treats them as
    // equal.
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(array, CFRangeMake(0, 1), NSId(b)), 0);
    EXPECT_EQ(CFHash(NSId(a)), 7u);
    CFStringRef d = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("[%@] [%@]"), NSId(a), NSId(c));
    std::string text = qv::cf::UTF8(d);
    // rfind with position 0 tests for a prefix. The check stops at "0x" because the address after
    // it differs from run to run.
    EXPECT_EQ(text.rfind("[a derived one] [<RTBase: 0x", 0), 0u) << text;
    CFRelease(d);
    CFRelease(array);
    EXPECT_EQ(a->retainCount(), 1);
    a->release();
    b->release();
    c->release();
}

TEST(ObjectRuntime, HoldersKeepExactlyOneReference) {
    RTBase* raw = RTBase::alloc();
    {
        NSRef<RTBase*> adopted = NSRef<RTBase*>::adopt(raw);
        EXPECT_EQ(raw->retainCount(), 1);
        NSRef<RTBase*> copy = adopted;
        EXPECT_EQ(raw->retainCount(), 2);
        // Moving hands over the reference, so the count stays at 2 and the source is left empty.
        NSRef<RTBase*> moved = std::move(copy);
        EXPECT_EQ(raw->retainCount(), 2);
        EXPECT_FALSE(copy);
        moved = nullptr;
        EXPECT_EQ(raw->retainCount(), 1);
        // Building from a plain pointer retains, unlike adopt, which takes over a reference the
        // caller already owns.
        NSRef<RTBase*> again(raw);
        EXPECT_EQ(raw->retainCount(), 2);
        // The holder lets go without lowering the count, so the reference now belongs to given and
        // must be released by hand.
        RTBase* given = again.release();
        EXPECT_EQ(raw->retainCount(), 2);
        given->release();
    }
    // The last holder freed the object; a fresh one starts at one reference.
    NSAutoreleasePool pool;
    RTBase* auto1 = NSAutorelease(RTBase::alloc());
    // Autoreleasing leaves the count at 1 and hands that reference to the pool, so the test must
    // not release the object itself.
    EXPECT_EQ(auto1->retainCount(), 1);
    EXPECT_EQ(pool.count(), 1u);
}

TEST(ObjectRuntime, TryRetainRefusesAnObjectWhoseLastReferenceIsGone) {
    RTBase* o = RTBase::alloc();
    EXPECT_TRUE(o->TryRetain());
    EXPECT_EQ(o->retainCount(), 2);
    o->release();
    o->refCount.store(0); // as during its destruction
    EXPECT_FALSE(o->TryRetain());
    // Puts back the one reference that the store of 0 took away, so the release below can end the
    // object normally.
    o->refCount.store(1);
    o->release();
}

TEST(Invocation, CarriesTargetSelectorAndArgumentsAndRetainsThemOnlyWhenAsked) {
    NSAutoreleasePool pool;
    gCalls.clear();
    RTBase* target = RTBase::alloc();
    NSMethodSignature* sig = NSMethodSignatureForSelector(NSId(target), QV_SEL("greet:"));
    ASSERT_NE(sig, nullptr);
    // The target and the selector count as arguments 0 and 1, so the string for "greet:" goes to
    // index 2 and index 3 is out of range.
    EXPECT_EQ(sig->numberOfArguments(), 3u);
    EXPECT_EQ(NSMethodSignatureForSelector(NSId(target), QV_SEL("thank")), nullptr);

    NSInvocation* inv = NSInvocation::invocationWithMethodSignature(sig);
    inv->setTarget(NSId(target));
    inv->setSelector(QV_SEL("greet:"));
    CFStringRef who = CFStringCreateWithCString(nullptr, "bo", kCFStringEncodingUTF8);
    inv->setArgument(who, 2);
    // Until retainArguments() is called the invocation only borrows the target and the string, so
    // their owner must keep them alive.
    EXPECT_EQ(CFGetRetainCount(who), 1);
    EXPECT_EQ(target->retainCount(), 1);
    inv->retainArguments();
    EXPECT_EQ(CFGetRetainCount(who), 2);
    EXPECT_EQ(target->retainCount(), 2);
    inv->invoke();
    EXPECT_EQ(gCalls, std::vector<std::string>{"greet bo"});
    EXPECT_EQ(inv->getArgument(0), NSId(target));
    EXPECT_EQ(inv->getArgument(2), who);
    EXPECT_THROW(inv->setArgument(who, 3), NSException);

    // A selector the target lacks raises when invoked.
    NSInvocation* wrong = NSInvocation::invocationWithMethodSignature(
        NSMethodSignature::signatureWithSelector(QV_SEL("thank")));
    wrong->setTarget(NSId(target));
    wrong->setSelector(QV_SEL("thank"));
    EXPECT_THROW(wrong->invoke(), NSException);
    // A null target does nothing.
    wrong->setTarget(nullptr);
    EXPECT_NO_THROW(wrong->invoke());

    // Answers are kept.
    NSInvocation* echo = NSInvocation::invocationWithMethodSignature(sig);
    // The signature was made for "greet:", but "echo:" also takes one argument, so it serves here
    // too.
    echo->setSelector(QV_SEL("echo:"));
    echo->setArgument(who, 2);
    echo->invokeWithTarget(NSId(target));
    EXPECT_EQ(echo->returnValue(), who);
    CFRelease(who);
    target->release();
}

TEST(Value, PointerValuesCompareByTheirAddressOnly) {
    NSAutoreleasePool pool;
    int x = 0, y = 0;
    // x and y both hold 0, so comparing what the pointers point at would wrongly make the next
    // pair equal.
    EXPECT_TRUE(CFEqual(NSValueWithPointer(&x), NSValueWithPointer(&x)));
    EXPECT_FALSE(CFEqual(NSValueWithPointer(&x), NSValueWithPointer(&y)));
    // A null pointer and a zero point are values of different kinds, so they differ although both
    // are empty of content.
    EXPECT_FALSE(CFEqual(NSValueWithPointer(nullptr), NSValueWithPoint(NSMakePoint(0, 0))));
    const void* back = nullptr;
    EXPECT_TRUE(NSValueGetPointer(NSValueWithPointer(&y), &back));
    EXPECT_EQ(back, &y);
    NSPoint p;
    // Asking for the wrong kind answers false, so p and back are not to be relied on after these
    // calls.
    EXPECT_FALSE(NSValueGetPoint(NSValueWithPointer(&y), &p));
    EXPECT_FALSE(NSValueGetPointer(NSValueWithPoint(NSMakePoint(1, 2)), &back));
}

} // namespace
