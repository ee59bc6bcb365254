#pragma once

namespace sys {

// Opens each of standard input, output and error that is closed onto /dev/null, so that no
// file the program opens later takes its number and receives what is meant for the terminal.
// Called first thing in every program's main; false when /dev/null could not be opened.
bool openStandardDescriptors();

}  // namespace sys
