// A preloadable library for the memory-failure tests: it counts every
// request for memory the process makes (malloc, calloc, realloc and the
// aligned forms, whether from the program, the C++ library's operator new,
// the C library or the terminal library) and makes the one chosen by the
// environment fail, as an exhausted machine would.
//
//   ZK_FAIL_MALLOC=N      the Nth request from the start of the process fails
//   ZK_FAIL_MALLOC=N+     the Nth and every later request fails
//   ZK_FAIL_MALLOC=1,N+   several of these, separated by commas (here: the
//                         very first request, which the C++ library makes
//                         for its emergency exception pool, and all from N:
//                         a machine that was short of memory from the start)
//   ZK_FAIL_MALLOC_COUNT=FILE   at exit, the number of requests made is
//                         written to FILE (so that a sweep knows where to stop)
//   ZK_FAIL_MALLOC_COUNT_AT_READ=FILE   likewise, but when standard input is
//                         first read (a sweep of a program's start-up)
//
// The requests go on to the C library's own allocator, which glibc exports
// under its __libc_ names, so no symbol lookup (which itself allocates) is
// needed.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
ssize_t __read(int, void*, size_t);
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

struct Refusal {
  unsigned long At;
  bool Onwards;
};

unsigned long g_count = 0;
Refusal g_refusals[8];
int g_refusalCount = 0;
bool g_read = false;

void ReadSetting() {
  g_read = true;
  const char* s = getenv("ZK_FAIL_MALLOC");
  if (s == nullptr) return;
  while (*s != '\0' && g_refusalCount < 8) {
    unsigned long n = 0;
    for (; *s >= '0' && *s <= '9'; ++s) n = n * 10 + static_cast<unsigned long>(*s - '0');
    const bool onwards = *s == '+';
    if (onwards) ++s;
    if (n != 0) g_refusals[g_refusalCount++] = {n, onwards};
    if (*s != ',') break;
    ++s;
  }
}

// True when this request is to fail.
bool Refuse() {
  if (!g_read) ReadSetting();
  ++g_count;
  for (int i = 0; i < g_refusalCount; ++i) {
    const Refusal& r = g_refusals[i];
    if (g_count == r.At || (r.Onwards && g_count > r.At)) {
      errno = ENOMEM;
      return true;
    }
  }
  return false;
}

void WriteCount(const char* variable) {
  const char* path = getenv(variable);
  if (path == nullptr) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char digits[24];
  int i = sizeof digits;
  digits[--i] = '\n';
  unsigned long n = g_count;
  do {
    digits[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  ssize_t ignored = write(fd, digits + i, sizeof digits - static_cast<size_t>(i));
  (void)ignored;
  close(fd);
}

struct CountAtExit {
  ~CountAtExit() { WriteCount("ZK_FAIL_MALLOC_COUNT"); }
} g_countAtExit;

}  // namespace

extern "C" {

void* malloc(size_t n) { return Refuse() ? nullptr : __libc_malloc(n); }

void* calloc(size_t n, size_t size) { return Refuse() ? nullptr : __libc_calloc(n, size); }

void* realloc(void* p, size_t n) { return Refuse() ? nullptr : __libc_realloc(p, n); }

void* memalign(size_t align, size_t n) { return Refuse() ? nullptr : __libc_memalign(align, n); }

void* aligned_alloc(size_t align, size_t n) { return Refuse() ? nullptr : __libc_memalign(align, n); }

ssize_t read(int fd, void* buffer, size_t n) {
  static bool counted = false;
  if (fd == 0 && !counted) {
    counted = true;
    WriteCount("ZK_FAIL_MALLOC_COUNT_AT_READ");
  }
  return __read(fd, buffer, n);
}

int posix_memalign(void** out, size_t align, size_t n) {
  if (Refuse()) return ENOMEM;
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
