// Linked into every program of a sanitizer build. The system libraries keep memory of their own
// that they never free (libcups's option and PPD caches, for one; GLib's types and the D-Bus
// connection under libsecret; fontconfig's font cache under Qt; a read buffer of SANE's test
// scanner backend, now and then, after a feeder job; Qt Core's own small objects, now and then, at the
// end of a program that talked to a private D-Bus); their leaks are not ours. The suppressions
// name the libraries, which the leak checker matches without a symbolizer.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcups.so\n"
           "leak:libcupsimage.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libsecret-1.so\n"
           "leak:libfontconfig.so\n"
           "leak:libQt6Core.so\n"
           "leak:libsane-test.so\n";
}

// A suppressed leak is no news on a filter's standard error, which CUPS reads.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
