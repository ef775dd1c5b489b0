/*
 * Mounts a FUSE file system that nobody serves, then closes its device, which leaves the mount
 * dead. A failure is kept in problem_ instead of thrown, so callers ask mounted() first.
 */
#include "dead_share.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

DeadShare::DeadShare(std::string mount_point) : mount_point_(std::move(mount_point))
{
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        problem_ = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    mounted_ = ::mount("orvessa-test", mount_point_.c_str(), "fuse.orvessa-test", MS_NOSUID | MS_NODEV,
                       options.c_str()) == 0;
    if (!mounted_) problem_ = std::string("mount: ") + std::strerror(errno);
    // With no server left on the other end, the kernel fails every request.
    ::close(device);
}

DeadShare::~DeadShare()
{
    // MNT_DETACH takes the mount off the tree at once, even if something still uses it.
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}
