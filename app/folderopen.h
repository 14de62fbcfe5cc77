// SPDX-License-Identifier: MIT
// Ways into a folder besides "開く": a folder dropped onto the window from a
// file manager (a dropped file opens the folder it is in; anything else is
// ignored), the folder named on the command line, and the folder where the
// folder browser starts.
#pragma once

#include <QString>

#include <optional>

class QMimeData;
class TForm1;

namespace folderopen {

// The folder `path` names: the folder itself, or the folder a file is in;
// nothing when nothing is there.
std::optional<QString> folderOf(const QString& path);

// The folder a drop of `data` opens: exactly one local folder or file in its
// list of URLs; nothing for anything else.
std::optional<QString> droppedFolder(const QMimeData& data);

// Where the folder browser starts for the program in `programDir`. Run from
// where it was built, the program's own folder (the sample tables are made
// beside it). Installed, its folder holds no tables: the installed sample
// tables (the data folder's pdxbrowser/examples, beside the program's bin
// folder) when they are there, else the user's home.
QString startFolder(const QString& programDir);

// Lets the window of `form` take dropped folders.
void install(TForm1& form);

} // namespace folderopen
