#include "console/text/reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/check.h"
#include "base/fdio.h"
#include "base/slack.h"
#include "console/text/parse.h"
#include "console/text/space.h"
#include "console/text/writer.h"

namespace bank {
namespace {

constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";

std::ptrdiff_t read_fd(void* ctx, char* buf, std::size_t size) {
  return read_waiting(static_cast<int>(reinterpret_cast<std::intptr_t>(ctx)), buf, size);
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
      flush_first_(flush_first),
      places_(std::move(name)) {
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

// Drops the bytes before `keep`, counting their lines for messages.
void reader::forget(std::size_t keep) {
  places_.forget(base_ + keep, base_, line_bits());
  base_ += keep;
}

void reader::resize(std::size_t capacity) {
  BANK_ASSERT(capacity % 64 == 0 && end_ <= capacity);
  buf_.resize(capacity + read_past_end);
  space_.resize(bitmap_bytes(capacity));
  lines_.resize(bitmap_bytes(capacity));
  capacity_ = capacity;
}

// Drops what comes before `keep` and reads more behind the data, in four
// steps: keep the current command's words, drop what is behind, fit the
// capacity, read. False at the end of the input or when reading failed.
bool reader::refill(std::size_t keep) {
  BANK_ASSERT(keep <= pos_ && pos_ <= end_ && end_ <= capacity_);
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
  BANK_ASSERT(end_ < capacity_);  // room to read into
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
        places_.begin(std::move(name), base_ + end_);
        continue;
      }
      if (opened < 0) return fail_read(from, errno, name);
    }
    if (n < 0) return fail_read(from, errno, places_.name(places_.size() - 1));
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

void reader::restart(void* ctx, std::string name, std::uint64_t offset,
                     std::uint64_t input_start) {
  ctx_ = ctx;
  BANK_ASSERT(input_start <= offset);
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
  places_.restart(std::move(name), offset, input_start);
  base_ = offset;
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
    if (at == places_.start(where.input) && found.starts_with(byte_order_mark))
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
  return {why, true, here.input == 0, places_.name(here.input), here.line, at - here.line_start + 1,
          at, std::string(text)};
}

bool reader::fail(stop why, std::uint64_t at, place here, std::string_view text) {
  failure_ = failure_at(why, at, here, text);
  message_ = message_of(failure_);
  stop_ = why;
  return false;
}

reader::failure reader::note(std::uint64_t at, std::string_view text) const {
  BANK_ASSERT(at >= base_ && at <= base_ + end_);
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
