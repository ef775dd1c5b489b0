#pragma once

#include <string>

// A network share that has died, mounted on an empty folder: every open or
// status read of it fails with "Transport endpoint is not connected", as a
// FUSE or network mount does once its server is gone. Mounting needs root
// and /dev/fuse; mounted() says whether it worked. Unmounted on destruction.
class DeadShare {
public:
    explicit DeadShare(std::string mount_point);
    ~DeadShare();
    DeadShare(const DeadShare&) = delete;
    DeadShare& operator=(const DeadShare&) = delete;

    bool mounted() const { return mounted_; }
    // Why it could not be mounted.
    const std::string& problem() const { return problem_; }

private:
    std::string mount_point_;
    bool mounted_ = false;
    std::string problem_;
};
