#include "update/tidy/TidyAttributeBound.h"

#include <algorithm>
#include <cstring>

namespace Tidy {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A character after "<" that starts a tag. In XML the library also takes
// most characters outside ASCII; all of them are taken here.
bool StartsTag(unsigned char c, bool xml) {
  return IsAsciiLetter(c) || (xml && (c >= 0x80 || c == '_' || c == ':'));
}

bool IsTagNameChar(unsigned char c, bool xml) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == ':' ||
         (xml && c >= 0x80);
}

class Scanner {
 public:
  Scanner(std::string_view text, bool xml, std::size_t limit)
      : t_(text), n_(text.size()), xml_(xml), limit_(limit), budget_(2 * text.size() + (1u << 20)) {}

  std::vector<TextRange> Run() {
    std::size_t i = 0;
    while (i < n_) {
      const void* lt = std::memchr(t_.data() + i, '<', n_ - i);
      if (!lt) break;
      i = static_cast<std::size_t>(static_cast<const char*>(lt) - t_.data());
      if (i + 1 >= n_) break;
      std::size_t name = i + 1;
      if (t_[name] == '?' && name + 1 < n_ && IsAsciiLetter(static_cast<unsigned char>(t_[name + 1]))) {
        ++name;  // "<?xml" and its pseudo-attributes
      } else if (!StartsTag(static_cast<unsigned char>(t_[name]), xml_)) {
        ++i;
        continue;
      }
      std::size_t at = name;
      while (at < n_ && IsTagNameChar(static_cast<unsigned char>(t_[at]), xml_)) ++at;
      pending_ = kNone;
      const std::size_t resume = ReadTag(at);
      work_ += resume - i;
      // A tag that starts inside this one's values is read next: whether
      // the library takes it for a tag depends on what came before, which
      // is not followed here. Linear all the same: scans start ever later
      // and their sum is bounded.
      i = pending_ != kNone && work_ <= budget_ ? pending_ : resume;
    }
    std::sort(ranges_.begin(), ranges_.end(), [](const TextRange& a, const TextRange& b) { return a.begin < b.begin; });
    std::vector<TextRange> merged;
    for (const TextRange& r : ranges_) {
      if (!merged.empty() && r.begin <= merged.back().end) {
        merged.back().end = std::max(merged.back().end, r.end);
      } else {
        merged.push_back(r);
      }
    }
    return merged;
  }

 private:
  std::size_t Next(char c, std::size_t from) const {
    if (from >= n_) return n_;
    const void* at = std::memchr(t_.data() + from, c, n_ - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - t_.data()) : n_;
  }

  std::size_t NextOf(const char* what, std::size_t from) const {
    std::size_t at = t_.find(what, from);
    return at == std::string_view::npos ? n_ : at;
  }

  // The first tag start in [from, to), unless one came earlier in this tag.
  void NotePending(std::size_t from, std::size_t to) {
    if (pending_ != kNone) return;
    to = std::min(to, n_);
    auto next = [&](std::size_t at) -> std::size_t {
      if (at >= to) return to;
      const void* lt = std::memchr(t_.data() + at, '<', to - at);
      return lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - t_.data()) : to;
    };
    for (std::size_t i = next(from); i + 1 < to; i = next(i + 1)) {
      const auto c = static_cast<unsigned char>(t_[i + 1]);
      if (StartsTag(c, xml_) || c == '?') {
        pending_ = i;
        return;
      }
    }
  }

  void Count(std::size_t& count, std::size_t& keptEnd, std::size_t attributeEnd) const {
    if (++count == limit_) keptEnd = attributeEnd;
  }

  // Reads the attributes of the tag whose name ends at `at` as the library
  // reads them; notes the ones past the limit. Returns where the text after
  // the tag starts.
  std::size_t ReadTag(std::size_t at) {
    std::size_t count = 0, keptEnd = 0, tagEnd = n_, resume = n_;
    // The character right after the name goes with it, unless it ends the tag.
    if (at < n_ && t_[at] != '>' && t_[at] != '/') {
      if (t_[at] == '<') NotePending(at, at + 2);
      ++at;
    }
    for (;;) {
      // White space, stray "=" and quotes before an attribute are passed over.
      while (at < n_ && (IsWhite(static_cast<unsigned char>(t_[at])) || t_[at] == '=' || t_[at] == '"' ||
                         t_[at] == '\''))
        ++at;
      if (at >= n_) break;
      char c = t_[at];
      if (c == '>') {
        tagEnd = at;
        resume = at + 1;
        break;
      }
      if (c == '/' && at + 1 < n_ && t_[at + 1] == '>') {
        tagEnd = at;
        resume = at + 2;
        break;
      }
      if (c == '<') {
        if (at + 1 < n_ && (t_[at + 1] == '%' || t_[at + 1] == '?')) {
          // Server code inside a tag is an attribute of its own.
          const std::size_t close = NextOf(t_[at + 1] == '%' ? "%>" : "?>", at + 2);
          NotePending(at + 2, close);
          at = close >= n_ ? n_ : close + 2;
          Count(count, keptEnd, at);
          continue;
        }
        tagEnd = resume = at;
        break;
      }
      // The name: up to "=", ">", "<", white space or "/>"; a quote after "-" ends it too.
      char last = c;
      while (at < n_) {
        c = t_[at];
        if (c == '=' || c == '>' || c == '<' || IsWhite(static_cast<unsigned char>(c))) break;
        if (last == '-' && (c == '"' || c == '\'')) break;
        if (c == '/' && at + 1 < n_ && t_[at + 1] == '>') break;
        last = c;
        ++at;
      }
      std::size_t end = at;
      if (at < n_ && t_[at] == '/') ++at;  // the "/" of "/>" goes with the name
      // The value: after "=" (or a quote, which the library takes for one)
      // and white space, quoted to the matching quote, server code to its
      // end, or else up to white space, ">" or "<".
      std::size_t v = at;
      while (v < n_ && IsWhite(static_cast<unsigned char>(t_[v]))) ++v;
      at = v;
      bool cut = false;
      if (v < n_ && (t_[v] == '=' || t_[v] == '"' || t_[v] == '\'')) {
        ++v;
        while (v < n_ && IsWhite(static_cast<unsigned char>(t_[v]))) ++v;
        if (v >= n_) {
          end = at = n_;
        } else if (t_[v] == '"' || t_[v] == '\'') {
          const std::size_t close = Next(t_[v], v + 1);
          NotePending(v + 1, close);
          end = at = close >= n_ ? n_ : close + 1;
        } else if (t_[v] == '<') {
          end = at = ServerValueEnd(v);
          NotePending(v + 1, at);
        } else {
          std::size_t e = v;
          while (e < n_ && !IsWhite(static_cast<unsigned char>(t_[e])) && t_[e] != '>' && t_[e] != '<') ++e;
          end = at = e;
          cut = e < n_ && t_[e] == '<';  // the library ends the tag here
        }
      }
      Count(count, keptEnd, end);
      if (cut) {
        tagEnd = resume = at;
        break;
      }
    }
    if (count > limit_) {
      std::size_t begin = keptEnd, end = tagEnd;
      if (begin < end && IsWhite(static_cast<unsigned char>(t_[begin]))) ++begin;  // keeps a separator
      if (end > begin && end < n_ && t_[end] == '>' && t_[end - 1] == '/') --end;
      if (end > begin) ranges_.push_back({begin, end});
    }
    return resume;
  }

  // The end of a value that starts with "<" at v: "<%", "<?" and "<@" run to
  // the next ">" (taken with them); any other to white space or before ">",
  // over quoted parts.
  std::size_t ServerValueEnd(std::size_t v) const {
    std::size_t e = v + 1;
    const bool rule = e < n_ && (t_[e] == '%' || t_[e] == '?' || t_[e] == '@');
    if (e < n_) ++e;
    while (e < n_) {
      const char c = t_[e];
      if (c == '>') return rule ? e + 1 : e;
      if (!rule && IsWhite(static_cast<unsigned char>(c))) return e + 1;
      if (c == '"') {
        std::size_t q = e + 1;
        while (q < n_ && t_[q] != '"' && t_[q] != '>') ++q;
        if (q >= n_ || t_[q] == '>') return q;
        e = q + 1;
        continue;
      }
      ++e;
    }
    return n_;
  }

  std::string_view t_;
  std::size_t n_;
  bool xml_;
  std::size_t limit_;
  std::size_t budget_;
  std::size_t work_ = 0;
  std::size_t pending_ = kNone;
  std::vector<TextRange> ranges_;
};

}  // namespace

std::vector<TextRange> FindExcessAttributes(std::string_view markup, bool xml, std::size_t limit) {
  if (limit == 0) limit = 1;
  return Scanner(markup, xml, limit).Run();
}

}  // namespace Tidy
