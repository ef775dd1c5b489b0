/* A share for the end-to-end tests: a read-only mirror of a folder (FUSE)
 * whose calls wait, or are held until let go, as a share far away does or
 * one that stops answering.
 *
 *   held_share --source=DIR --control=FILE -f MOUNTPOINT
 *
 * FILE is read again each time it is written or replaced; it holds words:
 *   delay_us=N    every call waits N microseconds first
 *   hold=below    the reads of every folder but the mirror's top one wait
 *                 until the word is gone (a file chooser showing the top
 *                 folder reads it alone)
 *   hold=all      every call waits likewise
 *   hold=again    a folder below the top one opened a second time (by a
 *                 run's listing, after its count) waits likewise
 *   hold=PATH     the folder at PATH (as the share shows it, "/" first,
 *                 each byte that is not a letter or a digit as %XX) opened
 *                 a second time (by a run's listing) is held likewise
 *   fail=PATH     the folder at PATH opened a second time fails (EIO) once
 *                 a call is held (or after a minute), as a share that
 *                 answers one request wrongly while another hangs
 *   refuse=PATH   the folder at PATH fails to open at once, every time,
 *                 with errno=N (default EINVAL), as a share whose server
 *                 answers a request it cannot make
 * While a call is held, FILE.held exists.
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <libgen.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static struct options {
    const char *source, *control;
} options;
static const struct fuse_opt option_spec[] = {
    {"--source=%s", offsetof(struct options, source), 1},
    {"--control=%s", offsetof(struct options, control), 1},
    FUSE_OPT_END,
};

static int source_fd = -1;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t control_changed = PTHREAD_COND_INITIALIZER;
static long delay_us;
static int hold_below, hold_all, hold_again;
static char hold_path[1024], fail_path[1024], refuse_path[1024];
static int refuse_errno = EINVAL;
static int holding; /* calls held now */
/* The folders opened so far, under the lock. */
static char **opened;
static size_t opened_count;

/* `text` with each %XX as the byte it stands for, into `out`. */
static void decode(const char *text, char *out, size_t size)
{
    size_t at = 0;
    for (; *text && at + 1 < size; ++at) {
        unsigned byte;
        if (text[0] == '%' && sscanf(text + 1, "%2x", &byte) == 1) {
            out[at] = (char)byte;
            text += 3;
        } else {
            out[at] = *text++;
        }
    }
    out[at] = '\0';
}

/* Reads the control file. Under the lock. */
static void read_control(void)
{
    delay_us = 0;
    hold_below = hold_all = hold_again = 0;
    hold_path[0] = fail_path[0] = refuse_path[0] = '\0';
    refuse_errno = EINVAL;
    FILE *control = fopen(options.control, "r");
    if (!control) return;
    char word[1024];
    while (fscanf(control, "%1023s", word) == 1) {
        if (strncmp(word, "delay_us=", 9) == 0) delay_us = atol(word + 9);
        else if (strcmp(word, "hold=below") == 0) hold_below = 1;
        else if (strcmp(word, "hold=all") == 0) hold_all = 1;
        else if (strcmp(word, "hold=again") == 0) hold_again = 1;
        else if (strncmp(word, "hold=/", 6) == 0) decode(word + 5, hold_path, sizeof hold_path);
        else if (strncmp(word, "fail=/", 6) == 0) decode(word + 5, fail_path, sizeof fail_path);
        else if (strncmp(word, "refuse=/", 8) == 0) decode(word + 7, refuse_path, sizeof refuse_path);
        else if (strncmp(word, "errno=", 6) == 0) refuse_errno = atoi(word + 6);
    }
    fclose(control);
}

/* Reads the control file again whenever its folder says it was written or
   replaced, and wakes the calls held. */
static void *follow_control(void *watch)
{
    const int events = *(int *)watch;
    char *copy = strdup(options.control);
    const char *name = basename(copy);
    char buffer[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        const ssize_t got = read(events, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        int ours = 0;
        for (ssize_t at = 0; at < got;) {
            const struct inotify_event *event = (const struct inotify_event *)(buffer + at);
            ours = ours || (event->len > 0 && strcmp(event->name, name) == 0);
            at += (ssize_t)(sizeof *event + event->len);
        }
        if (!ours) continue;
        pthread_mutex_lock(&lock);
        read_control();
        pthread_cond_broadcast(&control_changed);
        pthread_mutex_unlock(&lock);
    }
    free(copy);
    return NULL;
}

/* Watches the control file's folder, then reads the file, so that no change is missed. */
static int start_following_control(void)
{
    static int watch = -1;
    watch = inotify_init1(IN_CLOEXEC);
    char *copy = strdup(options.control);
    const int added = watch >= 0 && inotify_add_watch(watch, dirname(copy), IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;
    free(copy);
    if (!added) return -1;
    pthread_mutex_lock(&lock);
    read_control();
    pthread_mutex_unlock(&lock);
    pthread_t thread;
    return pthread_create(&thread, NULL, follow_control, &watch) == 0 ? 0 : -1;
}

/* Whether `path` was opened as a folder before; it is from now on. Under the lock. */
static int opened_before(const char *path)
{
    for (size_t i = 0; i < opened_count; ++i)
        if (strcmp(opened[i], path) == 0) return 1;
    char **more = realloc(opened, (opened_count + 1) * sizeof *opened);
    if (more) {
        opened = more;
        opened[opened_count++] = strdup(path);
    }
    return 0;
}

/* Whether the call is held, as the control file says now. Under the lock. */
static int is_held(const char *path, int below, int again)
{
    return hold_all || (hold_below && below) || ((hold_again || strcmp(path, hold_path) == 0) && again);
}

/* What every call does first: wait as the control file says. `folder_read`:
   1 for a folder's open, 2 for its read. Returns the failure to give, or 0. */
static int answer_as_told(const char *path, int folder_read)
{
    const int below = folder_read && strcmp(path, "/") != 0;
    pthread_mutex_lock(&lock);
    const int again = below && folder_read == 1 && opened_before(path);
    const long wait = delay_us;
    const int held = is_held(path, below, again);
    const int fails = again && strcmp(path, fail_path) == 0;
    const int refused = folder_read == 1 && strcmp(path, refuse_path) == 0 ? refuse_errno : 0;
    if (held) ++holding;
    pthread_mutex_unlock(&lock);
    if (wait > 0) usleep((useconds_t)wait);
    if (refused) return -refused;
    if (fails) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 60;
        pthread_mutex_lock(&lock);
        while (holding == 0 && pthread_cond_timedwait(&control_changed, &lock, &until) == 0) {
        }
        pthread_mutex_unlock(&lock);
        return -EIO;
    }
    if (!held) return 0;
    char marker[4096];
    snprintf(marker, sizeof marker, "%s.held", options.control);
    close(open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&control_changed);  /* a failure waiting for a hold */
    while (is_held(path, below, again)) pthread_cond_wait(&control_changed, &lock);
    --holding;
    pthread_mutex_unlock(&lock);
    return 0;
}

static const char *relative(const char *path)
{
    return path[1] ? path + 1 : ".";
}

static void *on_init(struct fuse_conn_info *connection, struct fuse_config *config)
{
    (void)connection;
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return NULL;
}

static int on_getattr(const char *path, struct stat *st, struct fuse_file_info *file)
{
    (void)file;
    answer_as_told(path, 0);
    return fstatat(source_fd, relative(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int on_readlink(const char *path, char *buffer, size_t size)
{
    answer_as_told(path, 0);
    const ssize_t length = readlinkat(source_fd, relative(path), buffer, size - 1);
    if (length < 0) return -errno;
    buffer[length] = '\0';
    return 0;
}

static int on_opendir(const char *path, struct fuse_file_info *file)
{
    const int failure = answer_as_told(path, 1);
    if (failure) return failure;
    const int fd = openat(source_fd, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR *folder = fdopendir(fd);
    if (!folder) {
        const int error = errno;
        close(fd);
        return -error;
    }
    file->fh = (uint64_t)(uintptr_t)folder;
    return 0;
}

static int on_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info *file,
                      enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)flags;
    answer_as_told(path, 2);
    DIR *folder = (DIR *)(uintptr_t)file->fh;
    rewinddir(folder);
    for (struct dirent *entry; (entry = readdir(folder)) != NULL;) {
        struct stat st = {.st_ino = entry->d_ino, .st_mode = (mode_t)DTTOIF(entry->d_type)};
        if (fill(buffer, entry->d_name, &st, 0, 0)) break;
    }
    return 0;
}

static int on_releasedir(const char *path, struct fuse_file_info *file)
{
    (void)path;
    closedir((DIR *)(uintptr_t)file->fh);
    return 0;
}

static int on_open(const char *path, struct fuse_file_info *file)
{
    answer_as_told(path, 0);
    if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = openat(source_fd, relative(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int on_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *file)
{
    answer_as_told(path, 0);
    const ssize_t done = pread((int)file->fh, buffer, size, offset);
    return done < 0 ? -errno : (int)done;
}

static int on_release(const char *path, struct fuse_file_info *file)
{
    (void)path;
    close((int)file->fh);
    return 0;
}

static const struct fuse_operations operations = {
    .init = on_init,
    .getattr = on_getattr,
    .readlink = on_readlink,
    .opendir = on_opendir,
    .readdir = on_readdir,
    .releasedir = on_releasedir,
    .open = on_open,
    .read = on_read,
    .release = on_release,
};

int main(int argc, char *argv[])
{
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &options, option_spec, NULL) == -1 || !options.source || !options.control) {
        fprintf(stderr, "usage: held_share --source=DIR --control=FILE -f MOUNTPOINT\n");
        return 2;
    }
    source_fd = open(options.source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source_fd < 0) {
        perror(options.source);
        return 1;
    }
    if (start_following_control() != 0) {
        perror(options.control);
        return 1;
    }
    fuse_opt_add_arg(&args, "-oro,fsname=held_share,max_threads=64");
    /* Gone with the test that started it, so that no call stays held for
       the programs that come after (Wine looks at every mount). */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 1;
    const int status = fuse_main(args.argc, args.argv, &operations, NULL);
    fuse_opt_free_args(&args);
    return status;
}
