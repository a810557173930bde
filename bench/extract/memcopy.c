/* Copies a tree through this program's own memory, 64 KB read and 64 KB
   written at a time: the least an extractor of stored members does that
   reads the bytes itself (no ZIP, no CRC, no reservations). It stands
   beside the plain copy, which copies inside the kernel, as a reference
   for case c; it is not a peer.

   Usage: memcopy SOURCE TARGET (TARGET exists). */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char g_buffer[64 * 1024];
static size_t g_sourceLength;
static const char *g_target;

static int CopyFile(const char *from, const char *to, mode_t mode) {
  int in = open(from, O_RDONLY);
  if (in < 0) {
    return -1;
  }
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, mode & 0777);
  if (out < 0) {
    close(in);
    return -1;
  }
  for (;;) {
    ssize_t n = read(in, g_buffer, sizeof g_buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      close(in);
      return close(out) == 0 && n == 0 ? 0 : -1;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, g_buffer + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w < 0) {
        close(in);
        close(out);
        return -1;
      }
      done += w;
    }
  }
}

static int Visit(const char *path, const struct stat *st, int kind,
                 struct FTW *walk) {
  (void)walk;
  char to[PATH_MAX];
  if (snprintf(to, sizeof to, "%s%s", g_target, path + g_sourceLength) >=
      (int)sizeof to) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (kind == FTW_D) {
    return mkdir(to, 0755) == 0 || errno == EEXIST ? 0 : -1;
  }
  if (kind == FTW_F) {
    return CopyFile(path, to, st->st_mode);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: memcopy SOURCE TARGET\n");
    return 2;
  }
  g_sourceLength = strlen(argv[1]);
  g_target = argv[2];
  if (nftw(argv[1], Visit, 64, FTW_PHYS) != 0) {
    perror("memcopy");
    return 1;
  }
  return 0;
}
