// A thread with a small stack of its own, mapped when it starts and unmapped
// once it has been joined, where the C library would keep it in a cache:
// the run on one thread that may follow the threads, under a memory limit,
// needs the room.
#pragma once

#include <cstddef>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <system_error>

namespace bank::threads {

class stacked_thread {
 public:
  // Enough for a worker's console and for the sanitizers.
  static constexpr std::size_t stack_size = std::size_t{1} << 20;

  stacked_thread() = default;
  stacked_thread(const stacked_thread&) = delete;
  stacked_thread& operator=(const stacked_thread&) = delete;
  ~stacked_thread() { join(); }

  // Runs fn(arg). Throws std::bad_alloc without a stack, std::system_error
  // without a thread; the thread is not started then.
  void start(void* (*fn)(void*), void* arg) {
    stack_ = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack_ == MAP_FAILED) throw std::bad_alloc();
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
      err = pthread_attr_setstack(&attr, stack_, stack_size);
      if (err == 0) err = pthread_create(&thread_, &attr, fn, arg);
      pthread_attr_destroy(&attr);
    }
    if (err != 0) throw std::system_error(err, std::generic_category());
    joinable_ = true;
  }

  // Until the thread has ended; then its stack goes.
  void join() {
    if (joinable_) pthread_join(thread_, nullptr);
    joinable_ = false;
    if (stack_ != MAP_FAILED) ::munmap(stack_, stack_size);
    stack_ = MAP_FAILED;
  }

 private:
  pthread_t thread_{};
  bool joinable_ = false;
  void* stack_ = MAP_FAILED;
};

}  // namespace bank::threads
