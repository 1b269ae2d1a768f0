// Decoding of page bytes and the bounding pass over the markup.
#include "platform/htmlview/HtmlSource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/base/CodePage.h"
#include "platform/base/Text.h"

namespace plat::htmlview {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool StartsNoCase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (Lower(s[at + i]) != word[i]) return false;
  return true;
}

// Position of word (lower case) in s from `from`, ignoring case; npos when none.
std::size_t FindNoCase(std::string_view s, std::size_t from, std::string_view word) {
  if (word.empty()) return from;
  for (std::size_t i = from; i + word.size() <= s.size(); ++i) {
    if (Lower(s[i]) == word[0] && StartsNoCase(s, i, word)) return i;
  }
  return std::string_view::npos;
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

struct Charset {
  const char* name;
  UINT codePage;
};
constexpr Charset kCharsets[] = {
    {"utf-8", CP_UTF8},          {"utf8", CP_UTF8},           {"iso-8859-1", 28591},  {"latin1", 28591},
    {"us-ascii", 1252},          {"windows-1252", 1252},      {"windows-1251", 1251}, {"windows-1250", 1250},
    {"windows-1253", 1253},      {"windows-1254", 1254},      {"windows-1255", 1255}, {"windows-1256", 1256},
    {"windows-1257", 1257},      {"iso-8859-2", 28592},       {"iso-8859-5", 28595},  {"iso-8859-7", 28597},
    {"iso-8859-9", 28599},       {"iso-8859-15", 28605},      {"koi8-r", 20866},      {"koi8-u", 21866},
    {"shift_jis", 932},          {"shift-jis", 932},          {"euc-jp", 20932},      {"gb2312", 936},
    {"gbk", 936},                {"big5", 950},               {"euc-kr", 949},        {"ks_c_5601-1987", 949},
};

// The code page named by a charset="..." in the first 2 KB, or 0.
UINT DeclaredCodePage(std::string_view bytes) {
  std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 2048));
  std::size_t at = FindNoCase(head, 0, "charset");
  while (at != std::string_view::npos) {
    std::size_t i = at + 7;
    while (i < head.size() && plat::IsHtmlSpace(head[i])) ++i;
    if (i < head.size() && head[i] == '=') {
      ++i;
      while (i < head.size() && (plat::IsHtmlSpace(head[i]) || head[i] == '"' || head[i] == '\'')) ++i;
      std::string name;
      while (i < head.size() && name.size() < 32 && !plat::IsHtmlSpace(head[i]) && head[i] != '"' && head[i] != '\'' &&
             head[i] != ';' && head[i] != '>' && head[i] != '/')
        name.push_back(Lower(head[i++]));
      for (const Charset& c : kCharsets)
        if (name == c.name) return IsValidCodePage(c.codePage) ? c.codePage : 0;
      return 0;
    }
    at = FindNoCase(head, at + 7, "charset");
  }
  return 0;
}

std::string Decode(UINT codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF));
  const int units = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (units <= 0) return RepairUtf8(bytes);
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), units);
  return RepairUtf8(Utf16ToUtf8(wide));
}

// ---------------------------------------------------------------------------
// The bounding pass.

bool In(std::string_view name, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Whether a sorted list holds a name.
template <std::size_t N>
constexpr bool Has(const std::array<std::string_view, N>& sorted, std::string_view n) {
  return std::binary_search(sorted.begin(), sorted.end(), n);
}

constexpr std::array<std::string_view, 20> kVoid = {
    "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
    "input", "isindex", "keygen", "link", "meta", "param", "source", "spacer", "track", "wbr"};
static_assert(std::is_sorted(kVoid.begin(), kVoid.end()));
bool IsVoid(std::string_view n) { return Has(kVoid, n); }

// Elements dropped with their tags (their fallback content stays).
constexpr std::array<std::string_view, 14> kDropped = {"applet", "base", "body",  "embed",    "frame", "frameset", "head",
                                                       "html",   "iframe", "link", "meta", "noframes", "object", "param"};
static_assert(std::is_sorted(kDropped.begin(), kDropped.end()));
bool IsDroppedTag(std::string_view n) { return Has(kDropped, n); }

// Elements whose content is raw text up to their end tag.
bool IsRawText(std::string_view n) { return In(n, {"style", "textarea", "title", "xmp", "noembed"}); }

constexpr std::array<std::string_view, 36> kClosesParagraph = {
    "address", "article", "aside", "blockquote", "center", "dd",     "details", "dir",  "div",     "dl",
    "dt",      "fieldset", "figcaption", "figure", "footer", "form", "h1",      "h2",   "h3",      "h4",
    "h5",      "h6",      "header",  "hr",      "li",     "listing", "main",   "menu", "nav",     "ol",
    "p",       "plaintext", "pre",   "section", "table",  "ul"};
static_assert(std::is_sorted(kClosesParagraph.begin(), kClosesParagraph.end()));
bool ClosesParagraph(std::string_view n) { return Has(kClosesParagraph, n); }

// Elements shown exactly as another one: renamed here, so that the default
// style sheet (tried selector by selector on every element) stays short.
std::string_view Canonical(std::string_view n) {
  struct Alias {
    std::string_view from;
    std::string_view to;
  };
  static constexpr Alias kAliases[] = {
      {"strong", "b"},    {"em", "i"},         {"cite", "i"},    {"var", "i"},       {"dfn", "i"},
      {"ins", "u"},       {"strike", "s"},     {"del", "s"},     {"tt", "code"},     {"kbd", "code"},
      {"samp", "code"},   {"listing", "pre"},  {"menu", "ul"},   {"dir", "ul"},      {"article", "div"},
      {"aside", "div"},   {"footer", "div"},   {"header", "div"}, {"hgroup", "div"}, {"nav", "div"},
      {"section", "div"}, {"main", "div"},     {"figure", "div"}, {"figcaption", "div"}, {"details", "div"},
      {"summary", "div"}, {"fieldset", "div"}, {"legend", "div"}, {"address", "div"},
  };
  for (const Alias& a : kAliases)
    if (a.from == n) return a.to;
  return n;
}

bool EqualsLower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != lower[i]) return false;
  return true;
}

// Blocks whose align attribute the renderer does not take itself.
bool IsAlignedBlock(std::string_view n) { return In(n, {"h1", "h2", "h3", "h4", "h5", "h6", "th", "tr", "caption"}); }

bool IsAlignment(std::string_view v) {
  return EqualsLower(v, "left") || EqualsLower(v, "right") || EqualsLower(v, "center") || EqualsLower(v, "justify");
}

bool IsColourAttribute(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(Lower(c));
  return lower == "color" || lower == "bgcolor";
}

bool IsBareHexColour(std::string_view v) {
  if (v.size() != 6 && v.size() != 3) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Elements the renderer lays out as blocks, atomic boxes or not at all: what
// is not among them flows inline, and inline elements nested in one another
// cost the layout a walk up through all of them for every word they hold.
bool IsNotInline(std::string_view n) {
  static constexpr std::string_view kNames[] = {
      "area",  "blockquote", "body",     "br",     "button", "caption", "center",   "col",      "colgroup", "datalist",
      "dd",    "div",        "dl",       "dt",     "form",   "h1",      "h2",       "h3",       "h4",       "h5",
      "h6",    "head",       "hr",       "html",   "img",    "input",   "li",       "map",      "noscript", "ol",
      "option", "p",         "plaintext", "pre",   "select", "style",   "table",    "tbody",    "td",       "template",
      "textarea", "tfoot",   "th",       "thead",  "title",  "tr",      "ul",       "xmp"};
  return std::binary_search(std::begin(kNames), std::end(kNames), n);
}

// Where the text after the last element breaks its line (a block's edge).
bool BreaksLine(std::string_view n) {
  return IsNotInline(n) && !In(n, {"td", "th", "img", "input", "select", "textarea", "button", "col", "colgroup",
                                   "thead", "tbody", "tfoot", "option", "area", "map"});
}

bool IsTablePart(std::string_view n) {
  return In(n, {"tr", "td", "th", "caption", "tbody", "thead", "tfoot", "col", "colgroup"});
}

// The number an attribute such as colspan holds as the renderer reads it
// (leading spaces, a sign, digits), saturated instead of overflowing.
long long LeadingNumber(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size() && plat::IsHtmlSpace(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  long long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = std::min<long long>(n * 10 + (v[i] - '0'), 1LL << 40);
  return negative ? -n : n;
}

// The declarations of a style (an attribute's, or a rule's block) that
// `keep` takes (given each one's property, lower case, and its value).
template <class Keep>
std::string Declarations(std::string_view style, Keep keep) {
  std::string out;
  std::size_t start = 0;
  char quote = 0;
  int parens = 0;
  for (std::size_t i = 0; i <= style.size(); ++i) {
    const char c = i < style.size() ? style[i] : ';';
    if (quote && i < style.size()) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '(') ++parens;
    else if (c == ')' && parens > 0) --parens;
    else if (c == ';' && (parens == 0 || i == style.size())) {
      const std::string_view decl = style.substr(start, i - start);
      std::size_t first = 0;
      while (first < decl.size() && plat::IsHtmlSpace(decl[first])) ++first;
      std::string property;
      for (std::size_t k = first; k < decl.size() && decl[k] != ':' && !plat::IsHtmlSpace(decl[k]); ++k)
        property.push_back(Lower(decl[k]));
      if (keep(property, decl)) {
        if (!out.empty()) out.push_back(';');
        out.append(decl);
      }
      start = i + 1;
      parens = 0;
    }
  }
  return out;
}

// A style without custom properties and var() references, and without
// generated content. The renderer puts the value of a variable in place of
// each reference, again and again while the result holds one, so that a
// variable defined by itself never ends and one that doubles on each level
// of nesting grows without bound; and it makes the words of generated
// content anew for every element a rule gives it to (900 words for each of
// 3,000 paragraphs took 1.5 GB).
std::string WithoutVariables(std::string_view style) {
  if (FindNoCase(style, 0, "var(") == std::string_view::npos && style.find("--") == std::string_view::npos &&
      FindNoCase(style, 0, "content") == std::string_view::npos)
    return std::string(style);
  return Declarations(style, [](const std::string& property, std::string_view decl) {
    return property.compare(0, 2, "--") != 0 && property != "content" &&
           FindNoCase(decl, 0, "var(") == std::string_view::npos;
  });
}

// A style for the simplest form of a page: without variables, and without
// what makes a box laid out more than once (inline blocks, tables, floats,
// positioned boxes).
std::string WithoutLayout(std::string_view style) {
  const std::string plain = WithoutVariables(style);
  return Declarations(plain, [](const std::string& property, std::string_view) {
    return property != "display" && property != "float" && property != "position";
  });
}

// ---------------------------------------------------------------------------
// The page's style sheets: every element is matched against every selector,
// and every rule that matches is parsed again for that element, so the
// number of selectors, their length and the size of a rule are bounded.

class SheetBounder {
 public:
  SheetBounder(const SourceLimits& limits, int* selectorsLeft) : limits_(limits), left_(selectorsLeft) {}

  std::string Run(std::string_view css) {
    css_ = css;
    std::size_t i = 0;
    Rules(i, 0);
    return std::move(out_);
  }

 private:
  void SkipSpaceAndComments(std::size_t& i) const {
    while (i < css_.size()) {
      if (plat::IsHtmlSpace(css_[i])) {
        ++i;
      } else if (css_.compare(i, 2, "/*") == 0) {
        const std::size_t end = css_.find("*/", i + 2);
        i = end == std::string_view::npos ? css_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  // Reads up to (not past) one of `stops` outside strings, brackets and
  // comments; the text read, comments left out, goes to *text.
  std::size_t ReadUntil(std::size_t i, std::string_view stops, std::string* text) const {
    int nesting = 0;
    while (i < css_.size()) {
      const char c = css_[i];
      if (css_.compare(i, 2, "/*") == 0) {
        const std::size_t end = css_.find("*/", i + 2);
        i = end == std::string_view::npos ? css_.size() : end + 2;
        if (text) text->push_back(' ');
        continue;
      }
      if (c == '"' || c == '\'') {
        const std::size_t end = css_.find(c, i + 1);
        const std::size_t stop = end == std::string_view::npos ? css_.size() : end + 1;
        if (text) text->append(css_.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (nesting == 0 && stops.find(c) != std::string_view::npos) return i;
      if (c == '(' || c == '[') ++nesting;
      else if ((c == ')' || c == ']') && nesting > 0) --nesting;
      if (text) text->push_back(c);
      ++i;
    }
    return i;
  }

  // Skips a block from its '{' to past its matching '}'.
  std::size_t SkipBlock(std::size_t i) const {
    int depth = 0;
    while (i < css_.size()) {
      i = ReadUntil(i, "{}", nullptr);
      if (i >= css_.size()) break;
      if (css_[i] == '{') ++depth;
      else if (--depth <= 0) return i + 1;
      ++i;
    }
    return css_.size();
  }

  // Rules up to the end or to the '}' that closes the block they are in.
  void Rules(std::size_t& i, int nesting) {
    while (true) {
      SkipSpaceAndComments(i);
      if (i >= css_.size()) return;
      if (css_[i] == '}') {
        if (nesting > 0) return;
        ++i;  // a stray one
        continue;
      }
      if (css_[i] == '@') {
        AtRule(i, nesting);
        continue;
      }
      std::string prelude;
      i = ReadUntil(i, "{};", &prelude);
      if (i >= css_.size()) return;
      if (css_[i] != '{') {  // no block: not a rule
        ++i;
        continue;
      }
      std::string block;
      const std::size_t end = ReadUntil(i + 1, "{}", &block);
      if (end < css_.size() && css_[end] == '{') {  // a block inside a rule: not one the renderer reads
        i = SkipBlock(i);
        continue;
      }
      i = end < css_.size() ? end + 1 : end;
      Rule(prelude, block);
    }
  }

  void AtRule(std::size_t& i, int nesting) {
    std::string prelude;
    const std::size_t stop = ReadUntil(i, "{;}", &prelude);
    if (stop >= css_.size() || css_[stop] != '{') {  // @import, @charset, ...: nothing the viewer loads
      i = stop < css_.size() && css_[stop] == ';' ? stop + 1 : stop;
      return;
    }
    std::string name;
    for (std::size_t k = 1; k < prelude.size() && (IsAlpha(prelude[k]) || prelude[k] == '-'); ++k)
      name.push_back(Lower(prelude[k]));
    if (name != "media" || nesting > 0) {  // fonts, key frames, pages, nested media
      i = SkipBlock(stop);
      return;
    }
    const std::size_t mark = out_.size();
    out_.append(prelude);
    out_.push_back('{');
    const std::size_t inner = out_.size();
    i = stop + 1;
    Rules(i, nesting + 1);
    if (i < css_.size()) ++i;  // its '}'
    if (out_.size() == inner) out_.resize(mark);  // nothing kept inside
    else out_.push_back('}');
  }

  // Compound parts of a selector (1 + its combinators); a large number for
  // one the renderer would spend long on (long, or brackets in brackets).
  static int Parts(std::string_view sel) {
    if (sel.size() > 256) return 1 << 20;
    int parts = 0;
    int nesting = 0;
    bool inCompound = false;
    for (char c : sel) {
      if (c == '(' || c == '[') {
        if (++nesting > 2) return 1 << 20;
      } else if ((c == ')' || c == ']') && nesting > 0) {
        --nesting;
      }
      if (nesting > 0 && c != '(' && c != '[') continue;
      if (plat::IsHtmlSpace(c) || c == '>' || c == '+' || c == '~') {
        inCompound = false;
      } else if (!inCompound) {
        inCompound = true;
        ++parts;
      }
    }
    return parts;
  }

  void Rule(const std::string& prelude, const std::string& block) {
    std::string kept;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= prelude.size(); ++k) {
      if (k < prelude.size() && prelude[k] != ',') continue;
      std::string_view sel = std::string_view(prelude).substr(start, k - start);
      start = k + 1;
      while (!sel.empty() && plat::IsHtmlSpace(sel.front())) sel.remove_prefix(1);
      while (!sel.empty() && plat::IsHtmlSpace(sel.back())) sel.remove_suffix(1);
      if (sel.empty() || Parts(sel) > limits_.maxSelectorParts || *left_ <= 0) continue;
      --*left_;
      if (!kept.empty()) kept.push_back(',');
      kept.append(sel);
    }
    if (kept.empty()) return;
    std::string declarations = WithoutVariables(block);
    if (declarations.size() > limits_.maxRuleBytes) {
      // Whole declarations only.
      const std::size_t cut = declarations.rfind(';', limits_.maxRuleBytes);
      declarations.resize(cut == std::string::npos ? 0 : cut);
    }
    // The renderer ends a rule at its first '}' and knows no escapes.
    std::replace(declarations.begin(), declarations.end(), '}', ' ');
    out_.append(kept);
    out_.push_back('{');
    out_.append(declarations);
    out_.push_back('}');
  }

  const SourceLimits& limits_;
  int* left_;
  std::string_view css_;
  std::string out_;
};

// ---------------------------------------------------------------------------
// The bounding pass over the markup.

class Bounder {
 public:
  Bounder(std::string_view in, const SourceLimits& limits)
      : in_(in), limits_(limits), selectorsLeft_(limits.maxStyleRules) {
    out_.reserve(std::min(in.size(), limits.maxBytes) + 64);
  }

  std::string Run() {
    const std::size_t n = in_.size();
    if (n > 2 * kEndBytes) endFrom_ = n - kEndBytes;
    std::size_t i = 0;
    while (i < n) {
      if (!ending_ && endFrom_ != std::string_view::npos && (i >= endFrom_ || Full())) {
        if (i < endFrom_) {  // what is left before the end is left out
          cut_ = true;
          i = in_.find('<', endFrom_);
        }
        BeginEnd();
        if (i == std::string_view::npos) break;
      }
      if (Full()) break;
      const std::size_t lt = in_.find('<', i);
      const std::size_t stop = lt == std::string_view::npos ? n : lt;
      if (!ending_ && endFrom_ != std::string_view::npos && i < endFrom_ && stop > endFrom_) {
        // Text that runs into the end: up to the end (at a word's edge) first.
        std::size_t split = endFrom_;
        while (split < stop && !plat::IsHtmlSpace(in_[split])) ++split;
        Text(in_.substr(i, split - i));
        i = split;
        continue;
      }
      if (lt == std::string_view::npos) {
        Text(in_.substr(i));
        break;
      }
      Text(in_.substr(i, lt - i));
      i = lt;
      if (!ending_ && endFrom_ != std::string_view::npos && (i >= endFrom_ || Full())) continue;  // the end begins here
      i = Markup(lt);
    }
    return std::move(out_);
  }

 private:
  // An element open in the markup, as the page names it and as the renderer
  // was given it (empty: its tags were left out).
  struct Open {
    std::string name;
    std::string given;
    // Of a table given as one: its rows so far, the columns the current row
    // takes, and its start tag (for the table that goes on below it).
    int rows = 0;
    int columns = 0;
    std::string startTag;
    // Inline elements open in one another up to and including this one.
    int inlineDepth = 0;
  };

  // The end of a long page (its last kEndBytes, where an article's own
  // links are) keeps its markup: until it is reached every bound holds a
  // little back for it.
  // (What is held back is as much as kEndBytes of markup can give, of
  // elements not deep.)
  static constexpr std::size_t kEndBytes = 1024;
  std::size_t Bound(std::size_t full, std::size_t heldBack) const {
    if (ending_ || endFrom_ == std::string_view::npos) return full;
    return full > heldBack ? full - heldBack : 0;
  }
  std::size_t MaxBytes() const { return Bound(limits_.maxBytes, 4 * kEndBytes); }
  std::size_t MaxTextBytes() const { return Bound(limits_.maxTextBytes, kEndBytes); }
  int MaxWords() const {
    return static_cast<int>(Bound(static_cast<std::size_t>(std::max(0, limits_.maxWords)), kEndBytes));
  }
  int MaxElements() const {
    return static_cast<int>(Bound(static_cast<std::size_t>(std::max(0, limits_.maxElements)), kEndBytes / 3));
  }

  std::size_t MaxDepthSum() const { return Bound(limits_.maxDepthSum, 64 * kEndBytes); }

  // One more element, at the current depth; false when none is left.
  bool TakeElement() {
    const std::size_t depth = kElementDepthWeight * (stack_.size() + 1);
    if (elements_ >= MaxElements() || depthSum_ + depth > MaxDepthSum()) return false;
    ++elements_;
    depthSum_ += depth;
    return true;
  }

  bool Full() const { return out_.size() >= MaxBytes() || text_ >= MaxTextBytes() || words_ >= MaxWords(); }

  // The end of the page is reached: what was left out before it (a bound
  // reached) is marked, and the end is given with its markup.
  void BeginEnd() {
    ending_ = true;
    if (tail_) {
      out_.append("</div>");
      tail_ = false;
    } else if (cut_) {
      CloseFrom(0);
    }
    if (cut_ && TakeElement()) {
      out_.append("<p>\xE2\x80\xA6</p>");
      ++words_;
    }
  }

  // Text. The renderer makes an element of every word and of every white
  // space character: runs of white space outside preformatted text become
  // one character (a line break when the run holds one), and the words and
  // spaces given are counted.
  void Text(std::string_view t) {
    if (t.empty() || Full()) return;
    std::size_t room = MaxBytes() > out_.size() ? MaxBytes() - out_.size() : 0;
    room = std::min(room, MaxTextBytes() > text_ ? MaxTextBytes() - text_ : 0);
    if (t.size() > room) {
      // Cut at a character's start.
      std::size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
      t = t.substr(0, cut);
      cut_ = true;
    }
    const std::size_t before = out_.size();
    const bool keepSpaces = !tail_ && InPreformatted();
    std::size_t i = 0;
    while (i < t.size() && words_ < MaxWords()) {
      if (!tail_) {
        // Each word and space is an element as deep as the current point.
        depthSum_ += stack_.size() + 1;
        if (depthSum_ > MaxDepthSum()) EnterTail();
      }
      std::size_t end = i;
      if (!plat::IsHtmlSpace(t[i])) {
        while (end < t.size() && !plat::IsHtmlSpace(t[end])) ++end;
        out_.append(t.substr(i, end - i));
        ++words_;
      } else if (keepSpaces && !tail_) {
        out_.push_back(t[end++]);
        ++words_;
      } else {
        bool newline = false;
        for (; end < t.size() && plat::IsHtmlSpace(t[end]); ++end) newline = newline || t[end] == '\n';
        if (!tail_) {
          out_.push_back(newline ? '\n' : ' ');
          ++words_;
        } else if (out_.size() > tailStart_ && out_.back() != ' ' && out_.back() != '\n') {
          // After the last element lines break only where blocks did.
          out_.push_back(' ');
          ++words_;
        }
      }
      i = end;
    }
    if (i < t.size()) cut_ = true;
    text_ += out_.size() - before;
  }

  bool InPreformatted() const { return IsOpen("pre") || IsOpen("xmp") || IsOpen("plaintext") || IsOpen("textarea"); }

  // A line break in the text after the last element (one at most, never
  // after a space: the renderer would take it for more white space).
  void TailBreak() {
    if (out_.size() > tailStart_ && out_.back() == ' ') {
      out_.back() = '\n';
    } else if (out_.size() > tailStart_ && out_.back() != '\n' && !Full()) {
      out_.push_back('\n');
      ++words_;
    }
  }

  // Handles the markup at `lt` (a '<'); returns where scanning goes on.
  std::size_t Markup(std::size_t lt) {
    const std::size_t n = in_.size();
    if (in_.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = in_.find("-->", lt + 4);
      return end == std::string_view::npos ? n : end + 3;
    }
    if (lt + 1 < n && (in_[lt + 1] == '!' || in_[lt + 1] == '?')) {
      const std::size_t end = in_.find('>', lt + 2);
      return end == std::string_view::npos ? n : end + 1;
    }
    const bool closing = lt + 1 < n && in_[lt + 1] == '/';
    std::size_t p = lt + (closing ? 2 : 1);
    if (p >= n || !IsAlpha(in_[p])) {
      out_.append("&lt;");
      return lt + 1;
    }
    std::string name;
    while (p < n && !plat::IsHtmlSpace(in_[p]) && in_[p] != '>' && in_[p] != '/') name.push_back(Lower(in_[p++]));
    name = std::string(Canonical(name));
    // Attributes, up to the tag's '>' (quotes respected).
    Attributes attrs;
    bool selfClosing = false;
    while (true) {
      while (p < n && (plat::IsHtmlSpace(in_[p]) || in_[p] == '/')) {
        if (in_[p] == '/') selfClosing = true;
        ++p;
      }
      if (p >= n) return n;  // an unfinished tag ends the page
      if (in_[p] == '>') {
        ++p;
        break;
      }
      selfClosing = false;
      const std::size_t nameStart = p;
      while (p < n && !plat::IsHtmlSpace(in_[p]) && in_[p] != '>' && in_[p] != '=' && (in_[p] != '/' || p == nameStart)) ++p;
      std::string_view attrName = in_.substr(nameStart, p - nameStart);
      std::string_view value;
      std::size_t q = p;
      while (q < n && plat::IsHtmlSpace(in_[q])) ++q;
      if (q < n && in_[q] == '=') {
        ++q;
        while (q < n && plat::IsHtmlSpace(in_[q])) ++q;
        if (q < n && (in_[q] == '"' || in_[q] == '\'')) {
          const char quote = in_[q];
          const std::size_t end = in_.find(quote, q + 1);
          if (end == std::string_view::npos) return n;
          value = in_.substr(q + 1, end - q - 1);
          p = end + 1;
        } else {
          const std::size_t start = q;
          while (q < n && !plat::IsHtmlSpace(in_[q]) && in_[q] != '>') ++q;
          value = in_.substr(start, q - start);
          p = q;
        }
      }
      if (!attrName.empty() && attrs.size() < 64) attrs.emplace_back(attrName, value);
    }
    if (closing) {
      EndTag(name);
      return p;
    }
    return StartTag(name, attrs, selfClosing, p);
  }

  using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

  void EndTag(const std::string& name) {
    if (tail_) {
      if (BreaksLine(name)) TailBreak();
      return;
    }
    for (std::size_t k = IsOpen(name) ? stack_.size() : 0; k-- > 0;) {
      if (stack_[k].name == name) {
        CloseFrom(k);
        return;
      }
    }
    // Not open (dropped, stray or beyond the limit): the renderer never sees it.
  }

  std::size_t StartTag(const std::string& name, const Attributes& attrs, bool selfClosing, std::size_t after) {
    if (name == "script") {
      const std::size_t end = FindNoCase(in_, after, "</script");
      if (end == std::string_view::npos) return in_.size();
      const std::size_t gt = in_.find('>', end);
      return gt == std::string_view::npos ? in_.size() : gt + 1;
    }
    if (IsDroppedTag(name)) return after;
    if (tail_) return TailTag(name, after);
    if (name == "style" && limits_.simple) return SkipRaw(name, after);
    ImpliedEnds(name);
    const bool isVoid = IsVoid(name);
    if (!isVoid && static_cast<int>(stack_.size()) >= limits_.maxDepth) return SkipRaw(name, after);

    // Tables: nesting, rows and columns.
    std::string given = name;
    int colspan = 0;  // of a cell of a table given as one
    Open* table = nullptr;
    if (name == "table") {
      if (limits_.simple || TableDepth() >= limits_.maxTableDepth) given = "div";
    } else if (IsTablePart(name) && (table = NearestTable()) != nullptr) {
      if (table->given != "table") {
        // A table shown as blocks: rows and cells are blocks, the rest goes.
        if (!In(name, {"tr", "td", "th", "caption"})) return after;
        given = "div";
      } else {
        const bool cell = name == "td" || name == "th";
        if (cell && RowOpen() && table->columns >= limits_.maxTableColumns) {
          // A cell beyond the last column begins the next row.
          if (!BeginRow()) return TailTag(name, after);
          table = NearestTable();
        } else if (name == "tr" || (cell && !RowOpen())) {
          if (table->rows >= limits_.maxTableRows && !(table = GoOnBelow(table))) return TailTag(name, after);
          ++table->rows;
          table->columns = 0;
        }
        if (cell) {
          const int room = limits_.maxTableColumns - table->columns;
          colspan = 1;
          for (const auto& [attrName, value] : attrs)
            if (EqualsLower(attrName, "colspan"))
              colspan = static_cast<int>(std::clamp<long long>(LeadingNumber(value), 1, room));
          table->columns += colspan;
        }
      }
    }
    if (!isVoid && !IsNotInline(given) && InlineDepth() >= limits_.maxInlineDepth) return SkipRaw(name, after);
    if (!TakeElement()) {
      EnterTail();
      return TailTag(name, after);
    }

    std::string tag = "<" + given + Attrs(name, attrs, colspan);
    tag.append(selfClosing && isVoid ? " />" : ">");
    out_.append(tag);
    if (isVoid) return after;
    Push(Open{name, given, 0, 0, {}, 0});
    if (given == "table") stack_.back().startTag = std::move(tag);
    if (IsRawText(name) || name == "plaintext") {
      // Copied as it is up to its end tag (or the end of the page).
      const std::size_t end = name == "plaintext" ? std::string_view::npos : FindNoCase(in_, after, "</" + name);
      const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
      if (name == "style") Sheet(in_.substr(after, stop - after));
      else Text(in_.substr(after, stop - after));
      return stop;
    }
    return after;
  }

  // The attributes of a start tag as the renderer gets them.
  std::string Attrs(const std::string& name, const Attributes& attrs, int colspan) {
    std::string tag;
    std::string alignStyle;
    for (const auto& [attrName, value] : attrs) {
      if (IsAlignedBlock(name) && EqualsLower(attrName, "align") && IsAlignment(value)) {
        alignStyle = "text-align:";
        for (char c : value) alignStyle.push_back(Lower(c));
        alignStyle.push_back(';');
      }
    }
    for (const auto& [attrName, rawValue] : attrs) {
      if (attrName.size() > 2 && Lower(attrName[0]) == 'o' && Lower(attrName[1]) == 'n') continue;  // handlers
      if (rawValue.size() > limits_.maxAttributeBytes) continue;
      const bool isStyle = EqualsLower(attrName, "style");
      if (limits_.simple && name == "img" && EqualsLower(attrName, "align")) continue;
      std::string value(rawValue);
      // Any element can be a table's cell by its style: every span is one a
      // table can hold.
      if (EqualsLower(attrName, "colspan"))
        value = std::to_string(colspan ? colspan : std::clamp<long long>(LeadingNumber(rawValue), 1, limits_.maxTableColumns));
      else if (EqualsLower(attrName, "rowspan"))
        value = std::to_string(std::clamp<long long>(LeadingNumber(rawValue), 1, limits_.maxTableRows));
      else if (EqualsLower(attrName, "class"))
        value = FirstWords(rawValue, limits_.maxClassNames);
      else if (isStyle)
        value = limits_.simple ? WithoutLayout(rawValue) : WithoutVariables(rawValue);
      tag.push_back(' ');
      for (char c : attrName)
        if (c != '"' && c != '\'' && c != '<') tag.push_back(Lower(c));
      tag.append("=\"");
      if (!alignStyle.empty() && isStyle) {
        tag.append(alignStyle);
        alignStyle.clear();
      }
      // Colours written without their '#' (as old pages do) get it.
      if (IsColourAttribute(attrName) && IsBareHexColour(value)) tag.push_back('#');
      for (char c : value) {
        if (c == '"') tag.append("&quot;");
        else tag.push_back(c);
      }
      tag.push_back('"');
    }
    if (!alignStyle.empty()) tag.append(" style=\"" + alignStyle + "\"");
    return tag;
  }

  static std::string FirstWords(std::string_view v, int count) {
    std::string out;
    std::size_t i = 0;
    while (count > 0) {
      while (i < v.size() && plat::IsHtmlSpace(v[i])) ++i;
      if (i >= v.size()) break;
      const std::size_t start = i;
      while (i < v.size() && !plat::IsHtmlSpace(v[i])) ++i;
      if (!out.empty()) out.push_back(' ');
      out.append(v.substr(start, i - start));
      --count;
    }
    return out;
  }

  // A page style sheet, bounded (see SheetBounder).
  void Sheet(std::string_view css) {
    std::string kept = SheetBounder(limits_, &selectorsLeft_).Run(css);
    const std::size_t room = MaxBytes() > out_.size() ? MaxBytes() - out_.size() : 0;
    if (kept.size() > room) {
      const std::size_t cut = kept.rfind('}', room);
      kept.resize(cut == std::string::npos ? 0 : cut + 1);
    }
    out_.append(kept);
  }

  // Tables given as tables that hold the current point.
  int TableDepth() const { return tablesGiven_; }

  Open* NearestTable() {
    for (std::size_t k = stack_.size(); k-- > 0;)
      if (stack_[k].name == "table") return &stack_[k];
    return nullptr;
  }

  // Whether a row of the nearest table is open (else a cell begins one).
  bool RowOpen() const {
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].name == "tr") return true;
      if (stack_[k].name == "table") return false;
    }
    return false;
  }

  // Inline elements open in one another at the current point.
  int InlineDepth() const { return stack_.empty() ? 0 : stack_.back().inlineDepth; }

  void Push(Open open) {
    const int outer = InlineDepth();
    if (open.given.empty()) open.inlineDepth = outer;
    else open.inlineDepth = IsNotInline(open.given) ? 0 : outer + 1;
    ++open_[open.name];
    if (open.given == "table") ++tablesGiven_;
    stack_.push_back(std::move(open));
  }

  void Pop() {
    --open_[stack_.back().name];
    if (stack_.back().given == "table") --tablesGiven_;
    stack_.pop_back();
  }

  bool IsOpen(std::string_view name) const {
    const auto it = open_.find(name);
    return it != open_.end() && it->second > 0;
  }

  // Ends the open row of the nearest table and begins another (in a table
  // below when this one has all its rows). False when no element is left.
  bool BeginRow() {
    CloseNearest({"tr"}, {"table"});
    Open* table = NearestTable();
    if (table->rows >= limits_.maxTableRows && !(table = GoOnBelow(table))) return false;
    if (!TakeElement()) {
      EnterTail();
      return false;
    }
    ++table->rows;
    table->columns = 0;
    out_.append("<tr>");
    Push(Open{"tr", "tr", 0, 0, {}, 0});
    return true;
  }

  // A table that has all the rows it can hold ends; one with its start tag
  // goes on below. nullptr when no element is left for it.
  Open* GoOnBelow(Open* table) {
    const std::size_t at = static_cast<std::size_t>(table - stack_.data());
    std::string startTag = table->startTag;
    CloseFrom(at);
    if (!TakeElement()) {
      EnterTail();
      return nullptr;
    }
    out_.append(startTag);
    Push(Open{"table", "table", 0, 0, std::move(startTag), 0});
    return &stack_.back();
  }

  // Ends the elements open from stack_[at] up, each with its end tag: the
  // renderer's tree then follows the one counted here (a table shown as
  // blocks has no end tags implied, and formatting elements ended here are
  // not opened again by the parser in the blocks that follow).
  void CloseFrom(std::size_t at) {
    while (stack_.size() > at) {
      if (!stack_.back().given.empty()) AppendTag("</", stack_.back().given);
      Pop();
    }
  }

  // No element is left: what is open ends, and the rest of the text goes on
  // in one block that keeps the page's line breaks.
  void EnterTail() {
    CloseFrom(0);
    out_.append("<div style=\"white-space:pre-line\">");
    tail_ = true;
    tailStart_ = out_.size();
  }

  std::size_t TailTag(const std::string& name, std::size_t after) {
    if (BreaksLine(name)) TailBreak();
    else if (name == "td" || name == "th") Text(" ");
    if (name == "style" || name == "title") return SkipRaw(name, after);
    if (IsRawText(name) || name == "plaintext") {
      const std::size_t end = name == "plaintext" ? std::string_view::npos : FindNoCase(in_, after, "</" + name);
      const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
      Text(in_.substr(after, stop - after));
      return stop;
    }
    return after;
  }

  // A tag left out: raw-text content is skipped so that it never shows as
  // markup.
  std::size_t SkipRaw(const std::string& name, std::size_t after) {
    if (!IsRawText(name)) return after;
    const std::size_t end = FindNoCase(in_, after, "</" + name);
    return end == std::string_view::npos ? in_.size() : end;
  }

  // Ends the elements that the new one closes by HTML's rules (end tags a
  // page may omit), so that counted depth follows the renderer's tree.
  void ImpliedEnds(const std::string& name) {
    if (ClosesParagraph(name)) CloseNearest({"p"}, {"table", "td", "th", "caption", "button", "li", "dd", "dt"});
    if (name == "li") CloseNearest({"li"}, {"ul", "ol", "menu", "dir", "table"});
    else if (name == "dd" || name == "dt") CloseNearest({"dd", "dt"}, {"dl", "table"});
    else if (name == "td" || name == "th") CloseNearest({"td", "th"}, {"tr", "table"});
    else if (name == "tr") CloseNearest({"tr"}, {"table", "tbody", "thead", "tfoot"});
    else if (name == "tbody" || name == "thead" || name == "tfoot") CloseNearest({"tbody", "thead", "tfoot"}, {"table"});
    else if (name == "option") CloseNearest({"option"}, {"select", "datalist"});
    if (name == "tr" || name == "tbody" || name == "thead" || name == "tfoot") CloseNearest({"td", "th"}, {"table"});
  }

  void CloseNearest(std::initializer_list<std::string_view> names, std::initializer_list<std::string_view> bounds) {
    if (std::none_of(names.begin(), names.end(), [&](std::string_view n) { return IsOpen(n); })) return;
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (In(stack_[k].name, names)) {
        CloseFrom(k);
        return;
      }
      if (In(stack_[k].name, bounds)) return;
    }
  }

  void AppendTag(const char* open, const std::string& name) {
    out_.append(open);
    out_.append(name);
    out_.push_back('>');
  }

  std::string_view in_;
  const SourceLimits& limits_;
  std::string out_;
  std::vector<Open> stack_;
  // How many elements of each name are open, and tables given as tables.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view n) const { return std::hash<std::string_view>{}(n); }
  };
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> open_;
  int tablesGiven_ = 0;
  std::size_t text_ = 0;
  // Depths of the elements, words and spaces given (SourceLimits::maxDepthSum).
  std::size_t depthSum_ = 0;
  int words_ = 0;
  int elements_ = 0;
  int selectorsLeft_;
  bool tail_ = false;
  std::size_t tailStart_ = 0;
  // Where the end of the page begins (npos: a page too short to have one),
  // whether it is being given, and whether text was left out before it.
  std::size_t endFrom_ = std::string_view::npos;
  bool ending_ = false;
  bool cut_ = false;
};

}  // namespace

std::string RepairUtf8(std::string_view text) {
  std::string out;
  if (ValidUtf8(text)) {
    out.assign(text);
  } else {
    out = Utf16ToUtf8(Utf8ToUtf16(text));
  }
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

std::string DecodePageBytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return RepairUtf8(bytes.substr(3));
  if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)) {
    const bool little = bytes[0] == '\xFF';
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]);
      const auto b = static_cast<unsigned char>(bytes[i + 1]);
      wide.push_back(static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b)));
    }
    return RepairUtf8(Utf16ToUtf8(wide));
  }
  const UINT declared = DeclaredCodePage(bytes);
  if (declared && declared != CP_UTF8) return Decode(declared, bytes);
  if (declared == CP_UTF8 || ValidUtf8(bytes)) return RepairUtf8(bytes);
  return RepairUtf8(Utf16ToUtf8(Latin1ToUtf16(bytes)));
}

std::string PrepareMarkup(std::string_view utf8, const SourceLimits& limits) { return Bounder(utf8, limits).Run(); }

}  // namespace plat::htmlview
