// Memory straight from the kernel for buffers that may grow large.
//
// A buffer that grows for a long word is remapped, not copied: the old and
// the new buffer never exist at once, nothing is zero-filled, and pages that
// are never written cost no memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace bank {

class pages {
 public:
  explicit pages(std::size_t size) { resize(size); }
  pages(const pages&) = delete;
  pages& operator=(const pages&) = delete;
  ~pages() { release(); }

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Keeps the first bytes, as many as both sizes hold. Throws std::bad_alloc.
  void resize(std::size_t size) {
    if (size == 0) size = 1;
#if defined(__linux__)
    void* p = data_ == nullptr
                  ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : ::mremap(data_, size_, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
#else
    void* p = std::realloc(data_, size);
    if (p == nullptr) throw std::bad_alloc();
#endif
    data_ = static_cast<char*>(p);
    size_ = size;
  }

 private:
  void release() {
    if (data_ == nullptr) return;
#if defined(__linux__)
    ::munmap(data_, size_);
#else
    std::free(data_);
#endif
    data_ = nullptr;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace bank
