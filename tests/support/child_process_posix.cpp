/*
 * Forks a child, runs a setup step and then the caller's body in it, and gathers the reported text
 * through a pipe. The three entry points differ only in that setup step, which runs after the
 * fork, so the parent keeps its own user and descriptor limit.
 */
#include "child_process.h"

#include <cstdlib>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Body = std::function<int(const std::function<void(const std::string&)>&)>;

ChildResult run_in_child(const std::function<bool()>& prepare, const Body& body)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        close(pipe_fds[0]);
        const auto report = [&](const std::string& text) {
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = write(pipe_fds[1], text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        };
        // 99 stays when preparation fails and 98 marks an exception; a body returning either
        // number differs only in its text.
        int code = 99;
        if (!prepare()) {
            report("could not prepare the child process");
        } else {
            try {
                code = body(report);
            } catch (const std::exception& e) {
                report(std::string("exception: ") + e.what());
                code = 98;
            }
        }
        close(pipe_fds[1]);
        // Skips exit handlers and stdio flushing, which would repeat output buffered before the
        // fork.
        _exit(code);
    }
    // While the parent holds this write end, its read loop would never see end of file. Draining
    // comes before waitpid because a child filling the pipe would block forever.
    close(pipe_fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

ChildResult run_unprivileged(const Body& body)
{
    return run_in_child(
        [] {
            if (geteuid() != 0) return true;
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr) return false;
            // Groups go first: after setuid the process lacks the privilege to change them.
            return setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0 &&
                   geteuid() != 0;
        },
        body);
}

ChildResult run_with_descriptor_limit(unsigned max_descriptors, const Body& body)
{
    return run_in_child(
        [max_descriptors] {
            const rlimit limit{max_descriptors, max_descriptors};
            return setrlimit(RLIMIT_NOFILE, &limit) == 0;
        },
        body);
}

ChildResult run_with_descriptors_to_spare(unsigned spare, const Body& body)
{
    return run_in_child(
        [spare] {
            DIR* listing = opendir("/proc/self/fd");
            if (listing == nullptr) return false;
            std::set<long> in_use;
            while (const dirent* entry = readdir(listing))
                if (entry->d_name[0] != '.') in_use.insert(std::strtol(entry->d_name, nullptr, 10));
            // The listing's own descriptor is closed next, so its number counts as free.
            in_use.erase(dirfd(listing));
            closedir(listing);
            // With 0, 1, 2 and 5 in use and spare 2, numbers 3 and 4 are counted and the limit
            // becomes 5.
            rlim_t below = 0;
            for (unsigned free = 0; free < spare; ++below)
                if (!in_use.contains(static_cast<long>(below))) ++free;
            const rlimit limit{below, below};
            return setrlimit(RLIMIT_NOFILE, &limit) == 0;
        },
        body);
}
