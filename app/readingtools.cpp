// SPDX-License-Identifier: MIT
#include "readingtools.h"

#include "cellviewer.h"
#include "displayformat.h"
#include "filterbar.h"
#include "findbar.h"
#include "gotorecord.h"
#include "gridcopy.h"
#include "gridfit.h"
#include "shortcuts.h"

// Runs each reading tool's install on the same window, one after another; the tools are set up by
// their own files, and nothing here keeps state.
void installReadingTools(TForm1& form)
{
    gridcopy::install(form);
    gridfit::install(form);
    displayformat::install(form);
    cellviewer::install(form);
    findbar::install(form);
    filterbar::install(form);
    shortcuts::install(form);
    gotorecord::install(form);
}
