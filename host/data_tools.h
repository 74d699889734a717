// The data tools of the velmo program: getting data into and out of Velmo data files
// (velmo data import, create, extend, export, status) and showing matrix files (velmo matrix
// show). Every tool works through the kit's own data file and saving operations, writes a new
// file under a temporary name and renames it into place, and refuses bad input with one
// message on standard error and a non-zero status.
#pragma once
#include <cstdio>

// velmo data SUBCOMMAND ...: runs one data tool. Returns the program's exit status.
int data_command(int argc, char** argv);

// Writes the help text of velmo data.
void data_command_help(FILE* out);

// velmo matrix show NAME: shows a matrix file. Returns the program's exit status.
int matrix_command(int argc, char** argv);

// Writes the help text of velmo matrix.
void matrix_command_help(FILE* out);
