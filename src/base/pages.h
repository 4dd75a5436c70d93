// Memory straight from the kernel for buffers that may grow large.
//
// A buffer that grows for a long word is remapped, not copied: the old and
// the new buffer never exist at once, nothing is zero-filled, and pages that
// are never written cost no memory. data() is aligned to a cache line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "base/portable.h"

#if BANK_MMAP
#include <sys/mman.h>
#endif

namespace bank {

class pages {
 public:
  explicit pages(std::size_t size) { resize(size); }
  pages(const pages&) = delete;
  pages& operator=(const pages&) = delete;
  // Moved, the mapping goes along and the source is left with none; a
  // buffer's memory changes hands that way, never copied.
  pages() = default;
  pages(pages&& other) noexcept { swap(other); }
  pages& operator=(pages&& other) noexcept {
    pages(std::move(other)).swap(*this);
    return *this;
  }
  ~pages() { release(); }

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  void swap(pages& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

  // Keeps the first bytes, as many as both sizes hold. Throws std::bad_alloc.
  void resize(std::size_t size) {
    if (size == 0) size = 1;
#if BANK_MMAP
    if (data_ == nullptr && (data_ = spare().take(size)) != nullptr) {
      size_ = size;
      return;
    }
    void* p = data_ == nullptr || !remaps
                  ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : ::mremap(data_, size_, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (data_ != nullptr && !remaps) {
      std::memcpy(p, data_, std::min(size_, size));
      ::munmap(data_, size_);
    }
    // A large table read at random misses the TLB on every lookup with
    // small pages; huge ones, where the system gives them, cover it.
    if (size >= huge_page) ::madvise(p, size, MADV_HUGEPAGE);
#else
    // Aligned to a cache line, as a mapping is: the account records are
    // laid out not to straddle one.
    void* p = std::aligned_alloc(line, (size + line - 1) / line * line);
    if (p == nullptr) throw std::bad_alloc();
    if (data_ != nullptr) {
      std::memcpy(p, data_, std::min(size_, size));
      std::free(data_);
    }
#endif
    data_ = static_cast<char*>(p);
    size_ = size;
  }

 private:
  static constexpr std::size_t huge_page = std::size_t{2} << 20;
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not follow mremap(2): memory it moved would seem
  // shared with what another thread once had there. Mapped anew and copied.
  static constexpr bool remaps = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  static constexpr bool remaps = false;
#else
  static constexpr bool remaps = true;
#endif
#else
  static constexpr bool remaps = true;
#endif
  static constexpr std::size_t line = 64;  // data() is aligned to this
#if BANK_MMAP
  // Small mappings given back, kept for the next of the same size: threads
  // that each run a piece of the input make and drop buffers by the hundred,
  // and every unmapping interrupts the other cores to flush their TLBs.
  class spare_list {
   public:
    char* take(std::size_t size) {
      std::lock_guard<std::mutex> lock(m_);
      for (std::size_t i = 0; i < count_; ++i) {
        if (kept_[i].size != size) continue;
        char* p = kept_[i].data;
        kept_[i] = kept_[--count_];
        return p;
      }
      return nullptr;
    }
    bool keep(char* data, std::size_t size) {
      if (size > max_size) return false;
      std::lock_guard<std::mutex> lock(m_);
      if (count_ == max_count) return false;
      kept_[count_++] = {data, size};
      return true;
    }

   private:
    static constexpr std::size_t max_size = std::size_t{256} << 10;
    static constexpr std::size_t max_count = 16;  // at most 4 MiB kept
    struct mapping {
      char* data;
      std::size_t size;
    };
    std::mutex m_;
    mapping kept_[max_count];
    std::size_t count_ = 0;
  };
  static spare_list& spare() {
    static spare_list list;
    return list;
  }
#endif

  void release() {
    if (data_ == nullptr) return;
#if BANK_MMAP
    if (!spare().keep(data_, size_)) ::munmap(data_, size_);
#else
    std::free(data_);
#endif
    data_ = nullptr;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace bank
