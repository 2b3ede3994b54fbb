#pragma once
// Helpers of the pagesmith tests: a scratch folder per test program, the test PPDs and a way to run
// the built program as CUPS runs a filter.

#include <map>
#include <string>
#include <vector>

namespace pagesmithtest {

// A new folder below the program's scratch folder (removed at exit).
std::string MakeTempDir(const std::string& name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The CUPS test PPD of the sample product, unchanged.
std::string SamplePPD();
// A copy of the sample PPD with extra lines appended, in the scratch folder.
std::string SamplePPDWith(const std::string& name, const std::string& extraLines);
// The sample PPD with the product's pre-filter settings: an option whose default choice is "default",
// attributes qualified by other options, an unqualified value first, masks of the wrong length, a
// qualifier cycle, and attributes that only a job option may give.
std::string QualifiedPPD();

struct RunResult {
    int status = -1; // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with exactly the given arguments (argument 0 included) and environment, standard
// input from the file (or empty when none).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& stdinPath = "");

// Standard error without the lines of the debug dump, which another test may switch on meanwhile.
std::string WithoutDump(const std::string& err);

} // namespace pagesmithtest
