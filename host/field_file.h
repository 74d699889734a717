// Edit-field files: the edit field kept as plain 8-bit text, one file line per edit-field
// line (control column first), followed, when the field has shadow lines, by a section that
// starts with the line field_shadow_marker and holds one line per shadow line:
// the numbers of the ordinary lines that use it, separated by commas, then ":", then the
// shadow line's bytes (control column first).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/host_image.h"
#include "kit/frame/edit_field.h"
#include "platform/file_lock.h"

// The line that ends the text part and starts the shadow section.
constexpr std::string_view field_shadow_marker = edit_shadow_marker;

// One shadow line: the ordinary lines (1-based) whose shadow it is, and its bytes.
struct field_shadow {
    std::vector<int> owners;
    std::string text;
};

// An edit field as its file holds it: ordinary lines and shadow lines, each without its
// newline and possibly shorter than the line length (the rest is blank).
struct field_text {
    std::vector<std::string> lines;
    std::vector<field_shadow> shadows;
    bool crlf = false; // the file's lines end with "\r\n", and are saved so again
};

// Parses the content of a field file for lines of width bytes. A final "\r" of each file line
// is dropped; when every line of the file ends so (a CRLF file), crlf is set. Returns 1 with *out
// filled, or -1 with *message set when a line is longer than the width, holds a NUL byte, or the
// shadow section is malformed.
int field_text_parse(std::string_view content, int width, field_text* out, std::string* message);

// Returns the number of ordinary lines the field needs: its lines and every line a shadow
// belongs to.
int field_text_line_need(const field_text& field);

// Formats a field for its file: trailing blanks of every line and trailing blank lines are
// dropped; NUL and newline bytes, which the file cannot hold as such, are written as blanks;
// lines end with "\r\n" when crlf is set, else with "\n".
std::string field_text_format(const field_text& field);

// The largest field file that is read: a field fills at most the host memory block, and its
// file adds line ends and the shadow lines' owner lists to that.
constexpr int64_t field_file_size_max = int64_t{host_memory_max} + 1024 * 1024;

// Reads the whole field file at path into *content. Returns 1, or -1 with *message set when it
// cannot be read, is not a regular file (a FIFO, a device or a directory is never read), or is
// larger than field_file_size_max.
int field_file_read(const char* path, std::string* content, std::string* message);

// field_file_load's result when another program held the file's lock for the whole wait.
constexpr int field_file_in_use = -3;

// Opens the field file at path for a run: takes its advisory lock (file_lock_take: waiting up
// to wait_ms while another run holds it, giving up when give_up says so) and reads it as
// field_file_read does. The lock stays held in *lock until the caller releases it, after the
// field has been saved. Returns 1; -1 with *message set as field_file_read; field_file_in_use
// with *message set when the lock could not be had.
int field_file_load(const char* path, int wait_ms, bool (*give_up)(), file_lock* lock,
                    std::string* content, std::string* message);

// Checks that the user may save a field at path: an existing file (a link's target) they may
// write, in a directory where they may make and rename files. Returns 1, or -1 with *message
// set ("cannot write PATH: Permission denied", "cannot save PATH in DIR: reason").
int field_file_writable_check(const char* path, std::string* message);

// Replaces the file at path by content atomically (file_replace): path holds either its old or
// its new content whatever happens, a symbolic link stays a link to the file it leads to, and
// an existing file keeps its permission bits. Returns 1, or -1 with *message set (nothing is
// left behind then).
int field_file_write(const char* path, std::string_view content, std::string* message);

// Room for formatting the field of an image, made before the modules run so that saving the
// field afterwards needs no allocation.
struct field_save_room {
    char* text = nullptr;      // the formatted field
    size_t size = 0;           // bytes of text: as many as any field of the image can take
    int32_t* owners = nullptr; // work room for the shadow lines' owner lists
};

// Makes the room for the image's field. Returns 1, or -1 with errno set (ENOMEM).
int field_save_room_make(const host_image& image, field_save_room* room);

// Releases the room.
void field_save_room_release(field_save_room* room);

// Formats the image's field for its file into the room, exactly as field_text_format formats
// what field_image_read reads from the image (crlf as there). Allocates nothing. Returns the
// text, which lives in the room.
std::string_view field_image_format(const host_image& image, bool crlf, field_save_room* room);

// Copies the field into the image's edit field and shadow line table. The image must have at
// least field_text_line_need lines and exactly as many shadow lines as the field; longer
// lines are cut to the line length.
void field_image_fill(const field_text& field, host_image* image);

// Reads the image's edit field back into *out: all ordinary lines and every shadow line with
// the ordinary lines whose shadow it is. The line end of *out (crlf) is kept.
void field_image_read(const host_image& image, field_text* out);
