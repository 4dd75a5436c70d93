#include "console/driver.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "accounts/commands.h"
#include "console/command.h"
#include "console/fdio.h"
#include "console/inputs.h"
#include "console/options.h"
#include "console/progress.h"
#include "accounts/ucet.h"

namespace bank {
namespace {

// The balance line, formatted again only when the primary balance changes.
class balance_line {
 public:
  void put(writer& out, float balance) {
    std::uint32_t bits;
    std::memcpy(&bits, &balance, sizeof bits);
    if (bits != bits_ || size_ == 0) {
      char* p = put_text(text_, "zustatek ");
      p = format_amount(p, balance);
      *p++ = '\n';
      size_ = static_cast<std::size_t>(p - text_);
      bits_ = bits;
    }
    out.commit(put_text(out.reserve(size_), {text_, size_}));
  }

 private:
  char text_[max_line];
  std::size_t size_ = 0;
  std::uint32_t bits_ = 0;
};

// One batch after its count: the initial accounts, then commands up to "end".
// False when the input failed.
bool run_batch(console& io, accounts& list, std::int32_t count, balance_line& shown) {
  for (std::int32_t i = 0; i < count; ++i) {
    reader::word name;
    float balance;
    io.in.begin_command();
    if (!io.in.read_word(name, "an account name") || !io.in.read_amount(balance)) return false;
    list.add(io.in.text(name), balance);
  }
  io.ahead.reset();
  for (;;) {
    io.in.begin_command();
    io.ahead.step(io.in, list);
    std::string_view word;
    if (!io.in.read_word(word, "a command")) return false;
    switch (command_of(word)) {
      case command::end:
        put_line(io.out, "end\n\n");
        return true;
      case command::create:
        create(list, io);
        break;
      case command::deposit:
        deposit(list, io);
        break;
      case command::withdraw:
        withdraw(list, io);
        break;
      case command::transfer:
        transfer(list, io);
        break;
      case command::other:
        break;
    }
    if (io.in.state() != reader::stop::none) return false;
    shown.put(io.out, list[0].balance);
  }
}

// The batches, until a count of 0; false when the input failed.
bool run_batches(console& io) {
  accounts list;
  balance_line shown;
  for (;;) {
    std::int32_t count;
    io.in.begin_command();
    if (!io.in.read_count(count)) {
      // The input may end where a count is due, just as with a count of 0.
      return io.in.state() == reader::stop::end_of_input;
    }
    if (count == 0) return true;
    list.clear();
    if (!run_batch(io, list, count, shown)) return false;
  }
}

}  // namespace

int run(console& io) {
  try {
    if (!run_batches(io)) {
      io.out.flush();
      const bool trouble = io.out.failed() || io.in.state() == reader::stop::read_error;
      return trouble ? exit_trouble : exit_bad_input;
    }
  } catch (const std::bad_alloc&) {
    // What was answered before stays answered.
    io.out_of_memory = true;
    io.out.flush();
    return exit_trouble;
  }
  put_line(io.out, "goodbye\n");
  return io.out.flush() ? exit_ok : exit_trouble;
}

std::string write_error(int err) {
  return std::string("<stdout>: write error: ") + std::strerror(err);
}

std::string error_message(const console& io) {
  if (io.out.failed()) return write_error(io.out.error());
  if (io.out_of_memory) return "out of memory";
  return io.in.message();
}

namespace {

// No allocation: this may run when memory has run out.
void write_line(std::string_view prefix, std::string_view text) {
  char line[1024];
  const std::size_t n = std::min(text.size(), sizeof line - prefix.size() - 1);
  std::memcpy(line, prefix.data(), prefix.size());
  std::memcpy(line + prefix.size(), text.data(), n);
  line[prefix.size() + n] = '\n';
  // Nothing more can be done if standard error fails too.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, prefix.size() + n + 1);
}

}  // namespace

void report(std::string_view message) { write_line("bank: ", message); }

void report_line(std::string_view line) { write_line("", line); }

namespace {

std::ptrdiff_t write_stdout(void*, const char* data, std::size_t size) {
  return write_waiting(STDOUT_FILENO, data, size);
}

}  // namespace

int run_main(const options& o) {
  try {
    inputs in(o.files);
    std::string message;
    if (!in.check(message)) {
      report(message);
      return exit_trouble;
    }
    std::unique_ptr<progress> meter;
    if (o.progress && ::isatty(STDERR_FILENO)) {
      meter = std::make_unique<progress>(STDERR_FILENO, in.total());
      in.show_progress(meter.get());
    }
    console io(inputs::read, &in, write_stdout, nullptr, reader::default_capacity, inputs::next,
               in.first_name());
    const int status = run(io);
    if (meter) meter->finish();
    if (status != exit_ok) report(error_message(io));
    return status;
  } catch (const std::bad_alloc&) {  // not even the buffers could be had
    report("out of memory");
    return exit_trouble;
  }
}

}  // namespace bank
