// One page of the HTML viewer: the renderer's document over our GDI (fonts,
// text, rectangles, pictures), its inline images by cookie, hit tests, the
// selection and the page's plain text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/htmlview/HtmlSource.h"

namespace plat::htmlview {

// A bitmap given to the viewer, shared by every cookie it was given for and
// deleted once, when the last of them lets it go (if the viewer owns it).
class SharedBitmap {
 public:
  // The shared record of a handle (one per live handle in the process).
  static std::shared_ptr<SharedBitmap> Of(HBITMAP bitmap, bool own);
  ~SharedBitmap();
  HBITMAP Handle() const { return bitmap_; }

  explicit SharedBitmap(HBITMAP bitmap) : bitmap_(bitmap) {}

 private:
  HBITMAP bitmap_;
  bool own_ = false;
};

struct PageImageRequest {
  std::u16string address;
  DWORD cookie;
};

struct HitInfo {
  UINT flags = 0;  // HTMLCONTEXT_LINK, HTMLCONTEXT_IMAGE
  std::u16string href;
  std::u16string linkText;
  DWORD cookie = 0;
};

// The renderer's budgets for one page. Work units of one parse (a unit is
// some 60 ns here; a long article takes some 800,000): a look up of a
// style property in an element is one unit (an inherited property is
// looked up in the element, its parent and so on), a selector tried on an
// element four, and four for each of its siblings when it names the
// element's place among them; a rule that matches four for every 32 bytes
// of it (it is parsed again for the element).
inline constexpr long long kParseBudget = 2'500'000;
// Work units of one layout (a unit is about 300 ns here; a long article
// takes some 25,000): an element laid out is one unit and one for each
// child it places; an inline element's children cost one for each inline
// element they sit in, a float one for each float laid out before it, a
// table eight, one for each cell of its grid and three for each child of a
// cell.
inline constexpr long long kLayoutBudget = 300'000;
// The simplest form of a page (the last one tried) gets this many times
// each budget.
inline constexpr long long kSimplestBudgetFactor = 4;
// Cells of a table's grid (rows times columns, spans included), and of all
// of a page's grids: the renderer makes them all while parsing.
inline constexpr long long kMaxGridCells = 16384;
inline constexpr long long kMaxPageGridCells = 65536;

// What a page gave the renderer and what it cost.
struct PageStats {
  long long elements = 0;    // in the renderer's tree, words and spaces included
  int depth = 0;             // of its deepest element (boxes the renderer adds included)
  int tableDepth = 0;        // table elements laid out as tables within one another
                             // (tables made by a style are bounded by the layout's budget)
  long long gridCells = 0;   // of the largest table grid (rows x columns)
  long long parseUnits = 0;     // work of the last parse (see kParseBudget)
  long long layoutUnits = 0;    // work of the last layout (see HtmlPage.cpp)
  bool simplified = false;      // shown in its simplest form (SourceLimits::simple)
};

class HtmlPage {
 public:
  // dpi: the screen's; firstCookie: the first image cookie this page hands out.
  explicit HtmlPage(int dpi);
  ~HtmlPage();
  HtmlPage(const HtmlPage&) = delete;
  HtmlPage& operator=(const HtmlPage&) = delete;

  // Parses the page (UTF-8, any markup); images get cookies from *nextCookie on.
  // What the renderer gets is bounded (SourceLimits), and so is its work:
  // a page whose styles or layout would cost more than the budget is shown
  // in its simplest form.
  void Load(const std::string& utf8, DWORD* nextCookie, const SourceLimits& limits = {});
  bool Loaded() const;
  const std::u16string& Title() const { return title_; }
  std::vector<PageImageRequest> ImageRequests() const;

  // 0 (smallest) to 4 (largest); the page is parsed again (same cookies).
  void SetTextSize(int step);
  int TextSize() const { return textSize_; }

  // Lays the page out for a width in pixels.
  void Layout(int width);
  int ContentWidth() const;
  int ContentHeight() const;
  bool NeedsLayout() const { return dirty_; }

  PageStats Stats() const;

  // Draws the part of the page seen through `clip` (device coordinates of the
  // DC) with the page's origin at (originX, originY).
  void Draw(HDC hdc, int originX, int originY, const RECT& clip);

  // Pictures. FALSE for a cookie of no image of this page. A picture that
  // leaves the layout as it is does not ask for a new one; then `repaint`
  // (when given and the page is laid out) gets the page rectangles where it
  // shows.
  bool SetImage(DWORD cookie, HBITMAP bitmap, bool own, std::vector<RECT>* repaint = nullptr);
  bool FailImage(DWORD cookie);

  // Page coordinates.
  HitInfo HitTest(int x, int y);
  // The target of the link tapped at a point (empty: none).
  std::u16string TapLink(int x, int y);

  // Where a named fragment begins (the element whose id is name, else the a
  // element named name): the top of its box with its top margin; -1 when the
  // page has none.
  int FragmentTop(const std::string& name);
  // The text of the heading (h1 to h6) that begins last at or above y
  // (white space collapsed); empty when none does.
  std::u16string HeadingAbove(int y);

  void SelectAll();
  void ClearSelection() { selected_ = false; }
  bool HasSelection() const { return selected_ && loaded_; }
  // The text of the selection (empty when none): blocks on lines of their own,
  // table cells separated by tabs, white space collapsed outside pre.
  std::u16string SelectedText() const;

  class Container;

 private:
  void Parse();
  void Build();
  void Simplify();
  void Render();
  void IndexImages();

  std::unique_ptr<Container> container_;
  std::string markup_;
  SourceLimits limits_;
  bool simplified_ = false;
  PageStats stats_;
  std::u16string title_;
  std::vector<DWORD> cookies_;  // of the page's img elements, in document order
  int textSize_ = 2;
  int width_ = 0;
  bool loaded_ = false;
  bool dirty_ = true;
  bool selected_ = false;
};

}  // namespace plat::htmlview
