#include "platform/posix/pseudo_file_system.h"

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#endif

namespace talmira::platform {

#if defined(__linux__)
namespace {

// The f_type of each: from <linux/magic.h>, and the few the kernel keeps in the file systems'
// own sources (configfs, fusectl, mqueue).
constexpr std::uint32_t kPseudoTypes[] = {
    PROC_SUPER_MAGIC,   SYSFS_MAGIC,         DEVPTS_SUPER_MAGIC,   DEBUGFS_MAGIC,  TRACEFS_MAGIC,
    CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, SECURITYFS_MAGIC,     PSTOREFS_MAGIC, BPF_FS_MAGIC,
    HUGETLBFS_MAGIC,    BINFMTFS_MAGIC,      AUTOFS_SUPER_MAGIC,   EFIVARFS_MAGIC, SELINUX_MAGIC,
    SMACK_MAGIC,        NSFS_MAGIC,          RDTGROUP_SUPER_MAGIC,
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
};

// devtmpfs gives the type of a tmpfs (or of a ramfs): only the mount table tells it apart.
// Its lines read "36 35 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,…": the device is
// the third field, the type the first after " - ".
bool is_devtmpfs(dev_t device) {
    std::ifstream table("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (std::string line; std::getline(table, line);) {
        const std::string_view text = line;
        std::size_t at = 0;
        for (int field = 0; field < 2 && at != text.npos; ++field) at = text.find(' ', at + 1);
        if (at == text.npos || text.substr(at + 1, wanted.size() + 1) != wanted + " ") continue;
        const auto dash = text.find(" - ", at);
        if (dash != text.npos && text.substr(dash + 3).starts_with("devtmpfs ")) return true;
    }
    return false;
}

}  // namespace

bool is_pseudo_file_system(int dir_fd, dev_t device) {
    struct statfs about {};
    if (::fstatfs(dir_fd, &about) != 0) return false;
    const auto type = static_cast<std::uint32_t>(about.f_type);
    if (std::ranges::find(kPseudoTypes, type) != std::end(kPseudoTypes)) return true;
    return (type == TMPFS_MAGIC || type == RAMFS_MAGIC) && is_devtmpfs(device);
}
#else
bool is_pseudo_file_system(int, dev_t) {
    return false;
}
#endif

}  // namespace talmira::platform
