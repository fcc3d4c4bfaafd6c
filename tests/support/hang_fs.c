// A FUSE file system for tests: the files of a source folder, read-only, that stops answering
// on demand, as a network share whose server hangs. While the gate file exists, every request
// waits (getattr, readdir, open, read) until it is removed; the first request that waits
// creates the "waiting" file, so a test knows the storage is now holding a system call.
//
//   hang_fs SOURCE GATE WAITING MOUNTPOINT [FUSE options]
//
// Nothing is cached by the kernel (attribute and entry timeouts of 0, direct I/O), so every
// look at the mount reaches this process.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* source;
static const char* gate;
static const char* waiting;

static void hang_while_gated(void) {
    if (access(gate, F_OK) != 0) return;
    int fd = open(waiting, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    while (access(gate, F_OK) == 0) usleep(20 * 1000);
}

static int full_path(char out[PATH_MAX], const char* path) {
    return snprintf(out, PATH_MAX, "%s%s", source, path) < PATH_MAX ? 0 : -ENAMETOOLONG;
}

static void* hang_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    return NULL;
}

static int hang_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    hang_while_gated();
    char p[PATH_MAX];
    if (full_path(p, path) != 0) return -ENAMETOOLONG;
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int hang_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    hang_while_gated();
    char p[PATH_MAX];
    if (full_path(p, path) != 0) return -ENAMETOOLONG;
    DIR* dir = opendir(p);
    if (!dir) return -errno;
    for (struct dirent* e; (e = readdir(dir)) != NULL;) {
        hang_while_gated();
        if (fill(buf, e->d_name, NULL, 0, 0)) break;
    }
    closedir(dir);
    return 0;
}

static int hang_open(const char* path, struct fuse_file_info* fi) {
    hang_while_gated();
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    char p[PATH_MAX];
    if (full_path(p, path) != 0) return -ENAMETOOLONG;
    int fd = open(p, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    return 0;
}

static int hang_read(const char* path, char* buf, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
    (void)path;
    hang_while_gated();
    ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int hang_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = hang_getattr,
    .open = hang_open,
    .read = hang_read,
    .release = hang_release,
    .readdir = hang_readdir,
    .init = hang_init,
};

int main(int argc, char* argv[]) {
    if (argc < 5) {
        fprintf(stderr, "usage: hang_fs SOURCE GATE WAITING MOUNTPOINT [FUSE options]\n");
        return 2;
    }
    // A test that dies (a failed assertion, a timeout) takes its server with it: the mount's
    // held requests then fail instead of holding whoever made them, ctest included.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    source = argv[1];
    gate = argv[2];
    waiting = argv[3];
    // fuse_main takes the mount point and the options; "-f": stay in the foreground, so the
    // test owns the process.
    char* fuse_argv[64];
    int n = 0;
    fuse_argv[n++] = argv[0];
    fuse_argv[n++] = argv[4];
    fuse_argv[n++] = "-f";
    for (int i = 5; i < argc && n < 63; ++i) fuse_argv[n++] = argv[i];
    fuse_argv[n] = NULL;
    return fuse_main(n, fuse_argv, &operations, NULL);
}
