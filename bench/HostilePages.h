// Hostile article pages for the benchmarks of the HTML viewer and the
// article view: what a feed can send to make a page cost the renderer time
// or memory without bound (nested tables, huge spans, big style sheets,
// boxes made to be laid out again and again, variables that never end), and
// the inputs the viewer's fuzz target found slow.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct HostilePage {
  const char* name;
  std::string html;  // UTF-8
};

inline std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

inline std::vector<HostilePage> HostilePages() {
  auto tables = [](int levels) {
    return Repeat("<table><tr><td>cell ", levels) + "deep text" + Repeat("</td></tr></table>", levels);
  };
  std::vector<HostilePage> pages;
  pages.push_back({"18 nested tables", tables(18)});
  pages.push_back({"30 nested tables", tables(30)});
  pages.push_back({"colspan=\"50000000\"", "<table><tr><td colspan=\"50000000\">wide</td></tr></table>"});
  pages.push_back({"rowspan=\"50000000\", 100,000 rows",
                   "<table><tr><td rowspan=\"50000000\">tall</td></tr>" + Repeat("<tr><td>r", 100000) + "</table>"});
  // 12,000 rules over 60,000 elements in 889 KB.
  std::string rules = "<style>";
  for (int i = 0; i < 12000; ++i) rules += ".c" + std::to_string(i) + " p span{color:#123456}\n";
  rules += "</style>";
  while (rules.size() < 889 * 1024) rules += "<div><p><span>word</span></p></div>";
  pages.push_back({"12,000 rules, 60,000 elements", rules});
  pages.push_back({"inline blocks in 90 levels", "<style>div{display:inline-block}</style>" + Repeat("<div>x ", 90) + "deep"});
  pages.push_back({"tables by style in 90 levels", "<style>div{display:table}</style>" + Repeat("<div>x ", 90) + "deep"});
  pages.push_back({"floats in 90 levels", Repeat("<div style=\"float:left\">x ", 90) + "deep"});
  pages.push_back({"10,000 floats", Repeat("<span style=\"float:left\">f</span> word ", 10000)});
  pages.push_back({"words in 90 inline levels", Repeat("<span>", 90) + Repeat("word ", 100000)});
  pages.push_back({"a variable of itself", "<div style=\"--a:var(--a)\"><p style=\"color:var(--a)\">x</p></div>"});
  pages.push_back({"a variable doubled 40 times", "<style>div{--a:var(--a) var(--a)}</style><div style=\"--a:x\">" +
                                                      Repeat("<div>", 40) + "x"});
  pages.push_back({"100,000 elements", Repeat("<b>w</b>", 100000)});
  pages.push_back({"1 MB of words", Repeat("word ", 200000)});
  pages.push_back({"50,000 numbered items", "<ol style=\"list-style-type:lower-roman\">" + Repeat("<li>i", 50000) + "</ol>"});
  pages.push_back({"800 KB of class names", "<style>.z{color:red}</style><p class=\"" + Repeat("a ", 400000) + "\">x</p>"});
  pages.push_back({"generated content for 3,000 paragraphs",
                   "<style>p::before{content:\"" + Repeat("a ", 900) + "\"}</style>" + Repeat("<p>x", 3000)});
  // Found by the fuzz target: nested boxes made table cells by their style
  // under a selector with nine compound parts; tables made by a style nested
  // to the limit around thousands of words; floats nested to the limit, then
  // thousands of blocks made tables by a style.
  pages.push_back({"cells by style under long selectors",
                   "<style>a div div div div div div div div {color:red}</style>" + Repeat("<div>x ", 40) +
                       Repeat("<div style=\"display:table-cell\">x ", 60) + "deep"});
  pages.push_back({"tables by style around 3,000 words",
                   "<style>div{display:table}</style>" + Repeat("<div>x ", 100) + Repeat("x ", 3000)});
  pages.push_back({"deep floats, then 3,000 tables by style",
                   Repeat("<div style=\"float:left\">x ", 100) + Repeat("<div><p><span>word</span></p></div>", 550) +
                       "<style>div{display:table}</style>" + Repeat("<div>word</div>", 3000)});
  return pages;
}

}  // namespace bench
