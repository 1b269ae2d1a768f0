// The program "Orv News": its command line is taken whole as one switch
// ("autoupdate", "-hwnd:%i" or "createchannels"); the device starts it with
// its parameters as one argument, and words given by hand are joined by
// blanks.
#include "app/Application.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
