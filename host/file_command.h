// The host's own FILE commands, activated on an edit-field line like a module's command:
//   FILE STATUS <data>                                     the data tools' status of the file
//   FILE INIT <data>,<k>                                   k more observations (data extend)
//   FILE UPDATE <data>,<field>,<new name>[,<type string>]  a field renamed, its type changed
//   FILE IMPORT <file>,<data>                              a data file from a file of another
//                                                          program (data import)
//   FILE EXPORT <data>,<file>                              the data file in such a file
//                                                          (data export)
// They do the data tools' work (same messages, same atomic replacement of the file) and write
// what the tool would print into the lines below the command line.
#pragma once
#include <string>
#include <vector>

#include "host/host_image.h"

// The command word of the FILE commands and their forms, for help texts.
constexpr const char* file_command_word = "FILE";
constexpr const char* file_command_usage =
    "FILE STATUS <data>, FILE INIT <data>,<k>, FILE UPDATE <data>,<field>,<new name>[,<type>], "
    "FILE IMPORT <file>,<data>, FILE EXPORT <data>,<file>";

// Runs the FILE command on line of the image with the data directory; the lines written below
// it go to *shown as well. Returns 1, or -1 with *message set: "FILE INIT: " and what the data
// tool would say.
int file_command_run(host_image* image, int line, const std::string& data_directory,
                     std::vector<std::string>* shown, std::string* message);
