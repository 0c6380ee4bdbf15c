// Giving modes of a monitor another timing block in the user's file
// (resdat edid --into NAME --replace): the mode lines change in place, a
// block that no mode uses any more goes with its section, and additions go
// in as InsertAdditions puts them; every other byte stays.
#ifndef RESDAT_EDIT_INTO_H
#define RESDAT_EDIT_INTO_H

#include "support.h"

#include <cstddef>
#include <string>
#include <vector>

// A mode of f.db whose line is to name another block of grown.
struct ModeSwitch {
  std::size_t monitor; // in f.db.monitors
  std::size_t mode;    // in that monitor's modes
  int block;           // in grown.blocks
};

// grown is f.db with additions only, as InsertAdditions takes them. The
// bytes of f with those additions, the switches made and the blocks that
// modes used before but none uses after removed go to *out; *result is
// the database they read as, *removed the references of the blocks that
// went. False with the reason in why.
bool InsertAndSwitch(const Loaded &f, const KitDb &grown, const std::vector<ModeSwitch> &switches,
                     std::string *out, KitDb *result, std::vector<std::string> *removed,
                     std::string *why);

#endif
