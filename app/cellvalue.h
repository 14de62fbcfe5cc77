// SPDX-License-Identifier: MIT
// Cell values as the window's tools read them: the engine's cell texts
// (browse/cell_text.h), whose grid form the grid shows and find searches.
#pragma once

#include "browse/cell_text.h"

namespace cellvalue = pdx::browse::cells;
