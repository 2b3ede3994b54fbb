#pragma once
// utilityhost as a process driven by its script one command at a time, for tests: on Qt's offscreen
// platform, or under Xvfb on a real X display (xvfb-run). Tests that link the target
// qv_utilityhost_test get QV_TEST_UTILITYHOST, the program's path.

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace utilityhosttest {

// The host as a process whose script comes from the test one command at a time.
class UtilityHostProcess {
public:
    UtilityHostProcess(const std::vector<std::string>& args, bool xvfb) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> command;
        if (xvfb) {
            command = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24"};
        }
        command.push_back(QV_TEST_UTILITYHOST);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : command) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).compare(0, 15, "QT_QPA_PLATFORM") != 0) {
                env.push_back(*e);
            }
        }
        env.push_back(std::string("QT_QPA_PLATFORM=") + (xvfb ? "xcb" : "offscreen"));
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~UtilityHostProcess() {
        if (to_ != nullptr) {
            std::fclose(to_);
        }
        if (pid_ > 0) {
            int status;
            waitpid(pid_, &status, 0);
        }
        if (from_ != nullptr) {
            std::fclose(from_);
        }
    }
    // The answer lines of one command (up to the line ".").
    std::vector<std::string> run(const std::string& command) {
        std::vector<std::string> lines;
        if (to_ == nullptr || from_ == nullptr) {
            return lines;
        }
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
        char buf[4096];
        while (std::fgets(buf, sizeof buf, from_) != nullptr) {
            std::string line = buf;
            while (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            if (line == ".") {
                break;
            }
            lines.push_back(line);
        }
        return lines;
    }
    std::string one(const std::string& command) {
        std::vector<std::string> lines = run(command);
        return lines.empty() ? "(nothing)" : lines.front();
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// Whether tests can run the host under Xvfb.
inline bool HaveXvfb() {
    return access("/usr/bin/xvfb-run", X_OK) == 0;
}

} // namespace utilityhosttest
