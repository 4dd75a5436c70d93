// Runs a command and writes its CPU time and peak memory to a file, as
// /usr/bin/time -f '%U %S %M' does, but to the microsecond: a run of a
// tenth of a second is a tenth off in hundredths.
//
//   bench_measure OUTPUT COMMAND [ARGUMENT...]
//
// OUTPUT gets "USER_S SYSTEM_S PEAK_KIB MINOR_FAULTS"; the command inherits standard
// input, output and error. Exits with the command's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT COMMAND [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  std::fprintf(out, "%.6f %.6f %ld %ld\n", seconds(usage.ru_utime), seconds(usage.ru_stime),
               usage.ru_maxrss, usage.ru_minflt);
  std::fclose(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
