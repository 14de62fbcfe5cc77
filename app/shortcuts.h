// SPDX-License-Identifier: MIT
// Keyboard routes to the window's menu commands that leave the menu's
// captions as they are: Ctrl+O runs "開く", Ctrl+S "CSV で保存" (while it is
// enabled), F10 opens the "ファイル" menu. Alt alone reaches the menu bar by
// the style's own menu-bar navigation.
#pragma once

class TForm1;

namespace shortcuts {
void install(TForm1& form);
} // namespace shortcuts
