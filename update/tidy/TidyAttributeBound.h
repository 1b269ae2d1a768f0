// A bound on the attributes of one element, applied before HTML Tidy parses a
// document: the library checks each attribute of an element against every
// one before it, so an element's cost grows with the square of its attribute
// count. Attributes past the bound are left out of the text, so that a
// parse costs time in proportion to the document's size.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "update/tidy/TidyNesting.h"

namespace Tidy {

// An element keeps this many attributes; the rest are dropped.
constexpr std::size_t kMaxElementAttributes = 1000;

// The parts of the markup (UTF-8) that hold the attributes of an element past
// the first limit, in order and apart: each runs from the end of the element's
// limit-th attribute to the end of its tag (before its "/>" or ">"). The tags
// are read as the library reads them: quoted values run to the matching
// quote, a "<" outside a value ends the tag, "<%...%>" and "<?...?>" inside a
// tag count as attributes. Every "<" that starts a name is read as a tag
// (comments and scripts included), so the count errs on the high side; a tag
// that starts inside another tag's value is read too.
std::vector<TextRange> FindExcessAttributes(std::string_view markup, bool xml,
                                            std::size_t limit = kMaxElementAttributes);

}  // namespace Tidy
