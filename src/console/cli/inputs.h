// The inputs of a run: files named on the command line, read in order as one
// stream of tokens, as `cat FILE... | bank` would give it; "-" or no file at
// all is standard input. A source for the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/threads/sources.h"

struct stat;

namespace bank {

class progress;

class inputs final : public stream_reader {
 public:
  explicit inputs(std::vector<std::string> files);
  inputs(const inputs&) = delete;
  inputs& operator=(const inputs&) = delete;
  ~inputs();

  // Opens every input, once: the descriptor opened here is the one read,
  // so a missing file or a directory is reported before any output is
  // written, and a file renamed or a FIFO's writer come and gone in the
  // meantime changes nothing. False with the message ("day2.txt: No such
  // file or directory") when one cannot be opened or is a directory.
  bool check(std::string& message);

  // The sum of the inputs' sizes, or 0 when one of them is no regular file.
  std::uint64_t total() const { return total_; }
  // The name of input i as messages show it: quoted as a shell would need
  // it, "-" for standard input.
  std::string shown(std::size_t i) const;

  // The meter that reads update, and that shows the waits for input.
  void show_progress(progress* meter) { meter_ = meter; }
  // An input is a terminal, where a person types (and sees) the input.
  bool reads_terminal() const;

  // The one input, when it is a regular file: its descriptor, where reading
  // starts in it and how many bytes followed when it was opened. -1
  // otherwise.
  int single_file(std::uint64_t& start, std::uint64_t& size) const;

  // The input that ended before the size it had when it was opened, as
  // messages name it; empty while none has. Its read failed (EIO).
  const std::string& shrank() const { return shrank_; }

  // For the reader: the inputs one after the other.
  std::ptrdiff_t read(char* buf, std::size_t size) override;
  int next(std::string& name) override;
  // The descriptor read() reads next, to poll(2); -1 when read() would not
  // wait on one (bytes kept, an input still to open, or none left).
  int descriptor() override;

 private:
  struct input {
    std::string name;  // as given
    int fd = -1;
    // Standard input, as it was handed to us. A file that the open gives
    // descriptor 0 (standard input was closed at the start) is not.
    bool standard = false;
    // A FIFO that had no writer when it was opened: its first read waits
    // for one, as a blocking open would have.
    bool await_writer = false;
    // What a FIFO's writer had written when it was opened, read then to
    // learn whether there was a writer; handed out first.
    std::string early;
    // Opened in its turn: there were not descriptors enough to hold every
    // input open from the start.
    bool deferred = false;
    // A regular file: the bytes it held past where reading starts when it
    // was opened, and how many of them were read. One that ends before
    // them changed while it was read; one that grows is read to the end it
    // has when the reading gets there.
    std::uint64_t expected = no_size;
    std::uint64_t got = 0;
    std::int64_t start = -1;  // where reading starts in it, when it can seek
  };

  int open(input& in, struct stat& st);
  int look(input& in, struct stat& st);
  void close(input& in);

  static constexpr std::uint64_t no_size = UINT64_MAX;

  std::vector<input> inputs_;
  std::string shrank_;
  // Descriptor 0 was open when we were made: standard input is there. When
  // it was not, "-" names nothing, whatever a later open puts there.
  bool stdin_open_;
  std::size_t current_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t read_ = 0;
  progress* meter_ = nullptr;
};

}  // namespace bank
