#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The files the command line names: the key script read, the recording written, the dump's
// folder.

// A whole file's bytes, or why there are none.
struct FileBytes {
    std::optional<std::string> bytes;
    std::string problem;
};

// Reads all of `name` ("-" is standard input), at most `limit` bytes: a longer file is
// refused. A FIFO with no writer yet or a terminal is waited for as cat would; a signal
// ends the wait (the problem is then "interrupted"). Throws std::bad_alloc when memory runs
// out.
FileBytes readWholeFile(const std::string& name, std::size_t limit);

// Why a recording may not be written to `path`: it is a directory, or it is the player file
// `playerFile` of the current directory (by that name, or the same file by another); nothing
// when it may.
std::optional<std::string> recordTargetProblem(const std::string& path,
                                               const std::string& playerFile);

// Whether `path` names the file `name` of the current directory: the same file by another
// name, or, when nothing is there yet, that name in this directory however spelled.
bool namesFileHere(const std::string& path, const std::string& name);

// Writes a recording to `path`: a regular file, or nothing yet, is replaced whole (written
// beside it and renamed; a link is followed to the file it names, and stays a link); anything
// else that stands there (a device, a FIFO, a terminal) is written in place, as a shell's
// redirection would; a directory is refused. Gives the reason when it could not.
std::optional<std::string> writeRecordingFile(const std::string& path, std::string_view bytes);

// Why a dump may not be written into `dir`: something that is not a folder stands there.
std::optional<std::string> dumpTargetProblem(const std::string& dir);

}  // namespace sys
