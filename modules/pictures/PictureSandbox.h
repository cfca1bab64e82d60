#pragma once

// The system-call filter of the picture process. Its decoders read other people's pictures, so the
// filter assumes one of them is taken over: it names only the calls that decoding and answering need
// once the process has started, with the arguments by which such a call could reach outside the
// process refused, and refuses everything else.
namespace Tavro::picturesandbox
{
// Installs the filter on the calling process for good (and no new privileges). False when the kernel
// or the library refused it; the process must not serve then.
bool lockDown();
} // namespace Tavro::picturesandbox
