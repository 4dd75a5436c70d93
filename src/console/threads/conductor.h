// The main thread's part of a run on threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "base/check.h"
#include "console/run/console.h"
#include "console/run/progress.h"
#include "console/threads/block_pool.h"
#include "console/threads/crew.h"
#include "console/threads/output_queue.h"
#include "console/threads/pace.h"
#include "console/threads/plan.h"
#include "console/threads/sizes.h"
#include "console/threads/sources.h"
#include "console/threads/segment.h"
#include "console/threads/view.h"
#include "console/threads/window.h"

namespace bank::threads {

// The main thread's part: hands out segments at guessed cuts, puts each
// one's output in the output queue in input order once its start is
// confirmed, reads a stream into the window meanwhile, and keeps the line
// where the next batch starts, for messages. The output queue's thread is
// the only one that writes to `out` while the run is on threads.
class conductor {
 public:
  // The input from `from` on, where a batch starts on line `line`, which
  // starts at `line_start`.
  // `free_writes`: `out` takes writes at no cost (output_queue).
  conductor(input_view& in, window* stream, writer& out, unsigned jobs, std::uint64_t segment_size,
            progress* meter, const command_checks& checks, bool free_writes,
            std::uint64_t from = 0, std::uint64_t line = 1, std::uint64_t line_start = 0)
      : in_(in), stream_(stream), out_(out), free_writes_(free_writes), jobs_(jobs),
        segment_(segment_size), meter_(meter), checks_(checks),
        pool_(held_output_budget(jobs, segment_size, stream != nullptr)),
        pace_(jobs, free_writes ? jobs : pace::least, pace_low(segment_size), pace_high(segment_size)),
        plan_(in, jobs, segment_size, {from, line, line_start}) {}

  // Its steps: start the output's thread and the workers; run heads one
  // after the other until the run is over; drop the guesses left; and write
  // out what is queued. The segments run on a crew of `jobs` threads, or
  // on `runner` when there is one.
  parallel_outcome run(segment_runner* runner = nullptr) {
    try {
      output_ = std::make_unique<output_queue>(out_, pool_, checks_, free_writes_);
      if (runner == nullptr) {
        crew_ = std::make_unique<crew>(jobs_);
        runner = crew_.get();
      }
      workers_ = runner;
    } catch (const std::system_error&) {
      return result_;  // no thread: nothing was read, one thread can do it all
    } catch (const std::bad_alloc&) {
      return result_;
    }
    result_.started = true;
    try {
      while (next_head()) {
      }
    } catch (const std::bad_alloc&) {
      // The run on one thread will tell whether memory suffices.
      result_.finished = !output_->drain();
    }
    // Guesses not needed any more: dropped, but their work counts.
    drop_queued();
    // What was put is written; the writer is ours again.
    output_->finish();
    result_.written = output_->total();
    result_.written_by_head = output_->written_here();
    result_.scanned = plan_.scanned();
    result_.wrong = plan_.wrong_guesses();
    result_.peak_output = pool_.peak() * block_pool::capacity;
    if (stream_ != nullptr && !result_.finished && !result_.failed) {
      // A stream cannot be run again.
      fail("out of memory", true);
    }
    return result_;
  }

 private:
  // Runs the segment that starts at the checked start to its end, writing
  // its output; false when the run is over. Its steps: note where one
  // thread could take over; start segments at guessed cuts; take the
  // oldest, or run again from the checked start the one that began at a
  // wrong guess; stream it as the head; and move on to where it ended, or
  // end the run.
  bool next_head() {
    mark_resume();
    if (running_.empty()) plan_.none_queued();
    fill(0);
    // At the end of the input a count is due; with no memory for a segment,
    // the caller goes on alone.
    const batch_start& from = plan_.resume();
    if (running_.empty() && !launch(from.at)) return false;
    std::unique_ptr<segment> s = claim_head();
    if (s == nullptr) return false;
    BANK_ASSERT(s->start == from.at);
    // Segments that ended before their turn come up one after the other:
    // the pace is set at a head that still runs, from the output made and
    // not yet written (held, queued, being filled).
    if (!s->ended()) {
      const output_queue::idle_state idle = output_->idleness();
      pace_.head(pool_.out() * block_pool::capacity, idle.now || idle.waits != writer_waits_);
      writer_waits_ = idle.waits;
    }
    ++result_.segments;
    plan_.head_taken();
    head_ = s.get();
    const bool streamed = s->stream(*output_, from.line, from.line_start,
                                    [this](std::uint64_t at) { tick(at); });
    head_ = nullptr;
    // Done: the worker is through with it.
    result_.warned += s->warnings.said();
    if (!streamed) {
      result_.finished = true;
      return false;
    }
    const run_ending ending = s->ending;
    if (ending == run_ending::boundary)
      plan_.confirm({s->end, s->end_input, s->end_line, s->end_line_start});
    count(*s);
    if (result_.shrank) return false;
    if (meter_ != nullptr) meter_->update(plan_.resume().at);
    if (ending == run_ending::goodbye) {
      output_->drain();
      result_.finished = true;  // "goodbye" written, or writing failed
      return false;
    }
    if (ending == run_ending::failed) {
      head_failed(*s);
      return false;
    }
    return true;
  }

  // A batch starts at the checked start: where a run on one thread can
  // take over.
  void mark_resume() {
    const batch_start& from = plan_.resume();
    result_.resume = from.at;
    result_.written = output_->total();
    result_.kept = result_.written;
    result_.warned_kept = result_.warned;
    result_.line = from.line;
    result_.line_start = from.line_start;
  }

  // The oldest segment, begun at the checked start: one begun at a wrong
  // guess is run again from there, and the guesses queued behind it, made
  // the same way, are dropped. The run again is handed out before this
  // thread waits for the dropped ones' workers to let go of them. Null
  // when there is no memory for it.
  std::unique_ptr<segment> claim_head() {
    if (plan_.checked(running_.front()->start)) {
      std::unique_ptr<segment> s = std::move(running_.front());
      running_.pop_front();
      return s;
    }
    const std::uint64_t stop = plan_.wrong(running_.front()->stop_after);
    cancel_queued();
    std::unique_ptr<segment> again = start(plan_.resume().at, stop);
    reap_queued();
    return again;
  }

  // The head failed: its lines before the failure are all written, and
  // its message is placed by the lines counted before it. Only memory that
  // ran out is left to one thread, for a file, which may have what the
  // threads took; a stream cannot be read again.
  void head_failed(const segment& s) {
    result_.finished = !output_->drain();
    if (result_.finished) return;
    if (!s.out_of_memory()) {
      const batch_start& from = plan_.resume();
      fail(s.failure.message_from(from.line, from.line_start),
           s.failure.why == reader::stop::read_error);
    } else if (stream_ != nullptr) {
      fail("out of memory", true);
    }
  }

  void fail(std::string message, bool trouble) {
    result_.failed = true;
    result_.trouble = trouble;
    result_.message = std::move(message);
  }

  // A segment handed to the pool; null when there is no memory for it.
  std::unique_ptr<segment> start(std::uint64_t at, std::uint64_t stop) {
    try {
      auto s = std::make_unique<segment>(&in_, &pool_, at, stop, stop + segment_,
                                         segment_hold(segment_), &checks_);
      s->state.posted();
      try {
        workers_->post(s.get());
      } catch (const std::bad_alloc&) {
        s->state.taken_back();
        throw;
      }
      return s;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // The work of a segment that is done with, and no worker's any more.
  void count(segment& s) {
    s.wait_no_worker();
    result_.peak_records = std::max<std::uint64_t>(result_.peak_records, s.records_kept);
    result_.parsed += s.src.at.load(std::memory_order_relaxed) - s.start;
    result_.shrank |= s.src.shrank;
  }

  // The segments queued go: the plan dropped their guesses. All are told
  // first, and those no worker has taken are taken back, so that their
  // workers let go of them at once, not one after the other.
  void drop_queued() {
    cancel_queued();
    reap_queued();
  }
  void cancel_queued() {
    for (auto& r : running_) {
      if (workers_->withdraw(r.get())) {
        r->state.taken_back();
      } else {
        r->cancel();
      }
    }
  }
  void reap_queued() {
    for (auto& r : running_) count(*r);
    running_.clear();
  }

  bool launch(std::uint64_t at) {
    std::unique_ptr<segment> s = start(at, plan_.stop_of(at));
    if (s == nullptr) return false;
    running_.push_back(std::move(s));
    plan_.started(at);
    return true;
  }

  // Segments that finished ahead of their turn hold their output and no
  // longer need a core: as many segments run as the pace lets (all the
  // jobs, unless the writing thread is behind), one more waits in the
  // pool's queue (a worker that is through takes it at once, without
  // waiting for this thread to wake), and at most twice as many more wait
  // with their output. `streaming` is 1 while the head runs outside
  // `running_`.
  void fill(std::size_t streaming) {
    for (;;) {
      const std::uint64_t at = plan_.next();
      std::size_t active = streaming;
      for (const auto& r : running_) active += r->ended() ? 0 : 1;
      if (at == no_cut || active > pace_.most() || running_.size() >= plan_.ahead() || !launch(at)) return;
      result_.most_running = std::max<std::uint64_t>(result_.most_running, active + 1);
    }
  }

  // A stream's window keeps what a segment may still read, and what a
  // guess not yet started and the next guess start from. The next head
  // starts where the head ends, after what the head's reader still holds.
  void release() {
    BANK_ASSERT(head_ != nullptr);  // only while a head streams
    std::uint64_t floor = plan_.keep_from();
    floor = std::min(floor, head_->src.kept_from.load(std::memory_order_relaxed));
    for (const auto& r : running_) floor = std::min(floor, r->src.kept_from.load(std::memory_order_relaxed));
    stream_->release(floor);
  }

  // One step of the main thread while the head runs: a stream is read on,
  // and more segments are started; when there was nothing to read, it
  // waits until there is input, or a segment has news (done, dropped, or
  // waiting for input), or 2 ms pass.
  void tick(std::uint64_t at) {
    bool busy = false;
    if (stream_ != nullptr) {
      const bool starved = stream_->head_starved();
      // The window is full of what guesses hold, and the head waits for
      // more: the guesses go (a batch longer than the window).
      if (starved && stream_->full() && !running_.empty()) {
        plan_.drop();
        drop_queued();
      }
      release();
      // Every answer so far is written before this thread waits for input.
      if (starved && stream_->would_wait()) output_->drain();
      busy = stream_->pump(starved);
      result_.peak_window = std::max(result_.peak_window, stream_->bytes());
    }
    fill(1);
    if (meter_ != nullptr) meter_->update(at);
    // Nothing was read: the runner waits (on a serial crew, it runs the
    // oldest segment instead).
    if (!busy) workers_->wait(in_, 2);
  }

  input_view& in_;
  window* stream_;  // the window, when the input is a stream
  writer& out_;
  const bool free_writes_;
  const unsigned jobs_;
  const std::uint64_t segment_;
  progress* meter_;
  const command_checks& checks_;
  parallel_outcome result_;
  block_pool pool_;
  pace pace_;
  std::uint64_t writer_waits_ = 0;  // the writing thread's waits at the last look
  // Declared after the pool, so destroyed before it: it gives back the
  // buffers it writes; and before the workers, so destroyed after them: a
  // head may wait in it until they go.
  std::unique_ptr<output_queue> output_;
  std::unique_ptr<crew> crew_;  // the workers, unless the caller's runner runs the segments
  segment_runner* workers_ = nullptr;
  // Declared after the pool, so destroyed before it: every segment is done
  // with before its worker goes.
  std::deque<std::unique_ptr<segment>> running_;
  segment* head_ = nullptr;  // the segment streaming, out of `running_`
  cut_plan plan_;
};

}  // namespace bank::threads
