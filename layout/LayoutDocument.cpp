/*
 * Turns layout XML text into a LayoutDocument and finds and caches the packages and documents it
 * comes from. ParseLayoutTextReporting copies the text into a terminated buffer and has XmlDom
 * parse it. ParseDocumentTree then builds a LayoutSet of LayoutDefinitions, whose PluginEntry
 * lists combine inherited entries, per-plugin properties and document-level and layout-level
 * defaults, and finally reads the rules. One running entry count, shared by every layout, caps the
 * whole document. Failures become an HRESULT plus the line of the last layout element noted. The
 * folder helpers and two providers resolve package paths and keep parsed documents and opened
 * packages in caches, under recursive locks and keyed without regard to case.
 */
#include "layout/LayoutDocument.h"

#include <memory>
#include <new>

#include "core/DeviceInfo.h"
#include "core/FileUtils.h"
#include "core/OrvException.h"
#include "core/XmlDom.h"
#include "layout/LayoutDocumentReader.h"
#include "layout/LayoutPackage.h"
#include "layout/ScreenScale.h"
#include "platform/base/Module.h"
#include "platform/base/Text.h"
#include "platform/files/Files.h"

CRefPtr<PluginEntry> PluginEntry::Copy() const {
  CRefPtr<PluginEntry> copy(new PluginEntry(name_));
  // Assigning the list shares its current head, so the copy starts with every property of the
  // original. GetOrAddPluginEntry and the defaults pass rely on this to change one layout's entry
  // without touching the base layout that still holds the original.
  copy->properties_ = properties_;
  return copy;
}

CRefPtr<LayoutDefinition> FindLayoutByName(const LayoutSet& set, std::u16string_view name) {
  const auto& layouts = set.GetLayouts();
  // The search runs from the back, so when two layouts share a name, the one declared later wins.
  // During parsing the set holds only the layouts read so far, the current one included, so
  // Extends can name an earlier layout or the layout itself.
  for (auto it = layouts.rbegin(); it != layouts.rend(); ++it) {
    if (plat::EqualsNoCase((*it)->GetName(), name)) return *it;
  }
  return {};
}

namespace {

// Only direct children are searched, and the tag is matched with case, unlike layout names. An
// empty node is returned when no child matches.
CXmlNode FirstChildElement(const CXmlNode& parent, std::u16string_view tag) {
  const std::uint32_t count = parent.GetChildCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    const CXmlNode child = parent.GetChild(i);
    if (child.GetType() == XML_NODE_ELEMENT && child.GetName() && tag == child.GetName()) return child;
  }
  return {};
}

// The entry of that name among the layout's entries (from the last), copied
// into its place so that a redeclaration changes this layout only; else a new
// entry over the document defaults.
CRefPtr<PluginEntry> GetOrAddPluginEntry(LayoutDefinition& layout, const std::u16string& name,
                                         const CPropertyList& defaults, std::vector<PluginEntry*>& owned,
                                         std::size_t& totalEntries) {
  auto& entries = layout.GetEntries();
  // The backward search finds the most recent entry of that name, which after an Extends may be an
  // inherited one that still belongs to the base layout.
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (plat::EqualsNoCase(entries[i]->GetName(), name)) {
      // Replacing the slot with a copy lets this layout's properties change while the base's entry
      // stays as it was. Recording the copy in owned stops the defaults pass from copying it a
      // second time.
      CRefPtr<PluginEntry> copy = entries[i]->Copy();
      entries[i] = copy;
      owned.push_back(copy.Get());
      return copy;
    }
  }
  // Only a brand-new entry raises the count, since a copy replaces a slot that was already
  // counted. For example, with 4096 entries counted, one more new name throws ORV_E_LAYOUT.
  if (totalEntries >= kMaxLayoutDocumentEntries) throw COrvException(ORV_E_LAYOUT);
  ++totalEntries;
  CRefPtr<PluginEntry> entry(new PluginEntry(name));
  // A new entry starts from the document-level General properties, not from the layout's own
  // General.
  entry->GetProperties() = defaults;
  entries.push_back(entry);
  owned.push_back(entry.Get());
  return entry;
}

bool IsOwned(const std::vector<PluginEntry*>& owned, const PluginEntry* entry) {
  for (const PluginEntry* e : owned)
    if (e == entry) return true;
  return false;
}

// True when nothing but white space and comments (already parsed) follows.
bool OnlySpaceLeft(const char16_t* p) {
  if (!p) return true;
  // Only space, tab, CR and LF are accepted, so any other character, including other Unicode
  // spaces, makes the result false.
  for (; *p; ++p) {
    if (*p != u' ' && *p != u'\t' && *p != u'\r' && *p != u'\n') return false;
  }
  return true;
}

// A document holds one element and nothing but markup beside it.
bool WellFormedTop(const CXmlNode& top) {
  // Comments and other non-element, non-text nodes are ignored. Zero elements or two elements at
  // the top both fail, as does top-level text that holds anything but white space.
  int elements = 0;
  for (std::uint32_t i = 0; i < top.GetChildCount(); ++i) {
    const CXmlNode child = top.GetChild(i);
    if (child.GetType() == XML_NODE_ELEMENT) ++elements;
    if (child.GetType() == XML_NODE_TEXT && child.GetValue() && !OnlySpaceLeft(child.GetValue())) return false;
  }
  return elements == 1;
}

CRefPtr<LayoutDocument> ParseDocumentTree(const CXmlDocument& document) {
  if (!WellFormedTop(document.GetRoot())) throw COrvException(ORV_E_LAYOUT);
  const CXmlNode layouts = FirstChildElement(document.GetRoot(), u"Layouts");
  if (layouts.IsEmpty()) throw COrvException(ORV_E_LAYOUT);
  // The same flag goes to the document-level reader and, unless DontScale is nonzero, to each
  // layout's reader.
  const bool pocketPc = IsPocketPC();

  CPropertyList defaults;
  const CXmlNode general = FirstChildElement(layouts, u"General");
  if (!general.IsEmpty()) {
    LayoutDocumentReader reader(pocketPc);
    reader.ReadPluginElement(general, defaults);
  }
  // Every layout gets the same scroll mode, taken from the document's General element. It stays 0
  // when General is absent or lacks kKeyScrollY.
  std::int32_t scrollMode = 0;
  GetIntProperty(defaults, kKeyScrollY, scrollMode);

  CRefPtr<LayoutSet> set(new LayoutSet());
  std::size_t totalEntries = 0;  // over all layouts, inherited ones included
  const std::uint32_t count = layouts.GetChildCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    const CXmlNode element = layouts.GetChild(i);
    // Only elements named exactly "Layout" become layouts. Other children of Layouts, such as
    // General, are skipped here.
    if (element.GetType() != XML_NODE_ELEMENT || !element.GetName() || std::u16string_view(element.GetName()) != u"Layout")
      continue;
    // Each element is noted as it is read, so that a failure can report the line of the last one
    // through LastLayoutElementPosition.
    NoteLayoutElement(element);
    const char16_t* name = GetAttributeText(element, u"Name");
    // A Layout without a Name gets an empty name. It joins the set before its Plugins are read, so
    // an Extends can resolve to the layout itself.
    CRefPtr<LayoutDefinition> layout(new LayoutDefinition(name ? name : u""));
    set->GetLayouts().push_back(layout);
    layout->SetScrollMode(scrollMode);
    std::int32_t dontScale = 0;
    ScanDecimal(GetAttributeText(element, u"DontScale"), dontScale);
    LayoutDocumentReader reader(pocketPc && dontScale == 0);

    // The layout's own General is read now but applied only after all of its Plugins blocks, in a
    // separate pass over every entry.
    CPropertyList layoutDefaults;
    const CXmlNode layoutGeneral = FirstChildElement(element, u"General");
    if (!layoutGeneral.IsEmpty()) reader.ReadPluginElement(layoutGeneral, layoutDefaults);

    std::vector<PluginEntry*> owned;  // entries this layout made or copied
    for (std::uint32_t k = 0; k < element.GetChildCount(); ++k) {
      const CXmlNode plugins = element.GetChild(k);
      if (plugins.GetType() != XML_NODE_ELEMENT || !plugins.GetName() ||
          std::u16string_view(plugins.GetName()) != u"Plugins")
        continue;
      NoteLayoutElement(plugins);
      // Inheritance happens when a Plugins element is reached. Entries from earlier Plugins blocks
      // of this layout therefore come before the inherited ones, and later Plugin elements reach
      // the inherited entries through the backward search.
      if (const char16_t* extends = GetAttributeText(plugins, u"Extends")) {
        if (CRefPtr<LayoutDefinition> base = FindLayoutByName(*set, extends)) {
          // Extending the layout itself, or a chain that extends each layout
          // twice, doubles the entries every time: a damaged document must
          // fail here rather than take all memory.
          const std::size_t inherited = base->GetEntries().size();
          // The check is written as a subtraction so it cannot overflow. totalEntries never passes
          // the maximum, so the right side is never negative. For example, with 4000 counted,
          // inheriting 100 fails because 100 > 96.
          if (inherited > kMaxLayoutDocumentEntries - totalEntries) throw COrvException(ORV_E_LAYOUT);
          totalEntries += inherited;
          // Inherited entries are shared pointers, not copies, and are not added to owned.
          if (base.Get() != layout.Get()) {
            for (const auto& entry : base->GetEntries()) layout->GetEntries().push_back(entry);
          } else {
            // A snapshot is taken because appending to a vector while iterating over it would
            // invalidate the iterators. After this, three entries become six, with each pair
            // sharing one PluginEntry.
            const auto copy = layout->GetEntries();
            for (const auto& entry : copy) layout->GetEntries().push_back(entry);
          }
        }
      }
      for (std::uint32_t p = 0; p < plugins.GetChildCount(); ++p) {
        const CXmlNode plugin = plugins.GetChild(p);
        if (plugin.GetType() != XML_NODE_ELEMENT || !plugin.GetName() || std::u16string_view(plugin.GetName()) != u"Plugin")
          continue;
        const char16_t* pluginName = GetAttributeText(plugin, u"Name");
        // A Plugin without a Name is skipped entirely, before it is noted.
        if (!pluginName) continue;
        NoteLayoutElement(plugin);
        CRefPtr<PluginEntry> entry = GetOrAddPluginEntry(*layout, pluginName, defaults, owned, totalEntries);
        // The name goes into the entry's list under kKeyName before the reader adds the element's
        // own properties.
        PrependStringProperty(entry->GetProperties(), kKeyName, pluginName);
        reader.ReadPluginElement(plugin, entry->GetProperties());
      }
    }

    // Only when the layout's General gave properties does each entry, whether inherited or
    // declared here, receive them.
    if (layoutDefaults) {
      auto& entries = layout->GetEntries();
      for (std::size_t e = entries.size(); e-- > 0;) {
        // An entry shared with its base layout is copied first, so linking
        // this layout's defaults never changes the base.
        if (!IsOwned(owned, entries[e].Get())) {
          entries[e] = entries[e]->Copy();
          owned.push_back(entries[e].Get());
        }
        CPropertyList& list = entries[e]->GetProperties();
        // An empty list takes the defaults outright. A list that already holds properties has the
        // defaults joined to it through PrependNestedList.
        if (!list) {
          list = layoutDefaults;
        } else {
          PrependNestedList(list, layoutDefaults);
        }
      }
    }
  }
  // Rules are read from the same Layouts element once all layouts are built, and a failure there
  // throws like the rest.
  CRefPtr<RuleNode> rules = ParseLayoutRules(layouts);
  return CRefPtr<LayoutDocument>(new LayoutDocument(set, rules));
}

int LineOf(const char16_t* text, const char16_t* position) {
  if (!text || !position || position < text) return 0;
  int line = 1;
  for (const char16_t* p = text; p < position && *p; ++p)
    if (*p == u'\n') ++line;
  return line;
}

}  // namespace

CRefPtr<LayoutDocument> ParseLayoutTextReporting(const std::u16string& text, LayoutParseFailure& failure) {
  // Resetting first means a success leaves code and line at 0.
  failure = LayoutParseFailure{};
  // The nothrow form lets a failed allocation come back as E_OUTOFMEMORY instead of throwing. The
  // extra character holds the terminator.
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[text.size() + 1]);
  if (!buffer) {
    failure.code = plat::E_OUTOFMEMORY;
    return {};
  }
  std::copy(text.begin(), text.end(), buffer.get());
  buffer[text.size()] = 0;
  // The parser writes terminators into its copy of the text; positions in it
  // are found in the caller's text by their offset.
  CXmlDocument document;
  // Clearing first keeps a position left over from an earlier parse from being reported.
  ClearLayoutElementPosition();
  const char16_t* stop = XmlDom::ParseDocument(document, buffer.get());
  // The parse fails when the parser returns null, when anything but white space follows the
  // document, or when the text holds an embedded NUL, which would make the parser see only the
  // text before it.
  if (!stop || !OnlySpaceLeft(stop) || text.find(u'\0') != std::u16string::npos) {
    failure.code = ORV_E_LAYOUT;
    // The stop offset within the buffer is mapped onto the caller's text. For example, a stop 10
    // characters into the buffer becomes text.c_str() + 10.
    failure.line = stop ? LineOf(text.c_str(), text.c_str() + (stop - buffer.get())) : 0;
    return {};
  }
  // Only COrvException and std::bad_alloc are turned into codes; any other exception propagates.
  try {
    return ParseDocumentTree(document);
  } catch (const COrvException& e) {
    failure.code = e.GetCode();
  } catch (const std::bad_alloc&) {
    failure.code = plat::E_OUTOFMEMORY;
  }
  const char16_t* at = LastLayoutElementPosition();
  // The noted position is used only when it lies within the buffer.
  if (at && at >= buffer.get() && at <= buffer.get() + text.size())
    failure.line = LineOf(text.c_str(), text.c_str() + (at - buffer.get()));
  return {};
}

CRefPtr<LayoutDocument> ParseLayoutText(const std::u16string& text) {
  LayoutParseFailure failure;
  CRefPtr<LayoutDocument> document = ParseLayoutTextReporting(text, failure);
  // When no code was set, the failure is raised as ORV_E_LAYOUT.
  if (!document) throw COrvException(failure.code ? failure.code : ORV_E_LAYOUT);
  return document;
}

// ---------------------------------------------------------------------------
// Folders

namespace {

// This mutex guards g_explicitFolder, which SetLayoutFolder may replace at any time.
std::mutex g_folderLock;
std::u16string g_explicitFolder;

std::u16string WithBackslash(std::u16string folder) {
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  return folder;
}

}  // namespace

void SetLayoutFolder(const std::u16string& folder) {
  std::lock_guard<std::mutex> hold(g_folderLock);
  g_explicitFolder = folder;
}

// The lock is released before the installation folder and module path are queried.
std::u16string GetLayoutFolder() {
  {
    std::lock_guard<std::mutex> hold(g_folderLock);
    if (!g_explicitFolder.empty()) return WithBackslash(g_explicitFolder);
  }
  std::u16string folder = GetInstallFolder(true);
  if (folder.empty()) {
    // GetModuleFileNameW returns the buffer size when it truncates, so n is clamped to 259. The
    // file name is then cut at the last backslash; with no backslash the folder becomes empty, and
    // WithBackslash then turns it into a lone backslash.
    char16_t path[260] = {};
    const plat::DWORD n = plat::GetModuleFileNameW(nullptr, path, 260);
    folder.assign(path, n < 260 ? n : 259);
    const std::size_t slash = folder.rfind(u'\\');
    folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
  }
  return WithBackslash(folder);
}

// ---------------------------------------------------------------------------
// Providers

bool LayoutProvider::NoCaseLess::operator()(const std::u16string& a, const std::u16string& b) const {
  // Case-insensitive ordering makes names such as "Main" and "main" share one cache slot.
  return plat::CompareNoCase(a, b) < 0;
}

bool ResourcePackageProvider::NoCaseLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return plat::CompareNoCase(a, b) < 0;
}

// The whole load runs under the lock, so concurrent requests for the same name parse it once. The
// document is read as name plus ".xml" from the layout package and decoded as UTF-8. A failure
// throws before anything is cached, so a later call tries again.
CRefPtr<LayoutDocument> LayoutProvider::GetLayout(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = cache_.find(name);
  if (it != cache_.end()) return it->second;
  CRefPtr<IResourcePackageProviderService> packages = GetResourcePackageProvider();
  if (!packages) throw COrvException(ORV_E_LAYOUT);
  CRefPtr<PackageResources> package = packages->GetPackage(kLayoutPackageName);
  if (!package) throw COrvException(ORV_E_LAYOUT);
  PackageBlob blob;
  {
    ResourceLock use(package.Get(), false, true);
    if (!package->GetTextResource(name + u".xml", blob)) throw COrvException(ORV_E_LAYOUT);
  }
  CRefPtr<LayoutDocument> document = ParseLayoutText(DecodeUtf8Resource(blob.data, blob.size));
  cache_.emplace(name, document);
  return document;
}

ResourcePackageProvider::ResourcePackageProvider(std::u16string folder) : folder_(std::move(folder)) {}

std::u16string ResourcePackageProvider::GetSizedPackagePath(const std::u16string& file) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The prefix and folder are resolved on the first call and then kept, so a later screen size
  // change does not alter the prefix.
  if (prefix_.empty()) {
    if (folder_.empty()) folder_ = GetLayoutFolder();
    folder_ = WithBackslash(folder_);
    const int cx = GetScreenWidthPixels();
    const int cy = GetScreenHeightPixels();
    // Using the shorter side means portrait and landscape pick the same package. For example,
    // 480x640 gives the prefix folder plus "480_".
    const int side = cy > cx ? cx : cy;
    std::string digits = std::to_string(side);
    // The digits are ASCII, so widening each char is exact.
    prefix_ = folder_ + std::u16string(digits.begin(), digits.end()) + u"_";
  }
  return prefix_ + file;
}

std::u16string ResourcePackageProvider::GetPlainPackagePath(const std::u16string& file) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (folder_.empty()) folder_ = GetLayoutFolder();
  return WithBackslash(folder_) + file;
}

CRefPtr<PackageResources> ResourcePackageProvider::GetPackage(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = cache_.find(name);
  if (it != cache_.end()) return it->second;
  const std::u16string file = name + u".dat";
  std::u16string path = GetSizedPackagePath(file);
  // When no sized package exists, the plain path is used without checking that it exists.
  if (plat::GetFileAttributesW(path.c_str()) == plat::INVALID_FILE_ATTRIBUTES) path = GetPlainPackagePath(file);
  CRefPtr<ResourcePackage> package(new ZipResourcePackage(path));
  CRefPtr<PackageResources> resources(new PackageResources(package));
  // The package is cached under the requested name, whichever path was used.
  cache_.emplace(name, resources);
  return resources;
}
