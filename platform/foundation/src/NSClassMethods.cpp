// The table of class methods, beside the classes.

#include <foundation/NSClassMethods.h>
#include <foundation/NSException.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Maps a class and selector to a function for the whole process and sends class messages through
// that map. Registration fills it, lookup walks from the class up its superclasses, and the
// QVPerformClassSelector overloads pack their arguments into an array for Send. The lock is
// released before the found function runs, so that function may send class messages itself.
struct Table {
    std::mutex lock;
    std::map<std::pair<const NSClass*, SEL>, NSClassMethodImp> methods;
};

Table& TheTable() {
    // Creation on first use lets registrations run during static initialisation, whatever the
    // order of the source files.
    static Table* table = new Table(); // used until the process ends
    return *table;
}

id Send(const NSClass* cls, SEL sel, const id* args, unsigned count) {
    NSClassMethodImp imp = QVClassMethodForSelector(cls, sel);
    // The function receives no argument count, so a mismatch has to stop here. A null selector has
    // already given a null imp.
    if (imp == nullptr || sel_getArgumentCount(sel) != count) {
        NSException::raise(NSInvalidArgumentException, CFSTR("+[%s %s]: unrecognized selector sent to class"),
                           cls ? cls->name() : "(null)", sel ? sel_getName(sel) : "(null)");
    }
    return imp(args);
}

} // namespace

bool QVAddClassMethod(const NSClass& cls, const char* selector, NSClassMethodImp imp, unsigned arity) {
    SEL sel = sel_registerName(selector);
    if (sel_getArgumentCount(sel) != arity) {
        // A listing mistake in the code: fail loudly at start-up rather than call with the wrong arguments.
        std::fprintf(stderr, "class %s: class selector %s does not take %u arguments\n", cls.name(), selector,
                     arity);
        std::abort();
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    // Registering the same class and selector again replaces the earlier function.
    t.methods[{&cls, sel}] = imp;
    return true;
}

NSClassMethodImp QVClassMethodForSelector(const NSClass* cls, SEL sel) {
    if (sel == nullptr) {
        return nullptr;
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    // The nearest class wins, so a subclass's entry hides an inherited one; a null cls finds
    // nothing.
    for (const NSClass* c = cls; c != nullptr; c = c->superclass()) {
        auto found = t.methods.find({c, sel});
        if (found != t.methods.end()) {
            return found->second;
        }
    }
    return nullptr;
}

id QVPerformClassSelector(const NSClass* cls, SEL sel) {
    return Send(cls, sel, nullptr, 0);
}

id QVPerformClassSelector(const NSClass* cls, SEL sel, id arg1) {
    id args[1] = {arg1};
    return Send(cls, sel, args, 1);
}

id QVPerformClassSelector(const NSClass* cls, SEL sel, id arg1, id arg2) {
    id args[2] = {arg1, arg2};
    return Send(cls, sel, args, 2);
}
