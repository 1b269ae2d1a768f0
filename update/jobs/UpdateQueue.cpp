/*
 * Keeps an ordered tree of pending update work in which each child carries a weight and a running
 * offset, so that the byte counts of single downloads roll up into a percentage per channel. Each
 * node's current position separates finished children from the rest. GetWaiting walks that
 * position forward, while AddChild and SetCurrentPosition call MoveBack so that work appearing in
 * an already passed node is reached again: a parent that follows its current child rewinds to it,
 * and any other parent re-appends it at its end. Channel nodes and binary-set nodes subscribe to
 * data-bank events and edit the tree under the root's lock. The tree therefore changes both
 * through the update manager's calls and through those deliveries.
 */
#include "update/jobs/UpdateQueue.h"

#include <algorithm>

#include "core/StringMaps.h"
#include "core/Synchronized.h"
#include "database/Channel.h"
#include "database/ChannelOptions.h"
#include "database/ChannelSet.h"
#include "database/DataModel.h"
#include "platform/base/Text.h"

// ---------------------------------------------------------------------------
// CUpdateQueue

CUpdateQueue::CUpdateQueue(IUpdateItem* item) : item_(item) {
  if (item_ != nullptr) {
    // The dynamic_cast checks decide once whether destruction must touch the item; a binary item,
    // or no item, leaves the flag false.
    resetItemOnDestroy_ = dynamic_cast<IChannel*>(item_) != nullptr || dynamic_cast<IArticle*>(item_) != nullptr;
  }
}

CUpdateQueue::~CUpdateQueue() {
  DeleteAll();
  // Only channels and articles are looked at: a binary leaf may outlive its
  // binary by the time the tree is torn down.
  if (!resetItemOnDestroy_ || item_ == nullptr) return;
  // Only an item that still waits is changed; any other status is kept as it is.
  if (item_->GetUpdateStatus() != US_WAITING) return;
  // A waiting article is also marked for a manual update, which ConsiderArticle treats as a reason
  // to queue it whatever its status.
  if (auto* article = dynamic_cast<IArticle*>(item_)) {
    article->SetUpdateState(US_UP_TO_DATE);
    article->SetManualUpdate(true);
  } else {
    item_->SetUpdateState(US_UP_TO_DATE);
  }
}

IUpdateItem* CUpdateQueue::GetItem() { return item_; }

std::uint32_t CUpdateQueue::GetProgress() {
  // For a leaf, received 250 of expected 1000 gives 25, and received beyond expected is capped at
  // 100. The guard against 0 is a fallback, since SetExpected never stores 0.
  if (children_.empty()) {
    const std::uint64_t expected = expected_ != 0 ? expected_ : 100;
    const std::uint64_t percent = static_cast<std::uint64_t>(received_) * 100 / expected;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 100));
  }
  // A position at or past the end, as GetWaiting leaves it once nothing waits, means the node is
  // finished.
  if (position_ >= GetChildCount()) return 100;
  if (total_ == 0) return 0;
  const Child& current = children_[static_cast<std::size_t>(position_)];
  // Finished children contribute their whole offset and the current child its weighted share. In
  // an "@RSS" channel node (feed 75 at offset 0, articles 25 at offset 75, total 100) whose
  // articles sub-queue is at 40 percent, (75 × 100 + 25 × 40) ÷ 100 = 85. Children after the
  // position contribute nothing.
  const std::uint64_t done = static_cast<std::uint64_t>(current.offset) * 100 +
                             static_cast<std::uint64_t>(current.weight) * current.node->GetProgress();
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(done / total_, 100));
}

int CUpdateQueue::GetItemStatus(IUpdateItem* item) {
  if (item == nullptr) return QS_NOT_QUEUED;
  if (GetItem() == item) return QS_UPDATING;
  for (int i = 0; i < GetChildCount(); ++i) {
    const int status = children_[static_cast<std::size_t>(i)].node->GetItemStatus(item);
    // Only the first child that knows the item decides. Only the current child's own answer passes
    // through unchanged, so a nested QS_DONE or QS_WAITING can come up from it.
    if (status == QS_NOT_QUEUED) continue;
    if (i < position_) return QS_DONE;
    if (i == position_) return status;
    return QS_WAITING;
  }
  return QS_NOT_QUEUED;
}

CUpdateQueue* CUpdateQueue::FindCurrent() {
  // A node with an item is its own current work; otherwise the current child is followed, ending
  // in null at a position past the last child.
  if (GetItem() != nullptr) return this;
  CUpdateQueue* current = ChildAt(position_);
  return current != nullptr ? current->FindCurrent() : nullptr;
}

CUpdateQueue* CUpdateQueue::GetWaiting() {
  IUpdateItem* item = GetItem();
  if (item != nullptr && item->GetUpdateStatus() == US_WAITING) return this;
  // The children may change under the search (a channel node queues its
  // articles when asked), so the count is read again each round.
  while (position_ >= 0 && position_ < GetChildCount()) {
    // The position moves past each child that has nothing waiting, so those children count as done
    // for progress and status from then on. When nothing waits, the position ends equal to the
    // child count.
    CUpdateQueue* waiting = children_[static_cast<std::size_t>(position_)].node->GetWaiting();
    if (waiting != nullptr) return waiting;
    ++position_;
  }
  return nullptr;
}

CUpdateQueue* CUpdateQueue::AddChild(std::unique_ptr<CUpdateQueue> child, std::uint32_t weight) {
  if (child == nullptr) return nullptr;
  CUpdateQueue* node = child.get();
  // MoveBack, Contains and RootNode walk this parent link. The position restarts at 0 so that a
  // re-added node is looked through from its first child again.
  node->parent_ = this;
  node->position_ = 0;
  Child entry;
  entry.node = std::move(child);
  entry.weight = weight;
  // An offset is the sum of the weights before the child: adding weight 100 after children of 75
  // and 25 gives offset 100 and total 200.
  entry.offset = total_;
  total_ += weight;
  children_.push_back(std::move(entry));
  // MoveBack runs on this node, not on the child, because gaining a child is new work that this
  // node's own parent may already have passed.
  MoveBack();
  return node;
}

CUpdateQueue* CUpdateQueue::AddLeaf(std::uint32_t weight) {
  return AddChild(std::make_unique<CUpdateQueue>(), weight);
}

std::unique_ptr<CUpdateQueue> CUpdateQueue::RemoveChildAt(int index) {
  if (index < 0 || index >= GetChildCount()) return nullptr;
  // Removing a child before the position shifts the later ones left, so the position drops by one
  // to stay on the same child. Removing the current child leaves the position on the child that
  // followed it.
  if (index < position_) --position_;
  const auto at = children_.begin() + index;
  std::unique_ptr<CUpdateQueue> node = std::move(at->node);
  const std::uint32_t weight = at->weight;
  children_.erase(at);
  total_ -= weight;
  // Offsets after the gap shrink by the removed weight, so each still equals the sum of the
  // weights before it.
  for (std::size_t i = static_cast<std::size_t>(index); i < children_.size(); ++i) children_[i].offset -= weight;
  // Clearing the link makes a detached node its own root until AddChild attaches it again.
  node->parent_ = nullptr;
  return node;
}

void CUpdateQueue::DeleteChildAt(int index) {
  std::unique_ptr<CUpdateQueue> node = RemoveChildAt(index);
  node.reset();
}

int CUpdateQueue::FindChild(IUpdateItem* item) {
  for (int i = 0; i < GetChildCount(); ++i) {
    if (children_[static_cast<std::size_t>(i)].node->GetItem() == item) return i;
  }
  return -1;
}

int CUpdateQueue::FindChildNode(const CUpdateQueue* node) const {
  for (int i = 0; i < GetChildCount(); ++i) {
    if (children_[static_cast<std::size_t>(i)].node.get() == node) return i;
  }
  return -1;
}

CUpdateQueue* CUpdateQueue::ChildAt(int index) const {
  if (index < 0 || index >= GetChildCount()) return nullptr;
  return children_[static_cast<std::size_t>(index)].node.get();
}

bool CUpdateQueue::Contains(const CUpdateQueue* node) const {
  for (const CUpdateQueue* n = node; n != nullptr; n = n->parent_) {
    if (n == this) return true;
  }
  return false;
}

bool CUpdateQueue::HoldsItem(const IUpdateItem* item) {
  if (item == nullptr) return false;
  if (GetItem() == item) return true;
  for (Child& child : children_) {
    if (child.node->HoldsItem(item)) return true;
  }
  return false;
}

CUpdateQueue* CUpdateQueue::AddItemLeaf(IUpdateItem* item, std::uint32_t weight) {
  const int index = FindChild(item);
  // A leaf found at or after the position will still be reached, so nothing is added. A missing
  // item gives index -1, which is below any position and falls through.
  if (index >= position_) return nullptr;
  // Removing the leaf first keeps the position on its child and gives the leaf a fresh offset at
  // the end.
  if (index >= 0) return AddChild(RemoveChildAt(index), weight);
  return AddChild(std::make_unique<CUpdateQueue>(item), weight);
}

void CUpdateQueue::SetReceived(std::uint32_t count) { received_ = count; }

void CUpdateQueue::SetExpected(std::uint32_t count) {
  // Zero is ignored so GetProgress never divides by an unknown size; the previous figure, 100
  // after a reset, stays.
  if (count != 0) expected_ = count;
}

void CUpdateQueue::SetCurrentPosition(int index) {
  if (index < 0 || index >= GetChildCount()) return;
  position_ = index;
  // Moving the position back reopens the children from index on; MoveBack then has the ancestors
  // reach this node again.
  MoveBack();
}

void CUpdateQueue::ResetProgress() {
  // Only positions and figures in this subtree reset; weights and offsets stay, and no MoveBack is
  // made.
  position_ = 0;
  received_ = 0;
  expected_ = 100;
  for (Child& child : children_) child.node->ResetProgress();
}

void CUpdateQueue::DeleteAll() {
  while (!children_.empty()) DeleteChildAt(GetChildCount() - 1);
}

std::uint32_t CUpdateQueue::GetWeightAt(int index) const {
  if (index < 0 || index >= GetChildCount()) return 0;
  return children_[static_cast<std::size_t>(index)].weight;
}

std::uint32_t CUpdateQueue::GetOffsetAt(int index) const {
  if (index < 0 || index >= GetChildCount()) return 0;
  return children_[static_cast<std::size_t>(index)].offset;
}

void CUpdateQueue::MoveBack() {
  CUpdateQueue* node = this;
  while (CUpdateQueue* parent = node->parent_) {
    const int index = parent->FindChildNode(node);
    // The climb stops at the first ancestor that has not yet passed its child, since from there up
    // the work will be reached anyway.
    if (index < 0 || index >= parent->position_) return;
    // A parent that does not follow its current child, such as an articles sub-queue, re-appends
    // the node with weight 100 whatever its old weight. For example, a passed child at index 0 of
    // 3 with the position at 2 becomes index 2 with the position at 1, so it is reached after the
    // now-current child.
    if (!parent->followCurrent_) {
      // AddChild applies the same to the parent, which has gained work too.
      parent->AddChild(parent->RemoveChildAt(index), kQueueChannelWeight);
      return;
    }
    // A parent that follows its current child instead rewinds to the node. The climb then
    // continues, because that parent has now gained work itself.
    parent->position_ = index;
    node = parent;
  }
}

const CUpdateQueue* CUpdateQueue::RootNode() const {
  const CUpdateQueue* node = this;
  while (node->parent_ != nullptr) node = node->parent_;
  return node;
}

// Only the root's lock and channel set count; values set on any other node are never read.
CSynchronized* CUpdateQueue::GetTreeLock() const { return RootNode()->lock_; }

IChannelSet* CUpdateQueue::GetTreeChannelSet() const { return RootNode()->channelSet_; }

CChannelUpdateQueue* CUpdateQueue::FindChannelNode(IChannel* channel) {
  if (channel == nullptr) return nullptr;
  for (Child& child : children_) {
    // Only direct children are searched, so a channel node is found only when this is called on
    // the root.
    auto* node = dynamic_cast<CChannelUpdateQueue*>(child.node.get());
    if (node != nullptr && node->GetChannel() == channel) return node;
  }
  return nullptr;
}

void CUpdateQueue::AddChannel(IChannel* channel, bool articlesOnly) {
  if (channel == nullptr) return;
  CChannelUpdateQueue* node = FindChannelNode(channel);
  if (node == nullptr) {
    node = static_cast<CChannelUpdateQueue*>(
        AddChild(std::make_unique<CChannelUpdateQueue>(channel), kQueueChannelWeight));
  }
  if (articlesOnly) {
    node->SetScanArticles(true);
    // The articles are found when the node is reached: a node already passed
    // in this run goes to the end again so that it is reached.
    node->MoveBack();
    return;
  }
  // A channel done earlier in this run: the change to waiting starts its feed
  // over and moves its node to the end (the node's status handler).
  channel->SetUpdateState(US_WAITING);
  // Missing options count as automatic article updates, so pending articles are scanned together
  // with the feed.
  IChannelOptions* options = channel->GetOptions();
  if (options == nullptr || options->GetManualArticlesUpdate() == 0) node->SetScanArticles(true);
}

void CUpdateQueue::AddArticle(IArticle* article) {
  if (article == nullptr) return;
  IChannel* channel = article->GetChannel();
  if (channel == nullptr) return;
  // The user asks for the article: what failed before (its own download, a
  // binary of it) waits again and is tried once more.
  if (IBinarySet* binaries = article->GetBinaries()) {
    // The addresses are copied and each one looked up again, so the loop walks the copy while
    // statuses change. An address whose binary is gone gives null and is skipped.
    CStringSet urls;
    binaries->CopyEntries(urls);
    for (const auto& url : urls) {
      IBinary* binary = binaries->Lookup(url);
      if (binary != nullptr && binary->GetUpdateStatus() == US_FAILED) binary->SetUpdateState(US_WAITING);
    }
  }
  if (article->GetUpdateStatus() == US_FAILED) article->SetUpdateState(US_WAITING);
  CChannelUpdateQueue* node = FindChannelNode(channel);
  if (node == nullptr) {
    node = static_cast<CChannelUpdateQueue*>(
        AddChild(std::make_unique<CChannelUpdateQueue>(channel), kQueueChannelWeight));
  }
  // The failed article was made waiting above, so ConsiderArticle accepts it.
  node->ConsiderArticle(article);
}

void CUpdateQueue::RemoveChannel(IChannel* channel) {
  CChannelUpdateQueue* node = FindChannelNode(channel);
  // Deleting the node destroys its feed sub-queue, whose item is the channel, so a channel still
  // waiting is set up to date there.
  if (node != nullptr) DeleteChildAt(FindChildNode(node));
}

void CUpdateQueue::RemoveArticle(IArticle* article) {
  if (article == nullptr) return;
  CChannelUpdateQueue* node = FindChannelNode(article->GetChannel());
  if (node == nullptr) return;
  // A waiting non-manual article is handled when its node is deleted: the article leaf's
  // destructor sets it up to date and marks it for a manual update.
  if (article->GetManualUpdate() != 0 && article->GetUpdateStatus() == US_WAITING) {
    article->SetUpdateState(US_UP_TO_DATE);
  }
  node->RemoveArticleNode(article);
}

// ---------------------------------------------------------------------------
// CBinarySetUpdateQueue

CBinarySetUpdateQueue::CBinarySetUpdateQueue(IBinarySet* set) : set_(set) {
  Subscribe(set_);
  // The channel's own set also announces binaries it destroys outright.
  IChannel* channel = set_ != nullptr ? set_->GetChannel() : nullptr;
  backing_ = channel != nullptr ? channel->GetBinarySet() : nullptr;
  // The backing set is watched only when it differs from set_, so no set is subscribed twice.
  if (backing_ == set_) backing_ = nullptr;
  Subscribe(backing_);
}

CBinarySetUpdateQueue::~CBinarySetUpdateQueue() {
  Unsubscribe(backing_);
  Unsubscribe(set_);
}

void CBinarySetUpdateQueue::Fill() {
  if (set_ == nullptr) return;
  CStringSet urls;
  set_->CopyEntries(urls);
  for (const auto& url : urls) {
    IBinary* binary = set_->Lookup(url);
    // AddItemLeaf skips a binary already queued at or after the position, so a repeated Fill does
    // not duplicate those leaves.
    if (binary != nullptr && binary->GetUpdateStatus() == US_WAITING) AddItemLeaf(binary, kQueueBinaryWeight);
  }
}

void CBinarySetUpdateQueue::OnDBEvent(CDBEvent* record) {
  if (record == nullptr || record->binary == nullptr) return;
  CSyncLock lock(GetTreeLock(), u"CBinarySetUpdateQueue::OnDBEvent");
  IUpdateItem* binary = record->binary;
  // A removal from either watched set drops the leaf, found by pointer. A binary leaf's destructor
  // leaves the binary's status alone.
  if (record->type == DBE_BINARY_REMOVED) {
    const int index = FindChild(binary);
    if (index >= 0) DeleteChildAt(index);
  } else if (record->type == DBE_BINARY_ADDED) {
    // Additions count only when they are made to this article's own set, not to the channel's
    // backing set.
    if (record->binarySet == set_ && binary->GetUpdateStatus() == US_WAITING) AddItemLeaf(binary, kQueueBinaryWeight);
  }
}

// ---------------------------------------------------------------------------
// CChannelThumbnailUpdateQueue

CChannelThumbnailUpdateQueue::CChannelThumbnailUpdateQueue(const std::u16string& channelName)
    : channelName_(channelName) {}

IUpdateItem* CChannelThumbnailUpdateQueue::GetItem() {
  IChannel* channel = nullptr;
  // Looking the channel up by name on every call means a channel destroyed after queuing yields
  // null.
  if (IChannelSet* set = GetTreeChannelSet()) {
    channel = set->FindByName(channelName_);
  } else {
    // Without a channel set, only the nearest channel node above is asked; the loop stops there
    // even when its channel's name differs.
    for (CUpdateQueue* node = GetParent(); node != nullptr; node = node->GetParent()) {
      if (auto* channelNode = dynamic_cast<CChannelUpdateQueue*>(node)) {
        IChannel* candidate = channelNode->GetChannel();
        if (candidate != nullptr && candidate->GetName() == channelName_) channel = candidate;
        break;
      }
    }
  }
  if (channel == nullptr) return nullptr;
  const std::u16string url = channel->GetThumbnail();
  // Without an item this node has no children, so FindCurrent and GetWaiting both pass over it
  // with null.
  if (url.empty()) return nullptr;
  IBinarySet* binaries = channel->GetBinarySet();
  IBinary* binary = binaries != nullptr ? binaries->Lookup(url) : nullptr;
  return binary;
}

// ---------------------------------------------------------------------------
// CChannelUpdateQueue

bool CChannelUpdateQueue::IsFeedChannel(IChannel* channel) {
  if (channel == nullptr) return false;
  const CStringToStringMap& properties = channel->GetProperties();
  const auto type = properties.find(kPropType);
  // A channel without the type property is treated as a script channel.
  return type != properties.end() && plat::EqualsNoCase(type->second, kChannelTypeRss);
}

CChannelUpdateQueue::CChannelUpdateQueue(IChannel* channel) : channel_(channel) {
  // Following the current child lets a channel node rewind to its feed or articles sub-queue when
  // they gain work, instead of re-appending them inside itself.
  SetFollowCurrent(true);
  const bool feed = IsFeedChannel(channel_);
  auto feedQueue = std::make_unique<CUpdateQueue>(channel_);
  if (feed) {
    // The feed sub-queue totals 80 + 20 = 100 for "@RSS". A script channel totals 20 + 80 + 20 =
    // 120, or 100 without the template. With the template done and the script half through,
    // progress is (20 × 100 + 80 × 50) ÷ 120 = 50.
    feedQueue->AddLeaf(kQueueRssDownloadWeight);
  } else {
    std::u16string url;
    if (channel_ != nullptr) {
      const CStringToStringMap& properties = channel_->GetProperties();
      const auto found = properties.find(kPropUrl);
      if (found != properties.end()) url = found->second;
    }
    // The first four characters are compared ignoring case, so an address shorter than four
    // characters always gets the template leaf.
    const bool local = url.size() >= 4 && plat::EqualsNoCase(std::u16string_view(url).substr(0, 4), u"file");
    if (!local) feedQueue->AddLeaf(kQueueTemplateWeight);
    feedQueue->AddLeaf(kQueueScriptWeight);
  }
  const std::u16string name = channel_ != nullptr ? channel_->GetName() : std::u16string();
  feedQueue->AddChild(std::make_unique<CChannelThumbnailUpdateQueue>(name), kQueueThumbnailWeight);
  feed_ = AddChild(std::move(feedQueue), feed ? kQueueRssFeedWeight : kQueueScriptFeedWeight);
  articles_ = AddLeaf(feed ? kQueueRssArticlesWeight : kQueueScriptArticlesWeight);
  // Subscribing only after the children exist means any event that arrives finds feed_ and
  // articles_ already set.
  if (channel_ != nullptr) {
    Subscribe(channel_);
    Subscribe(channel_->GetArticleSet());
  }
}

CChannelUpdateQueue::~CChannelUpdateQueue() {
  if (channel_ != nullptr) {
    // Unsubscribing before DeleteAll keeps state changes made by the children's destructors, such
    // as the feed node setting a waiting channel up to date, from reaching this node.
    Unsubscribe(channel_->GetArticleSet());
    Unsubscribe(channel_);
  }
  DeleteAll();
  feed_ = nullptr;
  articles_ = nullptr;
  if (channel_ != nullptr) channel_->Release(this, false);
  channel_ = nullptr;
}

void CChannelUpdateQueue::AcquireChannel() {
  if (channel_ == nullptr) return;
  // Saving and restoring the earlier value keeps the flag correct if Acquire leads back here
  // before it returns. While the flag is set, added-article events are ignored.
  const bool was = acquiring_;
  acquiring_ = true;
  channel_->Acquire(this);
  acquiring_ = was;
}

int CChannelUpdateQueue::GetItemStatus(IUpdateItem* item) {
  if (item == nullptr || channel_ == nullptr) return QS_NOT_QUEUED;
  // A channel is answered QS_UPDATING whatever the position, rather than by the position-based
  // answer of the children.
  if (auto* channel = dynamic_cast<IChannel*>(item)) return channel == channel_ ? QS_UPDATING : QS_NOT_QUEUED;
  IChannel* owner = nullptr;
  if (auto* article = dynamic_cast<IArticle*>(item)) {
    owner = article->GetChannel();
  } else if (auto* binary = dynamic_cast<IBinary*>(item)) {
    IBinarySet* set = binary->GetBinarySet();
    owner = set != nullptr ? set->GetChannel() : nullptr;
  } else {
    return QS_NOT_QUEUED;
  }
  // Articles and binaries of other channels are refused before the subtree is searched.
  return owner == channel_ ? CUpdateQueue::GetItemStatus(item) : QS_NOT_QUEUED;
}

CUpdateQueue* CChannelUpdateQueue::GetWaiting() {
  if (scanArticles_ && channel_ != nullptr) {
    AcquireChannel();
    IArticleSet* set = channel_->GetArticleSet();
    // The count is read again each round, and each article is considered by its index.
    for (int i = 0; set != nullptr && i < set->GetCount(); ++i) ConsiderArticle(set->GetAt(i));
    // The flag is cleared after the scan, so the next call scans again only after
    // SetScanArticles(true).
    scanArticles_ = false;
  }
  CUpdateQueue* waiting = CUpdateQueue::GetWaiting();
  // The channel is released each time the whole subtree has nothing waiting.
  if (waiting == nullptr && channel_ != nullptr) channel_->Release(this, true);
  return waiting;
}

void CChannelUpdateQueue::ConsiderArticle(IArticle* article) {
  if (article == nullptr || articles_ == nullptr || article->IsDeleted()) return;
  const std::uint32_t status = article->GetUpdateStatus();
  const bool manual = article->GetManualUpdate() != 0;
  // A non-manual article needs US_WAITING or US_CHILD_WAITING; a manual one is queued whatever its
  // status.
  if (!manual && status != US_WAITING && status != US_CHILD_WAITING) return;
  AcquireChannel();
  AddArticleNode(article);
  // The article is marked waiting only after its node exists.
  if (manual) article->SetUpdateState(US_WAITING);
}

int CChannelUpdateQueue::FindArticleNode(IArticle* article) {
  if (articles_ == nullptr || article == nullptr) return -1;
  IUpdateItem* item = article;
  for (int i = articles_->GetChildCount() - 1; i >= 0; --i) {
    // ChildAt(0) of an article node is its article leaf, because the first AddItemLeaf on a fresh
    // node appends at index 0. Searching from the last finds a re-queued node first.
    CUpdateQueue* leaf = articles_->ChildAt(i)->ChildAt(0);
    if (leaf != nullptr && leaf->GetItem() == item) return i;
  }
  return -1;
}

void CChannelUpdateQueue::AddArticleNode(IArticle* article) {
  if (articles_ == nullptr || article == nullptr) return;
  const int index = FindArticleNode(article);
  if (index >= 0) {
    // A node not yet reached stays where it is. A passed node moves to the end; the resulting
    // MoveBack rewinds this channel node to its articles sub-queue and then carries on upward.
    if (index >= articles_->GetCurrentPosition()) return;
    articles_->AddChild(articles_->RemoveChildAt(index), kQueueArticleWeight);
    return;
  }
  // A new node has the article leaf (50 at offset 0) and the binaries (50 at offset 50); Fill runs
  // before the node is attached.
  auto node = std::make_unique<CUpdateQueue>();
  node->AddItemLeaf(article, kQueueArticleLeafWeight);
  auto binaries = std::make_unique<CBinarySetUpdateQueue>(article->GetBinaries());
  binaries->Fill();
  node->AddChild(std::move(binaries), kQueueArticleBinariesWeight);
  articles_->AddChild(std::move(node), kQueueArticleWeight);
}

void CChannelUpdateQueue::RemoveArticleNode(IArticle* article) {
  const int index = FindArticleNode(article);
  if (index >= 0) articles_->DeleteChildAt(index);
}

void CChannelUpdateQueue::OnDBEvent(CDBEvent* record) {
  if (record == nullptr || channel_ == nullptr) return;
  CSyncLock lock(GetTreeLock(), u"CChannelUpdateQueue::OnDBEvent");
  switch (record->type) {
    case DBE_UPDATE_STATUS_CHANGED:
      // The channel is compared as an IUpdateItem pointer, the type the event carries.
      if (record->item == static_cast<IUpdateItem*>(channel_) && channel_->GetUpdateStatus() == US_WAITING) {
        // Resetting the feed makes its leaves count from zero. Position 0 rewinds the channel, and
        // SetCurrentPosition's MoveBack has the root reach it again.
        if (feed_ != nullptr) feed_->ResetProgress();
        if (GetChildCount() > 0) SetCurrentPosition(0);
      }
      break;
    case DBE_ARTICLE_DELETED:
    case DBE_ARTICLE_TAKEN_OUT:
      if (record->article != nullptr) RemoveArticleNode(record->article);
      break;
    case DBE_ARTICLE_ADDED: {
      IArticle* article = record->article;
      // Articles read from the headers file while this node loads the channel
      // are the scan's to consider, not new ones.
      if (article == nullptr || acquiring_ || article->GetManualUpdate() != 0) break;
      const std::uint32_t status = article->GetUpdateStatus();
      // Unlike ConsiderArticle, this also gives a new up-to-date article a node, so that its
      // waiting binaries are queued.
      if (status == US_UP_TO_DATE || status == US_WAITING || status == US_CHILD_WAITING) AddArticleNode(article);
      break;
    }
    default:
      break;
  }
}
