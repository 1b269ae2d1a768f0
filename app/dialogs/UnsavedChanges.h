// The last chance of changes the program could not store (a full card, a
// channel another program held): before the program ends it stores what it
// can and names the rest to the user, who may try again or end without it.
#pragma once

#include <string>
#include <vector>

#include "database/ChannelSet.h"
#include "platform/windows/Windows.h"

// Stores what the channels still hold unsaved; while something cannot be
// stored, asks the user (a Yes/No box under owner naming each channel and
// why) whether to try again, and tries again on Yes. Returns once everything
// is stored or the user chose No; after a No (or with quiet set: the program
// ends by itself, nobody is there to ask) it only tries once and asks nothing.
void SaveChangesBeforeTheEnd(plat::HWND owner, bool quiet = false);

// The same before the channels are let go because the content folder
// changes (switched, moved, or reloaded): stores what is unsaved and, while
// something cannot be stored, asks whether to try again (No: the folder
// changes without those changes). True when nothing unsaved is left.
bool SaveChangesBeforeTheFolderChanges(plat::HWND owner);

// The question's text for those channels: before the end, or before the
// content folder changes.
std::u16string UnsavedChangesText(const std::vector<UnsavedChannel>& unsaved, bool folderChanges = false);
