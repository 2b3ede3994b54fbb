// Linked into every program of a ThreadSanitizer build. libdbus, GLib, Qt and GDAL (whose mutexes
// OpenCV's TIFF reading goes through, taken in an order of GDAL's own) are not instrumented:
// they hand memory and objects between their threads under locks the sanitizer does not see
// (libdbus's lazily made locks, GLib's wake-ups, Qt's posted events and its drawing threads, Qt
// D-Bus looking up a receiver's class on its own thread), and what it reports there is not ours.
// Under umockdev's preload (tests only), libudev's descriptors are numbers that a test's thread and a
// discovery thread reuse in turn, an order the kernel keeps and the sanitizer does not see, and the
// preload translates paths in a buffer of its own under a lock it takes past the sanitizer.
// cpp-httplib (the tests' HTTP server only) hands each connection to a pool thread under its own
// locks, which the sanitizer does not see either.
// Qt D-Bus also frees the arguments of a message that another thread sent on its own thread, once
// the last reference, counted inside Qt, has gone: the report is the variant's destructor there, or
// that of the polkit subject a Wi-Fi call hands it.
// libxml2 (not instrumented either) frees its global locks in its own destructor at exit, while a
// scanner worker thread that a test program leaves running may still be reading a list through it.
// The suppressions name those libraries and those four functions; our own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libdbus-1.so\n"
           "called_from_lib:libdbus-1.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6DBus.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "race:QMetaObject::cast\n"
           "race:QVariant::~QVariant\n"
           "race:QVPolkitSubject::~QVPolkitSubject\n"
           "race:xmlFreeRMutex\n"
           "called_from_lib:libgdal.so\n"
           "called_from_lib:libudev.so.1\n"
           "called_from_lib:libumockdev-preload.so.0\n"
           "called_from_lib:libcpp-httplib.so.0.11\n"
           "race:libcpp-httplib.so.0.11\n";
}
