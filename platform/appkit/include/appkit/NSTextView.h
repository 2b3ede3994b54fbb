#pragma once
// A view of text that scrolls, over Qt's text browser: plain text, or rich text read from an RTF
// document (its paragraphs, breaks, tabs, bold, italic and underline; appkit/QVRichText.h). Editable
// text can be typed into; text that is not editable is shown read-only and can still be selected
// and copied unless selection is turned off. Links are shown, never followed.

#include <appkit/NSView.h>

#include <string>

class NSTextView : public NSView {
    QV_OBJECT_CLASS(NSTextView)
public:
    NSTextView* initWithFrame(NSRect frame);

    // The text without markup (not owned), paragraphs separated by line feeds.
    CFStringRef string() const;
    void setString(CFStringRef text);
    // The RTF document at path as the whole text; NO (and the text unchanged) when the file cannot be
    // read.
    bool readRTFDFromFile(CFStringRef path);
    // An RTF document's bytes as the whole text.
    void setRTF(const std::string& rtf);

    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable);
    void setDrawsBackground(bool draws);

private:
    void applyInteraction();
    mutable NSRef<CFStringRef> text_;
    bool editable_ = true;
    bool selectable_ = true;
};
