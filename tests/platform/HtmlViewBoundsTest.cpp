// What a hostile page can give the HTML viewer's renderer: the markup pass
// bounds table nesting, spans, rows and columns, style rules, elements,
// words and inline nesting; the page bounds the renderer's own work and
// shows a page that would cost more in its simplest form, its text intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Text.h"
#include "platform/gdi/Gdi.h"
#include "platform/htmlview/HtmlPage.h"
#include "platform/htmlview/HtmlSource.h"
#include "platform/htmlview/HtmlView.h"
#include "tests/support/GdiTestSupport.h"
#include "tests/support/TempDevice.h"

namespace {

using namespace plat;
using htmlview::PrepareMarkup;
using htmlview::SourceLimits;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string NestedTables(int levels, const std::string& inner = "deep text") {
  return Repeat("<table><tr><td>cell ", levels) + inner + Repeat("</td></tr></table>", levels);
}

// Occurrences of a string.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// How deep the elements named `tag` nest in markup, and whether every one of
// them ends.
struct Nesting {
  int most = 0;
  bool balanced = true;
};
Nesting NestingOf(const std::string& markup, const std::string& tag) {
  Nesting n;
  int depth = 0;
  const std::string open = "<" + tag;
  const std::string close = "</" + tag + ">";
  for (std::size_t i = 0; (i = markup.find('<', i)) != std::string::npos; ++i) {
    if (markup.compare(i, close.size(), close) == 0) {
      --depth;
    } else if (markup.compare(i, open.size(), open) == 0 &&
               (markup[i + open.size()] == '>' || markup[i + open.size()] == ' ')) {
      n.most = std::max(n.most, ++depth);
    }
  }
  n.balanced = depth == 0;
  return n;
}

// The values an attribute takes in markup, in order.
std::vector<std::string> Values(const std::string& markup, const std::string& attr) {
  std::vector<std::string> out;
  const std::string key = " " + attr + "=\"";
  for (std::size_t at = markup.find(key); at != std::string::npos; at = markup.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    out.push_back(markup.substr(start, markup.find('"', start) - start));
  }
  return out;
}

// The content of the page's style elements.
std::string SheetsOf(const std::string& markup) {
  std::string out;
  for (std::size_t at = markup.find("<style>"); at != std::string::npos; at = markup.find("<style>", at + 1))
    out += markup.substr(at + 7, markup.find("</style>", at) - at - 7);
  return out;
}

// Selectors of a style sheet as the renderer splits them (commas of the
// rules' preludes).
int SelectorCount(const std::string& sheet) {
  int n = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t open = sheet.find('{', i);
    if (open == std::string::npos) break;
    const std::string prelude = sheet.substr(i, open - i);
    if (prelude.rfind("@media", 0) == std::string::npos) n += 1 + Count(prelude, ",");
    const std::size_t close = sheet.find('}', open);
    if (close == std::string::npos) break;
    // A media block holds rules: go on inside it.
    i = prelude.rfind("@media", 0) == 0 ? open + 1 : close + 1;
    while (i < sheet.size() && (sheet[i] == '}' || sheet[i] == ' ')) ++i;
  }
  return n;
}

// ---------------------------------------------------------------------------
// The markup pass

TEST(HtmlSourceBoundsTest, TablesNestedBeyondTheLimitShowAsBlocksWithTheirText) {
  struct Case {
    int levels;
    int tables;  // nesting that reaches the renderer
  };
  const SourceLimits limits;
  for (const Case& c : std::vector<Case>{{1, 1}, {4, 4}, {5, 4}, {18, 4}, {30, 4}}) {
    SCOPED_TRACE(c.levels);
    const std::string out = PrepareMarkup(NestedTables(c.levels));
    const Nesting tables = NestingOf(out, "table");
    EXPECT_EQ(tables.most, c.tables);
    EXPECT_LE(tables.most, limits.maxTableDepth);
    EXPECT_TRUE(tables.balanced);
    // Rows and cells of the deeper tables are blocks, each ended.
    const Nesting blocks = NestingOf(out, "div");
    EXPECT_EQ(blocks.most, 3 * (c.levels - c.tables));
    EXPECT_TRUE(blocks.balanced);
    EXPECT_EQ(Count(out, "cell "), c.levels);
    EXPECT_NE(out.find("deep text"), std::string::npos);
  }
  // Cells of a table shown as blocks follow one another (never one inside
  // the one before), and its row groups and columns go.
  const std::string out = PrepareMarkup(NestedTables(
      4, "<table border=1><colgroup><col span=3></colgroup><tbody><tr><td>a<td>b<tr><th>c</table>"));
  EXPECT_NE(out.find("<div border=\"1\"><div><div>a</div><div>b</div></div><div><div>c</div></div></div>"),
            std::string::npos)
      << out;
}

TEST(HtmlSourceBoundsTest, SpansAreClampedToWhatTheTableCanHold) {
  struct Case {
    std::string page;
    std::vector<std::string> colspans;
    std::vector<std::string> rowspans;
  };
  const std::vector<Case> cases = {
      {"<table><tr><td colspan=\"50000000\">wide</td></tr></table>", {"32"}, {}},
      {"<table><tr><td colspan=99999999999999999999999>wide</table>", {"32"}, {}},
      {"<table><tr><td colspan=0>a<td colspan=-4>b<td colspan=x>c</table>", {"1", "1", "1"}, {}},
      // A later cell gets the columns left.
      {"<table><tr><td colspan=30>a<td colspan=10>b<td>c<tr><td colspan=5>d</table>", {"30", "2", "5"}, {}},
      {"<table><tr><td rowspan=\"50000000\">tall<td rowspan=0>a<td rowspan=3>b</table>", {}, {"256", "1", "3"}},
      // Any element can be a cell by its style.
      {"<div style=\"display:table-cell\" colspan=\"4000000\" rowspan=\"-1\">x</div>", {"32"}, {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string out = PrepareMarkup(c.page);
    EXPECT_EQ(Values(out, "colspan"), c.colspans);
    EXPECT_EQ(Values(out, "rowspan"), c.rowspans);
  }
}

TEST(HtmlSourceBoundsTest, ATableHoldsAtMostItsRowsAndColumns) {
  const SourceLimits limits;
  // 1,000 rows: tables of 256 rows one below the other, every row kept.
  std::string rows = "<table border=1>";
  for (int r = 0; r < 1000; ++r) rows += "<tr><td>row" + std::to_string(r);
  const std::string out = PrepareMarkup(rows + "</table>after");
  EXPECT_EQ(Count(out, "<table border=\"1\">"), 4);
  EXPECT_EQ(Count(out, "<tr>"), 1000);
  EXPECT_EQ(Count(out, "</table>"), 4);
  EXPECT_EQ(NestingOf(out, "table").most, 1);
  EXPECT_NE(out.find("row999</td></tr></table>after"), std::string::npos);
  // 40 cells in a row: 32 columns, the others in the row below.
  std::string wide = "<table><tr>";
  for (int c = 0; c < 40; ++c) wide += "<td>c" + std::to_string(c) + "</td>";
  const std::string cut = PrepareMarkup(wide + "</tr></table>");
  const std::size_t second = cut.find("</tr><tr>");
  ASSERT_NE(second, std::string::npos) << cut;
  EXPECT_EQ(Count(cut.substr(0, second), "<td>"), limits.maxTableColumns);
  EXPECT_EQ(cut.substr(second), "</tr><tr><td>c32</td><td>c33</td><td>c34</td><td>c35</td><td>c36</td><td>c37</td>"
                                "<td>c38</td><td>c39</td></tr></table>");
}

TEST(HtmlSourceBoundsTest, PageStyleSheetsKeepPlainRulesWithinTheirBounds) {
  const SourceLimits limits;
  // 12,000 rules: the first ones, up to the number of selectors allowed.
  std::string sheet = "<style>";
  for (int i = 0; i < 12000; ++i) sheet += ".c" + std::to_string(i) + " p, .d" + std::to_string(i) + " { color: red }\n";
  const std::string kept = SheetsOf(PrepareMarkup(sheet + "</style><p>x"));
  EXPECT_EQ(SelectorCount(kept), limits.maxStyleRules);
  EXPECT_EQ(kept.find(".c0 p,.d0{ color: red }"), 0u) << kept.substr(0, 80);
  EXPECT_NE(kept.find(".c127 p,.d127"), std::string::npos);
  EXPECT_EQ(kept.find(".c128 p"), std::string::npos);

  struct Case {
    std::string css;
    std::string kept;
  };
  const std::vector<Case> cases = {
      // Comments, imports and the at-rules the renderer does not use go.
      {"/* a */p/* b */{color:red}@import url(x.css);@charset \"x\";@font-face{font-family:x}q{}",
       "p{color:red}q{}"},
      {"@media screen{h1{color:blue}@media print{p{}}}@media x{}", "@media screen{h1{color:blue}}"},
      // Selectors of more than four compound parts, or brackets in brackets.
      {"a b c d, a b c d e, a>b+c~d>e, div:not(:not(:not(p))) {x:y}", "a b c d{x:y}"},
      // Custom properties and their references; generated content.
      {"p { --a: var(--a); color: var(--a); margin: 1px }", "p{ margin: 1px }"},
      {"p::before { content: \"a b c\"; color: red } q:after{content:attr(title)}", "p::before{ color: red }q:after{}"},
      // A rule in a rule is not one the renderer reads; a '}' in a string
      // cannot end a rule early.
      {"x { a { b } } p { font-family: \"}\" }", "p{ font-family: \" \" }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    EXPECT_EQ(SheetsOf(PrepareMarkup("<style>" + c.css + "</style>")), c.kept);
  }
  // The declarations of one rule are cut after whole declarations.
  const std::string big = SheetsOf(PrepareMarkup("<style>p{" + Repeat("margin:1px;", 1000) + "}</style>"));
  EXPECT_LE(big.size(), limits.maxRuleBytes + 4);
  EXPECT_EQ(big.substr(big.size() - 11), "margin:1px}");
}

TEST(HtmlSourceBoundsTest, StyleAttributesLoseCustomPropertiesAndTheirReferences) {
  struct Case {
    std::string page;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"<p style=\"--a:var(--a); color:red\">x", "<p style=\" color:red\">x"},
      {"<p style=\"color:VAR(--b);margin:0\">x", "<p style=\"margin:0\">x"},
      {"<p style=\"background:url('a;var(b)')\">x", "<p style=\"\">x"},
      {"<p style=\"color:red\">x", "<p style=\"color:red\">x"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrepareMarkup(c.page), c.out) << c.page;
}

TEST(HtmlSourceBoundsTest, ElementsWordsAndInlineNestingAreBounded) {
  const SourceLimits limits;
  // Past the last element the text goes on in one block, its lines breaking
  // where the blocks were; the end of the page (an article's own link) keeps
  // its markup.
  const std::string link = "<p><a href=\"http://example.com/story\">Link to the article</a></p>";
  std::string paragraphs;
  for (int i = 0; i < 10000; ++i) paragraphs += "<p>para <b>" + std::to_string(i) + "</b>  </p>";
  const std::string out = PrepareMarkup(paragraphs + link);
  const std::size_t tail = out.find("<div style=\"white-space:pre-line\">");
  ASSERT_NE(tail, std::string::npos);
  const int elements = Count(out, "<p>") + Count(out, "<b>") + Count(out, "<a ");
  EXPECT_LE(elements, limits.maxElements);
  EXPECT_GT(elements, limits.maxElements * 9 / 10);
  EXPECT_EQ(out.compare(out.find('<', tail + 1), 6, "</div>"), 0) << "no element in the block";
  EXPECT_NE(out.find("para 2000\npara 2001\n"), std::string::npos);
  EXPECT_NE(out.find("<p>para <b>9990</b>"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - link.size()), link);

  // Words and spaces: runs of white space are one (a line break when they
  // hold one) outside preformatted text, and there are no more than allowed;
  // what is left out before the end is marked.
  EXPECT_EQ(PrepareMarkup("<p>a  \t b\n\n c</p><pre>a  b\n\n c</pre>"), "<p>a b\nc</p><pre>a  b\n\n c</pre>");
  const std::string words = PrepareMarkup(Repeat("word ", 100000) + link);
  EXPECT_LE(Count(words, "word") * 2, limits.maxWords);
  EXPECT_GT(Count(words, "word") * 2, limits.maxWords * 9 / 10);
  EXPECT_NE(words.find("<p>\xE2\x80\xA6</p>"), std::string::npos);
  EXPECT_EQ(words.substr(words.size() - link.size()), link);
  // A short page has no end of its own: every bound is its whole.
  EXPECT_EQ(Count(PrepareMarkup(Repeat("w ", 1000), SourceLimits{1u << 20, 96, 1u << 20, 100}), "w"), 50);

  // Deep in the page every element and word costs more: their depths added
  // up (an element's weighing more) are bounded too.
  const std::string deep = PrepareMarkup(Repeat("<div>", 90) + Repeat("<p>deep <b>words</b> here</p>", 3000));
  std::size_t depthSum = 0;
  int depth = 0;
  int elementsGiven = 0;
  for (std::size_t i = 0; i < deep.size();) {
    if (deep[i] == '<') {
      const std::size_t gt = deep.find('>', i);
      if (deep[i + 1] == '/') {
        --depth;
      } else {
        ++depth;
        ++elementsGiven;
        depthSum += htmlview::kElementDepthWeight * static_cast<std::size_t>(depth);
      }
      i = gt + 1;
    } else {
      const bool space = deep[i] == ' ' || deep[i] == '\n';
      std::size_t end = i + 1;
      while (end < deep.size() && deep[end] != '<' && (deep[end] == ' ' || deep[end] == '\n') == space && !space) ++end;
      depthSum += static_cast<std::size_t>(depth) + 1;
      i = end;
    }
  }
  EXPECT_LE(depthSum, limits.maxDepthSum);
  EXPECT_LT(elementsGiven, limits.maxElements / 2);
  EXPECT_NE(deep.find("<div style=\"white-space:pre-line\">"), std::string::npos);
  EXPECT_NE(deep.find("deep words here\ndeep words here"), std::string::npos);

  // Inline elements in one another: the ones beyond the limit lose their
  // tags, not their text.
  const std::string inl = PrepareMarkup(Repeat("<span><b>", 50) + "inner" + Repeat("</b></span>", 50));
  EXPECT_EQ(NestingOf(inl, "span").most + NestingOf(inl, "b").most, limits.maxInlineDepth);
  EXPECT_TRUE(NestingOf(inl, "span").balanced && NestingOf(inl, "b").balanced);
  EXPECT_NE(inl.find("inner"), std::string::npos);
}

TEST(HtmlSourceBoundsTest, LongAttributeValuesAndClassListsAreCut) {
  const SourceLimits limits;
  const std::string longValue(limits.maxAttributeBytes + 1, 'x');
  EXPECT_EQ(PrepareMarkup("<a href=\"" + longValue + "\" title=t>a</a>"), "<a title=\"t\">a</a>");
  EXPECT_EQ(PrepareMarkup("<p class=\"" + std::string(limits.maxAttributeBytes, 'y') + "\">a</p>"),
            "<p class=\"" + std::string(limits.maxAttributeBytes, 'y') + "\">a</p>");
  std::string classes;
  for (int i = 0; i < 100; ++i) classes += " c" + std::to_string(i);
  const std::vector<std::string> kept = Values(PrepareMarkup("<p class=\"" + classes + "\">a</p>"), "class");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], "c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11 c12 c13 c14 c15");
}

TEST(HtmlSourceBoundsTest, TheSimplestFormHasNoTablesStyleSheetsOrFloats) {
  SourceLimits simple;
  simple.simple = true;
  EXPECT_EQ(PrepareMarkup("<style>p{float:left}</style><table><tr><td style=\"display:inline-block\">a<td>b</table>"
                          "<img align=left src=x width=3><p style=\"FLOAT: left;color:red; position:absolute\" class=k>c"
                          "<div style=\"font-size:80%; text-align:right\">d</div>",
                          simple),
            "<div><div><div style=\"\">a</div><div>b</div></div></div><img src=\"x\" width=\"3\">"
            "<p style=\"color:red\" class=\"k\">c</p><div style=\"font-size:80%; text-align:right\">d</div>");
}

// ---------------------------------------------------------------------------
// The renderer's tree and work

class HtmlPageBudgetTest : public orvtest::DeviceTest {
 protected:
  // Loads and lays a page out as the control does; the page's text as a
  // selection gives it.
  std::u16string Open(htmlview::HtmlPage& page, const std::string& html, int width = 240) {
    DWORD cookie = 1;
    page.Load(html, &cookie);
    page.Layout(width);
    page.SelectAll();
    return page.SelectedText();
  }
};

TEST_F(HtmlPageBudgetTest, HostilePagesReachTheRendererBoundedAndShowTheirText) {
  struct Case {
    std::string name;
    std::string html;
    std::string shows;  // text the page shows
    bool simplest;      // shown in its simplest form
  };
  std::string rules = "<style>";
  for (int i = 0; rules.size() < 600 * 1024; ++i)
    rules += ".c" + std::to_string(i) + " p span { color: #123456; margin: 1px }\n";
  rules += "</style><p>first words</p>";
  while (rules.size() < 889 * 1024) rules += "<div><p><span>word</span></p></div>";
  std::string floats;
  for (int i = 0; i < 3000; ++i) floats += "<span style=\"float:left\">f</span> word ";
  // The pages that would cost most come last: each costs more than its
  // budget at once; the ones before it do without one too, only slowly.
  const std::vector<Case> cases = {
      {"12,000 rules over 60,000 elements", rules, "first words", true},
      {"3,000 floats", floats, "word", true},
      {"words deep in inline elements", Repeat("<span>", 20) + Repeat("word ", 20000) + "last", "last", true},
      {"words deep in blocks made inline", "<style>div{display:inline}</style>" + Repeat("<div>", 90) +
       Repeat("word ", 5000) + "last", "last", true},
      {"18 nested tables", NestedTables(18), "deep text", false},
      {"30 nested tables", NestedTables(30), "deep text", false},
      {"colspan 50000000", "<table><tr><td colspan=\"50000000\">wide</td></tr><tr><td>x</table>", "wide", false},
      {"spans of nothing", "<table><tr><td colspan=0 rowspan=0>zero<td colspan=0>b<td rowspan=2>d<tr><td rowspan=0>c</table>",
       "zero", false},
      {"rowspan 50000000", "<table><tr><td rowspan=\"50000000\">tall</td>" + Repeat("<tr><td>r</td></tr>", 300) + "</table>",
       "tall", false},
      {"inline blocks in inline blocks", "<style>div{display:inline-block}</style>" + Repeat("<div>x ", 90) + "deep",
       "deep", true},
      {"tables by style deep in the page",
       Repeat("<div>", 90) + "<style>b{display:table}</style>" + Repeat("<b>word</b>", 900) + "last", "last", true},
      {"tables in tables by style", "<style>div{display:table}</style>" + Repeat("<div>x ", 90) + "deep", "deep", true},
      {"cells in cells by style", Repeat("<div style=\"display:table-cell\">x ", 90) + "deep", "deep", true},
      {"floats in floats", Repeat("<div style=\"float:left\">x ", 90) + "deep", "deep", true},
      {"a grid made by style",
       Repeat("<div style=\"display:table-row\">" + Repeat("<i style=\"display:table-cell\">c</i>", 30) + "</div>", 100),
       "c", false},
      {"generated content for every paragraph",
       "<style>p::before{content:\"" + Repeat("a ", 300) + "\"}</style>" + Repeat("<p>x", 1000) + "<p>end", "end", false},
      {"a variable of itself", "<div style=\"--a:var(--a)\"><p style=\"color:var(--a)\">var</p></div>", "var", false},
      {"a variable doubled on each level",
       "<style>div{--a:var(--a) var(--a)}</style><div style=\"--a:x\">" + Repeat("<div>", 40) + "doubled", "doubled", false},
  };
  const SourceLimits limits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    htmlview::HtmlPage page(96);
    const std::u16string text = Open(page, c.html);
    const htmlview::PageStats stats = page.Stats();
    EXPECT_EQ(stats.simplified, c.simplest);
    EXPECT_LE(stats.tableDepth, limits.maxTableDepth);
    EXPECT_LE(stats.gridCells, limits.maxTableRows * limits.maxTableColumns);
    const long long factor = stats.simplified ? htmlview::kSimplestBudgetFactor : 1;
    EXPECT_LE(stats.parseUnits, htmlview::kParseBudget * factor);
    EXPECT_LE(stats.layoutUnits, htmlview::kLayoutBudget * factor);
    EXPECT_GT(stats.layoutUnits, 0);
    EXPECT_LE(stats.depth, limits.maxDepth + 8);
    EXPECT_LE(stats.elements, 2LL * (limits.maxElements + limits.maxWords));
    EXPECT_NE(text.find(Utf8ToUtf16(c.shows)), std::u16string::npos);
    EXPECT_GT(page.ContentHeight(), 0);
  }
}

TEST_F(HtmlPageBudgetTest, AGridTooLargeForTheRendererIsNeverMade) {
  // One row of 32 columns and 1,000 rows of one made by style: 32,000 cells.
  const std::string row = "<b style=\"display:table-row\">";
  const std::string html = "<div style=\"display:table\">" + row +
                           "<i style=\"display:table-cell\" colspan=32>wide</i></b>" +
                           Repeat(row + "<i style=\"display:table-cell\">r</i></b>", 1000) + "</div>";
  htmlview::HtmlPage page(96);
  const std::u16string text = Open(page, html);
  EXPECT_TRUE(page.Stats().simplified);
  EXPECT_LE(page.Stats().gridCells, htmlview::kMaxGridCells);
  EXPECT_NE(text.find(u"wide"), std::u16string::npos);
}

TEST_F(HtmlPageBudgetTest, TheLayoutCountsTheWordsOfCellsTheRendererMakes) {
  // Words in a table, a row or a cell made by a style get the boxes a table
  // needs from the renderer; they are laid out up to three times.
  const std::string words = Repeat("word ", 2000);
  for (const std::string& html : {"<div style=\"display:table\">" + words + "</div>",
                                  "<p><b style=\"display:table-row\">" + words + "</b>",
                                  "<p><b style=\"display:table-cell\">" + words + "</b>"}) {
    SCOPED_TRACE(html.substr(0, 40));
    htmlview::HtmlPage page(96);
    Open(page, html);
    EXPECT_FALSE(page.Stats().simplified);
    EXPECT_GE(page.Stats().layoutUnits, 3 * 4000);
  }
}

TEST_F(HtmlPageBudgetTest, ARichButOrdinaryArticleIsNotSimplified) {
  std::string html = "<style>p { margin: 0.5em } .note b { color: #600 } td { padding: 2px }</style>";
  for (int i = 0; i < 300; ++i)
    html += "<p class=note>Paragraph " + std::to_string(i) + " with <b>bold</b>, <i>italic</i> and a "
            "<a href=\"http://example.com/" + std::to_string(i) + "\">link</a> among many more ordinary words.</p>";
  html += NestedTables(3, "<img src=\"http://example.com/p.png\" align=left width=40 height=30>inside");
  htmlview::HtmlPage page(96);
  const std::u16string text = Open(page, html, 480);
  EXPECT_FALSE(page.Stats().simplified);
  EXPECT_EQ(page.Stats().tableDepth, 3);
  EXPECT_NE(text.find(u"Paragraph 299"), std::u16string::npos);
  EXPECT_NE(text.find(u"inside"), std::u16string::npos);
}

TEST_F(HtmlPageBudgetTest, PicturesKeepTheirCookiesWhenThePageIsSimplified) {
  htmlview::HtmlPage page(96);
  DWORD cookie = 1;
  page.Load("<style>div{display:inline-block}</style><img src=\"a.png\">" + Repeat("<div>x ", 60) +
                "<img src=\"b.png\" width=20 height=10>",
            &cookie);
  const std::vector<htmlview::PageImageRequest> requests = page.ImageRequests();
  ASSERT_EQ(requests.size(), 2u);
  page.Layout(240);
  ASSERT_TRUE(page.Stats().simplified);
  void* bits = nullptr;
  HBITMAP red = gditest::MakeDib(20, 10, 32, true, &bits);
  std::fill(static_cast<DWORD*>(bits), static_cast<DWORD*>(bits) + 200, 0x00FF0000u);
  EXPECT_TRUE(page.SetImage(requests[1].cookie, red, true));
  page.Layout(240);
  // The picture is drawn where its element is, and a touch there finds it.
  void* screenBits = nullptr;
  const int height = std::min(page.ContentHeight(), 4000);
  HBITMAP screen = gditest::MakeDib(240, height, 32, true, &screenBits);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, screen);
  page.Draw(dc, 0, 0, RECT{0, 0, 240, height});
  SelectObject(dc, old);
  DeleteDC(dc);
  const auto* px = static_cast<const DWORD*>(screenBits);
  long long redPixels = 0, sumX = 0, sumY = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 240; ++x) {
      const DWORD p = px[y * 240 + x];
      if (((p >> 16) & 0xFF) > 0xE0 && ((p >> 8) & 0xFF) < 0x20 && (p & 0xFF) < 0x20) ++redPixels, sumX += x, sumY += y;
    }
  DeleteObject(screen);
  ASSERT_GE(redPixels, 200);
  const htmlview::HitInfo hit =
      page.HitTest(static_cast<int>(sumX / redPixels), static_cast<int>(sumY / redPixels));
  EXPECT_TRUE(hit.flags & HTMLCONTEXT_IMAGE);
  EXPECT_EQ(hit.cookie, requests[1].cookie);
}

TEST_F(HtmlPageBudgetTest, OrderedListItemsAreNumberedFromTheListsStart) {
  // The same list from two starts draws different numbers.
  auto shot = [&](int start) {
    htmlview::HtmlPage page(96);
    Open(page, "<ol start=\"" + std::to_string(start) + "\"><li>item</li><li>item</li></ol>");
    void* bits = nullptr;
    HBITMAP surface = gditest::MakeDib(240, 80, 32, true, &bits);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, surface);
    RECT all{0, 0, 240, 80};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    page.ClearSelection();
    page.Draw(dc, 0, 0, all);
    SelectObject(dc, old);
    DeleteDC(dc);
    const auto* px = static_cast<const DWORD*>(bits);
    std::vector<DWORD> pixels(px, px + 240 * 80);
    DeleteObject(surface);
    return pixels;
  };
  const std::vector<DWORD> one = shot(1);
  const std::vector<DWORD> seven = shot(7);
  EXPECT_NE(one, seven);
  EXPECT_EQ(one, shot(1));
}

}  // namespace
