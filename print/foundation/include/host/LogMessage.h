#pragma once
// The one way inkrender writes a line for CUPS: a prefix such as "DEBUG: " or "ERROR: ", the
// formatted text and a newline, written whole under one process-wide lock so that lines of
// different threads never mix.
#include "host/AQVString.h"

#include <cstdarg>

// The format is UTF-8 and takes the C conversions plus "%@" for platform objects. Nothing is
// written when the format is null or the text cannot be made.
void LogMessage(int descriptor, const char* prefix, const char* format, ...);
void LogMessageV(int descriptor, const char* prefix, const char* format, va_list arguments);

// The line prefix + text + "\n" in UTF-8, written like LogMessage's.
void LogPrefixedText(int descriptor, const AQVString& prefix, const AQVString& text);
