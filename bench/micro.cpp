// Amount conversions against the C and C++ libraries, in nanoseconds per call.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "amount_text.h"
#include "console/text/format.h"
#include "console/text/parse.h"
#include "console/text/reader.h"

namespace {

std::uint64_t rng_state = 88172645463325252ull;
std::uint64_t next() {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return rng_state;
}

// Amounts as users write them: 123, 123.4, 123.45.
std::vector<std::string> amount_texts() {
  std::vector<std::string> texts;
  for (std::uint64_t i = 0; i < 4096; ++i) {
    std::string t;
    bank::bench::append_amount(t, next() % 5000000, i);
    texts.push_back(std::move(t));
  }
  return texts;
}

std::vector<float> amounts() {
  std::vector<float> v;
  for (const auto& t : amount_texts()) v.push_back(std::strtof(t.c_str(), nullptr));
  return v;
}

std::vector<float> any_floats() {
  std::vector<float> v;
  while (v.size() < 4096) {
    const auto bits = static_cast<std::uint32_t>(next());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (f == f) v.push_back(f);
  }
  return v;
}

// Each amount text in turn through `parse(text, value)`.
template <class Parse>
void parse_texts(benchmark::State& state, Parse parse) {
  const auto texts = amount_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    float v;
    benchmark::DoNotOptimize(parse(texts[i++ & 4095], v));
    benchmark::DoNotOptimize(v);
  }
}

void BM_parse_amount(benchmark::State& state) {
  parse_texts(state, [](const std::string& t, float& v) { return bank::parse_amount(t.data(), t.data() + t.size(), v); });
}
BENCHMARK(BM_parse_amount);

// The common path alone, as the reader calls it on its buffer: the texts
// side by side, each followed by a space.
void BM_parse_plain_amount(benchmark::State& state) {
  std::string all;
  std::vector<std::size_t> at;
  for (const auto& t : amount_texts()) {
    at.push_back(all.size());
    all += t + ' ';
  }
  all.append(32, ' ');
  std::size_t i = 0;
  for (auto _ : state) {
    float v;
    benchmark::DoNotOptimize(bank::parse_plain_amount(all.data() + at[i++ & 4095], v));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_parse_plain_amount);

// The standard library's correctly rounded conversion, for comparison.
void BM_from_chars(benchmark::State& state) {
  parse_texts(state, [](const std::string& t, float& v) { return std::from_chars(t.data(), t.data() + t.size(), v); });
}
BENCHMARK(BM_from_chars);

void BM_strtof(benchmark::State& state) {
  parse_texts(state, [](const std::string& t, float& v) { return v = std::strtof(t.c_str(), nullptr); });
}
BENCHMARK(BM_strtof);

// The whole step as the commands use it: skip whitespace, find the token, parse.
void BM_read_amount(benchmark::State& state) {
  std::string input;
  for (const auto& t : amount_texts()) input += t + ' ';
  struct source final : bank::byte_source {
    explicit source(const std::string* text) : data(text) {}
    const std::string* data;
    std::size_t pos = 0;
    std::ptrdiff_t read(char* buf, std::size_t n) override {
      if (pos == data->size()) pos = 0;  // endless input
      n = std::min(n, data->size() - pos);
      std::memcpy(buf, data->data() + pos, n);
      pos += n;
      return static_cast<std::ptrdiff_t>(n);
    }
  } src{&input};
  bank::reader in(src, nullptr);
  for (auto _ : state) {
    float v;
    benchmark::DoNotOptimize(in.read_amount(v));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_read_amount);

// Each value in turn through `format(buffer, value)`.
template <class Format>
void format_values(benchmark::State& state, std::vector<float> (*values)(), Format format) {
  const auto v = values();
  char buf[512];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(buf, v[i++ & 4095]));
    benchmark::ClobberMemory();
  }
}

void BM_format_amount(benchmark::State& state, std::vector<float> (*values)()) {
  format_values(state, values, [](char* buf, float f) { return bank::format_amount(buf, f); });
}
BENCHMARK_CAPTURE(BM_format_amount, amounts, amounts);
BENCHMARK_CAPTURE(BM_format_amount, any_float, any_floats);

// The standard library's exact fixed notation ("%.6f" of the value), for
// comparison.
void BM_to_chars(benchmark::State& state, std::vector<float> (*values)()) {
  format_values(state, values,
                [](char* buf, float f) { return std::to_chars(buf, buf + 512, f, std::chars_format::fixed, 6).ptr; });
}
BENCHMARK_CAPTURE(BM_to_chars, amounts, amounts);
BENCHMARK_CAPTURE(BM_to_chars, any_float, any_floats);

void BM_snprintf(benchmark::State& state, std::vector<float> (*values)()) {
  format_values(state, values,
                [](char* buf, float f) { return std::snprintf(buf, 512, "%f", static_cast<double>(f)); });
}
BENCHMARK_CAPTURE(BM_snprintf, amounts, amounts);
BENCHMARK_CAPTURE(BM_snprintf, any_float, any_floats);

}  // namespace
