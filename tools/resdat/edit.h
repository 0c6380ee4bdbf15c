// Changing a data file the way its writer would: additions go in as new
// lines and every other byte stays; the canonical form keeps the file's
// comments with the records they stand before.
#ifndef RESDAT_EDIT_H
#define RESDAT_EDIT_H

#include "support.h"

#include <string>
#include <vector>

// The bytes of f with what want adds to f.db inserted: modes at the end of
// a monitor's section, monitors after the last monitor section, timing
// blocks after the last timing section. want is f.db with modes appended
// to its monitors, monitors appended and blocks appended, nothing else.
// New lines take the file's line ends and the spelling of its neighbours.
bool InsertAdditions(const Loaded &f, const KitDb &want, std::string *out, std::string *why);

// The canonical text of f's database (CanonicalText) with each comment line
// of the file put back before the setting, monitor or timing block that it
// stands before in the file (at the end when none follows). The comment
// lines that the library writes at the top itself are not doubled.
bool CanonicalKeepingComments(const Loaded &f, std::string *out, std::string *why);

// Up to n monitor names of db closest to name (fewest letters to change,
// case aside), closest first.
std::vector<std::string> ClosestMonitorNames(const KitDb &db, const std::string &name,
                                             std::size_t n);

#endif
