#pragma once
// The rich text of the framework's windows (the more-info panel, the privacy statement): RTF files
// as the plug-ins ship them, read into the HTML subset that the window layer's text view shows.
//
// Read: paragraphs (\par, \pard), line breaks (\line), tabs, bold, italic and underline (and their
// ends), \'hh (Windows-1252), \uN with its \ucN replacement count, the escaped characters \\ \{ \}
// \~ \- \_, and groups. Font, colour and style tables, \info, pictures, headers, footers and every
// "\*" destination are left out. Anything else is dropped; the text never becomes markup.

#include <string>

// The HTML body ("<p>...</p>" paragraphs) of an RTF document; a text that is not RTF is taken as
// plain text, one paragraph per line.
std::string STKHTMLFromRTF(const std::string& rtf);
// The same without markup: paragraphs as lines.
std::string STKPlainTextFromRTF(const std::string& rtf);
