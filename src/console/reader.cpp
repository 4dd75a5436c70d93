#include "console/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "console/parse.h"
#include "console/space.h"
#include "console/writer.h"

namespace bank {
namespace {

std::ptrdiff_t read_fd(void* ctx, char* buf, std::size_t size) {
  return ::read(static_cast<int>(reinterpret_cast<std::intptr_t>(ctx)), buf, size);
}

// Bytes of a found text shown in a message; the rest is cut.
constexpr std::size_t quote_limit = 40;

// The text in double quotes, cut to a sane length, with control and
// non-ASCII bytes escaped so that input cannot drive the user's terminal.
std::string quote(const char* first, const char* last) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::size_t n = static_cast<std::size_t>(last - first);
  std::string s = "\"";
  for (std::size_t i = 0; i < std::min(n, quote_limit); ++i) {
    const auto c = static_cast<unsigned char>(first[i]);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      s += "\\x";
      s += hex[c >> 4];
      s += hex[c & 15];
    } else {
      s += static_cast<char>(c);
    }
  }
  s += '"';
  if (n > quote_limit) s += "...";
  return s;
}

// Line feeds in [first, last), eight bytes at a time: counting lines for
// messages must cost next to nothing on the way through the input.
std::uint64_t count_lines(const char* first, const char* last) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
  constexpr std::uint64_t pairs = 0x00ff00ff00ff00ffu;
  std::uint64_t lines = 0;
  while (last - first >= 8) {
    // Per-byte counts, each below 256 within one block.
    std::uint64_t counts = 0;
    for (int i = 0; i < 255 && last - first >= 8; ++i, first += 8) {
      std::uint64_t w;
      std::memcpy(&w, first, sizeof w);
      w ^= ones * '\n';  // a zero byte where a line feed was
      counts += (~(((w & low7) + low7) | w) >> 7) & ones;
    }
    const std::uint64_t sums = (counts & pairs) + ((counts >> 8) & pairs);
    lines += (sums * 0x0001000100010001u) >> 48;
  }
  for (; first != last; ++first) lines += *first == '\n';
  return lines;
}

}  // namespace

reader::reader(int fd, writer* flush_first, std::size_t capacity)
    : reader(read_fd, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), flush_first,
             capacity) {}

reader::reader(read_fn fn, void* ctx, writer* flush_first, std::size_t capacity)
    : buf_(new char[std::max<std::size_t>(capacity, 1) + slack]()),
      capacity_(std::max<std::size_t>(capacity, 1)),
      initial_capacity_(capacity_),
      pos_(buf_.get()),
      end_(buf_.get()),
      fn_(fn),
      ctx_(ctx),
      flush_first_(flush_first) {
  *end_ = ' ';
}

// The line of the byte at `p` in the buffer, and where that line starts in
// the input.
reader::place reader::place_of(const char* p) const {
  const char* b = buf_.get();
  const std::uint64_t lines = count_lines(b, p);
  if (lines == 0) return {line_, line_start_};
  const char* start =
      std::find(std::make_reverse_iterator(p), std::make_reverse_iterator(b), '\n').base();
  return {line_ + lines, base_ + static_cast<std::uint64_t>(start - b)};
}

// Drops the bytes before `keep`, counting their lines for messages.
void reader::forget(const char* keep) {
  const place here = place_of(keep);
  line_ = here.line;
  line_start_ = here.line_start;
  base_ += static_cast<std::uint64_t>(keep - buf_.get());
}

// Keeps [pos_, end_) at the front of the buffer and reads more behind it.
// False at the end of the input or when reading failed.
bool reader::refill() {
  if (eof_) return false;
  ++refills_;
  const auto kept = static_cast<std::size_t>(end_ - pos_);
  if (pos_ != buf_.get()) {
    forget(pos_);
    std::memmove(buf_.get(), pos_, kept);
  }
  // Doubling when more than half is taken keeps long words linear to read;
  // once a long word is behind us, its memory goes back.
  std::size_t wanted = capacity_;
  if (kept > capacity_ / 2) {
    wanted = capacity_ * 2;
  } else if (capacity_ > initial_capacity_ && kept <= initial_capacity_ / 2) {
    wanted = initial_capacity_;
  }
  if (wanted != capacity_) {
    std::unique_ptr<char[]> moved(new char[wanted + slack]());
    std::memcpy(moved.get(), buf_.get(), kept);
    buf_ = std::move(moved);
    capacity_ = wanted;
  }
  pos_ = buf_.get();
  end_ = pos_ + kept;
  *end_ = ' ';

  if (flush_first_ != nullptr && !flush_first_->flush()) {
    eof_ = true;
    return fail(stop::write_error, end_, "output failed");
  }
  for (;;) {
    const std::ptrdiff_t n = fn_(ctx_, end_, capacity_ - kept);
    if (n > 0) {
      end_ += n;
      *end_ = ' ';
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = errno;  // before anything else can change it
    eof_ = true;
    if (n == 0) return false;
    return fail(stop::read_error, end_, std::string("read error: ") + std::strerror(err));
  }
}

// Moves pos_ to the next non-whitespace byte; false at the end of the input.
bool reader::skip_space() {
  for (;;) {
    char* p = pos_;
    while (p != end_ && is_space(*p)) ++p;
    pos_ = p;
    if (p != end_) return true;
    if (!refill()) return false;
  }
}

// With pos_ on a word, returns its end once the whole word is in the buffer.
char* reader::word_end() {
  std::size_t scanned = 0;
  for (;;) {
    const char* p = find_space(pos_ + scanned);  // the sentinel at end_ stops this
    scanned = static_cast<std::size_t>(p - pos_);
    if (p != end_ || !refill()) return pos_ + scanned;
  }
}

bool reader::fail(stop why, const char* at, std::string_view text) {
  const place here = place_of(at);
  const std::uint64_t column =
      base_ + static_cast<std::uint64_t>(at - buf_.get()) - here.line_start + 1;
  message_ = "<stdin>:" + std::to_string(here.line) + ":" + std::to_string(column) + ": ";
  message_ += text;
  stop_ = why;
  return false;
}

bool reader::fail_end(const char* what) {
  if (stop_ != stop::none) return false;  // reading failed; that is the news
  return fail(stop::end_of_input, end_,
              std::string("expected ") + what + ", found end of input");
}

bool reader::read_word(std::string_view& word, const char* what) {
  if (stop_ != stop::none) return false;
  if (!skip_space()) return fail_end(what);
  char* end = word_end();
  if (stop_ != stop::none) return false;
  word = std::string_view(pos_, static_cast<std::size_t>(end - pos_));
  pos_ = end;
  return true;
}

bool reader::read_count(std::int32_t& count) {
  if (stop_ != stop::none) return false;
  if (!skip_space()) return fail_end("an account count");
  const char* end = word_end();
  if (stop_ != stop::none) return false;
  std::int32_t v = 0;
  const auto r = parse_count(pos_, end, v);
  if (r.ec == std::errc::invalid_argument)
    return fail(stop::bad_input, pos_, "expected an account count, found " + quote(pos_, end));
  if (r.ec == std::errc::result_out_of_range)
    return fail(stop::bad_input, pos_, "account count out of range: " + quote(pos_, r.ptr));
  if (v < 0) return fail(stop::bad_input, pos_, "negative account count: " + quote(pos_, r.ptr));
  pos_ += r.ptr - pos_;
  count = v;
  return true;
}

bool reader::read_amount(float& amount) {
  if (stop_ != stop::none) return false;
  if (!skip_space()) return fail_end("an amount");
  const char* end = word_end();
  if (stop_ != stop::none) return false;
  float v = 0;
  const auto r = parse_amount(pos_, end, v);
  if (r.ec == std::errc::invalid_argument)
    return fail(stop::bad_input, pos_, "expected an amount, found " + quote(pos_, end));
  if (r.ec == std::errc::result_out_of_range)
    return fail(stop::bad_input, pos_, "amount out of range: " + quote(pos_, r.ptr));
  pos_ += r.ptr - pos_;
  amount = v;
  return true;
}

}  // namespace bank
