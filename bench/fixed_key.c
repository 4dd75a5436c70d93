/* Preloaded by bench/instructions.sh: getrandom(2) answers with the same
 * bytes in every run, so bank's account index gets the same hash key and
 * its probe runs repeat. For counting instructions only: a fixed key is
 * what the random one is there to prevent. */
#include <stddef.h>
#include <sys/types.h>

ssize_t getrandom(void *buf, size_t n, unsigned flags) {
  static unsigned long long s = 0x9e3779b97f4a7c15ull;
  unsigned char *p = buf;
  (void)flags;
  for (size_t i = 0; i < n; i++) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    p[i] = (unsigned char)s;
  }
  return (ssize_t)n;
}
