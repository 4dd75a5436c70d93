// In-memory stand-ins for standard input and output, and reading test files.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace bank::test {

// Hands out `data` at most `chunk` bytes per read, like a pipe.
struct chunked_source {
  std::string data;
  std::size_t chunk = std::string::npos;
  std::size_t pos = 0;
  int reads = 0;

  static std::ptrdiff_t read(void* ctx, char* buf, std::size_t size) {
    auto* self = static_cast<chunked_source*>(ctx);
    ++self->reads;
    const std::size_t n = std::min({size, self->chunk, self->data.size() - self->pos});
    std::memcpy(buf, self->data.data() + self->pos, n);
    self->pos += n;
    return static_cast<std::ptrdiff_t>(n);
  }
};

// Several inputs read one after the other, as the reader reads the FILEs of
// the command line: reads never cross from one input to the next.
// Reading fails (EIO) once `fail_after` bytes have been handed out in all,
// and opening input number `fail_open` fails (ENOENT).
struct files_source {
  std::vector<std::string> data;
  std::vector<std::string> names;
  std::size_t chunk = std::string::npos;
  std::size_t current = 0;
  std::size_t pos = 0;
  std::uint64_t fail_after = UINT64_MAX;
  std::size_t fail_open = SIZE_MAX;
  std::uint64_t handed = 0;
  // Read again once it said there was nothing more, as a terminal would
  // wait for a second end of input.
  bool ended = false;
  bool read_after_end = false;

  static std::ptrdiff_t read(void* ctx, char* buf, std::size_t size) {
    auto* self = static_cast<files_source*>(ctx);
    self->read_after_end |= self->ended;
    if (self->handed >= self->fail_after) {
      errno = EIO;
      return -1;
    }
    const std::string& d = self->data[self->current];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
        {size, self->chunk, d.size() - self->pos, self->fail_after - self->handed}));
    std::memcpy(buf, d.data() + self->pos, n);
    self->pos += n;
    self->handed += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  static int next(void* ctx, std::string& name) {
    auto* self = static_cast<files_source*>(ctx);
    if (self->current + 1 >= self->data.size()) {
      self->ended = true;
      return 0;
    }
    ++self->current;
    self->pos = 0;
    name = self->names[self->current];
    if (self->current == self->fail_open) {
      errno = ENOENT;
      return -1;
    }
    return 1;
  }
  // No descriptor to wait on: every read returns at once.
  static int descriptor(void*) { return -1; }
};

// `head`, then `count` copies of `fill`, then `tail`, made up as it is read:
// inputs of gigabytes without holding them.
struct pattern_source {
  std::string head;
  char fill;
  std::uint64_t count;
  std::string tail;
  std::uint64_t pos = 0;    // bytes handed out
  std::uint64_t reads = 0;  // calls of read

  std::uint64_t size() const { return head.size() + count + tail.size(); }

  static std::ptrdiff_t read(void* ctx, char* buf, std::size_t size) {
    auto* self = static_cast<pattern_source*>(ctx);
    ++self->reads;
    std::size_t n = 0;
    while (n < size && self->pos < self->size()) {
      const std::uint64_t at = self->pos;
      if (at < self->head.size()) {
        buf[n++] = self->head[at];
        ++self->pos;
      } else if (at < self->head.size() + self->count) {
        const auto k = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - n, self->head.size() + self->count - at));
        std::memset(buf + n, self->fill, k);
        n += k;
        self->pos += k;
      } else {
        buf[n++] = self->tail[at - self->head.size() - self->count];
        ++self->pos;
      }
    }
    return static_cast<std::ptrdiff_t>(n);
  }
};

// Reads a string at any offset, as a regular file is read on threads; `ctx`
// is the std::string.
inline std::ptrdiff_t read_string_at(void* ctx, std::uint64_t at, char* buf, std::size_t size) {
  const auto* s = static_cast<const std::string*>(ctx);
  if (at >= s->size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, s->size() - static_cast<std::size_t>(at));
  std::memcpy(buf, s->data() + at, n);
  return static_cast<std::ptrdiff_t>(n);
}

// Collects everything written.
struct string_sink {
  std::string data;

  static std::ptrdiff_t write(void* ctx, const char* buf, std::size_t size) {
    static_cast<string_sink*>(ctx)->data.append(buf, size);
    return static_cast<std::ptrdiff_t>(size);
  }
};

// The whole file, or `otherwise` when it cannot be opened.
inline std::string read_file(const std::filesystem::path& path, const std::string& otherwise = "") {
  std::ifstream f(path, std::ios::binary);
  if (!f) return otherwise;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// What a write of `count` parts puts in a file that takes at most `most`
// bytes of a write: their bytes in order, up to `most`.
inline std::string taken(const iovec* parts, int count, std::size_t most) {
  std::string went;
  for (int i = 0; i < count && went.size() < most; ++i)
    went.append(static_cast<const char*>(parts[i].iov_base), std::min(parts[i].iov_len, most - went.size()));
  return went;
}

}  // namespace bank::test
