/*
 * Turns markup into a tree of Node objects kept in the Document's arena. ParseBuffer sniffs the
 * encoding, skips the byte-order mark and decodes to UTF-8. ParseText then drops over-deep
 * elements and attributes past the bound, and tries the plain XML reader. Failing that, it runs
 * the library inside memory_'s guard: CreateRun sets up a library document under a process-wide
 * mutex, and ParseRun parses, copies the library tree with TreeBuilder and releases the library
 * document. Library reports reach Document::OnReport through ReportSink, which counts reports and
 * the repairs that exclude wrapper reports. A failed allocation inside the guard ends in
 * AbandonOutOfMemory, which drops every block at once instead of unwinding.
 */
#include "update/tidy/TidyDocument.h"

#include "update/tidy/TidyAttributeBound.h"
#include "update/tidy/TidyFragmentReader.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/DebugLog.h"
#include "core/PrivateHeap.h"
#include "platform/base/Handle.h"
#include "platform/base/PercentEscape.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"
#include "platform/inet/Inet.h"
#include "update/tidy/TidyEncoding.h"
#include "update/tidy/TidyXmlReader.h"

namespace Tidy {

namespace {

// Creating a library document sets up process-wide tables of the library
// (its language); documents are created one at a time.
std::mutex& CreationMutex() {
  // A function-local static is constructed once, on first use, even when several threads get here
  // together.
  static std::mutex mutex;
  return mutex;
}

void LogLine(const char16_t* text) { CDebugLog::GetInstance().WriteLine(text); }

// The library's report output goes nowhere: reports reach the document's
// report hook instead.
void TIDY_CALL DiscardByte(void*, byte) {}
// Passed to tidySetErrorSink in CreateRun::Body. The null sinkData is never read, because
// DiscardByte ignores both of its arguments.
TidyOutputSink g_discardSink = {nullptr, DiscardByte};

// TidyInfo, and any level not listed, maps to kReportInfo.
int OwnLevel(TidyReportLevel level) {
  switch (level) {
    case TidyWarning: return kReportWarning;
    case TidyConfig: return kReportConfig;
    case TidyAccess: return kReportAccess;
    case TidyError: return kReportError;
    case TidyBadDocument: return kReportBadDocument;
    case TidyFatal: return kReportFatal;
    default: return kReportInfo;
  }
}

// The string arguments of a report, in order (at most two are needed).
void MessageStrings(TidyMessage message, std::string_view* first, std::string_view* second) {
  *first = *second = std::string_view();
  // index counts only string arguments: a non-string argument is passed over without advancing it,
  // so *first is the first string argument even when a number comes before it.
  int index = 0;
  TidyIterator it = tidyGetMessageArguments(message);
  // Stops after two strings, or when the library sets the iterator to null after the last
  // argument.
  while (it && index < 2) {
    TidyMessageArgument argument = tidyGetNextMessageArgument(message, &it);
    if (tidyGetArgType(message, &argument) != tidyFormatType_STRING) continue;
    ctmbstr value = tidyGetArgValueString(message, &argument);
    (index == 0 ? *first : *second) = value ? std::string_view(value) : std::string_view();
    ++index;
  }
}

// Reports that every fragment gets for the document the library builds
// around it, and for markup that is valid HTML the library merely frowns on.
bool IsWrapperReport(TidyMessage message) {
  std::string_view first, second;
  switch (tidyGetMessageCode(message)) {
    case MISSING_DOCTYPE:
    case MISSING_TITLE_ELEMENT:
    case MISSING_QUOTEMARK_OPEN:
    case MISSING_ATTRIBUTE:
    case PREVIOUS_LOCATION:
      return true;
    // Inserting html, head or body is what wrapping a fragment causes; inserting any other tag
    // still counts as a repair.
    case INSERTING_TAG:
      MessageStrings(message, &first, &second);
      return first == "html" || first == "head" || first == "body";
    case TAG_NOT_ALLOWED_IN:
      MessageStrings(message, &first, &second);
      return first == "plain text" && second == "head";
    default:
      return false;
  }
}

}  // namespace

// Reports of the library during a parse.
struct ReportSink {
  static Bool TIDY_CALL Callback(TidyMessage message) {
    // The app data is the Document set by CreateRun::Body. A report with no document behind it is
    // refused.
    TidyDoc tdoc = tidyGetMessageDoc(message);
    Document* document = tdoc ? static_cast<Document*>(tidyGetAppData(tdoc)) : nullptr;
    if (!document) return no;
    try {
      ++document->reports_;
      TidyReportLevel level = tidyGetMessageLevel(message);
      // Only warnings, errors, bad-document and fatal reports that are not wrapper reports count
      // as repairs. ProcessHtmlFragment gives up on a fragment whose repair count is not zero.
      // Info, config and access reports count only in reports_.
      if ((level == TidyWarning || level == TidyError || level == TidyBadDocument || level == TidyFatal) &&
          !IsWrapperReport(message))
        ++document->repairs_;
      ctmbstr text = tidyGetMessage(message);
      // OnReport's answer goes back to the library as the callback's Bool.
      return document->OnReport(OwnLevel(level), tidyGetMessageLine(message), tidyGetMessageColumn(message),
                                text ? plat::Utf8ToUtf16(text) : std::u16string())
                 ? yes
                 : no;
    } catch (...) {
      // Covers anything thrown here, including allocation failures in Utf8ToUtf16 and exceptions
      // from an overriding OnReport.
      return no;  // nothing may unwind through the library
    }
  }
};

// Copies the library's tree into the document's arena. Runs under the
// memory guard: it keeps no object with a destructor, and every allocation
// that fails jumps back to the guard.
struct TreeBuilder {
  CTidyArena* arena;
  TidyDoc tdoc;
  // Scratch buffer shared by IsEmptyInstruction and CopyNode for node texts. It is cleared before
  // each use that appends to it.
  TidyBuffer* value;
  bool xml;

  // The result is not checked: under the guard a failed copy jumps back instead of returning.
  // SetAttributeValue passes false and checks for null.
  const char* Copy(const char* text, std::size_t length) { return arena->CopyString(text, length, true); }

  // TidyNode_Start, TidyNode_End, TidyNode_StartEnd and any other type become Element.
  static NodeType TypeOf(TidyNodeType type) {
    switch (type) {
      case TidyNode_Root: return NodeType::Root;
      case TidyNode_DocType: return NodeType::DocType;
      case TidyNode_Comment: return NodeType::Comment;
      case TidyNode_ProcIns: return NodeType::ProcIns;
      case TidyNode_Text: return NodeType::Text;
      case TidyNode_CDATA: return NodeType::CData;
      case TidyNode_Section: return NodeType::Section;
      case TidyNode_Asp: return NodeType::Asp;
      case TidyNode_Jste: return NodeType::Jste;
      case TidyNode_Php: return NodeType::Php;
      case TidyNode_XmlDecl: return NodeType::XmlDecl;
      default: return NodeType::Element;
    }
  }

  // Only these types have their value copied as text_. Root, DocType, XmlDecl and elements keep
  // none.
  static bool HasText(NodeType type) {
    switch (type) {
      case NodeType::Comment:
      case NodeType::ProcIns:
      case NodeType::Text:
      case NodeType::CData:
      case NodeType::Section:
      case NodeType::Asp:
      case NodeType::Jste:
      case NodeType::Php:
        return true;
      default:
        return false;
    }
  }

  Node* NewNode(NodeType type, Node* parent) {
    // Built in place in arena memory, so it lives exactly as long as the arena's blocks.
    Node* node = new (arena->AllocOrJump(sizeof(Node))) Node();
    node->type_ = type;
    node->xml_ = xml;
    if (parent) parent->AppendChild(node);
    return node;
  }

  // The library's value of a processing instruction without text after its
  // target ("<?name?>") reads from one byte before its start to the end of
  // its buffer. Such an instruction has no text; its printed form tells it
  // ("<?" and the target, then "?>" at once).
  bool IsEmptyInstruction(TidyNode source, TidyNodeType sourceType) {
    if (sourceType != TidyNode_ProcIns) return false;
    ctmbstr name = tidyNodeGetName(source);
    tidyBufClear(value);
    // The buffer is cleared before and after, so the printed form holds only this node and
    // tidyNodeGetValue later starts from an empty buffer.
    if (!tidyNodeGetText(tdoc, source, value)) return false;
    const std::string_view printed(reinterpret_cast<const char*>(value->bp), value->size);
    const std::string head = std::string("<?") + (name ? name : "");
    // The first comparison fails when the printed form is shorter than head, so the second substr
    // is only reached with a start no greater than the size. Example: "<?php?>" gives head "<?php"
    // followed by "?>", so the instruction is empty; "<?php x?>" has a space there, so it is not.
    const bool empty = printed.substr(0, head.size()) == head && printed.substr(head.size(), 2) == "?>";
    tidyBufClear(value);
    return empty;
  }

  Node* CopyNode(TidyNode source, Node* parent) {
    TidyNodeType sourceType = tidyNodeGetType(source);
    Node* node = NewNode(TypeOf(sourceType), parent);
    // A tag closed in the source as "<x/>" still maps to Element; only this flag records the form.
    node->emptyTag_ = sourceType == TidyNode_StartEnd;
    node->line_ = tidyNodeLine(source);
    node->column_ = tidyNodeColumn(source);
    // Only elements, doctypes and processing instructions carry a name. A null name leaves name_
    // unset.
    if (node->type_ == NodeType::Element || node->type_ == NodeType::DocType || node->type_ == NodeType::ProcIns) {
      ctmbstr name = tidyNodeGetName(source);
      if (name) {
        std::size_t length = std::strlen(name);
        node->name_ = Copy(name, length);
        node->nameLength_ = static_cast<std::uint32_t>(length);
      }
    }
    // Appending at lastAttribute_ keeps the library's attribute order. An attribute without a name
    // is skipped, and a null value leaves value_ unset.
    for (TidyAttr a = tidyAttrFirst(source); a; a = tidyAttrNext(a)) {
      ctmbstr name = tidyAttrName(a);
      if (!name) continue;
      Attribute* attribute = new (arena->AllocOrJump(sizeof(Attribute))) Attribute();
      std::size_t nameLength = std::strlen(name);
      attribute->name_ = Copy(name, nameLength);
      attribute->nameLength_ = static_cast<std::uint32_t>(nameLength);
      if (ctmbstr v = tidyAttrValue(a)) {
        attribute->valueLength_ = std::strlen(v);
        attribute->value_ = Copy(v, attribute->valueLength_);
      }
      if (node->lastAttribute_) node->lastAttribute_->next_ = attribute; else node->firstAttribute_ = attribute;
      node->lastAttribute_ = attribute;
    }
    // IsEmptyInstruction is tested first, so the library's value of an empty instruction is never
    // read. A value of size 0 leaves text_ null.
    if (HasText(node->type_) && !IsEmptyInstruction(source, sourceType) && tidyNodeGetValue(tdoc, source, value) &&
        value->size > 0) {
      node->text_ = Copy(reinterpret_cast<const char*>(value->bp), value->size);
      node->textLength_ = value->size;
    }
    return node;
  }

  // Walks the library tree in document order without recursion, so deep trees do not grow the
  // stack. The library's root is not copied: a fresh Root node stands for it.
  Node* Build() {
    TidyNode top = tidyGetRoot(tdoc);
    Node* root = NewNode(NodeType::Root, nullptr);
    if (!top) return root;
    Node* parent = root;
    TidyNode t = tidyGetChild(top);
    while (t) {
      Node* node = CopyNode(t, parent);
      // On descending, the copy just made becomes the parent of what follows.
      if (TidyNode child = tidyGetChild(t)) {
        parent = node;
        t = child;
        continue;
      }
      for (;;) {
        if (TidyNode next = tidyGetNext(t)) {
          t = next;
          break;
        }
        // Climbing one library level moves parent up one copy level, keeping them in step.
        // Example: top holds A (holding B) and C. B is copied under A; B has no next, so t becomes
        // A and parent becomes root. A's next is C, which is copied under root.
        t = tidyGetParent(t);
        // Reaching the library root ends the walk.
        if (!t || t == top) {
          t = nullptr;
          break;
        }
        parent = parent->parent_;
      }
    }
    return root;
  }
};

// One parse of UTF-8 text by the library, under the memory guard.
struct ParseRun {
  Document* document;
  const char* text;
  std::size_t length;
  bool xml;
  // tidyParseBuffer's result: 0 clean, 1 warnings, 2 errors, negative for a severe failure.
  int status;
  Node* root;

  static void Body(void* context) {
    ParseRun* run = static_cast<ParseRun*>(context);
    Document* document = run->document;
    // Set by CreateLibraryDocument just before the guarded run.
    TidyDoc tdoc = static_cast<TidyDoc>(document->tidy_);
    TidyAllocator* allocator = document->memory_.GetAllocator();
    // Set per parse, since CreateRun does not know whether the text is XML.
    tidyOptSetBool(tdoc, TidyXmlTags, run->xml ? yes : no);

    TidyBuffer input;
    tidyBufInitWithAllocator(&input, allocator);
    // Attaching lends the caller's bytes without copying them. Detaching before the buffer goes
    // out of scope keeps the library from freeing memory it does not own.
    tidyBufAttach(&input, reinterpret_cast<byte*>(const_cast<char*>(run->text)), static_cast<uint>(run->length));
    run->status = tidyParseBuffer(tdoc, &input);
    tidyBufDetach(&input);

    TidyBuffer value;
    tidyBufInitWithAllocator(&value, allocator);
    TreeBuilder builder{&document->arena_, tdoc, &value, run->xml};
    run->root = builder.Build();
    tidyBufFree(&value);

    // The tree now lives in the arena, so the library document goes after every parse. tidy_ set
    // to null makes the next ParseText create a fresh one.
    tidyRelease(tdoc);
    document->tidy_ = nullptr;
  }
};

namespace {

struct CreateRun {
  Document* document;
  TidyAllocator* allocator;
  TidyDoc tdoc;

  static void Body(void* context) {
    CreateRun* run = static_cast<CreateRun*>(context);
    // Allocates through memory_'s allocator, so a failure here jumps back out of RunGuarded.
    TidyDoc tdoc = tidyCreateWithAllocator(run->allocator);
    run->tdoc = tdoc;
    tidySetAppData(tdoc, run->document);
    tidySetMessageCallback(tdoc, ReportSink::Callback);
    tidySetErrorSink(tdoc, &g_discardSink);
    // Quiet and no generator mark, and empty elements and paragraphs are kept, so the tree holds
    // what the source held.
    tidyOptSetBool(tdoc, TidyQuiet, yes);
    tidyOptSetBool(tdoc, TidyMark, no);
    tidyOptSetBool(tdoc, TidyDropEmptyElems, no);
    tidyOptSetBool(tdoc, TidyDropEmptyParas, no);
    // Input and output are UTF-8 because ParseBuffer decodes every encoding to UTF-8 first.
    tidySetInCharEncoding(tdoc, "utf8");
    tidySetOutCharEncoding(tdoc, "utf8");
  }
};

}  // namespace

namespace {

// The end of the construct that starts at i with open and ends with close,
// just past close; npos when the input ends first.
std::size_t SkipPast(std::string_view text, std::size_t i, std::string_view close) {
  // Example: text "<!--a-->x" with i 4 and close "-->" finds "-->" at 5 and returns 8, the
  // position of "x".
  const std::size_t end = text.find(close, i);
  return end == std::string_view::npos ? end : end + close.size();
}

// The names of the XML elements still open where the input ends, outermost
// first: the elements the parser had to close itself.
std::vector<std::string_view> OpenElementsAtEnd(std::string_view text) {
  std::vector<std::string_view> open;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    std::size_t next;
    if (rest.substr(0, 4) == "<!--") {
      next = SkipPast(text, i + 4, "-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      next = SkipPast(text, i + 9, "]]>");
    } else if (rest.substr(0, 2) == "<?") {
      next = SkipPast(text, i + 2, "?>");
    } else if (rest.substr(0, 2) == "<!") {
      // A declaration with an internal subset ("<!DOCTYPE x [ ... ]>") is skipped past its "]" and
      // then its ">". Without one it is skipped to its first ">". Running out of input gives npos,
      // which ends the scan.
      const std::size_t subset = text.find_first_of("[>", i + 2);
      next = subset != std::string_view::npos && text[subset] == '['
                 ? SkipPast(text, subset, "]")
                 : subset;
      if (next != std::string_view::npos) next = SkipPast(text, next, ">");
    } else {
      // A start or end tag: its name, then up to its '>' (quoted values may
      // hold one).
      const bool end = rest.size() > 1 && rest[1] == '/';
      std::size_t nameStart = i + (end ? 2 : 1);
      std::size_t nameEnd = nameStart;
      while (nameEnd < text.size() && std::strchr(" \t\r\n/>", text[nameEnd]) == nullptr) ++nameEnd;
      // Quotes are tracked only after the name, so a ">" inside a quoted value does not end the
      // tag.
      char quote = 0;
      next = std::string_view::npos;
      for (std::size_t k = nameEnd; k < text.size(); ++k) {
        const char c = text[k];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          next = k + 1;
          break;
        }
      }
      if (next == std::string_view::npos || nameEnd == nameStart) {
        // A tag left without its ">" ends the scan and opens no element. A "<" with no name, such
        // as "< ", is passed over to its ">".
        if (next == std::string_view::npos) break;  // a tag cut short: no element
        i = next;
        continue;
      }
      const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
      if (end) {
        // Closes the innermost open element of that name and those inside it.
        for (std::size_t k = open.size(); k-- > 0;) {
          if (open[k] == name) {
            open.resize(k);
            break;
          }
        }
      } else if (text[next - 2] != '/') {
        open.push_back(name);
      }
    }
    if (next == std::string_view::npos) break;
    i = next;
  }
  return open;
}

}  // namespace

// Relies on the XML tree's unclosed elements being the last element child at each level. Example:
// open [rss, channel] marks the root's last element if it is named rss, then that element's last
// element if it is named channel. The first mismatch stops the marking.
void MarkCutElements(std::string_view xml, Node* root) {
  const std::vector<std::string_view> open = OpenElementsAtEnd(xml);
  // The elements left open form the chain of last child elements from the
  // root down.
  Node* node = root;
  for (const std::string_view name : open) {
    Node* child = node->LastChild();
    while (child != nullptr && !child->IsElement()) child = child->Previous();
    if (child == nullptr || child->Name() != name) break;
    child->cut_ = true;
    node = child;
  }
}

// ---- Document -------------------------------------------------------------------

Document::Document() = default;

Document::~Document() { Release(); }

// Keeps the library document and the memory configuration; only the tree goes.
void Document::ClearTree() noexcept {
  root_ = nullptr;
  unconfirmed_ = false;
  arena_.Clear();
}

bool Document::MayBePartial() const {
  if (unconfirmed_) return true;
  if (root_ == nullptr) return false;
  // The parser closed an element of the top level itself: the text ended
  // inside it.
  for (Node* child : root_->Children()) {
    if (child->IsElement() && child->IsCut()) return true;
  }
  return false;
}

// The library document is released first, through its allocator, before memory_ drops every block
// that allocator handed out.
void Document::Release() noexcept {
  root_ = nullptr;
  unconfirmed_ = false;
  if (tidy_) {
    tidyRelease(static_cast<TidyDoc>(tidy_));
    tidy_ = nullptr;
  }
  arena_.Clear();
  memory_.FreeAll();
}

bool Document::CreateLibraryDocument() noexcept {
  // Each successful parse through the library releases its library document, so this normally
  // creates a new one per parse.
  if (tidy_) return true;
  CreateRun run{this, memory_.GetAllocator(), nullptr};
  bool done;
  {
    // The lock covers only the guarded creation.
    std::lock_guard<std::mutex> lock(CreationMutex());
    done = memory_.RunGuarded(CreateRun::Body, &run);
  }
  if (!done) {
    // The half-made library document is abandoned with all its blocks.
    root_ = nullptr;
    arena_.Forget();
    memory_.FreeAll();
    return false;
  }
  tidy_ = run.tdoc;
  // tidyCreateWithAllocator may return null without jumping; that also reports failure.
  return tidy_ != nullptr;
}

int Document::Init() { return InitEx(nullptr, nullptr, nullptr, nullptr); }

// Resets everything first, so calling it again starts over. Returns 0 on success and -1 when no
// library document could be made.
int Document::InitEx(AllocProc alloc, ReallocProc realloc, FreeProc free, CPrivateHeap* data) {
  Release();
  memory_.Configure(alloc, realloc, free, data);
  failure_ = ParseFailure::None;
  return CreateLibraryDocument() ? 0 : -1;
}

// Accepts every report; a subclass can override it.
bool Document::OnReport(int, int, int, const std::u16string&) { return true; }

// Names that are empty or that LookupCodePage maps to 0 are refused, and the previous choice
// stays. An accepted name is kept in nextEncoding_ for ParseBuffer's sniffing.
bool Document::SetInputEncoding(const std::u16string& name) {
  if (name.empty()) return false;
  if (LookupCodePage(name) == 0) return false;
  nextEncoding_ = name;
  return true;
}

bool Document::AbandonOutOfMemory() noexcept {
  // Out of memory inside the library, the copy or the plain reader: the
  // library document is abandoned and every block of the document goes at
  // once.
  tidy_ = nullptr;
  root_ = nullptr;
  arena_.Forget();
  memory_.FreeAll();
  failure_ = ParseFailure::OutOfMemory;
  LogLine(u"Exception while parsing document.");
  // Returns false so callers can return its result directly.
  return false;
}

// Returns true once a tree is built, even when the library reported errors; failure_ tells why
// when it returns false.
bool Document::ParseText(std::string_view utf8, bool xml) {
  ClearTree();
  readPlain_ = false;
  // The counters are reset here; the plain reader leaves them at 0.
  status_ = 0;
  repairs_ = 0;
  reports_ = 0;
  xml_ = xml;
  // Checked before any pass over the text.
  if (utf8.size() > kMaxDocumentSize) {
    failure_ = ParseFailure::TooLarge;
    CDebugLog::GetInstance().Printf(u"Document too large (%d bytes).", static_cast<int>(utf8.size()));
    return false;
  }
  // Elements nested past the limit are left out, with everything inside
  // them; the rest of the document (a feed's other items) is read as usual.
  std::string kept;
  const std::vector<TextRange> deep = FindDeepRanges(utf8, xml);
  if (!deep.empty()) {
    kept = WithoutRanges(utf8, deep);
    CDebugLog::GetInstance().Printf(u"Document nested deeper than %d levels: %d bytes left out.",
                                    static_cast<int>(kMaxNestingDepth), static_cast<int>(utf8.size() - kept.size()));
    utf8 = kept;
  }
  // An element's attributes past the bound are left out: the library's cost
  // grows with the square of their count.
  std::string bounded;
  // Runs on the text already stripped of deep elements, so the removed ranges refer to that text.
  const std::vector<TextRange> excess = FindExcessAttributes(utf8, xml);
  if (!excess.empty()) {
    bounded = WithoutRanges(utf8, excess);
    CDebugLog::GetInstance().Printf(u"Document with more than %d attributes in an element: %d bytes left out.",
                                    static_cast<int>(kMaxElementAttributes),
                                    static_cast<int>(utf8.size() - bounded.size()));
    utf8 = bounded;
  }
  if (xml && plainXml_) {
    // Most feeds need no repair: read them without the library.
    Node* root = nullptr;
    const PlainXmlResult result = ReadPlainXml(utf8, arena_, &root);
    if (result == PlainXmlResult::Built) {
      // A library document left from creation is no longer needed.
      if (tidy_) {
        tidyRelease(static_cast<TidyDoc>(tidy_));
        tidy_ = nullptr;
      }
      root_ = root;
      readPlain_ = true;
      failure_ = ParseFailure::None;
      return true;
    }
    if (result == PlainXmlResult::OutOfMemory) return AbandonOutOfMemory();
    // Any result other than Built or OutOfMemory falls back to the library, after dropping
    // whatever the reader put in the arena.
    arena_.Clear();
  }
  if (!CreateLibraryDocument()) {
    // A failure of the guard counts as out of memory; a library document that simply was not made
    // counts as not initialised.
    failure_ = memory_.HasFailed() ? ParseFailure::OutOfMemory : ParseFailure::NotInitialised;
    LogLine(u"Exception while parsing document.");
    return false;
  }
  ParseRun run{this, utf8.data(), utf8.size(), xml, 0, nullptr};
  if (!memory_.RunGuarded(ParseRun::Body, &run)) return AbandonOutOfMemory();
  status_ = run.status;
  // Any nonzero status is logged, warnings included.
  if (status_ != 0) LogLine(u"Error parsing.");
  root_ = run.root;
  // Uses the same bounded text the library read, so the end-of-input element names match the
  // tree's.
  if (xml && root_ != nullptr) MarkCutElements(std::string_view(utf8.data(), utf8.size()), root_);
  failure_ = ParseFailure::None;
  return true;
}

bool Document::ParseUtf8(std::string_view utf8, bool xml) {
  // Empty input fails before ParseText, with NoInput rather than a size or encoding failure.
  if (utf8.empty()) {
    ClearTree();
    failure_ = ParseFailure::NoInput;
    return false;
  }
  inputEncoding_ = u"utf-8";
  return ParseText(utf8, xml);
}

// An existing attribute of that name gets the new value in place; otherwise a new one is appended
// last. A null value leaves the attribute with no value and length 0. Outside the guard,
// allocations return null, so a failure returns null. Without a tree (root_ null) nothing is set.
Attribute* Document::SetAttributeValue(Node* node, std::string_view name, const char* value) {
  if (!node || !root_ || name.empty()) return nullptr;
  const char* copy = nullptr;
  std::size_t length = 0;
  if (value) {
    length = std::strlen(value);
    copy = arena_.CopyString(value, length, false);
    if (!copy) return nullptr;
  }
  Attribute* attribute = node->FindAttribute(name);
  if (!attribute) {
    void* place = arena_.Alloc(sizeof(Attribute));
    const char* nameCopy = arena_.CopyString(name.data(), name.size(), false);
    if (!place || !nameCopy) return nullptr;
    attribute = new (place) Attribute();
    attribute->name_ = nameCopy;
    attribute->nameLength_ = static_cast<std::uint32_t>(name.size());
    if (node->lastAttribute_) node->lastAttribute_->next_ = attribute; else node->firstAttribute_ = attribute;
    node->lastAttribute_ = attribute;
  }
  attribute->value_ = copy;
  attribute->valueLength_ = length;
  return attribute;
}

// These forward to memory_, the allocator the library and the arena draw from.
void* Document::MemAlloc(std::size_t size) { return memory_.Alloc(size); }
void* Document::MemRealloc(void* pointer, std::size_t size) { return memory_.Realloc(pointer, size); }
void Document::MemFree(void* pointer) { memory_.Free(pointer); }
CPrivateHeap* Document::GetMemAppData() const { return memory_.GetData(); }
std::size_t Document::GetMemoryUsed() const { return memory_.GetUsedSize(); }

// ---- Documents on a private heap -------------------------------------------------

Document* CreateDocumentOnHeap(CPrivateHeap& heap) {
  // The Document itself lives in heap memory, and InitEx routes the library's allocations through
  // the callbacks with &heap as their data. On failure the object is destroyed and its block
  // returned.
  void* place = heap.TryAlloc(sizeof(Document));
  if (!place) return nullptr;
  Document* document = new (place) Document();
  if (document->InitEx(TidyAllocCallback, TidyReallocCallback, TidyFreeCallback, &heap) != 0) {
    document->~Document();
    heap.Free(place);
    return nullptr;
  }
  return document;
}

void DestroyDocumentOnHeap(Document* document) {
  if (!document) return;
  // The heap is read before the destructor runs, since memory_ is gone afterwards.
  CPrivateHeap* heap = document->GetMemAppData();
  document->~Document();
  if (heap) heap->Free(document);
}

// ---- Input ------------------------------------------------------------------------

bool SetInputEncoding(Document* document, const std::u16string& name) {
  return document && document->SetInputEncoding(name);
}

// Returns 1 when ParseText built a tree and 0 otherwise, including when input is missing.
int ParseBuffer(const char* bytes, std::size_t length, Document* document, const std::u16string& transportEncoding,
                const std::u16string& forcedEncoding, std::vector<char>* owner) {
  std::u16string label = u"ParseBuffer(" + plat::Utf8ToUtf16(std::to_string(length)) + u")";
  CProfileScope profile(label.c_str());
  if (!bytes || length == 0 || !document) {
    if (document) {
      document->ClearTree();
      document->failure_ = ParseFailure::NoInput;
    }
    return 0;
  }
  document->ClearTree();
  if (length > kMaxDocumentSize) {
    document->failure_ = ParseFailure::TooLarge;
    CDebugLog::GetInstance().Printf(u"Document too large (%d bytes).", static_cast<int>(length));
    return 0;
  }

  const InputEncoding input =
      SniffInputEncoding(bytes, length, document->nextEncoding_, transportEncoding, forcedEncoding);
  const std::u16string& encodingName = input.name;
  const plat::UINT codePage = input.codePage;
  const std::size_t markLength = input.markLength;
  document->inputEncoding_ = encodingName;

  std::string decoded;
  // The byte-order mark the sniffer found is not part of the text.
  std::string_view text(bytes + markLength, length - markLength);
  if (codePage != kCodePageUtf8) {
    if (!DecodeToUtf8(text.data(), text.size(), codePage, decoded)) {
      document->failure_ = ParseFailure::UnknownEncoding;
      CDebugLog::GetInstance().Printf(u"Unknown encoding \"%s\".", encodingName.c_str());
      return 0;
    }
    text = decoded;
    // Emptied only after the decoded copy exists; from here on only decoded is read.
    if (owner) std::vector<char>().swap(*owner);  // the raw bytes are no longer read
  }
  // A file holding only a byte-order mark, or one that decodes to nothing, ends here.
  if (text.empty()) {
    document->failure_ = ParseFailure::NoInput;
    return 0;
  }
  // The XML or HTML mode is chosen from the decoded text, not from the encoding.
  bool xml = LooksLikeXml(text.data(), text.size());
  if (xml) LogLine(u"Working with XML Document.");
  return document->ParseText(text, xml) ? 1 : 0;
}

bool ParseLocalFile(const std::u16string& path, Document* document, const std::u16string& forcedEncoding) {
  if (!document) return false;
  plat::HANDLE file = plat::CreateFileW(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr,
                                        plat::OPEN_EXISTING, 0, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return false;
  bool parsed = false;
  try {
    plat::DWORD high = 0;
    plat::DWORD size = plat::GetFileSize(file, &high);
    // A size that does not fit in 32 bits, or a failed size query, returns false without setting
    // failure_.
    if (size != plat::INVALID_FILE_SIZE && high == 0) {
      if (size > kMaxDocumentSize) {
        document->ClearTree();
        document->failure_ = ParseFailure::TooLarge;
      } else {
        // At least one byte, so buffer.data() is valid for an empty file. ParseBuffer then reports
        // NoInput.
        std::vector<char> buffer(size ? size : 1);
        plat::DWORD read = 0;
        if (plat::ReadFile(file, buffer.data(), size, &read, nullptr) && read == size) {
          parsed = ParseBuffer(buffer.data(), size, document, std::u16string(), forcedEncoding) == 1;
        }
      }
    }
  } catch (...) {
    LogLine(u"Exception while parsing document.");
  }
  // Reached on every path after the file opened, since the try block never returns early.
  plat::CloseHandle(file);
  return parsed;
}

// ---- Addresses ----------------------------------------------------------------------

int MakeUrlsAbsolute(Document* document, Node* node, const std::u16string& base) {
  if (!document || !node) return 0;
  constexpr plat::DWORD kBufferLength = 1024;
  char16_t buffer[kBufferLength];
  // Covers node and everything below it.
  for (Node* n = node; n; n = n->NextInSubtree(node)) {
    for (Attribute* a = n->FirstAttribute(); a; a = a->Next()) {
      if (a->Name().empty() || !a->HasValue() || !a->IsUrl()) continue;
      std::u16string relative = a->GetValue();
      plat::DWORD length = kBufferLength;
      // length is in characters. An address that cannot be combined, or whose result does not fit
      // in 1024 characters, keeps its value.
      if (!plat::InternetCombineUrlW(base.c_str(), relative.c_str(), buffer, &length, 0)) continue;
      std::string combined = plat::Utf16ToUtf8(std::u16string_view(buffer, length));
      // The attribute already exists, so it changes in place and the list being walked keeps its
      // shape.
      document->SetAttributeValue(n, a->Name(), combined.c_str());
    }
  }
  // Returns 1 whenever document and node are given, however many addresses changed.
  return 1;
}

std::u16string GetFaviconUrl(const std::u16string& pageAddress) {
  std::u16string url = pageAddress;
  // Without a scheme, InternetCrackUrlW would not find a host.
  if (url.find(u"://") == std::u16string::npos) url = u"http://" + url;
  char16_t scheme[32];
  char16_t host[256];
  plat::URL_COMPONENTSW parts;
  parts.lpszScheme = scheme;
  parts.dwSchemeLength = 32;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  if (!plat::InternetCrackUrlW(url.c_str(), 0, 0, &parts)) return std::u16string();
  plat::URL_COMPONENTSW icon;
  icon.lpszScheme = scheme;
  icon.dwSchemeLength = parts.dwSchemeLength;
  icon.nScheme = parts.nScheme;
  icon.lpszHostName = host;
  icon.dwHostNameLength = parts.dwHostNameLength;
  icon.nPort = parts.nPort;
  char16_t path[] = u"/favicon.ico";
  icon.lpszUrlPath = path;
  // 12 is the length of "/favicon.ico".
  icon.dwUrlPathLength = 12;
  char16_t buffer[256];
  plat::DWORD length = 256;
  // Scheme, host and port come from the page address; the path is replaced, and query and fragment
  // are left out.
  if (!plat::InternetCreateUrlW(&icon, 0, buffer, &length)) return std::u16string();
  return std::u16string(buffer, length);
}

std::u16string PercentEncodeUtf8(const std::u16string& text) {
  std::string utf8 = plat::Utf16ToUtf8(text);
  std::u16string out;
  // Room for three characters per byte, the size of a "%XX" escape.
  out.reserve(utf8.size() * 3);
  // Every byte goes to AppendPercentByte, with no set of characters kept as they are.
  for (unsigned char c : utf8) plat::AppendPercentByte(out, c);
  return out;
}

// ---- Reading the tree -----------------------------------------------------------------

Node* FindChildElement(Document* document, Node* parent, const std::u16string& name) {
  if (!parent) return nullptr;
  return parent->FindChildElement(plat::Utf16ToUtf8(name));
}

bool GetNodeAttribute(const Node* node, const std::u16string& name, std::u16string& value) {
  return node && node->GetAttribute(plat::Utf16ToUtf8(name), value);
}

std::u16string GetNodeMarkup(Document*, const Node* node) {
  if (!node) return std::u16string();
  return plat::Utf8ToUtf16(node->GetMarkupUtf8());
}

std::u16string GetInnerMarkup(Document*, const Node* node) {
  if (!node) return std::u16string();
  return plat::Utf8ToUtf16(node->GetInnerMarkupUtf8());
}

std::u16string GetNodeText(Document*, const Node* node) {
  if (!node) return std::u16string();
  return node->GetText();
}

void CollectImageSources(const Node* node, CStringList& list) {
  if (!node) return;
  // The walk includes node itself. Every img with a nonempty src is added in document order,
  // duplicates kept.
  for (const Node* n = node; n; n = n->NextInSubtree(node)) {
    if (!n->IsElement() || !n->NameIs("img")) continue;
    const Attribute* src = n->FindAttribute("src");
    if (src && !src->Value().empty()) list.push_back(src->GetValue());
  }
}

void ReadChildTexts(Document*, const Node* node, CStringToStringMap& map) {
  // Cleared first, so a null node leaves an empty map.
  map.clear();
  if (!node) return;
  for (const Node* child = node->FirstChild(); child; child = child->Next()) {
    if (child->Name().empty()) continue;
    // Children with no name are skipped. A later child with the same name overwrites an earlier
    // one.
    map[child->GetName()] = child->GetText();
  }
}

void ProcessHtmlFragment(std::u16string& html, CStringList* images, const std::u16string& base, bool plainReading) {
  if (!images) return;
  // Only the images wanted, and the fragment plain: the library would find
  // the same sources and repair nothing.
  if (base.empty() && plainReading && ReadPlainFragmentImages(html, *images)) {
    // Keeps the log the same as the library path, whose parse of any fragment logs this.
    LogLine(u"Error parsing.");  // what the library's parse notes for every fragment
    return;
  }
  Document document;
  if (document.Init() != 0) return;
  std::string utf8 = plat::Utf16ToUtf8(html);
  if (!document.ParseUtf8(utf8, false)) return;
  // A fragment the library had to repair adds no images and leaves html unchanged.
  if (document.GetRepairCount() != 0) return;
  Node* root = document.GetRoot();
  if (!base.empty() && !MakeUrlsAbsolute(&document, root, base)) return;
  CollectImageSources(root, *images);
  if (base.empty()) return;
  Node* body = nullptr;
  if (Node* htmlElement = root->FindChildElement("html")) body = htmlElement->FindChildElement("body");
  // The library wraps a fragment in html and body, so the body's inner markup is the fragment with
  // its addresses made absolute. Without a body, the whole tree's markup is used.
  html = body ? GetInnerMarkup(&document, body) : GetNodeMarkup(&document, root);
}

}  // namespace Tidy
