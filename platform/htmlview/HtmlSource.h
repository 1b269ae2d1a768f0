// The page's text before the renderer sees it: decoding to UTF-8, and a pass
// over the markup that bounds what the renderer has to handle.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat::htmlview {

// An element costs the parse about this many times what a word as deep
// costs (it has many more properties to inherit).
inline constexpr std::size_t kElementDepthWeight = 12;

// What the renderer is given at most. Its parse takes time and memory for
// every element and word, matching every element against every style rule,
// and its layout lays a table's cells out up to three times for each table
// they sit in: each bound here keeps one of those costs small whatever the
// page holds.
struct SourceLimits {
  // Markup beyond this many bytes is not shown (cut at a tag or text edge).
  std::size_t maxBytes = 512u * 1024u;
  // Elements nested deeper than this lose their tags (their text stays).
  int maxDepth = 96;
  // Text (outside tags) beyond this many bytes, or beyond this many words
  // and spaces, is not shown. (A long article has some 20,000.)
  std::size_t maxTextBytes = 192u * 1024u;
  int maxWords = 32000;
  // Elements (start tags) given; the text after the last of them goes on in
  // one block whose lines break where the page's blocks did.
  int maxElements = 3000;
  // The depths of all elements, words and spaces given, added up (an
  // element's counting kElementDepthWeight times): the parse looks up
  // through every element an element or a word is in for each of its
  // inherited properties. Past it the text goes on in that one block.
  std::size_t maxDepthSum = 1200000;
  // Inline elements (b, span, a, ...) nested in one another beyond this lose
  // their tags.
  int maxInlineDepth = 16;
  // Tables within tables beyond this depth are shown as plain blocks: each
  // row on its own, each cell a block within it.
  int maxTableDepth = 4;
  // A table holds at most this many rows (more go on in a table of the same
  // kind just below) and columns (a cell beyond the last begins the next
  // row); colspan and rowspan are clamped to what the table can hold.
  int maxTableRows = 256;
  int maxTableColumns = 32;
  // Selectors of the page's own style sheets (later ones are left out), and
  // compound parts in one selector (longer selectors are left out). The
  // declarations of one rule are cut after maxRuleBytes.
  int maxStyleRules = 256;
  int maxSelectorParts = 4;
  std::size_t maxRuleBytes = 2048;
  // Attribute values longer than this are left out; a class attribute keeps
  // its first maxClassNames names.
  std::size_t maxAttributeBytes = 2048;
  int maxClassNames = 16;
  // The simplest form of a page, for one whose layout would cost too much
  // even so: no tables (their rows and cells show as blocks), no style
  // sheets, no display, float or position in style attributes, no pictures
  // floated to a side.
  bool simple = false;
};

// Bytes of a page (DTM_ADDTEXT): a UTF-8 or UTF-16 byte-order mark, else the
// charset its markup names in its first 2 KB, else UTF-8 (with Latin-1 as the
// fallback when the bytes are not UTF-8). Invalid sequences become U+FFFD.
std::string DecodePageBytes(std::string_view bytes);

// Valid UTF-8 with every invalid sequence replaced by U+FFFD and NUL
// characters by spaces.
std::string RepairUtf8(std::string_view text);

// The markup the renderer gets: scripts (with their content), comments,
// processing instructions, frames and embedded objects are dropped, as are
// event-handler attributes; colours written without '#' get it and the
// align attribute of headings and table rows becomes a text-align style;
// elements that show alike take one name (strong is b, article is div); tags
// nested deeper than maxDepth (counting the end tags HTML lets a page omit)
// are dropped with their end tags; the page's style sheets keep their plain
// rules (no comments, imports, custom properties or generated content)
// within the limits above; the whole is cut after maxBytes. Input must be valid UTF-8 (RepairUtf8).
std::string PrepareMarkup(std::string_view utf8, const SourceLimits& limits = {});

}  // namespace plat::htmlview
