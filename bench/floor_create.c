// The floor of a whole-volume copy: makes the files a manifest lists (the same paths and sizes a
// copy makes), folders first, then every file with openat(O_CREAT | O_EXCL), one write and
// close, on THREADS threads, each taking whole folders in turn, so threads never share a folder.
// Nothing is read from a volume and no time is set: what is left is the host creating and
// filling the files.
//
// Usage: floor_create MANIFEST DEST [THREADS]
//   MANIFEST: one line per entry, "d PATH" for a folder, "f SIZE PATH" for a file, PATH
//   relative to DEST, folders before what they hold. Prints files=N threads=N elapsed_ms=...
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct File {
  char* path;
  size_t size;
};
struct Folder {
  char* path;
  struct File* files;
  size_t count, room;
};

static struct Folder* folders;
static size_t folderCount, folderRoom;
static int destFd;
static atomic_size_t nextFolder;
static char* data;
static size_t dataSize;

static void die(const char* what) {
  perror(what);
  exit(1);
}

static struct Folder* folderOf(const char* path) {
  // The folder is the path up to its last '/'; "" is DEST itself. Manifests list a folder's
  // files together, so the last folder is nearly always the one.
  const char* slash = strrchr(path, '/');
  size_t n = slash ? (size_t)(slash - path) : 0;
  for (size_t i = folderCount; i-- > 0;)
    if (strlen(folders[i].path) == n && strncmp(folders[i].path, path, n) == 0) return &folders[i];
  fprintf(stderr, "no folder listed for %s\n", path);
  exit(1);
}

static struct Folder* addFolder(const char* path) {
  if (folderCount == folderRoom) {
    folderRoom = folderRoom ? folderRoom * 2 : 1024;
    folders = realloc(folders, folderRoom * sizeof *folders);
    if (!folders) die("realloc");
  }
  struct Folder* f = &folders[folderCount++];
  memset(f, 0, sizeof *f);
  f->path = strdup(path);
  return f;
}

static void* worker(void* unused) {
  (void)unused;
  for (;;) {
    size_t i = atomic_fetch_add(&nextFolder, 1);
    if (i >= folderCount) return NULL;
    const struct Folder* f = &folders[i];
    for (size_t k = 0; k < f->count; ++k) {
      int fd = openat(destFd, f->files[k].path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) die(f->files[k].path);
      size_t done = 0;
      while (done < f->files[k].size) {
        ssize_t w = write(fd, data + done, f->files[k].size - done);
        if (w <= 0) die("write");
        done += (size_t)w;
      }
      close(fd);
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: floor_create MANIFEST DEST [THREADS]\n");
    return 2;
  }
  int threads = argc > 3 ? atoi(argv[3]) : 8;
  if (threads < 1) threads = 1;
  FILE* in = fopen(argv[1], "r");
  if (!in) die(argv[1]);
  addFolder("");
  char* line = NULL;
  size_t cap = 0, files = 0;
  ssize_t len;
  while ((len = getline(&line, &cap, in)) > 0) {
    if (line[len - 1] == '\n') line[--len] = 0;
    if (line[0] == 'd' && line[1] == ' ') {
      addFolder(line + 2);
    } else if (line[0] == 'f' && line[1] == ' ') {
      char* end = NULL;
      size_t size = strtoull(line + 2, &end, 10);
      if (!end || *end != ' ') continue;
      struct Folder* f = folderOf(end + 1);
      if (f->count == f->room) {
        f->room = f->room ? f->room * 2 : 16;
        f->files = realloc(f->files, f->room * sizeof *f->files);
        if (!f->files) die("realloc");
      }
      f->files[f->count].path = strdup(end + 1);
      f->files[f->count].size = size;
      f->count++;
      files++;
      if (size > dataSize) dataSize = size;
    }
  }
  fclose(in);
  data = malloc(dataSize ? dataSize : 1);
  if (!data) die("malloc");
  memset(data, 'x', dataSize);

  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  if (mkdir(argv[2], 0755) != 0 && errno != EEXIST) die(argv[2]);
  destFd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (destFd < 0) die(argv[2]);
  for (size_t i = 1; i < folderCount; ++i)
    if (mkdirat(destFd, folders[i].path, 0755) != 0) die(folders[i].path);
  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  for (int t = 0; t < threads; ++t)
    if (pthread_create(&ids[t], NULL, worker, NULL) != 0) die("pthread_create");
  for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("files=%zu folders=%zu threads=%d elapsed_ms=%.3f\n", files, folderCount - 1, threads,
         (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6);
  return 0;
}
