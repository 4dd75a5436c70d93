// Files that change while bank reads them: one rule for every number of
// jobs. A file that ends before the size it had when it was opened was cut
// short ("file shrank while being read", status 2, after every line
// produced before), wherever the cut falls, a batch's end too; a file that
// grows is read to the end it has when the reading gets there.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/cli/cli.h"
#include "console/cli/inputs.h"
#include "console/cli/options.h"
#include "sources.h"

namespace bank {
namespace {

struct outcome {
  int status;
  std::string message;
  std::string out;
};

// Opens `files` as bank opens its FILEs, lets `change` change the first,
// then runs on `jobs` threads at most.
template <class Change>
outcome run_changed(const std::vector<std::string>& files, unsigned jobs, Change change) {
  options o;
  o.jobs = jobs;
  o.files = files;
  inputs in(o.files);
  std::string message;
  EXPECT_TRUE(in.check(message)) << message;
  change();
  test::string_sink sink;
  outcome r{};
  r.status = run_opened(o, in, nullptr, sink, r.message);
  r.out = std::move(sink.data);
  return r;
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Below and above the size from which a file runs on threads; cut in the
// middle of a batch, at a batch's end, at the start; grown by a batch.
TEST(Files, ChangedWhileReadAsOnOneThread) {
  const std::string path = ::testing::TempDir() + "bank_changes_" + std::to_string(getpid());
  const std::string unit = "1 a 5 deposit a 1 end\n";
  const std::string more = "2 b1 3 c1 4 transfer b1 c1 2 end\n";
  for (const std::size_t batches : {std::size_t{2000}, std::size_t{300000}}) {
    std::string input;
    for (std::size_t i = 0; i < batches; ++i) input += unit;
    const std::size_t middle = (batches / 2) * unit.size() + 9;  // within "deposit a 1"
    const std::size_t at_end = (batches / 2) * unit.size();      // a batch just ended
    const struct {
      const char* name;
      std::size_t cut;  // the file is cut to this size, or
      bool grow;        // grown by a batch
    } changes[] = {{"cut in a batch", middle, false},
                   {"cut at a batch's end", at_end, false},
                   {"cut to nothing", 0, false},
                   {"grown", 0, true}};
    for (const auto& c : changes) {
      SCOPED_TRACE(::testing::Message() << input.size() << " bytes, " << c.name);
      const auto change = [&] {
        if (c.grow) {
          std::ofstream(path, std::ios::binary | std::ios::app) << more;
        } else {
          ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cut)), 0);
        }
      };
      write_file(path, input);
      const outcome one = run_changed({path}, 1, change);
      if (c.grow) {
        EXPECT_EQ(one.status, exit_ok) << one.message;
        EXPECT_EQ(one.out.substr(one.out.size() - 53),
                  "transfer 2.000000: ok\nzustatek 1.000000\nend\n\ngoodbye\n");
      } else {
        EXPECT_EQ(one.status, exit_trouble);
        EXPECT_EQ(one.message, path + ": file shrank while being read");
        EXPECT_EQ(one.out.find("goodbye"), std::string::npos);
      }
      // As the one FILE, and followed by an empty input that is no regular
      // file, which makes the two a stream read in order.
      const std::vector<std::string> shapes[] = {{path}, {path, "/dev/null"}};
      for (const auto& files : shapes) {
        for (const unsigned jobs : {2u, 4u}) {
          write_file(path, input);
          const outcome many = run_changed(files, jobs, change);
          SCOPED_TRACE(::testing::Message() << jobs << " jobs, " << files.size() << " inputs");
          EXPECT_EQ(many.status, one.status);
          EXPECT_EQ(many.message, one.message);
          EXPECT_TRUE(many.out == one.out) << "the output differs from one thread's";
        }
      }
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace bank
