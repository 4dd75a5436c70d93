// What runs the segments the conductor hands out.
#pragma once

namespace bank::threads {

struct segment;
class input_view;

// What runs the segments the conductor hands out, in the order it hands
// them out: the crew's worker threads, or a serial crew that runs each on
// the main thread when it would otherwise wait, so that a test drives the
// conductor's own loop one step at a time.
class segment_runner {
 public:
  // `s` runs once a worker is free, after every segment handed out before.
  virtual void post(segment* s) = 0;
  // Takes `s` back if no worker has taken it yet: true then, and it never
  // runs.
  virtual bool withdraw(segment* s) = 0;
  // The main thread has nothing to do until a segment has news, or input
  // comes to `in`, or `ms` milliseconds pass.
  virtual void wait(input_view& in, int ms) = 0;

 protected:
  segment_runner() = default;
  segment_runner(const segment_runner&) = default;
  segment_runner& operator=(const segment_runner&) = default;
  ~segment_runner() = default;
};

}  // namespace bank::threads
