// Token input over read(2).
//
// Input is one stream of whitespace-separated tokens. Each block read is
// classified once, into a bitmap of its whitespace bytes; the reader and the
// look-ahead find words in that bitmap and never scan the bytes for
// whitespace again. Words of the current command stay readable until the
// next command begins, wherever refills move them; counts and amounts are
// scanned as their bytes arrive and end where they cannot go on, so a
// number never makes the buffer hold more than it has to. Before each wait
// for input the paired writer is flushed, so a program driving us over
// pipes has every answer before we block.
#pragma once

#include "base/check.h"
#include "base/portable.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/text/command_words.h"
#include "console/text/failure.h"
#include "console/text/places.h"
#include "console/text/source.h"
#include "console/text/token_buffer.h"
#include "console/text/token_view.h"

namespace bank {

class writer;

class reader {
 public:
  static constexpr std::size_t default_capacity = std::size_t{1} << 16;

  using stop = read_stop;

  // A word of the current command: where it starts in the input, its size.
  struct word {
    std::uint64_t at = 0;
    std::size_t size = 0;
  };

  reader(int fd, writer* flush_first, std::size_t capacity = default_capacity);
  // `name` names the first input in messages.
  reader(byte_source& source, writer* flush_first, std::size_t capacity = default_capacity,
         std::string name = "-");
  // With no source until restart(): a thread's, which reads one piece of
  // the input after another.
  explicit reader(std::size_t capacity) : buf_(capacity), source_(nullptr), flush_first_(nullptr), places_("-") {}
  reader(const reader&) = delete;
  reader& operator=(const reader&) = delete;

  // Starts a command. Words it reads stay readable through text() until the
  // next call; what came before may be dropped.
  void begin_command();

  // Each read skips whitespace first. On failure it returns false, and so
  // does every later read; state() and message() say why.
  // `what` names the expected token in messages ("an account name").
  bool read_word(word& w, const char* what = "a word") {
    std::size_t first;
    std::size_t last;
    if (!buffered_word(first, last) && !scan_word(what, first, last)) return false;
    w = {buf_.base() + first, last - first};
    words_.add(w.at, w.size);
    return true;
  }
  // A word needed only until the next read, such as a command word.
  bool read_word(std::string_view& w, const char* what = "a word") {
    std::size_t first;
    std::size_t last;
    if (!buffered_word(first, last) && !scan_word(what, first, last)) return false;
    w = std::string_view(buf_.data() + first, last - first);
    return true;
  }
  // Right after a word: true when its line ends before the next word, at a
  // line feed, where another input begins, or with the input. Skips the
  // whitespace up to that word, reading more only while the buffer ends
  // inside it: once a line feed is buffered it never waits, so a program
  // that sends a line and waits for the answers has them.
  bool line_ends();
  // The next word's first bytes, up to `most` + 1 of them: all of it when
  // it is no longer than `most`. Not consumed; read across refills where
  // it must be. Right after line_ends() said false; empty once reading
  // failed.
  std::string_view peek_word(std::size_t most);
  // A signed 32-bit decimal count, which must not be negative.
  bool read_count(std::int32_t& count);
  bool read_amount(float& amount);

  // The bytes of a word of the current command, valid until the next read.
  std::string_view text(word w) const {
    const std::uint64_t base = buf_.base();
    if (w.at >= base) return std::string_view(buf_.data() + (w.at - base), w.size);
    return words_.held(w.at, w.size);  // dropped from the buffer by a refill
  }

  // Looking ahead in what is buffered, by input offset. Offsets from
  // position() up to buffered_end() are in the buffer.
  std::uint64_t position() const { return buf_.base() + buf_.pos(); }
  std::uint64_t buffered_end() const { return buf_.base() + buf_.end(); }
  // The input offset of the first byte the reader still holds: what comes
  // before it is never read again.
  std::uint64_t kept_from() const { return buf_.base(); }

  // The buffered bytes from position() on, for a caller that runs whole
  // commands found there without the reader: it finds words with
  // word_after, and hands back where it stopped with
  // skip_to(). Words it read are not kept for text(); a command it cannot
  // finish in the buffer is left for the reader. Only while state() is none.
  using view = token_view;
  view buffered() const { return buf_.view(); }
  // The same, ending one byte past the last whitespace byte buffered: every
  // token in it is whole.
  view tokens() const { return buf_.tokens(); }
  void skip_to(std::size_t pos) {
    BANK_ASSERT(stop_ == stop::none);
    buf_.consume_to(pos);
  }

  // Bytes classified so far: each byte read once, plus what refills move.
  std::uint64_t classified() const { return buf_.classified(); }
  std::size_t capacity() const { return buf_.capacity(); }
  std::uint64_t growths() const { return buf_.growths(); }  // times the buffer grew
  // Memory for long words shared with other readers (token_buffer::share).
  void share(spare_buffers* spares) { buf_.share(spares); }
  // Done with a stream until the next restart (token_buffer::rest).
  void rest() { buf_.rest(); }

  // The line of position() (1 for the input's first) and the stream offset
  // where that line starts; `input` counts the inputs opened since the
  // first (0 while still in it).
  void line_of_position(std::uint64_t& line, std::uint64_t& line_start) const {
    const place here = place_of(position());
    line = here.line;
    line_start = here.line_start;
  }
  std::size_t input_of_position() const { return places_.input_of(position()); }
  // The inputs begun so far, in order: each one's name, and the stream
  // offset where it began.
  std::size_t inputs_begun() const { return places_.size(); }
  const std::string& input_name(std::size_t i) const { return places_.name(i); }
  std::uint64_t input_start(std::size_t i) const { return places_.start(i); }
  // The source has no more than what is buffered: it ended, or failed.
  bool source_ended() const { return eof_; }
  // Before the first read: the stream handed over starts at `offset` of the
  // input, on line `line`, which starts at `line_start`; positions in
  // messages count from there.
  void resume_at(std::uint64_t offset, std::uint64_t line, std::uint64_t line_start) {
    buf_.resume_at(offset);
    places_.resume_at(offset, line, line_start);
  }

  // Starts over on a new stream, read from `source`, keeping the buffers:
  // the stream begins at input offset `offset`, on line 1 as far as
  // messages know, in the input `name`, which began at `input_start`.
  void restart(byte_source& source, std::string name, std::uint64_t offset,
               std::uint64_t input_start);
  // The same where the place of `offset` is known: on line `line`, which
  // starts at `line_start`, as messages count it.
  void restart(byte_source& source, std::string name, std::uint64_t offset,
               std::uint64_t input_start, std::uint64_t line, std::uint64_t line_start) {
    restart(source, std::move(name), offset, input_start);
    places_.resume_at(offset, line, line_start);
  }

  // A batch's count was just read: the batch begins on the line of its
  // last digit, which a message names if the input ends inside the batch.
  // (Not position(), which may be where one input ends and the next, not
  // yet opened, begins.)
  void batch_begins() {
    batch_at_ = position() - 1;
    // A count read across refills may be gone from the buffer already;
    // the place of its digits was kept then.
    batch_kept_ = batch_at_ < kept_from();
    if (batch_kept_) [[unlikely]] batch_place_ = place_of(batch_at_);
  }
  // A read where a command was due met the end of the input (state() is
  // end_of_input): the message says that the batch has no "end", and on
  // which line it began.
  void ended_in_batch();

  stop state() const { return stop_; }
  // "INPUT:LINE:COL: what went wrong", once state() is not none; INPUT is
  // the file's name, or - for standard input.
  const std::string& message() const { return message_; }

  using failure = input_failure;
  const failure& failed() const { return failure_; }

  // A note about the word at `at`, which is in the buffer (it was just
  // read): placed as a failure there would be, without stopping.
  failure note(std::uint64_t at, std::string_view text) const;
  // Its message, as message() would read.
  std::string message_of(const failure& f) const {
    return f.message_from(1, places_.first_line_start());
  }
  // Where its line starts, as message_of counts it.
  std::uint64_t line_start_of(const failure& f) const {
    return f.line_start_from(places_.first_line_start());
  }
  // Stops reading at the word `w` at `at`, which is none of those the
  // caller can take: a malformed input, `why_not` and the word quoted.
  bool reject(std::uint64_t at, std::string_view why_not, std::string_view w);
  // `w` in double quotes as messages show found text: cut to a sane
  // length, control and non-ASCII bytes escaped.
  static std::string quoted(std::string_view w);

 private:
  std::size_t next_nonspace(std::size_t i) const { return buf_.view().next_nonspace(i); }
  std::size_t next_space(std::size_t i) const { return buf_.view().next_space(i); }
  // The next word when it is whole in the buffer, as most are.
  bool buffered_word(std::size_t& first, std::size_t& last) {
    if (stop_ != stop::none) return false;
    const token_view v = buf_.view();
    std::size_t s;
    std::size_t e;
    v.word_after(v.pos, s, e);
    if (s == v.end || e == v.end) return false;
    first = s;
    last = e;
    buf_.consume_to(e);
    return true;
  }
  bool skip_space();
  bool scan_word(const char* what, std::size_t& first, std::size_t& last);
  bool refill(std::size_t keep);
  bool read_more(std::size_t from);
  // The first bytes of a number, for messages.
  struct number_head {
    char text[41];
    std::size_t size = 0;
    std::size_t start = 0;  // where in the buffer the bytes not yet added begin
    bool placed = false;    // the number's start was dropped; `where` has its place
    place where{};
    void add(const char* p, std::size_t n);
  };
  template <class Scanner>
  bool take_number(Scanner& s, number_head& head);
  template <class Scanner, class Value>
  bool read_number(Value& value, const char* what, const char* out_of_range, const char* negative);
  std::string word_prefix(std::string head);
  bool fail_read(std::size_t from, int err, const std::string& name);
  place place_of(std::uint64_t at) const { return places_.of(at, buf_.base(), buf_.line_feeds()); }
  bool fail(stop why, std::uint64_t at, std::string_view text) { return fail(why, at, place_of(at), text); }
  bool fail(stop why, std::uint64_t at, place here, std::string_view text);
  // What failed, or is noted, at `at`, which is at `here`.
  failure failure_at(stop why, std::uint64_t at, place here, std::string_view text) const;
  bool fail_end(const char* what);

  token_buffer buf_;
  fd_source own_{-1};  // the descriptor, for reader(int)
  byte_source* source_;
  writer* flush_first_;
  bool eof_ = false;
  stop stop_ = stop::none;
  std::string message_;
  failure failure_;

  command_words words_;  // those of the current command, for text()

  // The current batch's count's last digit, and its place once the
  // buffer dropped it (kept): the line a message about the batch names.
  std::uint64_t batch_at_ = 0;
  bool batch_kept_ = false;
  place batch_place_{};

  // The inputs read so far, and the place of the buffer's first byte, for
  // messages.
  places places_;
};

}  // namespace bank
