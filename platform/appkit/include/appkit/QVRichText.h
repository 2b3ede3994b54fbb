#pragma once
// Rich text files (RTF, as plug-ins and applications ship their documents) read into the HTML subset
// that the text view (NSTextView) shows.
//
// Read: paragraphs (\par, \pard), line breaks (\line), tabs, bold, italic and underline (and their
// ends), \'hh (Windows-1252), \uN with its \ucN replacement count, the escaped characters \\ \{ \}
// \~ \- \_, and groups. Font, colour and style tables, \info, pictures, headers, footers and every
// "\*" destination are left out. Anything else is dropped; the text never becomes markup.

#include <string>

// The HTML body ("<p>...</p>" paragraphs) of an RTF document; a text that is not RTF is taken as
// plain text, one paragraph per line.
std::string QVHTMLFromRTF(const std::string& rtf);
// The same without markup: paragraphs as lines.
std::string QVPlainTextFromRTF(const std::string& rtf);
