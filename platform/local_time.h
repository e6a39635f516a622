// The local time of day for trace files, without the shared static buffer
// of std::localtime and std::asctime (the libraries run on the caller's
// threads).
#pragma once

#include <cstddef>

// Writes the current local time in asctime form ("Sun Sep 16 01:03:52 1973\n")
// to stamp; returns false, with stamp untouched, when it is not available or
// size is below 26.
bool Rx_localTimeStamp(char* stamp, std::size_t size);
