// SPDX-License-Identifier: MIT
// Connection strings: "key=value" settings separated by ';'.
//
// Keys are matched without regard to ASCII case, with the spaces around
// them ignored. A value is taken as it stands (spaces around it ignored), or
// enclosed in double quotes, where "" stands for one quote and ';' loses its
// meaning. The engine knows these settings:
//   Provider             Microsoft.Jet.OLEDB.4.0 (any case)
//   Data Source          the database folder
//   Extended Properties  the driver: "Paradox 5.x;" or "Text;"
// and accepts and ignores Persist Security Info, User ID and Mode.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ado {

inline constexpr const char* kJetProvider = "Microsoft.Jet.OLEDB.4.0";

enum class Driver { Paradox, Text };

struct ConnectionSettings {
    bool hasProvider = false;
    std::string provider;
    bool hasDataSource = false;
    std::string dataSource;
    bool hasExtendedProperties = false;
    std::string extendedProperties;
};

// Splits `s` into its key/value pairs, in order; throws EADOError on a
// malformed string (the message gives the offset).
std::vector<std::pair<std::string, std::string>> splitConnectionString(std::string_view s);

// The known settings of `s`; throws EADOError on a malformed string, an
// unknown key or a key given twice.
ConnectionSettings parseConnectionString(std::string_view s);

// `value` as it is written into a connection string: double-quoted with
// inner quotes doubled when it contains ';' or '"' or starts or ends with a
// space (so that it can neither end its setting early nor lose a space);
// otherwise as it stands.
std::string connectionValue(std::string_view value);

// "Data Source=FOLDER;Extended Properties="Paradox 5.x;"".
std::string folderConnectionString(std::string_view folder);

// The completed string the engine reports after connecting.
std::string completedConnectionString(std::string_view folder, Driver driver);

// Whether `provider` names this engine (ASCII case ignored).
bool isJetProvider(std::string_view provider);

// The driver an Extended Properties value (or the connect string of an IN
// clause) selects: "Paradox 5.x;" or "Text;", ASCII case and the final ';'
// optional, spaces around ignored. Throws EADOError for anything else.
Driver parseDriver(std::string_view properties);

// The canonical text of a driver ("Paradox 5.x;" or "Text;").
const char* driverText(Driver d);

} // namespace ado
