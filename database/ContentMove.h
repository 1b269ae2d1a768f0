// A move of the content folder as a record that outlives the program: written
// to the settings ("ContentMove") before the first file is copied and kept up
// to date as the move goes on, so a move cut off by a kill, a crash or a
// storage card taken out is finished or undone later, never left half done.
//
// Every entry of the old folder is copied whole into the new one and checked
// byte for byte; only then is the content folder setting switched, and only
// after the switch are the old entries removed. Until the switch the old
// folder holds every channel whole and the setting names it; from the switch
// on the new one does. Nothing is ever removed from the folder in use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ContentMoveRecord {
  enum Phase : std::uint32_t {
    kCopying = 1,   // entries are copied; done of them are whole in to
    kSwitching = 2, // every entry is whole in to; the setting is to name it
    kRemoving = 3,  // the setting names to; what is left in from goes
    kUndoing = 4,   // given up; the setting names from; the copies in to go
    kDone = 5,      // nothing left to do (never recorded: the record is cleared)
  };
  std::u16string from;
  std::u16string to;
  bool fromOnCard = false;
  std::u16string card;  // the storage card of to, as the setting stores it (empty: none)
  Phase phase = kCopying;
  std::uint32_t done = 0;
  // The user has been told how the move ended; only leftovers remain.
  bool told = false;
};

// The recorded move; false when none is recorded.
bool ReadContentMoveRecord(ContentMoveRecord& record);
bool WriteContentMoveRecord(const ContentMoveRecord& record);
void ClearContentMoveRecord();

// The folder a move gathers the old entries in before it deletes them, inside
// the old content folder; a move never carries it.
inline constexpr char16_t kContentMoveDiscardFolder[] = u"~moved";

// The entries (files and folders) of a content folder that a move carries,
// by name, in the order the move copies them.
std::vector<std::u16string> ContentMoveEntries(const std::u16string& folder);

// How a move ended: the channels are in the new folder, or back in the old.
enum class ContentMoveOutcome { kFinished, kUndone };

// Takes the recorded move as far as the folders allow: copying goes on while
// both folders are there and every copy checks out, else the move is undone;
// then what is left over (the old entries after a finished move, the copies
// after an undone one) is removed when its folder is there and not the one in
// use. The record is cleared once nothing is left to do, and otherwise kept
// for a later call (record.phase then says what is left; kDone when nothing
// is). failedEntry: the entry whose copy failed, when one did.
// The caller holds the data-bank lock with no channel loaded from either folder.
ContentMoveOutcome ContinueContentMove(ContentMoveRecord& record, std::u16string* failedEntry = nullptr);
