// The pagesmith program run as CUPS runs a filter: arguments, input, output file, exit status and
// the lines on standard error.

#include "ACommandLineJobInfo.h"
#include "APDFPreFilterJob.h"
#include "APDFStreamWriter.h"
#include "pagesmith_support.h"

#include <gtest/gtest.h>

#include <qv_config.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pagesmithtest;

namespace {

const std::string kProgram = QV_PAGESMITH_PROGRAM;

// A one-page file with a correct cross-reference table.
std::string OnePagePdf(const std::string& content = "0 0 1 rg 0 0 9 9 re f") {
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 4; ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

class PagesmithRun : public ::testing::Test {
protected:
    void SetUp() override {
        static int count = 0;
        dir = MakeTempDir("job" + std::to_string(++count));
        input = dir + "/in.pdf";
        WriteFile(input, OnePagePdf());
        env = {{"PPD", SamplePPD()}, {"TMPDIR", dir}, {"PATH", "/usr/bin:/bin"}};
    }

    RunResult Job(const std::string& options, const std::string& file) {
        std::vector<std::string> args = {"queue", "12", "user", "title", "1", options};
        if (!file.empty())
            args.push_back(file);
        return RunProgram(kProgram, args, env);
    }

    std::string dir, input;
    std::map<std::string, std::string> env;
};

} // namespace

// Each refusal is one line that says what went wrong, with the code of its kind.
TEST_F(PagesmithRun, WrongArgumentsAndInputsThatCannotBeReadFailWithALineThatSaysWhy) {
    const std::string usage = "; it takes job-id user title copies options [file] (code -50)\n";
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"queue", "12", "user", "title", "1"}, "ERROR: pagesmith was started with 4 arguments" + usage},
        {{"queue", "12", "user", "title", "1", "", input, "extra"},
         "ERROR: pagesmith was started with 7 arguments" + usage},
        {{"queue"}, "ERROR: pagesmith was started with 0 arguments" + usage},
        {{"queue", "12", "user", "title", "1", "", dir + "/missing.pdf"},
         "ERROR: The input file " + dir +
             "/missing.pdf cannot be read: No such file or directory (code -50)\n"},
        {{"queue", "12", "user", "title", "1", "", dir},
         "ERROR: The input file " + dir + " cannot be read: Is a directory (code -50)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        RunResult result = RunProgram(kProgram, c.args, env, input);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(WithoutDump(result.err), c.line);
    }
}

// Run from a shell as CUPS would, with standard input or output closed or full; the lines are
// compared with the system's own words for the errors.
TEST_F(PagesmithRun, ClosedOrFullStandardDescriptorsFailWithALineThatSaysWhy) {
    const std::string err = dir + "/err";
    const std::string program = "PPD='" + SamplePPD() + "' '" + kProgram + "' 12 user title 1 ''";
    const struct {
        std::string redirections;
        std::string line;
    } cases[] = {
        {"<&-",
         "ERROR: Standard input cannot be read: " + std::string(std::strerror(EBADF)) + " (code -50)\n"},
        {"'" + input + "' > /dev/full", "ERROR: The result cannot be written to standard output: " +
                                            std::string(std::strerror(ENOSPC)) + " (code -30870)\n"},
        {"'" + input + "' >&-", "ERROR: The result cannot be written to standard output: " +
                                    std::string(std::strerror(EBADF)) + " (code -30870)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirections);
        const int status = std::system((program + " " + c.redirections + " 2> '" + err + "'").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(WithoutDump(ReadFile(err)), c.line);
    }
}

// A PPD path that names a FIFO nobody writes is not waited on: the job runs with its defaults.
TEST_F(PagesmithRun, APPDThatIsNoRegularFileIsNotWaitedOn) {
    const std::string fifo = dir + "/fifo.ppd";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    env["PPD"] = fifo;
    const std::string out = dir + "/out";
    const std::string command = "PPD='" + fifo + "' timeout 30 '" + kProgram + "' 12 user title 1 '' '" +
                                input + "' > '" + out + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "124: it waited for the FIFO";
    EXPECT_EQ(ReadFile(out), ReadFile(input));
}

TEST_F(PagesmithRun, TheDocumentPassesUnchangedFromFileOrStandardInput) {
    RunResult fromFile = Job("", input);
    EXPECT_EQ(fromFile.status, 0);
    EXPECT_EQ(fromFile.out, ReadFile(input));
    EXPECT_EQ(WithoutDump(fromFile.err), "");

    RunResult fromStdin =
        RunProgram(kProgram, {"queue", "12", "user", "title", "1", "PageSize=A4"}, env, input);
    EXPECT_EQ(fromStdin.status, 0);
    EXPECT_EQ(fromStdin.out, ReadFile(input));

    env.erase("PPD");
    RunResult noPPD = Job("QVReduceKChannel=true", input);
    EXPECT_EQ(noPPD.status, 0);
    EXPECT_EQ(noPPD.out, ReadFile(input));
    EXPECT_EQ(WithoutDump(noPPD.err), "");
}

TEST_F(PagesmithRun, InputThatIsNoPDFComesOutAsItCame) {
    for (const std::string& bytes :
         {std::string(), std::string("not a PDF at all\n"), std::string("%PDF-1.4\n1 0 obj\n<<\n", 20),
          OnePagePdf().substr(0, 200)}) {
        WriteFile(input, bytes);
        RunResult result = Job("", input);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, bytes);
        EXPECT_EQ(WithoutDump(result.err), "");
    }
}

TEST_F(PagesmithRun, AJobWhoseStagesFindNothingToRepaintPassesUnchanged) {
    // The page paints blue only.
    for (const char* options :
         {"QVReduceKChannel=true", "QVSmartBlackExtraction=true",
          "QVReduceKChannel=true QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000"}) {
        SCOPED_TRACE(options);
        RunResult result = Job(options, input);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, ReadFile(input));
        EXPECT_EQ(WithoutDump(result.err), "");
    }
}

TEST_F(PagesmithRun, AnOutputFileThatCannotBeMadeEndsTheJobWithAnError) {
    // Names inside the job folder that the system cannot open: a folder that is not there, a file
    // where a folder should be.
    WriteFile(dir + "/plain", "x");
    const std::pair<std::string, std::string> cases[] = {{dir + "/missing/result.pdf", std::strerror(ENOENT)},
                                                         {dir + "/plain/result.pdf", std::strerror(ENOTDIR)}};
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        RunResult result = Job("QVPreFilterOutputFile=" + path, input);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(WithoutDump(result.err), "ERROR: The output file " + path +
                                               " (QVPreFilterOutputFile) cannot be opened: " + why +
                                               " (code -50)\n");
    }
}

namespace {

// A sink that takes only part of one write, once, after so many bytes.
class FailingOnceWriter : public APDFMemoryWriter {
public:
    explicit FailingOnceWriter(uint64_t failAfter) : fFailAfter(failAfter) {}
    uint64_t Write(const void* bytes, uint64_t count) override {
        if (!fFailed && fTotal + count > fFailAfter) {
            fFailed = true;
            const uint64_t part = fFailAfter - fTotal;
            fTotal += APDFMemoryWriter::Write(bytes, part);
            return part;
        }
        fTotal += count;
        return APDFMemoryWriter::Write(bytes, count);
    }
    bool Failed() const { return fFailed; }

private:
    uint64_t fFailAfter, fTotal = 0;
    bool fFailed = false;
};

} // namespace

TEST_F(PagesmithRun, AWriteThatFailsHalfWayGivesTheInputAlone) {
    // A black fill that the reduced channel repaints: the job writes an update, and the sink fails
    // inside the copied input or inside the update.
    std::string pdf = OnePagePdf();
    pdf.replace(pdf.find("0 0 1 rg"), 8, "0 0 0 rg");
    WriteFile(input, pdf);
    for (uint64_t failAfter : {uint64_t(100), uint64_t(pdf.size() - 50), uint64_t(pdf.size() + 40)}) {
        SCOPED_TRACE(failAfter);
        ACommandLineJobInfo job;
        job.SetOptionsProcessor(
            std::make_unique<AOptionsProcessorImpl>("QVReduceKChannel=true", SamplePPD().c_str()));
        ASSERT_TRUE(job.ReadInput(input.c_str()));
        job.ReadOptions();
        FailingOnceWriter sink(failAfter);
        APDFPreFilterJob::Compose(job, sink);
        EXPECT_TRUE(sink.Failed());
        EXPECT_EQ(std::string(sink.GetBytes().begin(), sink.GetBytes().end()), pdf);

        // Written whole, the same job is an update.
        APDFMemoryWriter whole;
        APDFPreFilterJob::Compose(job, whole);
        EXPECT_NE(std::string(whole.GetBytes().begin(), whole.GetBytes().end()), pdf);
    }
}

TEST_F(PagesmithRun, InputFromAFilePositionedOrAPipeComesOutWhole) {
    // Standard input as a file read from byte 9 on (dd reads exactly that many), into a file; and
    // input larger than the first read-ahead, through a pipe, into a pipe.
    const std::string document = OnePagePdf();
    const std::string out = dir + "/out", err = dir + "/err";
    const std::string program = "PPD='" + SamplePPD() + "' '" + kProgram + "' 12 user title 1 ''";
    const std::string positioned = "{ dd bs=9 count=1 of=/dev/null 2>/dev/null; " + program + "; } < '" +
                                   input + "' > '" + out + "' 2> '" + err + "'";
    int status = std::system(positioned.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(out), document.substr(9));

    std::string large = document;
    large.insert(large.find("xref"), "%" + std::string(3 << 20, 'x') + "\n");
    const std::string largePath = dir + "/large.pdf";
    WriteFile(largePath, large);
    const std::string piped =
        "cat '" + largePath + "' | " + program + " 2> '" + err + "' | cat > '" + out + "'";
    status = std::system(piped.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(out), large);
}

TEST_F(PagesmithRun, APageOfManyObjectsComesOutTheSameFromAMappedFileAsFromAPipe) {
    // A page crowded enough that the job lets a mapped input's pages go while it reads and
    // analyses it, read again for the rewrite: the result is that of the same input read whole
    // from a pipe, and every square that a red bar overlaps, and only those, is repainted.
    std::string content;
    size_t bars = 0;
    for (int i = 0; i < 40000; ++i) {
        const int x = (i % 200) * 3, y = (i / 200) * 3;
        content += "0 g " + std::to_string(x) + " " + std::to_string(y) + " 2 2 re f\n";
        if (i % 10 == 9 && i % 200 != 199) {
            // Overlaps the next square of the row only.
            content += "1 0 0 rg " + std::to_string(x + 3) + ".5 " + std::to_string(y) + ".5 1 1 re f\n";
            ++bars;
        }
    }
    WriteFile(input, OnePagePdf(content));
    const std::string options = "QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000";
    const RunResult mapped = Job(options, input);
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    const std::string out = dir + "/piped", err = dir + "/err";
    const std::string piped = "cat '" + input + "' | PPD='" + SamplePPD() + "' '" + kProgram +
                              "' 12 user title 1 '" + options + "' > '" + out + "' 2> '" + err + "'";
    const int status = std::system(piped.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << ReadFile(err);
    EXPECT_TRUE(mapped.out == ReadFile(out));
    size_t repainted = 0;
    const std::string replacement = " 1.000000 0.000000 0.000000 rg ";
    for (size_t at = mapped.out.find(replacement); at != std::string::npos;
         at = mapped.out.find(replacement, at + 1))
        ++repainted;
    EXPECT_EQ(repainted, bars);
}

TEST_F(PagesmithRun, OutputFileInsideTheJobFolderTakesTheResult) {
    const std::string target = dir + "/result.pdf";
    RunResult result = Job("QVPreFilterOutputFile=" + target, input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(target), ReadFile(input));
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(WithoutDump(result.err), "");

    // A sub-folder of the job folder is inside it too.
    mkdir((dir + "/sub").c_str(), 0700);
    result = Job("QVPreFilterOutputFile=" + dir + "/sub/result.pdf", input);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(dir + "/sub/result.pdf"), ReadFile(input));
}

TEST_F(PagesmithRun, OutputFileElsewhereIsRefusedAndTheResultGoesToStandardOutput) {
    const std::string outside = MakeTempDir("outside");
    const std::string existing = dir + "/existing.pdf";
    WriteFile(existing, "keep me");
    symlink((outside + "/linked.pdf").c_str(), (dir + "/link.pdf").c_str());
    symlink(outside.c_str(), (dir + "/linkdir").c_str());
    symlink(existing.c_str(), (dir + "/link-existing.pdf").c_str());
    const std::string refused[] = {
        outside + "/result.pdf",
        existing,
        dir + "/link.pdf",
        dir + "/linkdir/result.pdf",
        dir + "/link-existing.pdf",
        dir + "/../escaped.pdf",
        dir,
        dir + "/",
        "relative.pdf",
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        RunResult result = Job("QVPreFilterOutputFile='" + path + "'", input);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, ReadFile(input));
        EXPECT_NE(result.err.find("WARNING: QVPreFilterOutputFile"), std::string::npos) << result.err;
    }
    EXPECT_EQ(ReadFile(existing), "keep me");
    EXPECT_NE(access((outside + "/linked.pdf").c_str(), F_OK), 0);
    EXPECT_NE(access((outside + "/result.pdf").c_str(), F_OK), 0);
}

TEST_F(PagesmithRun, OutputFileOnlyInThePPDIsIgnored) {
    env["PPD"] = QualifiedPPD();
    const std::string named = "/tmp/pagesmith-ppd-output.pdf";
    const bool existed = access(named.c_str(), F_OK) == 0;
    RunResult result = Job("", input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, ReadFile(input));
    if (!existed) {
        EXPECT_NE(access(named.c_str(), F_OK), 0);
    }
}

TEST_F(PagesmithRun, MarkerFileDumpsArgumentsAndEnvironmentFirst) {
    const std::string marker = QV_PREFILTER_DUMP_MARKER;
    const bool existed = access(marker.c_str(), F_OK) == 0;
    if (!existed) {
        ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + marker + "')\"").c_str()), 0);
        WriteFile(marker, "");
    }
    env["DEVICE_URI"] = "ipp://alice:secret@printer.local:631/printers/q";
    RunResult result = RunProgram(kProgram, {"queue", "12", "user", "title", "1", "", input, "extra"}, env);
    if (!existed)
        std::remove(marker.c_str());

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("DEBUG2: argv[0] = queue\nDEBUG2: argv[1] = 12\n", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("DEBUG2: argv[7] = extra\n"), std::string::npos);
    EXPECT_NE(result.err.find("DEBUG2: env[0] = DEVICE_URI=ipp://printer.local:631/printers/q\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("secret"), std::string::npos);
    EXPECT_EQ(result.err.find("alice"), std::string::npos);
    EXPECT_NE(result.err.find("\nERROR: pagesmith was started with 7 arguments; it takes job-id user title "
                              "copies options [file] (code -50)\n"),
              std::string::npos);
    EXPECT_LT(result.err.rfind("DEBUG2: "), result.err.find("ERROR: "));
}

TEST(PagesmithDump, UserInformationIsLeftOutOfURIs) {
    struct Case {
        const char* entry;
        const char* shown;
    } cases[] = {
        {"DEVICE_URI=socket://u:p@host:9100", "DEVICE_URI=socket://host:9100"},
        {"DEVICE_URI=ipp://user@host/printers/q", "DEVICE_URI=ipp://host/printers/q"},
        {"DEVICE_URI=smb://dom;u:p@w@host/share", "DEVICE_URI=smb://host/share"},
        {"X=http://host/path@x", "X=http://host/path@x"},
        {"MAIL=mailto:a@b", "MAIL=mailto:a@b"},
        {"A=b@c", "A=b@c"},
        {"HOME=/root", "HOME=/root"},
        {"NOVALUE", "NOVALUE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ACommandLineJobInfo::WithoutUserInfo(c.entry), c.shown);
}

TEST_F(PagesmithRun, APlugInForTheImagerIsLookedForInTheProgramsBundle) {
    // A copy of the program in a bundle of its own, with one plug-in that serves the imager but has
    // no code: it is named in a warning, and the document passes unchanged.
    const std::string bundle = dir + "/copy.filter/Contents";
    ASSERT_EQ(
        std::system(("mkdir -p '" + bundle + "/MacOS' '" + bundle + "/PlugIns/Fake.plugin/Contents' && cp '" +
                     kProgram + "' '" + bundle + "/MacOS/pagesmith'")
                        .c_str()),
        0);
    WriteFile(bundle + "/PlugIns/Fake.plugin/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>com.example.fake</string>"
              "<key>SupportedImagers</key><array><string>AKRXImager</string></array></dict></plist>\n");
    const std::string copy = bundle + "/MacOS/pagesmith";
    const std::vector<std::string> args = {"queue", "12", "user", "title", "1"};

    std::vector<std::string> served = args, other = args;
    // Plug-ins are looked for only for a job that asks for an enhancement.
    served.insert(served.end(), {"QVSLAlgorithm=PreMonoclick QVSharpness=on", input});
    other.insert(other.end(), {"QVImager=AKCMYImagerX", input});
    RunResult result = RunProgram(copy, served, env);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, ReadFile(input));
    EXPECT_EQ(
        WithoutDump(result.err)
            .rfind("WARNING: The image enhancer plug-in " + bundle + "/PlugIns/Fake.plugin is not used: ", 0),
        0u)
        << result.err;

    result = RunProgram(copy, other, env);
    EXPECT_EQ(result.out, ReadFile(input));
    EXPECT_EQ(WithoutDump(result.err), "");
}
