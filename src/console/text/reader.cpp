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

}  // namespace

reader::reader(int fd, writer* flush_first, std::size_t capacity)
    : buf_(capacity), own_(fd), source_(&own_), flush_first_(flush_first), places_("-") {}

reader::reader(byte_source& source, writer* flush_first, std::size_t capacity, std::string name)
    : buf_(capacity), source_(&source), flush_first_(flush_first), places_(std::move(name)) {}

// Drops what comes before `keep` and reads more behind the data, in four
// steps: keep the current command's words, drop what is behind, fit the
// capacity, read. False at the end of the input or when reading failed.
bool reader::refill(std::size_t keep) {
  BANK_ASSERT(keep <= buf_.pos());
  if (eof_) return false;
  // Before anything that may wait or fail, the answers so far go out.
  if (flush_first_ != nullptr && !flush_first_->flush()) {
    eof_ = true;
    return fail(stop::write_error, buffered_end(), "output failed");
  }
  keep = words_.keep_from(keep, buf_.data(), buf_.base());
  // The lines of what goes are counted for messages first, and the
  // batch's count keeps its place once it goes.
  if (keep > 0) {
    if (!batch_kept_ && batch_at_ >= buf_.base() && batch_at_ < buf_.base() + keep) {
      batch_place_ = place_of(batch_at_);
      batch_kept_ = true;
    }
    places_.forget(buf_.base() + keep, buf_.base(), buf_.line_feeds());
  }
  const std::size_t from = buf_.drop(keep);
  buf_.fit(keep > 0);
  return read_more(from);
}

// Reads behind the data, moving on to the next input at each one's end, and
// brings the bitmaps up to date from `from`.
bool reader::read_more(std::size_t from) {
  for (;;) {
    std::size_t room;
    char* const to = buf_.room(room);
    BANK_ASSERT(source_ != nullptr);
    const std::ptrdiff_t n = source_->read(to, room);
    if (n > 0) {
      buf_.filled(static_cast<std::size_t>(n), from);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      std::string name;
      const int opened = source_->next(name);
      if (opened > 0) {
        places_.begin(std::move(name), buffered_end());
        continue;
      }
      if (opened < 0) return fail_read(from, errno, name);
    }
    if (n < 0) return fail_read(from, errno, places_.name(places_.size() - 1));
    buf_.closed(from);
    eof_ = true;
    return false;
  }
}

// An input that cannot be read is named alone, as other tools name it
// ("d: Is a directory"): where in it we were says nothing about it.
bool reader::fail_read(std::size_t from, int err, const std::string& name) {
  buf_.closed(from);
  eof_ = true;
  message_ = name + ": " + std::strerror(err);
  failure_ = {stop::read_error, false, false, name, 0, 0, 0, message_, 0, false, {}};
  stop_ = stop::read_error;
  return false;
}

void reader::restart(byte_source& source, std::string name, std::uint64_t offset,
                     std::uint64_t input_start) {
  source_ = &source;
  BANK_ASSERT(input_start <= offset);
  buf_.restart(offset);
  eof_ = false;
  stop_ = stop::none;
  message_.clear();
  failure_ = {};
  words_.reset();
  places_.restart(std::move(name), offset, input_start);
  batch_at_ = offset;
  batch_kept_ = false;
}

void reader::begin_command() { words_.begin(); }

// Moves to the next non-whitespace byte; false at the end of the input.
bool reader::skip_space() {
  for (;;) {
    buf_.consume_to(next_nonspace(buf_.pos()));
    if (buf_.pos() != buf_.end()) return true;
    if (!refill(buf_.pos())) return false;
  }
}

bool reader::line_ends() {
  if (stop_ != stop::none) return true;
  BANK_ASSERT(position() > 0);
  const std::size_t input = places_.input_of(position() - 1);
  for (;;) {
    const std::size_t from = buf_.pos();
    const std::size_t next = next_nonspace(from);
    if (std::memchr(buf_.data() + from, '\n', next - from) != nullptr) return true;
    buf_.consume_to(next);
    if (next != buf_.end()) return places_.input_of(position()) != input;
    if (!refill(buf_.pos())) return true;  // ended, or failed
  }
}

std::string_view reader::peek_word(std::size_t most) {
  for (;;) {
    if (stop_ != stop::none) return {};
    const std::size_t from = buf_.pos();
    const std::size_t e = next_space(from);
    if (e != buf_.end() || e - from > most || eof_)
      return std::string_view(buf_.data() + from, std::min(e - from, most + 1));
    refill(from);  // a failure is looked at above
  }
}

// The next word, whole, at [first, last) in the buffer.
bool reader::scan_word(const char* what, std::size_t& first, std::size_t& last) {
  if (stop_ != stop::none) return false;
  if (!skip_space()) return fail_end(what);
  std::size_t scanned = 0;  // bytes of the word known to be no whitespace
  for (;;) {
    const std::size_t e = next_space(buf_.pos() + scanned);
    if (e != buf_.end()) {
      first = buf_.pos();
      last = e;
      buf_.consume_to(e);
      return true;
    }
    scanned = e - buf_.pos();
    if (!refill(buf_.pos())) {
      if (stop_ != stop::none) return false;  // a failed read may have cut it short
      first = buf_.pos();
      last = buf_.end();
      buf_.consume_to(last);
      return true;
    }
  }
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
  std::size_t start = buf_.pos();
  for (;;) {
    const char* b = buf_.data();
    buf_.consume_to(static_cast<std::size_t>(s.feed(b + buf_.pos(), b + buf_.end()) - b));
    if (s.done()) break;
    if (!head.placed) {  // its start is about to be dropped
      head.where = place_of(buf_.base() + start);
      head.placed = true;
    }
    head.add(b + start, buf_.pos() - start);
    const bool more = refill(buf_.pos());
    start = buf_.pos();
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
  head.add(buf_.data() + head.start, buf_.pos() - head.start);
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
  const char* e = parse_plain_amount(b + buf_.pos(), amount);
  if (e != nullptr && e != b + buf_.end()) {
    buf_.consume_to(static_cast<std::size_t>(e - b));
    return true;
  }
  return read_number<amount_scanner>(amount, "an amount", "amount out of range: ", nullptr);
}

// The word that was not a number, as far as a message shows it: the first
// bytes taken (`head`), then more of the word from where reading is.
std::string reader::word_prefix(std::string head) {
  const std::size_t want = quote_limit + 1 - std::min(head.size(), quote_limit + 1);
  auto word_end = [this] { return next_space(buf_.pos()); };
  while (word_end() - buf_.pos() < want && word_end() == buf_.end() && refill(buf_.pos())) {
  }
  head.append(buf_.data() + buf_.pos(), std::min(want, word_end() - buf_.pos()));
  return head;
}

reader::failure reader::failure_at(stop why, std::uint64_t at, place here, std::string_view text) const {
  return {why, true, here.input == 0, places_.name(here.input), here.line, at - here.line_start + 1,
          at, std::string(text), 0, false, {}};
}

bool reader::fail(stop why, std::uint64_t at, place here, std::string_view text) {
  failure_ = failure_at(why, at, here, text);
  message_ = message_of(failure_);
  stop_ = why;
  return false;
}

reader::failure reader::note(std::uint64_t at, std::string_view text) const {
  BANK_ASSERT(at >= buf_.base() && at <= buffered_end());
  return failure_at(stop::none, at, place_of(at), text);
}

bool reader::reject(std::uint64_t at, std::string_view why_not, std::string_view w) {
  return fail(stop::bad_input, at, std::string(why_not) + quoted(w));
}

std::string reader::quoted(std::string_view w) { return quote(w.data(), w.size(), w.size()); }

void reader::ended_in_batch() {
  BANK_ASSERT(stop_ == stop::end_of_input);
  const place began = batch_kept_ ? batch_place_ : place_of(batch_at_);
  failure_.text = "input ended inside a batch (no \"end\")";
  failure_.batch_line = began.line;
  failure_.batch_first_input = began.input == 0;
  const std::size_t ended_in = place_of(failure_.at).input;
  failure_.batch_input = began.input == ended_in ? std::string() : places_.name(began.input);
  message_ = message_of(failure_);
}

bool reader::fail_end(const char* what) {
  if (stop_ != stop::none) return false;  // reading failed; that is the news
  return fail(stop::end_of_input, buffered_end(),
              std::string("expected ") + what + ", found end of input");
}

}  // namespace bank
