// Runs the fuzz target on saved inputs, so that any compiler can replay the
// corpus as an ordinary test: replay FILE|DIR...
//
// The inputs are replayed a few at a time, each whole on one replaying
// thread. Most of a replay is spent handing small segments and small reads
// between the threads the target starts, each hand-off a wait for another
// thread to be scheduled; with several inputs under way, a processor that
// one input leaves waiting runs another instead of going idle, and the
// checks made on each input are the same as when they are replayed one by
// one. The number of replaying threads is fixed, so a run does the same
// work on any machine.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr unsigned replaying_threads = 4;

void replay(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    std::exit(1);
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(arg);
    }
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) replay(files[i]);
  };
  std::vector<std::thread> replaying;
  for (unsigned t = 1; t < replaying_threads; ++t) replaying.emplace_back(work);
  work();
  for (auto& t : replaying) t.join();
  std::printf("replayed %zu inputs\n", files.size());
  return files.empty() ? 1 : 0;
}
