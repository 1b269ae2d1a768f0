// Arrow-key benchmark: the direction search's score of one candidate for the
// moves that were slow when every second pixel of the candidate was scored:
// Down onto a list of 200,000 rows of 48 pixels, Down onto a box 40,000,000
// pixels tall, Right from such a box onto one beside it and onto one over
// its edge far down (where samples behind the start count), and Right
// between two buttons for comparison.
//
// Goal: at most 0.1 ms per key, whatever the sizes.
#include <cstdio>

#include "bench/BenchSupport.h"
#include "layout/DirectionSearch.h"

int main() {
  constexpr int kTall = 40000000;
  struct Move {
    const char* name;
    plat::RECT from;
    std::int32_t key;
    plat::RECT to;
  } moves[] = {
      {"down onto 200,000 rows", {0, 0, 240, 40}, 40, {0, 50, 240, 50 + 200000 * 48}},
      {"down onto a 40,000,000-pixel box", {0, 0, 240, 40}, 40, {0, 50, 240, 50 + kTall}},
      {"right from a 40,000,000-pixel box", {0, 0, 100, kTall}, 39, {110, 0, 210, kTall}},
      {"right from it onto a box over its edge", {0, 0, 100, kTall}, 39, {90, kTall / 2 + 2000000, 130, kTall / 2 + 2000040}},
      {"right between two buttons", {0, 0, 100, 40}, 39, {110, 0, 210, 40}},
  };
  bool met = true;
  for (const Move& m : moves) {
    constexpr int kRounds = 10000;
    std::int64_t sink = 0;
    DirectionSearchCost cost;
    const auto start = bench::Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      std::int64_t score = 0;
      if (BestDirectionScore(m.from, m.key, m.to, score, i == 0 ? &cost : nullptr)) sink += score;
    }
    const double ms = bench::Seconds(start) * 1000 / kRounds;
    met = met && ms <= 0.1;
    std::printf("%-40s %9.5f ms per key  %3llu columns  %4llu samples scored  (score %lld)\n", m.name, ms,
                static_cast<unsigned long long>(cost.columns), static_cast<unsigned long long>(cost.samples),
                static_cast<long long>(sink / kRounds));
  }
  std::printf("goal (at most 0.1 ms per key): %s\n", met ? "met" : "MISSED");
  return 0;
}
