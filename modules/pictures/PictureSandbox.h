#pragma once

#include <string>

#include <unistd.h>

// The wall around the picture process. Its decoders read other people's pictures, so the wall assumes
// one of them is taken over: the process holds no descriptor but its own, and its system-call filter
// names only the calls that decoding and answering need once the process has started, with the
// arguments by which such a call could reach outside the process refused, and refuses everything else.
namespace Tavro::picturesandbox
{
// What the process holds once it serves: its socket to the program as standard input and output, and
// /dev/null as standard error (where a sanitizer would report).
constexpr int heldDescriptors[] = { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO };

// Closes every descriptor but these: done first, before the process reads anything of a picture.
void closeOthers();

// Lowers the descriptor limit, installs the filter on every thread of the process for good (and no
// new privileges), then checks that the process holds exactly heldDescriptors, at every number the
// limit in force before allowed. Empty when all of it held; otherwise why not, in words for the log:
// the process must not serve then.
std::string lockDown();
} // namespace Tavro::picturesandbox
