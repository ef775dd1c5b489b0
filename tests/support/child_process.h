#pragma once

#include <functional>
#include <string>

// What a child process reported.
struct ChildResult {
    int exit_code = -1;   // -1 when it did not exit normally
    std::string output;   // what it wrote with report()
};

// Runs `body` in a forked child. As root the child first drops to the user
// "nobody", so that permission bits really deny access; otherwise it keeps
// the current user. `body` gets a function to send text back to the parent.
// Its return value becomes the exit code.
ChildResult run_unprivileged(const std::function<int(const std::function<void(const std::string&)>& report)>& body);

// Runs `body` in a forked child whose descriptor limit is `max_descriptors`.
ChildResult run_with_descriptor_limit(
    unsigned max_descriptors, const std::function<int(const std::function<void(const std::string&)>& report)>& body);

// Runs `body` in a forked child whose descriptor limit leaves exactly `spare`
// descriptor numbers free, whatever the process inherited: the limit counts
// numbers, not descriptors, so one inherited far above the others leaves
// room below it.
ChildResult run_with_descriptors_to_spare(
    unsigned spare, const std::function<int(const std::function<void(const std::string&)>& report)>& body);
