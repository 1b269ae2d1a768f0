/*
 * Keeps a channel's articles in the order they were added and owns each one. Add adopts an
 * article, subscribes to its events and puts live ones on an order heap that enforces the count
 * limit; deleted ones stay in the list but off the heap. Read builds articles from the headers'
 * article section and Write stores the writable ones. OnDBEvent relays article events upward,
 * stamped with this set.
 */
#include "database/ArticleSet.h"

#include "core/RecordEncoding.h"
#include "database/ChannelOptions.h"
#include "platform/base/Text.h"

// Teardown is quiet: unlike RemoveAll, no taken-out events fire.
CArticleSet::~CArticleSet() {
  heap_.Clear();
  for (CArticle* article : articles_) {
    article->Detach();
    Unsubscribe(article);
    delete article;
  }
  articles_.clear();
}

// For articles never passed to Add (a bad or too-old record): they were never subscribed to or
// made children, so they are only detached and deleted.
void CArticleSet::Destroy(CArticle* article) {
  article->Detach();
  delete article;
}

void CArticleSet::Add(CArticle* article) {
  if (article == nullptr) return;
  articles_.push_back(article);
  AddChild(article);
  Subscribe(article);
  CDBEvent record = CDBEvent::ForArticle(DBE_ARTICLE_ADDED, article);
  Fire(&record);
  // A tombstone is listed but kept off the heap, so the limit counts live articles only.
  if (article->IsDeleted()) return;
  heap_.Push(article);
  IChannelOptions* options = owner_ != nullptr ? owner_->GetChannelOptions() : nullptr;
  if (options == nullptr || options->GetArticlesCountLimitEnabled() == 0) return;
  const std::int32_t limit = options->GetArticlesCountLimit();
  if (limit <= 0) return;
  // Pops the smallest order values until the live count fits. With a limit of 3 and a fourth live
  // article added, one pop turns the lowest-ordered article into a tombstone, and that may be the
  // one just added.
  while (heap_.GetCount() > static_cast<std::size_t>(limit)) {
    CArticle* lowest = heap_.Pop();
    if (lowest != nullptr) lowest->Delete();
  }
}

bool CArticleSet::Read(CBaseReader& reader) {
  droppedPastAgeLimit_ = false;
  // With no owner nothing is read, and the section counts as whole.
  if (owner_ == nullptr) return true;
  std::int32_t count = 0;
  if (!ReadInt32(reader, count)) return false;
  // A negative count skips the loop and marks the section damaged.
  bool damaged = count < 0;
  std::uint32_t largest = 0;
  std::vector<CArticle*> tooOld;
  for (std::int32_t i = 0; i < count; ++i) {
    auto* article = new CArticle(owner_);
    const ArticleReadResult result = article->ReadRecord(reader);
    if (result == ArticleReadResult::Bad) {
      // A bad record has taken no binary uses; it goes without touching files.
      Destroy(article);
      damaged = true;
      break;
    }
    // Kept aside, not added: it never joins the heap or fires an added event.
    if (result == ArticleReadResult::TooOld) {
      tooOld.push_back(article);
      continue;
    }
    if (article->GetOrder() > largest) largest = article->GetOrder();
    Add(article);
  }
  // Bytes left after the last record mean the count and the records disagree.
  if (!damaged && reader.Remaining() > 0) damaged = true;
  droppedPastAgeLimit_ = !tooOld.empty();
  for (CArticle* article : tooOld) {
    // After a damaged read the uses of the articles that were not read are
    // unknown: deleting would drop files they still name.
    if (!damaged) article->Delete();
    // Copied, because GetId returns a reference into the article that Destroy frees.
    const std::u16string id = article->GetId();
    Destroy(article);
    owner_->ArticleRecordChanged(id, HRO_REMOVED);
  }
  // The owner's counter starts 1000 above the largest order read: a largest of 5000 gives 6000,
  // and an empty section gives 1000.
  owner_->SetOrderCounter(largest + 1000);
  return !damaged;
}

bool CArticleSet::Write(CBaseWriter& writer) {
  // Articles go into memory first, so the count is known before anything reaches writer, and a
  // failed article write leaves writer untouched.
  CBufferWriter memory;
  std::int32_t count = 0;
  bool ok = true;
  for (CArticle* article : articles_) {
    if (!article->IsWritable()) continue;
    if (!article->Write(memory)) {
      ok = false;
      break;
    }
    ++count;
  }
  if (!ok) return false;
  if (!WriteInt32(writer, count)) return false;
  // A count of zero writes only the int32.
  if (count != 0 && !WriterWrite(writer, memory.GetData(), memory.GetSize())) return false;
  return true;
}

void CArticleSet::RemoveAll() {
  heap_.Clear();
  std::vector<CArticle*> articles;
  // Swapped out first, so the set already reads as empty while each taken-out event runs.
  articles.swap(articles_);
  for (CArticle* article : articles) {
    CDBEvent record = CDBEvent::ForArticle(DBE_ARTICLE_TAKEN_OUT, article);
    Fire(&record);
    article->Detach();
    Unsubscribe(article);
    RemoveChild(article);
    delete article;
  }
}

CArticle* CArticleSet::GetArticleAt(int index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  return articles_[static_cast<std::size_t>(index)];
}

IArticle* CArticleSet::GetAt(int index) { return GetArticleAt(index); }

IArticle* CArticleSet::FindById(const std::u16string& id) {
  // The id comparison ignores case, and the first match in added order wins.
  for (CArticle* article : articles_) {
    // A record whose forget is stored is no longer this id's.
    if (article->GetDeletionState() != ADS_GONE && plat::EqualsNoCase(article->GetId(), id)) return article;
  }
  return nullptr;
}

void CArticleSet::DeleteAll() {
  // Walks a copy, so the loop does not depend on articles_ while each Delete's events run.
  for (CArticle* article : std::vector<CArticle*>(articles_)) article->Delete();
}

void CArticleSet::OnDBEvent(CDBEvent* record) {
  if (record != nullptr) {
    switch (record->type) {
      case DBE_UPDATE_STATUS_CHANGED: {
        CUpdateItem::OnDBEvent(record);
        auto* article = dynamic_cast<IArticle*>(record->item);
        // A status change of an article, not of the set itself, is also told as a changed row of
        // this set.
        if (article != nullptr && record->item != static_cast<IUpdateItem*>(this)) {
          CDBEvent row = CDBEvent::ArticleRowChanged(this, article);
          Fire(&row);
        }
        break;
      }
      case DBE_ARTICLE_DELETED:
        // A deleted article leaves the heap, so the count limit no longer counts it.
        heap_.Remove(dynamic_cast<CArticle*>(record->article));
        record->articleSet = this;
        Fire(record);
        break;
      case DBE_ARTICLE_TITLE_CHANGED:
      case DBE_ARTICLE_DATE_CHANGED:
      case DBE_ARTICLE_IMAGE_CHANGED:
      case DBE_ARTICLE_UPDATE_ENDED:
      case DBE_ARTICLE_DONE:
      case DBE_ARTICLE_MANUAL_UPDATE_CHANGED:
      case DBE_ARTICLE_READ_CHANGED:
        record->articleSet = this;
        Fire(record);
        break;
      default:
        CUpdateItem::OnDBEvent(record);
        break;
    }
  }
  // Every event, null included, also reaches the base listener.
  CDBEventListener::OnDBEvent(record);
}
