// The subcommands of the velmo program. Each lives in its own file and is listed in the
// dispatch table of velmo_main.cpp; a subcommand gets the arguments after its name and returns
// the program's exit status.
#pragma once
#include <cstdio>

// Exit statuses shared by the subcommands.
constexpr int velmo_status_ok = 0;
constexpr int velmo_status_failed = 1; // a command failed, or the result could not be written
constexpr int velmo_status_usage = 2;  // bad input: nothing was run and no file was changed

// What velmo does when an allocation fails (main installs it as operator new's handler): it
// says "velmo: not enough memory", runs the cleanups a subcommand has registered
// (platform/process.h: to save what must not be lost; they allocate nothing), and exits with
// velmo_status_failed. No allocation failure ever ends velmo unseen.

// velmo run FIELD [LINE ...] [options]: runs the commands of an edit-field file.
int run_command(int argc, char** argv);

// Writes the help text of velmo run.
void run_command_help(FILE* out);

// velmo edit FIELD [options]: the full-screen editor of an edit-field file.
int edit_command(int argc, char** argv);

// Writes the help text of velmo edit.
void edit_command_help(FILE* out);

// velmo help: writes the help of every subcommand.
int help_command(int argc, char** argv);
