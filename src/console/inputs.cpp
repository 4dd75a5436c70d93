/*
 * Presents a list of named inputs as one stream of bytes, with "-" for standard input. check()
 * must come first: it tries the names in order, then leaves the first input open in fd_ for
 * single_file() and read(). When that one is used up, next() closes it and opens the following
 * one, leaving descriptor 0 open throughout.
 */
#include "console/inputs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/fdio.h"
#include "console/progress.h"

namespace bank {

inputs::inputs(std::vector<std::string> files) : files_(std::move(files)) {
  if (files_.empty()) files_.emplace_back("-");
}

inputs::~inputs() {
  if (fd_ > STDIN_FILENO) ::close(fd_);
}

std::string inputs::shown(std::size_t i) const {
  return files_[i] == "-" ? "<stdin>" : files_[i];
}

// A descriptor for input i; -1 with errno when it cannot be opened.
int inputs::open(std::size_t i, int flags) {
  if (files_[i] == "-") return STDIN_FILENO;
  int fd;
  do {
    fd = ::open(files_[i].c_str(), O_RDONLY | O_CLOEXEC | flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool inputs::check(std::string& message) {
  bool sized = true;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // Without blocking, so that a FIFO with no writer yet does not stop us;
    // each is opened again, blocking, in its turn.
    const int fd = open(i, O_NONBLOCK);
    if (fd < 0) {
      message = files_[i] + ": " + std::strerror(errno);
      return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      total_ += static_cast<std::uint64_t>(st.st_size);
    } else {
      sized = false;
    }
    if (fd != STDIN_FILENO) ::close(fd);
  }
  // A sum over some of the inputs would understate the work, so a single pipe among them makes the
  // total 0.
  if (!sized) total_ = 0;
  fd_ = open(0, 0);
  if (fd_ < 0) {
    message = files_[0] + ": " + std::strerror(errno);
    return false;
  }
  // Standard input may arrive partly read, so its current position counts as the start; a pipe
  // gives -1, which single_file() refuses.
  first_offset_ = ::lseek(fd_, 0, SEEK_CUR);
  return true;
}

// A 100-byte file standing at 30 gives start 30 and size 70. The descriptor returned still belongs
// to this object.
int inputs::single_file(std::uint64_t& start, std::uint64_t& size) const {
  struct stat st{};
  if (files_.size() != 1 || fd_ < 0 || first_offset_ < 0 || ::fstat(fd_, &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size < first_offset_)
    return -1;
  start = static_cast<std::uint64_t>(first_offset_);
  size = static_cast<std::uint64_t>(st.st_size - first_offset_);
  return fd_;
}

std::ptrdiff_t inputs::read(void* ctx, char* buf, std::size_t size) {
  auto* self = static_cast<inputs*>(ctx);
  if (self->fd_ < 0) return 0;
  const std::ptrdiff_t n = read_waiting(self->fd_, buf, size);
  if (n > 0) {
    self->read_ += static_cast<std::uint64_t>(n);
    if (self->meter_ != nullptr) self->meter_->update(self->read_);
  }
  return n;
}

// Returns 1 with the next input open, 0 when none is left, or -1 with the path that failed in
// `name`.
int inputs::next(void* ctx, std::string& name) {
  auto* self = static_cast<inputs*>(ctx);
  if (self->fd_ > STDIN_FILENO) ::close(self->fd_);
  self->fd_ = -1;
  if (self->current_ + 1 >= self->files_.size()) return 0;
  ++self->current_;
  name = self->shown(self->current_);
  self->fd_ = self->open(self->current_, 0);
  if (self->fd_ < 0) {
    name = self->files_[self->current_];
    return -1;
  }
  return 1;
}

}  // namespace bank
