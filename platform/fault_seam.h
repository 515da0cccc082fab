// Faults injected into the file layer for tests of the write path. The environment variable
// QUILX_FAULT names one step and the call of it that fails, optionally with the error:
//   QUILX_FAULT=write:3          the third write system call fails with EIO
//   QUILX_FAULT=write:1:ENOSPC   the first one fails with "No space left on device"
//   QUILX_FAULT=sync:1, read_back:1, rename:1
//   QUILX_FAULT=attributes:1     a replacement cannot give its file the old one's attributes
//   QUILX_FAULT=write:3:KILL     the program ends at once at the third write, before it is made,
//                                as a kill would end it (exit status 137, nothing cleaned up)
// Without the variable nothing is injected. The seam is in every build, the shipped programs
// among them: the tests of the write path run those programs as they ship (the Windows ones
// under wine), and man/quilx.1 documents the variable.
#pragma once

#include <optional>

enum class FaultPoint { write, sync, read_back, rename, attributes };

// The errno the current call of point is to fail with, when it is the one named.
std::optional<int> injected_fault(FaultPoint point);
