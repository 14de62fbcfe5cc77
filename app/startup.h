// SPDX-License-Identifier: MIT
// What the window programs do before they show the window: the
// application's name, desktop entry and icon, and Qt's own dialog texts in
// Japanese where Qt's translations are installed.
#pragma once

void setUpApplication();
