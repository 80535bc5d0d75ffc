// SPDX-License-Identifier: MIT
// Compiled as a source of story/: it may include the layers below it, and an
// include of a layer above (sysop/) is not found.
#ifdef YARNSPIN_BREAK_THE_RULE
#include "sysop/sysop_screens.h"
#else
#include "channels/display.h"
#endif
