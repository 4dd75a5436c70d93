// In-memory stand-ins for standard input and output, and reading test files.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <utility>
#include <vector>

#include "console/text/sink.h"
#include "console/text/source.h"
#include "console/threads/sources.h"

namespace bank::test {

// Hands out `data` at most `chunk` bytes per read, like a pipe.
struct chunked_source final : byte_source {
  explicit chunked_source(std::string text, std::size_t most = std::string::npos)
      : data(std::move(text)), chunk(most) {}

  std::string data;
  std::size_t chunk = std::string::npos;
  std::size_t pos = 0;
  int reads = 0;

  std::ptrdiff_t read(char* buf, std::size_t size) override {
    ++reads;
    const std::size_t n = std::min({size, chunk, data.size() - pos});
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    return static_cast<std::ptrdiff_t>(n);
  }
};

// Several inputs read one after the other, as the reader reads the FILEs of
// the command line: reads never cross from one input to the next.
// Reading fails (EIO) once `fail_after` bytes have been handed out in all,
// and opening input number `fail_open` fails (ENOENT).
struct files_source final : stream_reader {
  files_source() = default;
  files_source(std::vector<std::string> inputs, std::vector<std::string> called,
               std::size_t most = std::string::npos)
      : data(std::move(inputs)), names(std::move(called)), chunk(most) {}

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

  std::ptrdiff_t read(char* buf, std::size_t size) override {
    read_after_end |= ended;
    if (handed >= fail_after) {
      errno = EIO;
      return -1;
    }
    const std::string& d = data[current];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
        {size, chunk, d.size() - pos, fail_after - handed}));
    std::memcpy(buf, d.data() + pos, n);
    pos += n;
    handed += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  int next(std::string& name) override {
    if (current + 1 >= data.size()) {
      ended = true;
      return 0;
    }
    ++current;
    pos = 0;
    name = names[current];
    if (current == fail_open) {
      errno = ENOENT;
      return -1;
    }
    return 1;
  }
  // No descriptor to wait on: every read returns at once.
  int descriptor() override { return -1; }
};

// `head`, then `count` copies of `fill`, then `tail`, made up as it is read:
// inputs of gigabytes without holding them.
struct pattern_source final : byte_source {
  pattern_source(std::string first, char with, std::uint64_t times, std::string last)
      : head(std::move(first)), fill(with), count(times), tail(std::move(last)) {}

  std::string head;
  char fill;
  std::uint64_t count;
  std::string tail;
  std::uint64_t pos = 0;    // bytes handed out
  std::uint64_t reads = 0;  // calls of read

  std::uint64_t size() const { return head.size() + count + tail.size(); }

  std::ptrdiff_t read(char* buf, std::size_t room) override {
    ++reads;
    std::size_t n = 0;
    while (n < room && pos < size()) {
      const std::uint64_t at = pos;
      if (at < head.size()) {
        buf[n++] = head[at];
        ++pos;
      } else if (at < head.size() + count) {
        const auto k = static_cast<std::size_t>(
            std::min<std::uint64_t>(room - n, head.size() + count - at));
        std::memset(buf + n, fill, k);
        n += k;
        pos += k;
      } else {
        buf[n++] = tail[at - head.size() - count];
        ++pos;
      }
    }
    return static_cast<std::ptrdiff_t>(n);
  }
};

// A string read at any offset, as a regular file is read on threads.
struct string_file final : file_reader {
  explicit string_file(const std::string& text) : s(&text) {}
  const std::string* s;

  std::ptrdiff_t read_at(std::uint64_t at, char* buf, std::size_t size) override {
    if (at >= s->size()) return 0;
    const std::size_t n = std::min<std::size_t>(size, s->size() - static_cast<std::size_t>(at));
    std::memcpy(buf, s->data() + at, n);
    return static_cast<std::ptrdiff_t>(n);
  }
};

// A string as the input of a run on threads, named `name`; it must outlive
// the source.
struct string_input {
  explicit string_input(const std::string& text, std::string name = "-")
      : file(text), source{&file, text.size(), std::move(name)} {}
  string_input(const string_input&) = delete;
  string_input& operator=(const string_input&) = delete;
  string_file file;
  random_source source;
};

// Collects everything written.
struct string_sink final : byte_sink {
  std::string data;

  std::ptrdiff_t write(const char* buf, std::size_t size) override {
    data.append(buf, size);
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

// A reader of our output far slower than bank writes it: 64 KiB a write,
// `ms` milliseconds apart, `writes` of them, then EPIPE, which ends the run.
struct slow_sink final : byte_sink {
  slow_sink(std::size_t writes, int ms) : writes_left(writes), pause(ms) {}
  std::size_t writes_left;
  const int pause;
  std::ptrdiff_t write(const char*, std::size_t size) override {
    if (writes_left == 0) {
      errno = EPIPE;
      return -1;
    }
    --writes_left;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return static_cast<std::ptrdiff_t>(std::min(size, std::size_t{65536}));
  }
};

}  // namespace bank::test
