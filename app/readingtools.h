// SPDX-License-Identifier: MIT
// The window's reading tools beyond the menu: the cell viewer, selecting and
// copying in the grid, fitting its columns, the find bar, going to a record
// and the keyboard shortcuts. Each lives
// in a file of its own; this sets them all up on a window.
#pragma once

class TForm1;

void installReadingTools(TForm1& form);
