// SPDX-License-Identifier: MIT
// Compiled as a source of files/: what a call that gives back nothing returns
// is looked at, raised, or dropped with the reason said; one dropped without
// a word does not build.
#include "base/file_system.h"
#include "base/result.h"

yarnspin::Result<void> keepAndClose(yarnspin::File& file) {
  if (yarnspin::Result<void> synced = file.sync(); !synced) return synced;
  file.syncData().orThrow();
#ifdef YARNSPIN_BREAK_THE_RULE
  file.close();
#else
  file.close().ignore("the bytes are durable already");
#endif
  return {};
}
