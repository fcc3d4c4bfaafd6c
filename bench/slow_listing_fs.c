// A FUSE file system for the benchmark: the files of a source folder, read-only, where each
// listing of a folder takes a round trip of DELAY_US microseconds, as on a network share.
// The listing carries each entry's details (readdirplus), and the kernel keeps them for the
// usual second, as a network file system's client does: a walk's status calls after the
// listing cost no round trip, so what a walk waits for is the listings.
//
//   slow_listing_fs SOURCE DELAY_US MOUNTPOINT [FUSE options]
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
#include <time.h>
#include <unistd.h>

static const char* source;
static long delay_us;

static int full_path(char out[PATH_MAX], const char* path) {
    return snprintf(out, PATH_MAX, "%s%s", source, path) < PATH_MAX ? 0 : -ENAMETOOLONG;
}

static void* slow_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->use_ino = 1;  // the source's inode numbers, so that identities stay what they are
    return NULL;
}

static int slow_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    char p[PATH_MAX];
    if (full_path(p, path) != 0) return -ENAMETOOLONG;
    return lstat(p, st) == 0 ? 0 : -errno;
}

// Called once per listing: every entry is given at offset 0, so libfuse reads the whole
// folder in one call and hands the kernel the rest from its buffer.
static int slow_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    const struct timespec trip = {delay_us / 1000000, (delay_us % 1000000) * 1000};
    nanosleep(&trip, NULL);
    char p[PATH_MAX];
    if (full_path(p, path) != 0) return -ENAMETOOLONG;
    DIR* dir = opendir(p);
    if (!dir) return -errno;
    const int plus = (flags & FUSE_READDIR_PLUS) != 0;
    for (struct dirent* e; (e = readdir(dir)) != NULL;) {
        struct stat st;
        memset(&st, 0, sizeof st);
        if (plus && fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (fill(buf, e->d_name, plus ? &st : NULL, 0, plus ? FUSE_FILL_DIR_PLUS : 0)) break;
    }
    closedir(dir);
    return 0;
}

static int slow_open(const char* path, struct fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    char p[PATH_MAX];
    if (full_path(p, path) != 0) return -ENAMETOOLONG;
    int fd = open(p, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int slow_read(const char* path, char* buf, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
    (void)path;
    ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int slow_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = slow_getattr,
    .open = slow_open,
    .read = slow_read,
    .release = slow_release,
    .readdir = slow_readdir,
    .init = slow_init,
};

int main(int argc, char* argv[]) {
    if (argc < 4) {
        fprintf(stderr, "usage: slow_listing_fs SOURCE DELAY_US MOUNTPOINT [FUSE options]\n");
        return 2;
    }
    // A benchmark that dies takes its file system with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    source = argv[1];
    delay_us = strtol(argv[2], NULL, 10);
    char* fuse_argv[64];
    int n = 0;
    fuse_argv[n++] = argv[0];
    fuse_argv[n++] = argv[3];
    fuse_argv[n++] = "-f";
    for (int i = 4; i < argc && n < 63; ++i) fuse_argv[n++] = argv[i];
    fuse_argv[n] = NULL;
    return fuse_main(n, fuse_argv, &operations, NULL);
}
