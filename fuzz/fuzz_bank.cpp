// Fuzz target: the whole batch loop on arbitrary bytes as standard input,
// through the real reader and writer. Beyond surviving, every run must:
//   - give the plain model's output and status, on good input and on bad
//     (the same lines up to the fault);
//   - end (libFuzzer's timeout catches a loop);
//   - leave standard output as whole lines, with "goodbye" only as the last;
//   - end with status 0 exactly when the output ends in "goodbye", and say
//     why otherwise;
//   - give the same output, status and message on threads, cut into small
//     segments (guesses at batch ends that are checked), as on one thread,
//     for a file read where each segment lies (its output written in order,
//     or where each part goes in a file that takes a few bytes a write) and
//     for a stream read in order through the threads' window;
//   - give the same output and status when the input arrives in small reads
//     into a small buffer, looking ahead in every batch, as when it arrives
//     in one piece and only large batches look ahead (which fuzz inputs
//     never reach);
//   - with warnings of words that are no command (which change no output),
//     say the same warnings, standing for the same words on the same
//     lines, in small reads on one thread as on threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/cli/cli.h"
#include "console/run/driver.h"
#include "console/threads/parallel.h"
#include "model.h"
#include "sources.h"

namespace {

// The input, read in order (read) or at any offset (read_at).
struct source final : bank::byte_source, bank::file_reader {
  source(const char* bytes, std::size_t count, bool small) : data(bytes), size(count), split(small) {}
  const char* data;
  std::size_t size;
  bool split;  // small reads of changing sizes
  std::size_t pos = 0;
  std::size_t turn = 0;

  std::ptrdiff_t read(char* buf, std::size_t n) override {
    static constexpr std::size_t pieces[] = {1, 2, 3, 5, 7, 1, 13};
    if (split) n = std::min(n, pieces[turn++ % std::size(pieces)]);
    n = std::min(n, size - pos);
    if (n == 0) return 0;  // an empty input may come as a null pointer
    std::memcpy(buf, data + pos, n);
    pos += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  std::ptrdiff_t read_at(std::uint64_t at, char* buf, std::size_t n) override {
    if (at >= size) return 0;
    n = std::min<std::size_t>(n, size - static_cast<std::size_t>(at));
    std::memcpy(buf, data + at, n);
    return static_cast<std::ptrdiff_t>(n);
  }
};

struct sink final : bank::byte_sink {
  std::string data;

  std::ptrdiff_t write(const char* buf, std::size_t n) override {
    data.append(buf, n);
    return static_cast<std::ptrdiff_t>(n);
  }
};

struct result {
  int status;
  std::string out;
  std::string message;
  std::string warnings;  // each said, with its words and its line's start
};

// Warnings, as `result::warnings` keeps them.
struct warnings_kept final : bank::warning_sink {
  explicit warnings_kept(std::string& to) : text(&to) {}
  std::string* text;
  void say(const bank::warning& w) override {
    if (w.words == 0) std::abort();
    *text += std::string(w.message) + " (" + std::to_string(w.words) + " at " +
             std::to_string(w.line_start) + ")\n";
  }
};

bank::command_checks warn_into(warnings_kept& kept) { return {bank::unknown_command::warn, &kept}; }

// `split`: in small reads, into a small buffer, looking ahead in every
// batch, and warning.
result run_once(const std::uint8_t* data, std::size_t size, bool split) {
  source in{reinterpret_cast<const char*>(data), size, split};
  sink out;
  result r;
  warnings_kept kept(r.warnings);
  {
    bank::console io(in, out, split ? 8 : bank::reader::default_capacity);
    if (split) {
      io.ahead = bank::lookahead(1);
      io.checks = warn_into(kept);
    }
    r.status = bank::run(io);
    if (r.status != bank::exit_ok) r.message = bank::error_message(io);
  }
  r.out = std::move(out.data);
  return r;
}

[[noreturn]] void fail(const char* what, const result& r);

// Output that takes a few bytes a write, as a file may, and that one
// writer at a time must write: a write while another is under way breaks
// the property, since a file's offset moves with each.
struct one_writer final : bank::byte_sink {
  std::string data;
  std::size_t most;                 // bytes a write takes at most
  std::atomic<int> inside{0};       // writes under way
  std::atomic<bool> overlapped{false};

  std::ptrdiff_t write(const char* buf, std::size_t n) override {
    if (inside.fetch_add(1) != 0) overlapped = true;
    n = std::min(n, most);
    data.append(buf, n);
    inside.fetch_sub(1);
    return static_cast<std::ptrdiff_t>(n);
  }
};

// On two threads in segments of a few bytes, by the entry point the program
// uses for regular files (one thread takes over where bad input stops
// them), into output that takes a few bytes a write for odd sizes.
result run_threads(const std::uint8_t* data, std::size_t size) {
  source in{reinterpret_cast<const char*>(data), size, false};
  const bank::random_source src{&in, size};
  one_writer out;
  out.most = size % 2 == 1 ? 1 + size % 7 : SIZE_MAX;
  result r;
  warnings_kept kept(r.warnings);
  r.status = bank::run_seekable(src, 2, 1 + size % 53, out, "-", nullptr, r.message, warn_into(kept));
  r.out = std::move(out.data);
  if (out.overlapped) fail("two writes at once", r);
  return r;
}

// Read in order on two threads, as a pipe or several files are: cut into
// two inputs, read in small pieces, in segments of a few bytes.
struct pieces final : bank::stream_reader {
  pieces(source first, source second, bool cut) : parts{first, second}, two(cut) {}
  source parts[2];
  bool two;
  std::size_t current = 0;
  std::ptrdiff_t read(char* buf, std::size_t n) override { return parts[current].read(buf, n); }
  int next(std::string& name) override {
    if (current == 1 || !two) return 0;
    current = 1;
    name = "second";
    return 1;
  }
  int descriptor() override { return -1; }
};

result run_stream(const std::uint8_t* data, std::size_t size, bool two) {
  const char* text = reinterpret_cast<const char*>(data);
  const std::size_t cut = two ? size / 2 : size;
  pieces in({text, cut, true}, {text + cut, size - cut, true}, two);
  const bank::stream_source src{&in, "-"};
  sink out;
  result r;
  warnings_kept kept(r.warnings);
  // Threads from the start, or after a run on one thread up to a batch
  // that ends anywhere in the input, or sooner where a few bytes more are
  // read ahead, looked at every few bytes.
  const bank::stream_switch when{size % 3 == 0 ? 0 : size % 101, size % 5 == 0 ? size % 89 : UINT64_MAX,
                                 size % 37, 1 + size % 23};
  r.status = bank::run_streamed(src, 2, 1 + size % 47, out, r.message, when,
                                two ? bank::command_checks{} : warn_into(kept));
  r.out = std::move(out.data);
  return r;
}

[[noreturn]] void fail(const char* what, const result& r) {
  std::fprintf(stderr, "property broken: %s\nstatus %d\nmessage: %s\noutput:\n%s\nwarnings:\n%s\n", what,
               r.status, r.message.c_str(), r.out.c_str(), r.warnings.c_str());
  std::abort();
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const result whole = run_once(data, size, false);
  if (!whole.out.empty() && whole.out.back() != '\n') fail("output ends inside a line", whole);
  const bool goodbye = whole.out == "goodbye\n" || ends_with(whole.out, "\ngoodbye\n");
  if ((whole.status == bank::exit_ok) != goodbye) fail("status and goodbye disagree", whole);
  const std::size_t first = whole.out.find("goodbye\n");
  if (goodbye && first + 8 != whole.out.size()) fail("goodbye before the end", whole);
  if (whole.status != bank::exit_ok &&
      (whole.status != bank::exit_bad_input || whole.message.empty()))
    fail("failure without its status or message", whole);

  const auto want = bank::test::model::run({reinterpret_cast<const char*>(data), size});
  if (whole.out != want.out || whole.status != want.status) {
    std::fprintf(stderr, "model: status %d, output:\n%s\n", want.status, want.out.c_str());
    fail("the model disagrees", whole);
  }

  const result threads = run_threads(data, size);
  if (threads.status != whole.status || threads.out != whole.out || threads.message != whole.message)
    fail("threads give another result", threads);

  const result stream = run_stream(data, size, false);
  if (stream.status != whole.status || stream.out != whole.out || stream.message != whole.message)
    fail("threads over a stream give another result", stream);
  // Cut in two inputs, messages name the second; the lines and the status
  // stay.
  const result two = run_stream(data, size, true);
  if (two.status != whole.status || two.out != whole.out)
    fail("threads over two inputs give another result", two);

  const result split = run_once(data, size, true);
  if (split.status != whole.status || split.out != whole.out || split.message != whole.message)
    fail("small reads give another result", split);
  if (threads.warnings != split.warnings) {
    std::fprintf(stderr, "warnings on one thread:\n%s\n", split.warnings.c_str());
    fail("threads warn otherwise", threads);
  }
  if (stream.warnings != split.warnings) {
    std::fprintf(stderr, "warnings on one thread:\n%s\n", split.warnings.c_str());
    fail("threads over a stream warn otherwise", stream);
  }
  return 0;
}
