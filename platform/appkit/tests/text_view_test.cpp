// Rich text: RTF documents read into paragraphs with their styles, and the text view that shows them
// read-only or takes typing, driven through its widget.

#include "appkit_test_util.h"

#include <appkit/QVRichText.h>

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace appkit_test;

namespace {

std::string Text(CFStringRef s) {
    return QVQString(s).toStdString();
}

} // namespace

TEST(RichText, RTFReadsAsParagraphsWithTheirStyles) {
    // The documents and the text a reader sees in them, worked out by hand.
    const struct {
        const char* rtf;
        const char* html;
        const char* plain;
    } table[] = {
        {"{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}"
         "\\f0\\fs24 Setup \\b printer\\b0  now.\\par Second line}",
         "<p>Setup <b>printer</b> now.</p><p>Second line</p>", "Setup printer now.\nSecond line\n"},
        {"{\\rtf1\\ansi Caf\\'e9 \\'93quoted\\'94 \\u8364? and \\{braces\\} \\\\ <tag> & more}",
         "<p>Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC and {braces} \\ &lt;tag&gt; &amp; "
         "more</p>",
         "Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC and {braces} \\ <tag> & more\n"},
        {"{\\rtf1{\\*\\generator Writer;}{\\info{\\title Hidden}}\\i slanted\\i0\\line next\\tab "
         "end\\par\\par}",
         "<p><i>slanted</i><br>next\tend</p><p></p>", "slanted\nnext\tend\n\n"},
        {"{\\rtf1\\uc2\\u20320\\'a0\\'a0 x\\ul under\\ulnone}", "<p>\xE4\xBD\xA0 x<u>under</u></p>",
         "\xE4\xBD\xA0 xunder\n"},
        {"plain <text>\nsecond \xC3\xA9", "<p>plain &lt;text&gt;</p><p>second \xC3\xA9</p>",
         "plain <text>\nsecond \xC3\xA9\n"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(QVHTMLFromRTF(row.rtf), row.html) << row.rtf;
        EXPECT_EQ(QVPlainTextFromRTF(row.rtf), row.plain) << row.rtf;
    }
    // Unclosed groups and a trailing backslash end the text without harm.
    EXPECT_EQ(QVPlainTextFromRTF("{\\rtf1 {\\b open \\"), "open \n");
}

TEST(TextView, ShowsAnRTFDocumentReadOnlyOrTakesTyping) {
    NSApplication::sharedApplication();
    NSWindow* window = NSAutorelease(NSWindow::alloc()->initWithContentRect(
        NSMakeRect(50, 50, 420, 260), NSTitledWindowMask, NSBackingStoreBuffered, false));
    window->makeKeyAndOrderFront(nullptr);
    NSTextView* view = NSAutorelease(NSTextView::alloc()->initWithFrame(NSMakeRect(10, 10, 400, 240)));
    window->contentView()->addSubview(view);
    auto* browser = qobject_cast<QTextBrowser*>(view->widget());
    ASSERT_NE(browser, nullptr);

    char tmpl[] = "/tmp/textview-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/doc.rtf";
    std::ofstream(path) << "{\\rtf1\\ansi Do \\b your\\b0  part.\\par Second \\'e9}";
    CFStringRef cfPath = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);

    view->setEditable(false);
    ASSERT_TRUE(view->readRTFDFromFile(cfPath));
    EXPECT_EQ(Text(view->string()), "Do your part.\nSecond \xC3\xA9");
    // "your" is bold, the words around it are not.
    QTextBlock first = browser->document()->firstBlock();
    bool boldYour = false, boldDo = false;
    for (auto it = first.begin(); !it.atEnd(); ++it) {
        QTextFragment f = it.fragment();
        if (f.text().contains("your")) {
            boldYour = f.charFormat().fontWeight() >= QFont::Bold;
        }
        if (f.text().contains("Do")) {
            boldDo = f.charFormat().fontWeight() >= QFont::Bold;
        }
    }
    EXPECT_TRUE(boldYour);
    EXPECT_FALSE(boldDo);

    // Read-only: a person's typing changes nothing, but the text can be selected.
    browser->setFocus();
    QTest::keyClicks(browser, "xyz");
    EXPECT_EQ(Text(view->string()), "Do your part.\nSecond \xC3\xA9");
    EXPECT_TRUE(browser->textInteractionFlags() & Qt::TextSelectableByMouse);

    // A file that is not there leaves the text as it was.
    EXPECT_FALSE(view->readRTFDFromFile(CFSTR("/nonexistent/doc.rtf")));
    EXPECT_EQ(Text(view->string()), "Do your part.\nSecond \xC3\xA9");

    // Editable: typing goes in.
    view->setEditable(true);
    view->setString(CFSTR("abc"));
    QTextCursor end = browser->textCursor();
    end.movePosition(QTextCursor::End);
    browser->setTextCursor(end);
    QTest::keyClicks(browser, "d");
    EXPECT_EQ(Text(view->string()), "abcd");

    CFRelease(cfPath);
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}
