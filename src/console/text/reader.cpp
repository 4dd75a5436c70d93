#include "console/text/reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/fdio.h"
#include "base/slack.h"
#include "console/text/parse.h"
#include "console/text/space.h"
#include "console/text/writer.h"

namespace bank {
namespace {

std::ptrdiff_t read_fd(void* ctx, char* buf, std::size_t size) {
  return read_waiting(static_cast<int>(reinterpret_cast<std::intptr_t>(ctx)), buf, size);
}

// Bytes of a found text shown in a message; the rest is cut.
constexpr std::size_t quote_limit = 40;

constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";

// The first `shown` bytes of a text of `size` bytes in double quotes, cut to
// a sane length, with control and non-ASCII bytes escaped so that input
// cannot drive the user's terminal.
std::string quote(const char* text, std::size_t shown, std::uint64_t size) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s = "\"";
  for (std::size_t i = 0; i < std::min(shown, quote_limit); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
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
  if (size > quote_limit) s += "...";
  return s;
}

// Set bits in words[0, n): the line feeds of every block the input passes.
// Added up a byte at a time across words, which needs no popcount
// instruction (the baseline x86-64 has none, and std::popcount becomes a
// call per word): eight-bit counts are summed for up to 31 words before
// they could overflow.
std::uint64_t count_ones(const std::uint64_t* words, std::size_t n) {
  constexpr std::uint64_t m1 = 0x5555555555555555;
  constexpr std::uint64_t m2 = 0x3333333333333333;
  constexpr std::uint64_t m4 = 0x0f0f0f0f0f0f0f0f;
  std::uint64_t ones = 0;
  for (std::size_t i = 0; i < n;) {
    std::uint64_t sum = 0;  // eight byte-wide counts
    for (const std::size_t stop = std::min(n, i + 31); i < stop; ++i) {
      std::uint64_t x = words[i];
      x -= (x >> 1) & m1;
      x = (x & m2) + ((x >> 2) & m2);
      sum += (x + (x >> 4)) & m4;
    }
    // The eight counts, at most 31 * 8 each: pairwise into four 16-bit
    // ones, then all four into the top sixteen bits.
    sum = (sum & 0x00ff00ff00ff00ff) + ((sum >> 8) & 0x00ff00ff00ff00ff);
    ones += (sum * 0x0001000100010001) >> 48;
  }
  return ones;
}

std::size_t round_capacity(std::size_t capacity) {
  return std::max<std::size_t>(64, (capacity + 63) & ~std::size_t{63});
}

// What may be read past the end of the data (end_ <= capacity_), which
// holds a space at end_ for numbers to end on:
static_assert(read_past_end >= 64, "classify() reads the block that holds end_ whole");
static_assert(read_past_end >= 1 + plain_amount_reach,
              "the plain parse reads from an amount that starts at end_ at most");
static_assert(read_past_end >= 1 + word_amount_reach,
              "the word parse reads from an amount that starts at end_ at most");
static_assert(read_past_end >= 1 + amount_digits_reach,
              "a reply copies eight bytes from an amount's digits, which start before end_");

// The bitmaps: a bit for each byte of the data, and one word more, for
// word_after()'s eight-byte load from a bit as far on as end_.
std::size_t bitmap_bytes(std::size_t capacity) {
  return (capacity / 64 + 1) * sizeof(std::uint64_t);
}

}  // namespace

reader::reader(int fd, writer* flush_first, std::size_t capacity)
    : reader(read_fd, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), flush_first,
             capacity) {}

reader::reader(read_fn fn, void* ctx, writer* flush_first, std::size_t capacity, next_fn next,
               std::string name)
    : buf_(round_capacity(capacity) + read_past_end),
      space_(bitmap_bytes(round_capacity(capacity))),
      lines_(bitmap_bytes(round_capacity(capacity))),
      capacity_(round_capacity(capacity)),
      initial_capacity_(capacity_),
      fn_(fn),
      ctx_(ctx),
      next_(next),
      flush_first_(flush_first) {
  inputs_.push_back({std::move(name), 0});
  classify(0);
}

// Bits for the blocks from the one holding `from` to the one holding end_,
// and every bit from end_ on set, so that a search for whitespace always
// stops at the end of the data.
void reader::classify(std::size_t from) {
  auto* bits = reinterpret_cast<std::uint64_t*>(space_.data());
  auto* lines = reinterpret_cast<std::uint64_t*>(lines_.data());
  char* b = buf_.data();
  for (std::size_t k = from / 64; k <= end_ / 64; ++k) {
    const block_masks m = classify_block(b + 64 * k);
    bits[k] = m.space;
    lines[k] = m.newline;
  }
  bits[end_ / 64] |= ~std::uint64_t{0} << (end_ % 64);
  lines[end_ / 64] &= ~(~std::uint64_t{0} << (end_ % 64));
  b[end_] = ' ';  // and a byte that ends any number
  classified_ += end_ - from;
}

// The input, line and line start of stream offset `at`.
reader::place reader::place_of(std::uint64_t at) const {
  std::size_t in = inputs_.size() - 1;
  while (inputs_[in].start > at) --in;
  // Bytes before the buffer that are still asked about are the digits of a
  // long number, which hold no line feed; their place was kept for them.
  // The buffer's first byte may begin an input that was opened after the
  // place was kept: it is counted below.
  if (at < base_) return {input_, line_, line_start_};
  // Count line feeds from the buffer's start, or from the input's, if later.
  const bool fresh = inputs_[in].start >= base_;
  const auto lo = static_cast<std::size_t>((fresh ? inputs_[in].start : base_) - base_);
  const auto hi = static_cast<std::size_t>(at - base_);
  const auto* bits = reinterpret_cast<const std::uint64_t*>(lines_.data());
  std::uint64_t lines = 0;
  std::size_t last = npos;  // the last line feed in [lo, hi)
  if (lo < hi) {
    const std::size_t first_word = lo / 64;
    const std::size_t last_word = (hi - 1) / 64;
    // The bits of the line feeds before lo and from hi on, in the end words.
    const std::uint64_t before = bits[first_word] & ~(~std::uint64_t{0} << (lo % 64));
    const std::uint64_t after =
        hi % 64 == 0 ? 0 : bits[last_word] & (~std::uint64_t{0} << (hi % 64));
    lines = count_ones(bits + first_word, last_word - first_word + 1) -
            static_cast<std::uint64_t>(std::popcount(before) + std::popcount(after));
    for (std::size_t k = last_word + 1; k-- > first_word;) {
      std::uint64_t w = bits[k];
      if (k == first_word) w &= ~before;
      if (k == last_word) w &= ~after;
      if (w != 0) {
        last = k * 64 + 63 - static_cast<std::size_t>(std::countl_zero(w));
        break;
      }
    }
  }
  const std::uint64_t line = fresh ? 1 + lines : line_ + lines;
  const std::uint64_t start = last != npos ? base_ + last + 1 : fresh ? inputs_[in].start : line_start_;
  return {in, line, start};
}

// Drops the bytes before `keep`, counting their lines for messages.
void reader::forget(std::size_t keep) {
  const place here = place_of(base_ + keep);
  input_ = here.input;
  line_ = here.line;
  line_start_ = here.line_start;
  base_ += keep;
}

void reader::resize(std::size_t capacity) {
  assert(capacity % 64 == 0 && end_ <= capacity);
  buf_.resize(capacity + read_past_end);
  space_.resize(bitmap_bytes(capacity));
  lines_.resize(bitmap_bytes(capacity));
  capacity_ = capacity;
}

// Drops what comes before `keep` and reads more behind the data, in four
// steps: keep the current command's words, drop what is behind, fit the
// capacity, read. False at the end of the input or when reading failed.
bool reader::refill(std::size_t keep) {
  assert(keep <= pos_ && pos_ <= end_ && end_ <= capacity_);
  if (eof_) return false;
  // Before anything that may wait or fail, the answers so far go out.
  if (flush_first_ != nullptr && !flush_first_->flush()) {
    eof_ = true;
    return fail(stop::write_error, base_ + end_, "output failed");
  }
  keep = keep_command_words(keep);
  const std::size_t from = drop_before(keep);
  fit_capacity();
  return read_more(from);
}

// Where the buffer must keep from for the words of the command read so far
// to stay readable: `keep`, or sooner. Where the words are most of the
// bytes since the first of them, they stay in the buffer (a long name is
// not copied); where whitespace dwarfs them, they move to held_, so that
// no run of whitespace is ever kept.
std::size_t reader::keep_command_words(std::size_t keep) {
  const char* b = buf_.data();
  std::size_t first = keep;
  std::uint64_t words = 0;
  for (std::size_t i = 0; i < word_count_; ++i) {
    if (words_[i].held != npos) continue;
    first = std::min(first, static_cast<std::size_t>(words_[i].at - base_));
    words += words_[i].size;
  }
  if (keep - first <= 2 * words + 4096) return first;
  for (std::size_t i = 0; i < word_count_; ++i) {
    kept_word& w = words_[i];
    if (w.held != npos) continue;
    w.held = held_.size();
    held_.append(b + (w.at - base_), w.size);
  }
  return keep;
}

// Drops the bytes before `keep`; returns where the bitmaps must be brought
// up to date from: moved bytes are classified again, once per move.
std::size_t reader::drop_before(std::size_t keep) {
  if (keep == 0) return end_;
  forget(keep);
  char* b = buf_.data();
  std::memmove(b, b + keep, end_ - keep);
  pos_ -= keep;
  end_ -= keep;
  return 0;
}

// Grows the buffer only when it is full, so that the end of the input never
// grows it, and gives the memory back once a long word is behind us.
void reader::fit_capacity() {
  std::size_t wanted = capacity_;
  if (end_ == capacity_) {
    wanted = capacity_ * 2;
  } else if (capacity_ > initial_capacity_ && end_ <= initial_capacity_ / 2) {
    wanted = initial_capacity_;
  }
  if (wanted != capacity_) resize(wanted);
  assert(end_ < capacity_);  // room to read into
}

// Reads behind the data, moving on to the next input at each one's end, and
// brings the bitmaps up to date from `from`.
bool reader::read_more(std::size_t from) {
  char* b = buf_.data();
  for (;;) {
    // No more than a normal buffer at a time: a buffer grown for a long word
    // is filled only as far as the word needs.
    const std::ptrdiff_t n = fn_(ctx_, b + end_, std::min(capacity_ - end_, initial_capacity_));
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      classify(from);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && next_ != nullptr) {
      std::string name;
      const int opened = next_(ctx_, name);
      if (opened > 0) {
        inputs_.push_back({std::move(name), base_ + end_});
        continue;
      }
      if (opened < 0) return fail_read(from, errno, name);
    }
    if (n < 0) return fail_read(from, errno, inputs_.back().name);
    classify(from);
    eof_ = true;
    return false;
  }
}

// An input that cannot be read is named alone, as other tools name it
// ("d: Is a directory"): where in it we were says nothing about it.
bool reader::fail_read(std::size_t from, int err, const std::string& name) {
  classify(from);
  eof_ = true;
  message_ = name + ": " + std::strerror(err);
  failure_ = {stop::read_error, false, false, name, 0, 0, 0, message_};
  stop_ = stop::read_error;
  return false;
}

void reader::restart(std::string name, std::uint64_t offset, std::uint64_t input_start) {
  assert(input_start <= offset);
  pos_ = 0;
  end_ = 0;
  // A buffer grown for a long word goes back to its first size.
  if (capacity_ != initial_capacity_) resize(initial_capacity_);
  eof_ = false;
  tokens_end_ = 0;
  tokens_for_ = ~std::uint64_t{0};
  classified_ = 0;
  stop_ = stop::none;
  message_.clear();
  failure_ = {};
  word_count_ = 0;
  std::string().swap(held_);
  inputs_.clear();
  inputs_.push_back({std::move(name), input_start});
  base_ = offset;
  input_ = 0;
  line_ = 1;
  line_start_ = offset;
  line_start_of_first_ = offset;
  classify(0);
}

void reader::begin_command() {
  word_count_ = 0;
  // A long name held for one command is not kept for the rest of the run.
  if (held_.capacity() > 4096) {
    std::string().swap(held_);
  } else {
    held_.clear();
  }
}

// Moves pos_ to the next non-whitespace byte; false at the end of the input.
bool reader::skip_space() {
  for (;;) {
    pos_ = next_nonspace(pos_);
    if (pos_ != end_) return true;
    if (!refill(pos_)) return false;
  }
}

// The next word, whole, at [first, last) in the buffer.
bool reader::scan_word(const char* what, std::size_t& first, std::size_t& last) {
  if (stop_ != stop::none) return false;
  if (!skip_space()) return fail_end(what);
  std::size_t scanned = 0;  // bytes of the word known to be no whitespace
  for (;;) {
    const std::size_t e = next_space(pos_ + scanned);
    if (e != end_) {
      first = pos_;
      last = pos_ = e;
      return true;
    }
    scanned = e - pos_;
    if (!refill(pos_)) {
      if (stop_ != stop::none) return false;  // a failed read may have cut it short
      first = pos_;
      last = pos_ = end_;
      return true;
    }
  }
}

// One past the last whitespace byte of the data, or 0 when it has none.
std::size_t reader::last_space_end() const {
  const std::uint64_t* bits = this->bits();
  if (end_ == 0) return 0;
  std::size_t k = (end_ - 1) / 64;
  // The bits from end_ on are set: only those of the data count.
  std::uint64_t w = bits[k] & (~std::uint64_t{0} >> (63 - (end_ - 1) % 64));
  while (w == 0) {
    if (k == 0) return 0;
    w = bits[--k];
  }
  return k * 64 + 64 - static_cast<std::size_t>(std::countl_zero(w));
}

void reader::forget_oldest_word() {
  std::copy(words_ + 1, words_ + max_words, words_);
  --word_count_;
}

std::string_view reader::held_text(word w) const {
  for (std::size_t i = 0; i < word_count_; ++i) {
    if (words_[i].at == w.at && words_[i].held != npos)
      return std::string_view(held_.data() + words_[i].held, w.size);
  }
  return {};  // not a word of this command
}

void reader::number_head::add(const char* p, std::size_t n) {
  n = std::min(n, sizeof text - size);
  std::memcpy(text + size, p, n);
  size += n;
}

// Feeds `s` until the number ends. A number that runs to the end of the
// buffer has taken its bytes, so refills drop them; only its first bytes
// are kept, in `head`, for messages. False when reading failed.
template <class Scanner>
bool reader::take_number(Scanner& s, number_head& head) {
  std::size_t start = pos_;
  for (;;) {
    const char* b = buf_.data();
    pos_ = static_cast<std::size_t>(s.feed(b + pos_, b + end_) - b);
    if (s.done()) break;
    if (!head.placed) {  // its start is about to be dropped
      head.where = place_of(base_ + start);
      head.placed = true;
    }
    head.add(b + start, pos_ - start);
    const bool more = refill(pos_);
    start = pos_;
    if (!more) {
      if (stop_ != stop::none) return false;
      break;
    }
  }
  head.start = start;
  return true;
}

// A count or an amount with its scanner; `out_of_range` and `negative` (for
// counts) begin the messages about a number that is not accepted.
template <class Scanner, class Value>
bool reader::read_number(Value& value, const char* what, const char* out_of_range,
                         const char* negative) {
  if (stop_ != stop::none) return false;
  if (!skip_space()) return fail_end(what);
  const std::uint64_t at = position();
  Scanner s;
  number_head head;
  if (!take_number(s, head)) return false;
  Value v = 0;
  const std::errc ec = s.finish(v);
  const bool below_zero = negative != nullptr && ec == std::errc{} && v < 0;
  if (ec == std::errc{} && !below_zero) {
    value = v;
    return true;
  }
  head.add(buf_.data() + head.start, pos_ - head.start);
  const place where = head.placed ? head.where : place_of(at);
  if (ec == std::errc::invalid_argument) {
    const std::string found = word_prefix(std::string(head.text, head.size));
    if (stop_ != stop::none) return false;
    std::string text = std::string("expected ") + what + ", found " +
                       quote(found.data(), found.size(), std::max<std::uint64_t>(s.taken(), found.size()));
    // Editors on some systems put one there; it is no whitespace here.
    if (at == inputs_[where.input].start && found.starts_with(byte_order_mark))
      text += " (the input starts with a UTF-8 byte order mark)";
    return fail(stop::bad_input, at, where, text);
  }
  return fail(stop::bad_input, at, where,
              (below_zero ? negative : out_of_range) + quote(head.text, head.size, s.taken()));
}

bool reader::read_count(std::int32_t& count) {
  return read_number<count_scanner>(count, "an account count", "account count out of range: ",
                                    "negative account count: ");
}

bool reader::read_amount(float& amount) {
  if (stop_ != stop::none) return false;
  if (!skip_space()) return fail_end("an amount");
  const char* b = buf_.data();
  const char* e = parse_plain_amount(b + pos_, amount);
  if (e != nullptr && e != b + end_) {
    pos_ = static_cast<std::size_t>(e - b);
    return true;
  }
  return read_number<amount_scanner>(amount, "an amount", "amount out of range: ", nullptr);
}

// The word that was not a number, as far as a message shows it: the first
// bytes taken (`head`), then more of the word from pos_.
std::string reader::word_prefix(std::string head) {
  const std::size_t want = quote_limit + 1 - std::min(head.size(), quote_limit + 1);
  while (next_space(pos_) - pos_ < want && next_space(pos_) == end_ && refill(pos_)) {
  }
  head.append(buf_.data() + pos_, std::min(want, next_space(pos_) - pos_));
  return head;
}

reader::failure reader::failure_at(stop why, std::uint64_t at, place here, std::string_view text) const {
  return {why, true, here.input == 0, inputs_[here.input].name, here.line, at - here.line_start + 1,
          at, std::string(text)};
}

bool reader::fail(stop why, std::uint64_t at, place here, std::string_view text) {
  failure_ = failure_at(why, at, here, text);
  message_ = message_of(failure_);
  stop_ = why;
  return false;
}

std::string reader::failure::message_from(std::uint64_t first_line,
                                          std::uint64_t first_line_start) const {
  if (!placed) return text;
  std::uint64_t l = line;
  std::uint64_t c = column;
  if (first_input) {
    // Lines counted from the stream's start, which is on `first_line`.
    if (line == 1) c = at - first_line_start + 1;
    l = first_line + line - 1;
  }
  return name + ":" + std::to_string(l) + ":" + std::to_string(c) + ": " + text;
}

reader::failure reader::note(std::uint64_t at, std::string_view text) const {
  assert(at >= base_ && at <= base_ + end_);
  return failure_at(stop::none, at, place_of(at), text);
}

bool reader::reject(std::uint64_t at, std::string_view why_not, std::string_view w) {
  return fail(stop::bad_input, at, std::string(why_not) + quoted(w));
}

std::string reader::quoted(std::string_view w) { return quote(w.data(), w.size(), w.size()); }

bool reader::fail_end(const char* what) {
  if (stop_ != stop::none) return false;  // reading failed; that is the news
  return fail(stop::end_of_input, base_ + end_,
              std::string("expected ") + what + ", found end of input");
}

}  // namespace bank
