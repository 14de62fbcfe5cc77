// SPDX-License-Identifier: MIT
// What the window programs do before they show the window: the
// application's name, desktop entry and icon, and Qt's own dialog texts in
// Japanese where Qt's translations are installed.
#pragma once

class QTranslator;

// `qtTexts` receives Qt's translations and must live as long as the
// application.
void setUpApplication(QTranslator& qtTexts);
