// Prints the engine's trace of a PDF file: at every painting operator of every page, the CTM and
// the fill and stroke colour spaces and colours.

#include "content_support.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.pdf\n", argv[0]);
        return 2;
    }
    std::string out;
    contenttest::TraceWithEngine(pdftest::ReadFile(argv[1]), &out);
    std::fputs(out.c_str(), stdout);
    return 0;
}
