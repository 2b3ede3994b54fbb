// Crash restore under SIGKILL: the driver (a stand-in scan window) scans pages, edits, drags and
// deletes items and is killed at random moments; after each restart the test checks what came back
// against its own replay of the driver's journal: every item changed more than one autosave interval
// before the kill is there, in list order, with its edits. Files outside the private folder stay as
// they were, and the private folder holds no file that no restored item names.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double kInterval = 0.4; // the autosave interval the driver runs with, seconds
constexpr int kKills = 50;
constexpr unsigned kSeed = 4401; // the same kills on every run

long long NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Item {
    std::string id;
    std::string text;
    bool operator==(const Item& o) const { return id == o.id && text == o.text; }
};
using List = std::vector<Item>;

std::string Show(const List& l) {
    std::string s;
    for (const Item& i : l) {
        s += "  " + i.id.substr(0, 8) + " " + i.text + "\n";
    }
    return s.empty() ? "  (empty)\n" : s;
}

// The editing state of an item, as the driver prints it, kept as its parts so that the test applies
// the documented rules itself: rotations and crops are appended; a straighten replaces a straighten
// that is last; the contrast and the description are replaced.
struct Model {
    std::vector<std::string> ops;
    std::string contrast = "0";
    std::string description;
    bool user = false;
    std::string text() const {
        std::string t = "E:";
        for (const std::string& o : ops) {
            t += o + ";";
        }
        t += ",c=" + contrast + ",d=" + description;
        if (user) {
            t += ",u";
        }
        return t;
    }
};

Model Parse(const std::string& text) {
    Model m;
    size_t c = text.find(",c=");
    std::string ops = text.substr(2, c - 2);
    std::stringstream ss(ops);
    std::string op;
    while (std::getline(ss, op, ';')) {
        if (!op.empty()) {
            m.ops.push_back(op);
        }
    }
    size_t d = text.find(",d=", c);
    m.contrast = text.substr(c + 3, d - c - 3);
    std::string rest = text.substr(d + 3);
    m.user = rest.size() >= 2 && rest.compare(rest.size() - 2, 2, ",u") == 0;
    m.description = m.user ? rest.substr(0, rest.size() - 2) : rest;
    return m;
}

const std::string kFresh = "E:,c=0,d=";

// One run's journal replayed from its restored list: the list after each step with the time the
// step was done, and the step still under way at the kill, if any.
struct Replay {
    std::vector<std::pair<List, long long>> states;
    std::vector<std::string> stepKinds; // of states[1...]: "scan", "open", ...
    bool pending = false;               // the last state's step had not been done
};

Replay ReplayJournal(const std::string& path, const List& restored) {
    Replay r;
    std::ifstream in(path);
    std::string line;
    List cur = restored;
    std::vector<std::string> pendingAdded;
    std::string kind;
    bool open = false;
    size_t insertAt = 0;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string word;
        ss >> word;
        if (word == "restored") {
            long long t;
            ss >> t;
            r.states.push_back({cur, t});
        } else if (word == "op") {
            ss >> kind;
            open = true;
            if (kind == "scan") {
                ss >> insertAt;
            } else if (kind == "open") {
                insertAt = cur.size();
            } else if (kind == "clear") {
                cur.clear();
            } else {
                size_t j;
                ss >> j;
                Model m = Parse(cur.at(j).text);
                std::string arg;
                ss >> arg;
                if (kind == "rotate") {
                    m.ops.push_back("R" + arg);
                } else if (kind == "straighten") {
                    if (!m.ops.empty() && m.ops.back()[0] == 'S') {
                        m.ops.pop_back();
                    }
                    m.ops.push_back("S" + arg);
                } else if (kind == "crop") {
                    m.ops.push_back("C" + arg);
                } else if (kind == "contrast") {
                    m.contrast = arg;
                } else if (kind == "describe") {
                    m.description = arg;
                } else if (kind == "move") {
                    Item it = cur[j];
                    cur.erase(cur.begin() + static_cast<long>(j));
                    cur.insert(cur.begin() + std::stol(arg), it);
                    continue;
                } else if (kind == "delete") {
                    cur.erase(cur.begin() + static_cast<long>(j));
                    continue;
                }
                cur[j].text = m.text();
            }
        } else if (word == "added") {
            std::string id;
            ss >> id;
            Model m;
            m.user = kind == "open";
            cur.insert(cur.begin() + static_cast<long>(std::min(insertAt, cur.size())), Item{id, m.text()});
            ++insertAt;
        } else if (word == "done") {
            long long t;
            ss >> t;
            r.states.push_back({cur, t});
            r.stepKinds.push_back(kind);
            open = false;
        }
    }
    if (open) {
        r.states.push_back({cur, 0});
        r.stepKinds.push_back(kind);
        r.pending = true;
    }
    return r;
}

// Whether the restored list is one the driver's file can hold at the kill: the list after a step
// done at or after (kill - interval) or after any later step, or, while items are being added by a
// step that may not be written whole, that list with some of the step's new items (or new items
// the journal has not named yet) left out or in another place.
bool Acceptable(const List& got, const Replay& r, long long killNs, std::string* why) {
    const long long limit = killNs - static_cast<long long>(kInterval * 1e9);
    size_t first = 0;
    for (size_t k = 0; k < r.states.size(); ++k) {
        if (r.states[k].second != 0 && r.states[k].second < limit) {
            first = k;
        }
    }
    for (size_t k = first; k < r.states.size(); ++k) {
        if (got == r.states[k].first) {
            return true;
        }
        // Adding steps: the list before the step plus fresh items somewhere.
        if (k > 0 && (r.stepKinds[k - 1] == "scan" || r.stepKinds[k - 1] == "open")) {
            const List& before = r.states[k - 1].first;
            std::set<std::string> known;
            for (const Item& i : before) {
                known.insert(i.id);
            }
            List rest;
            bool fresh = true;
            for (const Item& i : got) {
                if (known.count(i.id) != 0) {
                    rest.push_back(i);
                } else {
                    fresh = fresh && (i.text == kFresh || i.text == kFresh + ",u");
                }
            }
            if (fresh && rest == before && got.size() <= before.size() + 2) {
                return true;
            }
        }
    }
    *why = "the kill came " + std::to_string((killNs - r.states.front().second) / 1000000) +
           " ms after the restore; the oldest list that may come back:\n" + Show(r.states[first].first) +
           "the newest:\n" + Show(r.states.back().first);
    return false;
}

struct Restored {
    bool written = false;
    List items;
    std::set<std::string> named;  // files of the restored items
    std::set<std::string> folder; // files in the private folder after the restore
};

Restored ReadState(const std::string& path) {
    Restored s;
    std::ifstream in(path);
    if (!in) {
        return s;
    }
    s.written = true;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("item ", 0) == 0) {
            size_t sp = line.find(' ', 5);
            s.items.push_back({line.substr(5, sp - 5), line.substr(sp + 1)});
        } else if (line.rfind("file ", 0) == 0) {
            s.named.insert(line.substr(5));
        } else if (line.rfind("items ", 0) == 0) {
            s.folder.insert(line.substr(6));
        }
    }
    return s;
}

// Every file under the folder with its size, change time and inode (the private folder left out).
std::map<std::string, std::string> Snapshot(const std::string& dir, const std::string& skip) {
    std::map<std::string, std::string> files;
    std::vector<std::string> todo{dir};
    while (!todo.empty()) {
        std::string d = todo.back();
        todo.pop_back();
        if (d == skip) {
            continue;
        }
        DIR* h = opendir(d.c_str());
        if (h == nullptr) {
            continue;
        }
        while (dirent* e = readdir(h)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") {
                continue;
            }
            std::string p = d + "/" + n;
            struct stat st;
            if (lstat(p.c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                todo.push_back(p);
            } else {
                files[p] = std::to_string(st.st_size) + "/" + std::to_string(st.st_ctim.tv_sec) + "." +
                           std::to_string(st.st_ctim.tv_nsec) + "/" + std::to_string(st.st_ino);
            }
        }
        closedir(h);
    }
    return files;
}

pid_t Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

class CrashRestore : public ::testing::Test {
protected:
    void SetUp() override {
        // In memory when there is /dev/shm: a flush to a disk that eight builds share can take longer
        // than the interval, and a killed process loses nothing that was written anyway.
        std::string tmpl =
            std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/scandesk-crash-XXXXXX";
        root_ = mkdtemp(tmpl.data());
        home_ = root_ + "/home";
        cache_ = home_ + "/.cache";
        for (const std::string& d :
             {home_, cache_, home_ + "/.cache/other-app", home_ + "/Pictures", root_ + "/tmp", root_ + "/run",
              root_ + "/run/config", root_ + "/run/state"}) {
            mkdir(d.c_str(), 0700);
        }
        // The capture framework's own preferences (file numbers) and logs are kept apart: they are
        // its to change.
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/run/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/run/state").c_str(), 1);
        setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
        char interval[32];
        std::snprintf(interval, sizeof interval, "%g", kInterval);
        setenv("QV_SCANDESK_AUTOSAVE_INTERVAL", interval, 1);
        // What must stay as it was: another program's cache, a file beside the private folder, a
        // temporary file, and the user's own picture that the driver opens and deletes from the list.
        for (const std::string& f :
             {cache_ + "/other-app/keep.dat", cache_ + "/keep-beside", root_ + "/tmp/keep.tmp"}) {
            std::ofstream(f) << "keep";
        }
        page_ = root_ + "/run/page.tif";
        user_ = home_ + "/Pictures/mine.tif";
        MakePage(page_, "300,260,280,200,0", "640,300,220,300,6");
        MakePage(user_, "300,300,260,200,0", "");
    }
    void TearDown() override {
        if (HasFailure()) {
            // The journals and state files say what each run did and what came back.
            std::fprintf(stderr, "kept %s\n", root_.c_str());
            return;
        }
        std::string cmd = "rm -rf " + Quote(root_);
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", root_.c_str());
        }
    }
    static void MakePage(const std::string& out, const std::string& a, const std::string& b) {
        std::string cmd = std::string(QV_PYTHON) + " " + Quote(QV_PAGE_MAKER) + " photos " + Quote(out) +
                          " 900 560 300 " + Quote(a) + (b.empty() ? "" : " " + Quote(b));
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::vector<std::string> Args(int run, const char* mode = nullptr) const {
        std::vector<std::string> a{
            QV_AUTOSAVE_DRIVER, "--seed",     std::to_string(kSeed * 1000 + static_cast<unsigned>(run)),
            "--journal",        Journal(run), "--state",
            State(run),         "--page",     page_,
            "--userfile",       user_};
        if (mode != nullptr) {
            a.push_back(mode);
        }
        return a;
    }
    // Every file outside the private folder that the driver could reach: the home folder (the user's
    // caches and pictures) and the temporary folder.
    std::map<std::string, std::string> Outside() const {
        auto files = Snapshot(home_, cache_ + "/scandesk");
        auto tmp = Snapshot(root_ + "/tmp", "");
        files.insert(tmp.begin(), tmp.end());
        return files;
    }
    std::string Journal(int run) const { return root_ + "/run/journal." + std::to_string(run); }
    std::string State(int run) const { return root_ + "/run/state." + std::to_string(run); }

    // The file's records' paths, read by python's plistlib.
    std::set<std::string> RecordFiles() const {
        std::string out = root_ + "/run/records.txt";
        std::string cmd = std::string(QV_PYTHON) +
                          " -c \"import plistlib,sys,urllib.parse as u\n"
                          "for r in plistlib.load(open(sys.argv[1],'rb')):\n"
                          " for k in ('imageFilePath','originalImagePath','toggleBackgroundImagePath',"
                          "'transparentOriginalImagePath'):\n"
                          "  print(u.unquote(u.urlparse(r[k]).path))\" " +
                          Quote(cache_ + "/scandesk/ScanAttribute") + " > " + Quote(out);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::set<std::string> files;
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            files.insert(line);
        }
        return files;
    }

    std::string root_, home_, cache_, page_, user_;
};

std::set<std::string> FolderFiles(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.insert(dir + "/" + n);
            }
        }
        closedir(d);
    }
    return names;
}

// Waits until the journal shows a finished scan.
bool WaitForFirstScan(const std::string& journal, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(journal);
        std::string line;
        bool scanning = false;
        while (std::getline(in, line)) {
            if (line.rfind("op scan", 0) == 0) {
                scanning = true;
            } else if (scanning && line.rfind("done", 0) == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until the file exists (the driver writes it whole, by a rename).
bool WaitForFile(const std::string& path, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (access(path.c_str(), F_OK) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(CrashRestore, FiftyKillsLoseNothingOlderThanOneInterval) {
    const std::string privateFolder = cache_ + "/scandesk";
    const auto outside = Outside();
    std::mt19937 rng(kSeed);
    std::uniform_real_distribution<double> delay(0.1, 0.7); // seconds, at the speed of a normal build
    double scale = 1;                                       // slower builds (sanitizers) wait longer
    // What may come back at the next restart: the replay of the last killed run and its kill time.
    Replay last;
    long long lastKill = 0;
    bool haveLast = false;
    int checked = 0, items = 0, scans = 0;
    for (int run = 0; run < kKills; ++run) {
        long long start = NowNs();
        pid_t pid = Start(Args(run));
        ASSERT_GT(pid, 0);
        double wait = delay(rng);
        // Most runs are killed a random while after their restore is written, so that a machine
        // slowed by other work still has every such run checked; every fifth is killed a random while
        // after its start, which may fall inside the restore.
        if (run % 5 != 4 && run != 0) {
            ASSERT_TRUE(WaitForFile(State(run), 60)) << "run " << run << " wrote no state";
        }
        if (run == 0) {
            // The first run is killed a while after its first page is in: how long that took sets
            // the pace of the others.
            ASSERT_TRUE(WaitForFirstScan(Journal(run), 60)) << "no page was scanned";
            scale = std::max(1.0, (NowNs() - start) / 1e9 / 0.4);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(wait * scale));
        long long kill = NowNs();
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "run " << run << " ended by itself, status " << status;

        Restored r = ReadState(State(run));
        if (r.written) {
            if (haveLast) {
                std::string why;
                EXPECT_TRUE(Acceptable(r.items, last, lastKill, &why)) << "run " << run << " restored:\n"
                                                                       << Show(r.items) << why;
                ++checked;
            } else {
                EXPECT_TRUE(r.items.empty()) << Show(r.items);
            }
            // Right after the restore the private folder holds exactly the restored items' files.
            std::set<std::string> named;
            for (const std::string& f : r.named) {
                if (f.rfind(privateFolder + "/Items/", 0) == 0) {
                    named.insert(f);
                }
            }
            EXPECT_EQ(r.folder, named) << "run " << run;
            last = ReplayJournal(Journal(run), r.items);
            lastKill = kill;
            haveLast = true;
            items = std::max(items, static_cast<int>(last.states.back().first.size()));
            scans += static_cast<int>(std::count(last.stepKinds.begin(), last.stepKinds.end(), "scan"));
        }
        // A run killed inside its restore wrote the same records again: the lists of the run
        // before stay what may come back.
        ASSERT_EQ(Outside(), outside) << "a file outside the private folder changed in run " << run;
        if (HasFailure()) {
            break;
        }
    }
    // The runs did real work: items were scanned and restored.
    EXPECT_GE(checked, kKills / 4);
    EXPECT_GT(scans, kKills / 4);
    EXPECT_GE(items, 3);
    std::printf("%d restarts checked, %d pages scanned, at most %d items, pace %.2f\n", checked, scans, items,
                scale);

    // A restart that stops right after its restore: the private folder holds exactly the files that
    // the records in the cache file name, as python reads them.
    {
        pid_t pid = Start(Args(kKills, "--restore-only"));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        Restored r = ReadState(State(kKills));
        ASSERT_TRUE(r.written);
        std::string why;
        EXPECT_TRUE(Acceptable(r.items, last, lastKill, &why)) << Show(r.items) << why;
        std::set<std::string> ours;
        for (const std::string& f : RecordFiles()) {
            if (f.rfind(privateFolder + "/Items/", 0) == 0) {
                ours.insert(f);
            }
        }
        EXPECT_EQ(FolderFiles(privateFolder + "/Items"), ours);
        // The last killed run may have ended with an empty list (a slow build gets fewer steps in).
        EXPECT_EQ(ours.empty(), r.items.empty()) << Show(r.items);
    }
    // A last start that quits as the application does: nothing is left.
    pid_t pid = Start(Args(kKills + 1, "--quit"));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(access((privateFolder + "/ScanAttribute").c_str(), F_OK), 0);
    EXPECT_TRUE(FolderFiles(privateFolder + "/Items").empty());
    EXPECT_EQ(Outside(), outside);
}

} // namespace
