#include "layout/DirectionSearch.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

constexpr std::int64_t kAlongWeight = 640000;
constexpr std::int64_t kOutsideBand = 800;

std::int64_t Abs(std::int64_t v) { return v < 0 ? -v : v; }
std::int64_t FloorDiv2(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
std::int64_t CeilDiv2(std::int64_t v) { return -FloorDiv2(-v); }

// The grid point at or above (below) v on the grid through base, step 2.
std::int64_t GridUp(std::int64_t v, std::int64_t base) { return v + ((base - v) & 1); }
std::int64_t GridDown(std::int64_t v, std::int64_t base) { return v - ((v - base) & 1); }

// The search turned so that it runs along p in the direction sign: p is x
// for Left and Right, y for Up and Down; q is the other coordinate.
struct Search {
  std::int64_t sign;      // +1 or -1 along p
  std::int64_t sp, sq;    // the start point
  std::int64_t ap, aq;    // the cone's apex, doubled
  std::int64_t across;    // R's extent across the direction
  std::int64_t p0, p1;    // the candidate's grid: p0, p0 + 2, ... <= p1
  std::int64_t q0, q1;    // q0, q0 + 2, ... <= q1
  DirectionSearchCost* cost;

  // The across part of a sample's score. It grows with the distance from sq
  // on either side: the band |2q - aq| <= across holds sq whenever it holds
  // anything.
  std::int64_t Across(std::int64_t q) const {
    if (cost) ++cost->samples;
    return Abs(q - sq) + (Abs(2 * q - aq) > across ? kOutsideBand : 0);
  }

  // The lowest Across(q) of at least least over the grid rows lo..hi.
  std::optional<std::int64_t> BestRow(std::int64_t lo, std::int64_t hi, std::int64_t least) const {
    std::optional<std::int64_t> best;
    auto take = [&](std::int64_t q) {
      const std::int64_t v = Across(q);
      if (v >= least && (!best || v < *best)) best = v;
    };
    // From sq upwards Across does not fall: the first row reaching least.
    if (std::int64_t a = std::max(lo, sq); a <= hi && Across(hi) >= least) {
      if (Across(a) < least) {
        std::int64_t below = a, above = hi;  // Across(below) < least <= Across(above)
        while (above - below > 1) {
          const std::int64_t mid = below + (above - below) / 2;
          (Across(mid) >= least ? above : below) = mid;
        }
        a = above;
      }
      if (const std::int64_t row = GridUp(a, q0); row <= hi) take(row);
    }
    // From sq downwards likewise.
    if (std::int64_t b = std::min(hi, sq); b >= lo && Across(lo) >= least) {
      if (Across(b) < least) {
        std::int64_t below = lo, above = b;  // Across(below) >= least > Across(above)
        while (above - below > 1) {
          const std::int64_t mid = below + (above - below) / 2;
          (Across(mid) >= least ? below : above) = mid;
        }
        b = below;
      }
      if (const std::int64_t row = GridDown(b, q0); row >= lo) take(row);
    }
    return best;
  }

  // The cone's width at column p (doubled): the rows q with
  // |2q + 1 - aq| <= Width(p) lie inside it.
  std::int64_t Width(std::int64_t p) const { return Abs(2 * p + 1 - ap); }

  // The best counting sample of column p.
  std::optional<std::int64_t> BestInColumn(std::int64_t p) const {
    if (cost) ++cost->columns;
    const std::int64_t w = Width(p);
    const std::int64_t lo = std::max(q0, CeilDiv2(aq - 1 - w));
    const std::int64_t hi = std::min(q1, FloorDiv2(aq - 1 + w));
    if (lo > hi) return std::nullopt;
    const std::int64_t along = sign * (p - sp);
    // Behind the start point a sample counts only when its across part
    // outweighs its along part.
    const std::int64_t least = along < 0 ? -along * kAlongWeight : 0;
    const std::optional<std::int64_t> row = BestRow(lo, hi, least);
    if (!row) return std::nullopt;
    return kAlongWeight * along + *row;
  }

  // The narrowest cone width any grid row of the candidate needs.
  std::int64_t NeededWidth() const {
    std::int64_t needed = std::numeric_limits<std::int64_t>::max();
    const std::int64_t centre = FloorDiv2(aq - 1);
    for (std::int64_t v : {centre, centre + 1}) {
      const std::int64_t at = std::clamp(v, q0, q1);
      for (std::int64_t q : {GridDown(at, q0), GridUp(at, q0)}) {
        if (q >= q0 && q <= q1) needed = std::min(needed, Abs(2 * q + 1 - aq));
      }
    }
    return needed;
  }

  std::optional<std::int64_t> Best() const {
    std::optional<std::int64_t> best;
    auto take = [&](std::optional<std::int64_t> v) {
      if (v && (!best || *v < *best)) best = v;
    };
    // At or ahead of the start point every score is positive, and a column
    // further on costs 1,280,000 more along while its wider cone can lower
    // the across part by far less: the first column the cone reaches wins.
    const std::int64_t needed = NeededWidth();
    if (sign > 0) {
      std::int64_t p = GridUp(std::max(sp, p0), p0);
      if (p <= p1 && Width(p) < needed) p = GridUp(std::max(p, CeilDiv2(ap - 1 + needed)), p0);
      if (p <= p1) take(BestInColumn(p));
    } else {
      std::int64_t p = GridDown(std::min(sp, p1), p0);
      if (p >= p0 && Width(p) < needed) p = GridDown(std::min(p, FloorDiv2(ap - 1 - needed)), p0);
      if (p >= p0) take(BestInColumn(p));
    }
    // Behind it a column u steps back counts only when a row across the cone
    // reaches 640,000 * u, and the cone there is at most |2 * sp + 1 - ap| +
    // 2u wide (doubled): so only u <= (|2 * sp + 1 - ap| + 1602) / 1279998.
    const std::int64_t reach = (Abs(2 * sp + 1 - ap) + 1602) / 1279998;
    if (reach > 0) {
      if (sign > 0) {
        for (std::int64_t p = GridDown(std::min(sp - 1, p1), p0); p >= std::max(p0, sp - reach); p -= 2)
          take(BestInColumn(p));
      } else {
        for (std::int64_t p = GridUp(std::max(sp + 1, p0), p0); p <= std::min(p1, sp + reach); p += 2)
          take(BestInColumn(p));
      }
    }
    return best;
  }
};

}  // namespace

bool BestDirectionScore(const plat::RECT& from, std::int32_t key, const plat::RECT& candidate, std::int64_t& score,
                        DirectionSearchCost* cost) {
  std::int64_t dx = 0, dy = 0;
  switch (key) {
    case 37: dx = -1; break;
    case 38: dy = -1; break;
    case 39: dx = 1; break;
    case 40: dy = 1; break;
    default: return false;
  }
  const std::int64_t left = from.left, top = from.top, right = from.right, bottom = from.bottom;
  // The start point: R's centre, stepped out of R in the direction.
  std::int64_t sx = (left + right) / 2, sy = (top + bottom) / 2;
  if (sx >= left && sx < right && sy >= top && sy < bottom) {
    if (dx > 0) sx = right;
    if (dx < 0) sx = left - 1;
    if (dy > 0) sy = bottom;
    if (dy < 0) sy = top - 1;
  }
  const std::int64_t w = right - left, h = bottom - top;
  const std::int64_t along = h * dy + w * dx;
  const std::int64_t across = Abs(h * dx + w * dy);
  const std::int64_t d = across - Abs(along);
  const std::int64_t ax = left + right - d * dx, ay = top + bottom - d * dy;

  Search search{};
  search.across = across;
  search.cost = cost;
  if (dx != 0) {
    search.sign = dx;
    search.sp = sx, search.sq = sy, search.ap = ax, search.aq = ay;
    search.p0 = candidate.left, search.p1 = static_cast<std::int64_t>(candidate.right) - 1;
    search.q0 = candidate.top, search.q1 = static_cast<std::int64_t>(candidate.bottom) - 1;
  } else {
    search.sign = dy;
    search.sp = sy, search.sq = sx, search.ap = ay, search.aq = ax;
    search.p0 = candidate.top, search.p1 = static_cast<std::int64_t>(candidate.bottom) - 1;
    search.q0 = candidate.left, search.q1 = static_cast<std::int64_t>(candidate.right) - 1;
  }
  if (search.p0 > search.p1 || search.q0 > search.q1) return false;
  const std::optional<std::int64_t> best = search.Best();
  if (!best) return false;
  score = *best;
  return true;
}
