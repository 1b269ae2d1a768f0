// The help: the device's help viewer ("PegHelp.exe") opened at a topic of
// the help file.
#pragma once

// Starts the help viewer with the help file's reference and "#" and the
// topic ("Main_Contents" when null or empty). What the start answers is not
// looked at: where no viewer starts, no help shows.
void ShowHelpTopic(const char16_t* topic);
