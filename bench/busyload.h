#pragma once
// Busy processes beside a benchmark: each spins on a core of its own until the load is
// ended, so that the benchmark's threads compete for the cores as on a machine where other
// programs run. The processes die with the benchmark should it end without ending them.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class busy_load {
public:
    // Starts count busy processes. Start them before any thread: a fork copies only the
    // calling thread.
    explicit busy_load(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (child > 0) children_.push_back(child);
        }
        std::printf("load: %zu busy processes beside the benchmark\n", children_.size());
    }
    ~busy_load() {
        for (pid_t child : children_)
            kill(child, SIGKILL);
        for (pid_t child : children_)
            waitpid(child, nullptr, 0);
    }
    busy_load(const busy_load &) = delete;
    busy_load &operator=(const busy_load &) = delete;

    // Takes option ("--loaded" by default) out of the arguments; true when it was there.
    static bool requested(int &argc, char **argv, std::string_view option = "--loaded") {
        bool found = false;
        int kept = 1;
        for (int i = 1; i < argc; ++i) {
            if (std::string_view(argv[i]) == option)
                found = true;
            else
                argv[kept++] = argv[i];
        }
        argc = kept;
        return found;
    }

private:
    std::vector<pid_t> children_;
};
