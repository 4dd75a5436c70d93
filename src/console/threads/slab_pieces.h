// Pieces of one size cut from slabs that live as long as their owner.
#pragma once

#include <cstddef>
#include <deque>
#include <sys/mman.h>
#include <vector>

#include "base/check.h"
#include "base/pages.h"

namespace bank::threads {

// Pieces of one size cut from slabs that live as long as their owner, so a
// piece is had again without asking the system: a piece mapped on its own
// would cost a mapping and a page fault for each of its pages every time,
// and when given back, a flush of every core's TLB. A slab is 2 MiB, which
// the system serves with one huge page where it can: one fault where small
// pages take 512 (docs/performance.md has what each costs). Pieces given
// back are taken first, their lines still in cache; a
// slab is added only when every piece is out, so the slabs hold as many
// pieces as were ever out at once, rounded up to a slab.
class slab_pieces {
 public:
  static constexpr std::size_t slab = std::size_t{2} << 20;

  // `populate`: a piece's pages are all written soon after it is taken, so
  // a fresh one has them mapped in one call rather than a fault each (where
  // the system knows how).
  slab_pieces(std::size_t piece, bool populate) : piece_(piece), populate_(populate) {
    BANK_ASSERT(piece > 0 && slab % piece == 0);
  }

  // Throws std::bad_alloc, and then holds what it held.
  char* take() {
    if (!given_.empty()) {
      char* const p = given_.back();
      given_.pop_back();
      ++out_;
      return p;
    }
    // None given back: every piece is out, or never taken (the last slab's
    // last ones).
    if (out_ == slabs_.size() * per_slab()) {
      // Room for every piece first: giving one back never allocates.
      given_.reserve((slabs_.size() + 1) * per_slab());
      rooms_.reserve((slabs_.size() + 1) * per_slab());
      slabs_.emplace_back(slab);
    }
    char* const p = slabs_.back().data() + (out_ - (slabs_.size() - 1) * per_slab()) * piece_;
    ++out_;
#if BANK_MMAP && defined(MADV_POPULATE_WRITE)
    if (populate_) ::madvise(p, piece_, MADV_POPULATE_WRITE);
#else
    (void)populate_;
#endif
    return p;
  }
  void give(char* p) {
    BANK_ASSERT(out_ > 0 && given_.size() < given_.capacity());
    given_.push_back(p);
    --out_;
  }
  // A piece counted out only, for what is held elsewhere: a piece not out
  // (given back, or the last slab's never taken, whose pages a huge page
  // may hold all the same) has its memory given back to the system, where
  // it can be, since the slabs would otherwise keep its pages as well; with
  // every piece out, the room is a count alone, and no slab is added for
  // it. Given back by count; a piece it had is taken after every piece
  // whose pages are still there.
  void take_room() {
    char* p = nullptr;
    if (!given_.empty()) {
      p = given_.back();
      given_.pop_back();
    } else if (out_ < slabs_.size() * per_slab()) {
      p = slabs_.back().data() + (out_ - (slabs_.size() - 1) * per_slab()) * piece_;
    } else {
      ++bare_rooms_;
      return;
    }
    ++out_;
#if BANK_MMAP
    ::madvise(p, piece_, MADV_DONTNEED);
#endif
    rooms_.push_back(p);  // never allocates: room for every piece
  }
  void give_room() {
    if (bare_rooms_ > 0) {
      --bare_rooms_;
      return;
    }
    BANK_ASSERT(!rooms_.empty() && out_ > 0 && given_.size() < given_.capacity());
    given_.insert(given_.begin(), rooms_.back());
    rooms_.pop_back();
    --out_;
  }
  // Pieces taken and not given back, rooms among them.
  std::size_t out() const { return out_ + bare_rooms_; }

 private:
  std::size_t per_slab() const { return slab / piece_; }

  std::size_t piece_;
  bool populate_;
  std::deque<pages> slabs_;
  std::vector<char*> given_;  // given back, taken last first
  std::vector<char*> rooms_;  // out as rooms, their pages given back
  std::size_t out_ = 0;       // taken and not given back
  std::size_t bare_rooms_ = 0;  // rooms out without a piece
};

}  // namespace bank::threads
