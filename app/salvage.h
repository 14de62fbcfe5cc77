// SPDX-License-Identifier: MIT
// Saving the readable records of a damaged table after its export failed
// and the user asked for them: the export's own steps, reading with
// salvage, then a message with what was saved and what was lost, or why it
// failed.
#pragma once

#include <string>

class TForm1;

class SalvageExport {
public:
    explicit SalvageExport(TForm1& form) : form_(form) {}

    // Runs the export statement (line1, line2) into `file` of `folder` as
    // the window's export does, reading the damaged table with salvage.
    void run(const std::string& file, const std::string& folder, const std::string& line1, const std::string& line2);

private:
    TForm1& form_;
};
