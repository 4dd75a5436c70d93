// A thread with a small stack of its own, mapped when it starts and unmapped
// once it has been joined, where the C library would keep it in a cache:
// the run on one thread that may follow the threads, under a memory limit,
// needs the room.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <system_error>
#include <vector>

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

// Threads that each run their owner's work(), started together and joined
// together. The owner makes them stop (a flag its work() looks at) before
// it joins them, and when a start fails: those already started run on.
class thread_group {
 public:
  // Throws as stacked_thread::start does.
  template <class Owner>
  void start(unsigned count, Owner& owner) {
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      threads_.push_back(std::make_unique<stacked_thread>());
      threads_.back()->start(&run<Owner>, &owner);
    }
  }
  // Until every thread has ended.
  void join() { threads_.clear(); }

 private:
  template <class Owner>
  static void* run(void* owner) {
    static_cast<Owner*>(owner)->work();
    return nullptr;
  }

  std::vector<std::unique_ptr<stacked_thread>> threads_;
};

}  // namespace bank::threads
