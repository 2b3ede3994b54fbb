// Page count and order of nested page trees (and of the corpus) against qpdf's.

#include "APDFCatalog.h"
#include "APDFPageNode.h"
#include "APDFReferenceData.h"
#include "AQVException.h"
#include "streams_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace pdftest;

namespace {

// Builds a file from a tree written as "[ p [ p p ] p ]": brackets are "Pages" nodes, "p" pages.
// Objects are numbered in the order they are written, from 2; each page draws its own number.
class TreeFile {
public:
    // Splits the shape at white space, so every bracket and every "p" must stand alone: "[p]"
    // would be read as one token.
    explicit TreeFile(const std::string& shape) {
        std::istringstream in(shape);
        std::string token;
        while (in >> token)
            fTokens.push_back(token);
        size_t at = 0;
        Node(at, 0);
        // The catalog goes in last because Node() keeps indexes into fObjects, which an insertion
        // at the front would shift. Its "2 0 R" holds because the root is the first node to draw
        // from fNext.
        fObjects.insert(fObjects.begin(), {1, "<< /Type /Catalog /Pages 2 0 R >>"});
    }
    std::string Bytes() const { return BuildPdf(fObjects); }

private:
    // Answers the number of the node and its page count.
    std::pair<int, int> Node(size_t& at, int parent) {
        // Drawn before the kids are read, so numbers follow the written order. "[ p [ p ] ]" gives
        // root 2, page 3 with content 4, inner node 5, page 6 with content 7.
        const int number = fNext++;
        const std::string parentEntry = parent ? " /Parent " + std::to_string(parent) + " 0 R" : "";
        if (fTokens[at++] == "p") {
            const int content = fNext++;
            fObjects.push_back({number, "<< /Type /Page" + parentEntry + " /Contents " +
                                            std::to_string(content) + " 0 R >>"});
            fObjects.push_back(
                {content, StreamObject("BT /F1 9 Tf 20 20 Td (" + std::to_string(number) + ") Tj ET")});
            return {number, 1};
        }
        // Keeps the node's place ahead of its kids until their numbers and count are known. It is
        // an index because the kids' push_back calls may move the vector's elements.
        const size_t slot = fObjects.size();
        fObjects.push_back({number, ""});
        std::string kids;
        int count = 0;
        while (fTokens[at] != "]") {
            // The position is shared by reference, so each call leaves it just behind the kid it
            // read; the brackets must balance for the loop to meet its own "]".
            auto [kid, pages] = Node(at, number);
            kids += std::to_string(kid) + " 0 R ";
            // Adds the pages below the kid, not the kid itself: "[ p [ p p ] p ]" has three kids
            // but a count of 4.
            count += pages;
        }
        ++at;
        // Only the root carries a MediaBox; the pages inherit it.
        const std::string root = parent ? "" : " /MediaBox [ 0 0 200 200 ]";
        fObjects[slot].second = "<< /Type /Pages" + parentEntry + root + " /Kids [ " + kids + "] /Count " +
                                std::to_string(count) + " >>";
        return {number, count};
    }

    std::vector<std::string> fTokens;
    std::vector<std::pair<int, std::string>> fObjects;
    int fNext = 2;
};

// Answers the object numbers in page order, read from the lines that start with "page ": the
// number after the colon is taken and parsing stops at the blank behind it. The path is put in
// single quotes, so it must not contain one.
std::vector<uint64_t> QpdfPages(const std::string& path, uint64_t* count) {
    std::string out;
    EXPECT_EQ(Shell("qpdf --show-npages '" + path + "'", &out), 0) << out;
    *count = std::strtoull(out.c_str(), nullptr, 10);
    EXPECT_EQ(Shell("qpdf --show-pages '" + path + "'", &out), 0) << out;
    std::vector<uint64_t> pages;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("page ", 0) == 0)
            pages.push_back(std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10));
    return pages;
}

// Answers 0 for a node not made from a reference. No page has object number 0, so such a node
// shows up as a difference from qpdf's list.
uint64_t NumberOf(APDFPageNode& node) {
    APDFReferenceValue reference;
    return node.GetReference(reference) ? reference.GetNumber() : 0;
}

// The pages met walking the kids depth first, and the pages by index.
void ExpectQpdfsOrder(const std::string& path) {
    uint64_t qpdfCount = 0;
    const std::vector<uint64_t> expected = QpdfPages(path, &qpdfCount);
    TestDocument doc(ReadFile(path));
    APDFAutoType<APDFCatalog> catalog = doc.document->GetCatalog();
    // A failed ASSERT leaves only this helper; the calling loop goes on with its next file.
    ASSERT_TRUE(catalog);
    APDFAutoType<APDFPagesTree> root = catalog->GetPagesTree();
    ASSERT_TRUE(root);
    EXPECT_EQ(catalog->GetPageCount(), qpdfCount);
    std::vector<uint64_t> walked;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(APDFPageNode&)> walk = [&](APDFPageNode& node) {
        for (uint64_t i = 0; i < node.GetKidCount(); ++i)
            walk(*node.GetKid(i));
        if (node.AsPage())
            walked.push_back(NumberOf(node));
    };
    walk(*root);
    EXPECT_EQ(walked, expected);
    std::vector<uint64_t> indexed;
    for (uint64_t i = 0; i < catalog->GetPageCount(); ++i)
        indexed.push_back(NumberOf(*catalog->GetPage(i)));
    EXPECT_EQ(indexed, expected);
}

TEST(PDFPagesTreeQpdf, NestedTreesGiveQpdfsCountAndOrder) {
    const std::string dir = MakeTempDir("trees");
    // Gives 21 nested nodes and 41 pages: one page before each inner node and one behind it, with
    // two side by side in the innermost.
    std::string deep = "[ p ";
    for (int i = 0; i < 20; ++i)
        deep += "[ p ";
    for (int i = 0; i < 20; ++i)
        deep += "p ] ";
    deep += "]";
    // The fourth shape has empty nodes with a count of 0 between and before pages, which a lookup
    // by index must step over without losing its place.
    const std::string shapes[] = {
        "[ p ]",
        "[ p [ p [ p p ] p ] p ]",
        "[ [ [ p p p ] [ p p p ] [ p p p ] ] [ [ p p p ] [ p p p ] [ p p p ] ] [ [ p p p ] [ p p p ] [ p p p "
        "] ] ]",
        "[ [ ] [ [ ] p ] [ [ [ p ] ] ] p ]",
        deep,
    };
    int n = 0;
    for (const std::string& shape : shapes) {
        SCOPED_TRACE(shape);
        const std::string path = dir + "/tree" + std::to_string(n++) + ".pdf";
        WriteFile(path, TreeFile(shape).Bytes());
        ExpectQpdfsOrder(path);
    }
}

TEST(PDFPagesTreeQpdf, CorpusFilesGiveQpdfsCountAndOrder) {
    for (const std::string& name : CorpusFiles()) {
        // With position 0, rfind matches only at the start, so these are prefix tests. A corpus
        // file with any other name is compared, and qpdf must exit with 0 on it.
        if (name.rfind("broken-", 0) == 0 || name.rfind("xrefstm-", 0) == 0 ||
            name.rfind("encrypt-", 0) == 0 || name.rfind("hybrid-", 0) == 0)
            continue;
        SCOPED_TRACE(name);
        ExpectQpdfsOrder(CorpusDir() + "/" + name);
    }
}

} // namespace
