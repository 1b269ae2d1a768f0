/*
 * Keeps one article's header record: two digests, a deletion state, title, image URL,
 * manual-update choice, order, date and last update time, plus a child set of binaries. Setters
 * change a field, report the change to the owner through MarkDirty so the record gets stored
 * again, and fire database events to subscribers. Write and ReadRecord share one serialized
 * layout, and ManualUpdateAt walks its leading fields to patch a stored record in place. Deletion
 * moves from live to deleted, forgotten and gone, and most setters act only on live articles.
 * Events from the binary set arrive in OnDBEvent and are turned into article events.
 */
#include "database/Article.h"

#include "core/DateUtils.h"
#include "core/Md5.h"
#include "core/RecordEncoding.h"
#include "database/ChannelOptions.h"
#include "platform/base/Text.h"

namespace {

// The MD5 of empty input.
const std::u16string kEmptyInputMd5 = u"d41d8cd98f00b204e9800998ecf8427e";

std::uint64_t NowFileTime() { return plat::CurrentClock().NowUtcFileTime(); }

// Seconds since 1970 of a UTC file time.
std::int64_t UnixSeconds(std::uint64_t fileTime) {
  // Both values are made signed before subtracting, so a time before 1970 gives a negative count.
  // Division truncates toward zero, so a time two and a half seconds past the epoch gives 2.
  return (static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(plat::FILETIME_UNIX_EPOCH)) /
         static_cast<std::int64_t>(plat::FILETIME_TICKS_PER_SECOND);
}

// Where a live record holds its manual-update byte (after its state, ids,
// deletion byte, title and image URL); npos when it is not a live record.
std::size_t ManualUpdateAt(const std::string& record) {
  // Parses the same prefix that Write emits: state, two digests, deletion byte, then title and
  // image URL for a live record. The reader's position after them is the manual-update byte. Text
  // is only scratch space for fields that are skipped.
  CBufferReader reader(record.data(), record.size());
  std::int32_t state = 0;
  std::uint8_t deletion = ADS_DELETED;
  std::u16string text;
  if (!ReadInt32(reader, state) || !ReadDigest(reader, text) || !ReadDigest(reader, text) ||
      !ReadByte(reader, deletion) || deletion != ADS_LIVE || !ReadString(reader, text) ||
      !ReadString(reader, text) || reader.Remaining() < 1) {
    return std::string::npos;
  }
  return reader.GetPosition();
}

}  // namespace

// An owner is optional. Without one, the binary set stays unbound and changes are reported
// nowhere. The binaries are added as a child and subscribed to, so their events reach OnDBEvent.
CArticle::CArticle(IHeadersOwner* owner) : owner_(owner) {
  secondDigest_ = kEmptyInputMd5;
  updated_ = NowFileTime();
  if (owner_ != nullptr) binaries_.Bind(owner_->GetBinarySetObject());
  AddChild(&binaries_);
  Subscribe(&binaries_);
}

CArticle::~CArticle() {
  // The destructor undoes the constructor: it stops listening before it detaches the binary set.
  Unsubscribe(&binaries_);
  binaries_.Detach();
}

IChannel* CArticle::GetChannel() { return owner_ != nullptr ? owner_->GetChannelInterface() : nullptr; }

IChannelOptions* CArticle::Options() { return owner_ != nullptr ? owner_->GetChannelOptions() : nullptr; }

// The change is reported under the id_ held at the time of the call.
void CArticle::MarkDirty(std::uint8_t ops) {
  if (owner_ != nullptr) owner_->ArticleRecordChanged(id_, ops);
}

void CArticle::FireArticle(std::uint32_t type) {
  CDBEvent record = CDBEvent::ForArticle(type, this);
  Fire(&record);
}

// The id is stored and reported even when it equals the current one.
void CArticle::SetId(const std::u16string& id) {
  id_ = id;
  MarkDirty();
}

void CArticle::SetSecondDigest(const std::u16string& digest) {
  // The comparison ignores case, so a change in case alone is dropped.
  if (plat::EqualsNoCase(digest, secondDigest_)) return;
  secondDigest_ = digest;
  MarkDirty();
}

bool CArticle::GetDate(plat::FILETIME& date) {
  // The out-value is filled even when no date is set (a zero file time); the return value tells
  // whether a date exists.
  date = plat::ULLToFileTime(date_);
  return date_ != 0;
}

void CArticle::SetDate(const plat::FILETIME& date) {
  // The record is marked dirty and the event fires even when the date has not changed.
  date_ = plat::FileTimeToULL(date);
  MarkDirty();
  FireArticle(DBE_ARTICLE_DATE_CHANGED);
}

void CArticle::GetDateText(std::u16string& text) {
  if (date_ == 0) {
    text.clear();
    return;
  }
  text = FormatDateTime(plat::ULLToFileTime(date_), false);
}

void CArticle::SetTitle(const std::u16string& title) {
  // Only a live article takes a new title. The old title is swapped out so that the event can
  // carry both the old and the new title.
  if (deletion_ != ADS_LIVE || title == title_) return;
  std::u16string old;
  old.swap(title_);
  title_ = title;
  MarkDirty();
  CDBEvent record = CDBEvent::ArticleTitleChanged(this, old);
  Fire(&record);
}

void CArticle::SetImageUrl(const std::u16string& url) {
  // The old URL leaves the binary set before the new one joins it; the comparison ignores case.
  // The image event fires even when nothing changed or the article is not live.
  if (deletion_ == ADS_LIVE && !plat::EqualsNoCase(url, imageUrl_)) {
    binaries_.RemoveUrl(imageUrl_);
    binaries_.AddUrl(url);
    imageUrl_ = url;
    MarkDirty();
  }
  FireArticle(DBE_ARTICLE_IMAGE_CHANGED);
}

void CArticle::SetOrder(std::uint32_t order) {
  if (order == order_) return;
  order_ = order;
  MarkDirty();
}

void CArticle::Delete() {
  // The order matters: the title and update state are cleared while the article is still live,
  // because both setters ignore other states. The downloaded image file is looked up before the
  // binaries are removed. Thumbnails are removed only after the deletion has been reported.
  if (deletion_ != ADS_LIVE) return;
  SetTitle(u"");
  SetUpdateState(US_UP_TO_DATE);
  std::u16string imageFile;
  binaries_.GetDownloadedFile(imageUrl_, imageFile);
  imageUrl_.clear();
  binaries_.RemoveAll();
  deletion_ = ADS_DELETED;
  FireArticle(DBE_ARTICLE_DELETED);
  MarkDirty(HRO_DELETED);
  if (!imageFile.empty() && owner_ != nullptr) owner_->RemoveThumbnails(imageFile);
}

void CArticle::Forget() {
  // Forget acts only on a deleted article. Remember goes back from forgotten to deleted without
  // marking the record dirty. Gone and GoneElsewhere both end in the gone state but accept
  // different starting states.
  if (deletion_ != ADS_DELETED) return;
  deletion_ = ADS_FORGOTTEN;
  MarkDirty(HRO_FORGOTTEN);
}

bool CArticle::Remember() {
  if (deletion_ != ADS_FORGOTTEN) return false;
  deletion_ = ADS_DELETED;
  return true;
}

void CArticle::Gone() {
  if (deletion_ == ADS_FORGOTTEN) deletion_ = ADS_GONE;
}

void CArticle::GoneElsewhere() {
  if (deletion_ == ADS_DELETED || deletion_ == ADS_FORGOTTEN) deletion_ = ADS_GONE;
}

std::uint8_t CArticle::GetManualUpdate() {
  // AMU_CHANNEL defers to the channel's option, and a missing owner or missing options count as
  // off.
  if (manualUpdate_ != AMU_CHANNEL) return manualUpdate_;
  IChannelOptions* options = Options();
  return options != nullptr && options->GetManualArticlesUpdate() != 0 ? AMU_ON : AMU_OFF;
}

void CArticle::SetManualUpdate(bool manual) {
  const std::uint8_t value = manual ? AMU_ON : AMU_OFF;
  // The effective value is compared before and after the change, so the event fires only when it
  // actually changes. For example, if the channel option is on and the stored value is
  // AMU_CHANNEL, calling SetManualUpdate(true) stores AMU_ON and marks the record dirty, but fires
  // no event.
  if (deletion_ != ADS_LIVE || manualUpdate_ == value) return;
  const std::uint8_t before = GetManualUpdate();
  manualUpdate_ = value;
  MarkDirty(HRO_USER);
  if (GetManualUpdate() != before) FireArticle(DBE_ARTICLE_MANUAL_UPDATE_CHANGED);
}

void CArticle::NotifyChanged() { FireArticle(DBE_ARTICLE_UPDATE_ENDED); }

void CArticle::Detach() {
  // A detached article no longer fires UPDATE_ENDED or DONE from events of its binaries.
  detached_ = 1;
  binaries_.Detach();
}

bool CArticle::Write(CBaseWriter& writer) {
  // Nothing is written when the article is not writable. A non-live record ends after its deletion
  // byte, which is 0 for live and 1 for any other state.
  if (!IsWritable()) return false;
  bool ok = WriteInt32(writer, GetOwnUpdateState());
  ok = ok && WriteDigest(writer, id_);
  ok = ok && WriteDigest(writer, secondDigest_);
  ok = ok && WriteByte(writer, deletion_ == ADS_LIVE ? 0 : 1);
  if (ok && deletion_ == ADS_LIVE) {
    ok = WriteString(writer, title_);
    ok = ok && WriteString(writer, imageUrl_);
    ok = ok && WriteByte(writer, manualUpdate_);
    ok = ok && WriteInt32(writer, order_);
    ok = ok && WriteInt64(writer, date_);
    ok = ok && WriteInt64(writer, updated_);
    ok = ok && binaries_.Write(writer);
  }
  return ok;
}

bool CArticle::Read(CBaseReader& reader) { return ReadRecord(reader) == ArticleReadResult::Ok; }

bool CArticle::LayUserSettings(const std::string& from, std::string& onto) {
  // Copies only the manual-update byte from one serialized record into another. Both records must
  // be live, and the rest of onto is unchanged.
  const std::size_t source = ManualUpdateAt(from);
  const std::size_t target = ManualUpdateAt(onto);
  if (source == std::string::npos || target == std::string::npos) return false;
  onto[target] = from[source];
  return true;
}

ArticleReadResult CArticle::ReadRecord(CBaseReader& reader) {
  std::int32_t state = 0;
  std::uint8_t deletion = 0;
  if (!ReadInt32(reader, state) || !ReadDigest(reader, id_) || !ReadDigest(reader, secondDigest_) ||
      !ReadByte(reader, deletion) || deletion > ADS_DELETED) {
    return ArticleReadResult::Bad;
  }
  deletion_ = deletion;
  // The base class setter is called directly, so reading does not stamp updated_ or fire events
  // the way this class's SetUpdateState does.
  CUpdateItem::SetUpdateState(NormalizeStoredUpdateState(state));
  if (deletion_ == ADS_LIVE) {
    std::uint8_t manual = 0;
    if (!ReadString(reader, title_) || !ReadString(reader, imageUrl_) || !ReadByte(reader, manual) ||
        manual > AMU_CHANNEL || !ReadInt32(reader, order_) || !ReadInt64(reader, date_) ||
        !ReadInt64(reader, updated_)) {
      return ArticleReadResult::Bad;
    }
    manualUpdate_ = manual;
    CStringSet urls;
    if (!ReadStringSet(reader, urls)) return ArticleReadResult::Bad;
    // URLs join the binary set only when it is bound. TooOld is returned after they are added but
    // before the image URL is checked against the set.
    if (binaries_.IsBound() && !urls.empty()) binaries_.AddUrls(urls);
    if (IsPastAgeLimit()) return ArticleReadResult::TooOld;
    if (!imageUrl_.empty() && binaries_.Lookup(imageUrl_) == nullptr) binaries_.AddUrl(imageUrl_);
  }
  return ArticleReadResult::Ok;
}

bool CArticle::IsPastAgeLimit() {
  if (deletion_ != ADS_LIVE) return false;
  IChannelOptions* options = Options();
  if (options == nullptr || options->GetArticlesAgeLimitEnabled() == 0) return false;
  const std::int64_t days = options->GetArticlesAgeLimit();
  if (days == 0) return false;
  const std::uint64_t then = date_ != 0 ? date_ : updated_;
  // Age is counted in whole days from the date, or from the last update time when there is no
  // date. With a limit of 7, an article dated 7 days and 1 hour ago has age 7 and is past the
  // limit; one dated 6 days and 23 hours ago has age 6 and is not.
  const std::int64_t age = (UnixSeconds(NowFileTime()) - UnixSeconds(then)) / 86400;
  return days <= age;
}

void CArticle::SetUpdateState(std::uint32_t state) {
  if (deletion_ != ADS_LIVE) return;
  if (state == GetOwnUpdateState()) return;
  CUpdateItem::SetUpdateState(state);
  // When the article's own update has ended, whether up to date or failed, it is stamped, stored
  // and reported. DONE then depends on the overall status, which includes the binaries.
  const std::uint32_t own = GetOwnUpdateState();
  if (own == US_UP_TO_DATE || own == US_FAILED) {
    updated_ = NowFileTime();
    MarkDirty();
    FireArticle(DBE_ARTICLE_UPDATE_ENDED);
  }
  const std::uint32_t status = GetUpdateStatus();
  if (status == US_UP_TO_DATE || status == US_CHILD_FAILED) FireArticle(DBE_ARTICLE_DONE);
}

void CArticle::OnDBEvent(CDBEvent* record) {
  if (record != nullptr) {
    switch (record->type) {
      case DBE_UPDATE_STATUS_CHANGED: {
        const std::uint32_t before = GetUpdateStatus();
        CUpdateItem::OnDBEvent(record);
        const std::uint32_t status = GetUpdateStatus();
        // A binary finished downloading (an image or enclosure done or
        // failed) and moved the article's status: when the article's own
        // update has ended it counts as updated now, and the lists hear 13
        // before 14 as after its own update. Binaries read with the headers
        // (from never updated) change nothing.
        const std::uint32_t was = record->oldStatus;
        const std::uint32_t now = record->item != nullptr ? record->item->GetUpdateStatus() : was;
        const bool finished = was <= US_CHILD_WAITING && now > US_CHILD_WAITING;
        if (finished && status != before && detached_ == 0 && deletion_ == ADS_LIVE) {
          const std::uint32_t own = GetOwnUpdateState();
          if (own == US_UP_TO_DATE || own == US_FAILED) {
            updated_ = NowFileTime();
            MarkDirty();
            FireArticle(DBE_ARTICLE_UPDATE_ENDED);
          }
        }
        if ((status == US_UP_TO_DATE || status == US_CHILD_FAILED) && detached_ == 0) {
          FireArticle(DBE_ARTICLE_DONE);
        }
        break;
      }
      case DBE_BINARY_STATE_CHANGED:
        // The binary's event is passed on with this article filled in, so listeners know which
        // article owns the binary.
        record->article = this;
        Fire(record);
        break;
      case DBE_BINARY_SET_REFILLED: {
        // When the refilled set no longer holds the image URL, SetImageUrl clears it and fires the
        // image event. DONE is held back while the article or its binaries still wait.
        if (!imageUrl_.empty() && binaries_.Lookup(imageUrl_) == nullptr) SetImageUrl(u"");
        MarkDirty();
        const std::uint32_t status = GetUpdateStatus();
        if (status != US_WAITING && status != US_CHILD_WAITING) FireArticle(DBE_ARTICLE_DONE);
        break;
      }
      default:
        break;
    }
  }
  // The base listener sees every event, including a null one and the types this switch ignores.
  CDBEventListener::OnDBEvent(record);
}

int CArticlesOrderHeap::Compare(const CArticle* a, const CArticle* b) const {
  // Read as signed, so counter values that wrapped below 0 still rank lowest.
  return static_cast<std::int32_t>(const_cast<CArticle*>(a)->GetOrder() - const_cast<CArticle*>(b)->GetOrder());
}
