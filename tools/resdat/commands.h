// The commands of resdat. Each takes the words after its name and returns
// the exit code.
#ifndef RESDAT_COMMANDS_H
#define RESDAT_COMMANDS_H

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int CmdCheck(const Args &args);
int CmdList(const Args &args);
int CmdIni(const Args &args);
int CmdFmt(const Args &args);
int CmdMode(const Args &args);
int CmdAdd(const Args &args);
int CmdModelines(const Args &args);
int CmdEdid(const Args &args);

// A usage error: the message on standard error, then exit code 2.
int Usage(const std::string &command, const std::string &message);

#endif
