// The arrow keys' direction search: the scores worked out per column agree
// with sampling every second pixel of the candidates (kept here as the
// reference), the content chooses the same item as that sampling on many
// layouts, and the work done stays small whatever the rectangles' sizes.
#include <random>
#include <string>

#include "layout/DirectionSearch.h"
#include "tests/layout/ContentFixture.h"

namespace layouttest {
namespace {

using XmlLayouts::CDialogContent;

// The search by sampling: every sample (x, y) of the candidate on its
// two-pixel grid is scored; the lowest counting score is the candidate's.
// behind tells whether that sample lies behind the start point.
bool SampledScore(const plat::RECT& from, std::int32_t key, const plat::RECT& r, std::int64_t& best, bool* behind) {
  int dx = 0, dy = 0;
  switch (key) {
    case kKeyLeft: dx = -1; break;
    case kKeyUp: dy = -1; break;
    case kKeyRight: dx = 1; break;
    case kKeyDown: dy = 1; break;
    default: return false;
  }
  plat::POINT s{(from.left + from.right) / 2, (from.top + from.bottom) / 2};
  while (plat::PtInRect(&from, s)) {
    s.x += dx;
    s.y += dy;
  }
  const std::int64_t w = from.right - from.left;
  const std::int64_t h = from.bottom - from.top;
  const std::int64_t along = h * dy + w * dx;
  const std::int64_t across = std::llabs(h * dx + w * dy);
  const std::int64_t d = across - std::llabs(along);
  const std::int64_t ax = static_cast<std::int64_t>(from.left) + from.right - d * dx;
  const std::int64_t ay = static_cast<std::int64_t>(from.top) + from.bottom - d * dy;
  bool found = false;
  for (std::int64_t y = r.top; y < r.bottom; y += 2) {
    for (std::int64_t x = r.left; x < r.right; x += 2) {
      const std::int64_t ex = x - s.x;
      const std::int64_t ey = y - s.y;
      std::int64_t score = 640000 * (ex * dx + ey * dy) + std::llabs(ex * dy + ey * dx);
      if (std::llabs((2 * x - ax) * dy + (2 * y - ay) * dx) > across) score += 800;
      if (score < 0) continue;
      const std::int64_t cx = 2 * x + 1 - ax;
      const std::int64_t cy = 2 * y + 1 - ay;
      if (std::llabs(cx * dx + cy * dy) < std::llabs(cx * dy + cy * dx)) continue;
      if (!found || score < best) {
        best = score;
        if (behind) *behind = ex * dx + ey * dy < 0;
      }
      found = true;
    }
  }
  return found;
}

constexpr std::int32_t kKeys[] = {kKeyLeft, kKeyUp, kKeyRight, kKeyDown};

plat::RECT MakeRect(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height) {
  return plat::RECT{static_cast<plat::LONG>(left), static_cast<plat::LONG>(top), static_cast<plat::LONG>(left + width),
                    static_cast<plat::LONG>(top + height)};
}

std::string Describe(const plat::RECT& from, std::int32_t key, const plat::RECT& r) {
  auto rect = [](const plat::RECT& x) {
    return "(" + std::to_string(x.left) + "," + std::to_string(x.top) + "," + std::to_string(x.right) + "," +
           std::to_string(x.bottom) + ")";
  };
  return "from " + rect(from) + " key " + std::to_string(key) + " to " + rect(r);
}

// Compares one case; counts what it covered.
struct Coverage {
  int cases = 0, counted = 0, behind = 0;
};
void Compare(const plat::RECT& from, std::int32_t key, const plat::RECT& r, Coverage& coverage) {
  std::int64_t sampled = 0, computed = 0;
  bool behind = false;
  const bool expected = SampledScore(from, key, r, sampled, &behind);
  const bool got = BestDirectionScore(from, key, r, computed);
  ++coverage.cases;
  coverage.counted += expected;
  coverage.behind += expected && behind;
  ASSERT_EQ(got, expected) << Describe(from, key, r);
  if (expected) {
    ASSERT_EQ(computed, sampled) << Describe(from, key, r);
  }
}

// Small rectangles all around each other, empty and upside-down starting
// rectangles among them; candidates up to 120 pixels on a side.
TEST(DirectionSearchTest, ScoresAgreeWithSamplingOnSmallRectangles) {
  std::mt19937 random(20240501);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  Coverage coverage;
  for (int i = 0; i < 6000; ++i) {
    const plat::RECT from = MakeRect(in(-60, 160), in(-60, 160), in(-4, 70), in(-4, 70));
    const int side = i % 4 == 0 ? 120 : 40;
    const plat::RECT r = MakeRect(in(-200, 300), in(-200, 300), in(1, side), in(-2, side));
    for (std::int32_t key : kKeys) Compare(from, key, r, coverage);
  }
  EXPECT_GT(coverage.counted, coverage.cases / 4);
}

// A starting rectangle millions of pixels across the direction (a long list,
// a huge box): samples slightly behind the start point count where they lie
// 640,000 pixels across for every pixel behind. Candidates sit around those
// places, at coordinates far beyond 16 bits.
TEST(DirectionSearchTest, ScoresAgreeWithSamplingBesideHugeRectangles) {
  std::mt19937 random(77);
  auto in = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); };
  Coverage coverage;
  for (int i = 0; i < 3000; ++i) {
    const std::int32_t key = kKeys[i % 4];
    const bool horizontal = key == kKeyLeft || key == kKeyRight;
    const int sign = key == kKeyRight || key == kKeyDown ? 1 : -1;
    const std::int64_t thin = in(0, 24), huge = in(1200000, 40000000);
    const std::int64_t origin = in(-300000000, 300000000);
    const plat::RECT from = horizontal ? MakeRect(origin, origin / 3, thin, huge) : MakeRect(origin / 3, origin, huge, thin);
    // The start point: the centre stepped out of the rectangle.
    const std::int64_t sx = (static_cast<std::int64_t>(from.left) + from.right) / 2;
    const std::int64_t sy = (static_cast<std::int64_t>(from.top) + from.bottom) / 2;
    const std::int64_t sp = horizontal ? (thin > 0 ? (sign > 0 ? from.right : from.left - 1) : sx)
                                       : (thin > 0 ? (sign > 0 ? from.bottom : from.top - 1) : sy);
    const std::int64_t sq = horizontal ? sy : sx;
    const std::int64_t behind = in(-14, 6), across = in(0, huge / 1280000 + 1) * 640000 + in(-1200, 1200);
    const std::int64_t p = sp + sign * behind, q = sq + (i % 8 < 4 ? across : -across);
    const std::int64_t along = in(1, 30), wide = in(-1, 30);
    const plat::RECT r = horizontal ? MakeRect(p - in(0, along), q - in(0, 20), along, wide)
                                    : MakeRect(q - in(0, 20), p - in(0, along), wide, along);
    if (r.left >= r.right) continue;
    Compare(from, key, r, coverage);
  }
  EXPECT_GT(coverage.behind, 100) << "samples behind the start point were compared";
}

class DirectionContentTest : public ScreenTest {
 protected:
  CRefPtr<CDialogContent> Show(const std::u16string& plugins) {
    AddLayout(u"L", OneLayout(u"L", plugins));
    EXPECT_TRUE(manager_->ShowLayout(u"L", kShowReplace, nullptr));
    return manager_->GetContent();
  }
};

// Random screens of boxes: from every box, every arrow chooses what sampling
// chooses (the lowest score; a later box in paint order on a tie).
TEST_F(DirectionContentTest, TheContentChoosesWhatSamplingChooses) {
  std::mt19937 random(4711);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int moves = 0, chosen = 0;
  for (int screen = 0; screen < 150; ++screen) {
    std::u16string plugins;
    std::vector<plat::RECT> rects;
    const int boxes = in(2, 9);
    for (int b = 0; b < boxes; ++b) {
      // Boxes on a coarse grid tie often.
      const int x = in(0, 8) * 30 + (screen % 3 == 0 ? in(0, 9) : 0), y = in(0, 12) * 30, w = in(1, 4) * 20,
                h = in(1, 4) * 20;
      rects.push_back(MakeRect(x, y, w, h));
      plugins += Box(u"b" + plat::Utf8ToUtf16(std::to_string(b)), x, y, w, h);
    }
    auto content = Show(plugins);
    ASSERT_EQ(content->GetItems().size(), rects.size());
    for (int from = 0; from < boxes; ++from) {
      for (std::int32_t key : kKeys) {
        int expected = -1;
        std::int64_t best = 0;
        for (int i = boxes - 1; i >= 0; --i) {
          std::int64_t score = 0;
          if (i != from && SampledScore(rects[static_cast<std::size_t>(from)], key, rects[static_cast<std::size_t>(i)],
                                        score, nullptr) &&
              (expected < 0 || score < best)) {
            best = score;
            expected = i;
          }
        }
        auto& item = const_cast<CDialogContent::Item&>(content->GetItems()[static_cast<std::size_t>(from)]);
        ASSERT_TRUE(content->Select(&item, 0, nullptr));
        const bool moved = content->SelectPluginInDirection(rects[static_cast<std::size_t>(from)], key, false);
        ++moves;
        chosen += moved;
        EXPECT_EQ(moved, expected >= 0) << "screen " << screen << " from b" << from << " key " << key;
        if (moved) {
          EXPECT_EQ(content->GetSelectedIndex(), expected) << "screen " << screen << " from b" << from << " key " << key;
        }
      }
    }
  }
  EXPECT_GT(chosen, moves / 3);
}

// One arrow key onto a list of 200,000 rows of 48 pixels, onto a box of
// 40,000,000 pixels, and from such a box sideways: the samples scored do not
// grow with the pixels.
TEST_F(DirectionContentTest, OneKeyScoresAFewSamplesWhateverTheSizes) {
  constexpr int kTall = 40000000;
  struct Case {
    const char* name;
    std::u16string plugins;
    plat::RECT from;
    std::int32_t key;
    std::size_t chosen;
    std::uint64_t columns;  // at most
  } cases[] = {
      {"down onto a long list", Box(u"button", 0, 0, 240, 40) + Box(u"list", 0, 50, 240, 200000 * 48),
       plat::RECT{0, 0, 240, 40}, kKeyDown, 1, 1},
      {"down onto a huge box", Box(u"button", 0, 0, 240, 40) + Box(u"box", 0, 50, 240, kTall), plat::RECT{0, 0, 240, 40},
       kKeyDown, 1, 1},
      {"up from below a huge box", Box(u"box", 0, 0, 240, kTall) + Box(u"button", 0, kTall + 10, 240, 40),
       plat::RECT{0, kTall + 10, 240, kTall + 50}, kKeyUp, 0, 1},
      // Columns behind the start point count beside a box this tall: one
      // per 640,000 pixels of its height at most.
      {"right from a huge box", Box(u"box", 0, 0, 100, kTall) + Box(u"beside", 110, 0, 100, kTall),
       plat::RECT{0, 0, 100, kTall}, kKeyRight, 1, 1 + kTall / 1279998},
      {"right from a huge box onto one over its edge far down",
       Box(u"box", 0, 0, 100, kTall) + Box(u"over", 90, kTall / 2 + 2000000, 40, 40), plat::RECT{0, 0, 100, kTall},
       kKeyRight, 1, 1 + kTall / 1279998},
  };
  for (const Case& c : cases) {
    auto content = Show(c.plugins);
    const std::size_t from = 1 - c.chosen;
    auto& item = const_cast<CDialogContent::Item&>(content->GetItems()[from]);
    ASSERT_TRUE(content->Select(&item, 0, nullptr)) << c.name;
    ASSERT_TRUE(content->SelectPluginInDirection(c.from, c.key, false)) << c.name;
    EXPECT_EQ(content->GetSelectedIndex(), static_cast<std::int32_t>(c.chosen)) << c.name;
    const DirectionSearchCost& cost = content->GetLastSearchCost();
    EXPECT_GE(cost.columns, 1u) << c.name;
    EXPECT_LE(cost.columns, c.columns) << c.name;
    EXPECT_LE(cost.samples, 100 * c.columns) << c.name;
  }
}

}  // namespace
}  // namespace layouttest
