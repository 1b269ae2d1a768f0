// The score of the directional search that moves the selection with the
// arrow keys: which item lies next from a rectangle in a direction.
//
// The search samples each candidate rectangle on a two-pixel grid (x = left,
// left + 2, ... below right; y likewise from top). From the start point S
// (the centre of the rectangle R the search starts from, stepped out of R in
// the direction (dx, dy)) and the doubled apex A of the 90-degree cone whose
// sides pass through R's leading corners, a sample (x, y) scores
//   640000 * along + |across| (+ 800 when it lies outside R's band)
// where along and across are the sample's offsets from S in and across the
// direction; it counts when its score is not negative and it lies inside the
// cone. A candidate's score is that of its best counting sample.
//
// The best sample is found without visiting the grid: per column of samples
// (a line across the direction) the best row follows from the score's shape;
// of the columns at or ahead of S, the first one the cone reaches beats every
// later one; and a column behind S counts only where R is so large that the
// cone is wider there than 1,280,000 pixels per column behind S. The cost is
// therefore one column for ordinary rectangles, and at most one more per
// 640,000 pixels of R's size, whatever the candidate's size.
#pragma once

#include <cstdint>

#include "platform/windows/Windows.h"

struct DirectionSearchCost {
  std::uint64_t columns = 0;  // sample columns whose best row was worked out
  std::uint64_t samples = 0;  // samples whose score was worked out
};

// Keys 37 (left), 38 (up), 39 (right) and 40 (down). False when the key is
// none of them or no sample of the candidate counts; otherwise score is its
// best sample's. cost, when given, adds the work done.
bool BestDirectionScore(const plat::RECT& from, std::int32_t key, const plat::RECT& candidate, std::int64_t& score,
                        DirectionSearchCost* cost = nullptr);
