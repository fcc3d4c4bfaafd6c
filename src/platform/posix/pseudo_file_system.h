#pragma once
// Whether a directory lies on one of the kernel's pseudo file systems (procfs, sysfs,
// devtmpfs, devpts, cgroup, debugfs, …): they show the system's state, not anyone's files,
// and a backup of "/" that walked them would see files change at every look. Memory file
// systems (tmpfs, ramfs), overlays and FUSE are not pseudo: they can hold a real backup.
#include <sys/types.h>

namespace talmira::platform {

// `dir_fd` is the open directory and `device` its st_dev. The type is asked of the system
// (one fstatfs); false where it cannot be told.
bool is_pseudo_file_system(int dir_fd, dev_t device);

}  // namespace talmira::platform
