#pragma once
// Log lines in the form the CUPS scheduler reads from a filter's standard error: a level prefix, the
// text, a line feed; long texts are cut into lines of at most 1023 bytes.

class ACUPSLogger {
public:
    // Levels 0..14 select "ALERT: ", "ATTR: ", "CRIT: ", "DEBUG: ", "DEBUG2: ", "EMERG: ", "ERROR: ",
    // "INFO: ", "NOTICE: ", "PAGE: ", "PAGE: #", "STATE: ", "STATE: + ", "STATE: - ", "WARNING: ";
    // any other level the empty prefix.
    enum Level {
        kAlert = 0,
        kAttr,
        kCrit,
        kDebug,
        kDebug2,
        kEmerg,
        kError,
        kInfo,
        kNotice,
        kPage,
        kPageNumber,
        kState,
        kStateAdd,
        kStateRemove,
        kWarning
    };

    ACUPSLogger(int level, int fileDescriptor);
    virtual ~ACUPSLogger() = default;

    // printf-style; a null format, or one that cannot be formatted, writes nothing.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes the text as prefixed lines; write errors are ignored.
    void WriteMessage(const char* text);

    const char* GetPrefix() const { return fPrefix; }

private:
    const char* fPrefix;
    int fFileDescriptor;
};
