// The user's manual: the pages of docs/, compiled into the host (scripts/manual-embed.cmake).
// A page is markdown. Its first line may name the command words it serves, as
// "<!-- names: TCHSAVE TCHLOAD -->"; otherwise it is found by its file name. Its title is its
// first line that begins with "# ".
#pragma once
#include <cstdio>
#include <string_view>

// One page: its file name without ".md", and its text.
struct manual_page {
    const char* name;
    const char* text;
};

extern const manual_page manual_pages[];
extern const int manual_page_count;

// Returns the page for a command word or page name (any case), or nullptr when there is none.
const manual_page* manual_page_find(std::string_view word);

// Returns the page's title (the text after its first "# "), or its name when it has none.
std::string_view manual_page_title(const manual_page* page);

// Gives the page's lines as a terminal shows them, one call of line for each: the names
// comment left out, the fence lines of examples left out (a line "  gives" in place of a
// result's, "  and shows" of a screen's) and the lines between them indented by four blanks.
void manual_page_lines(const manual_page* page, void (*line)(void* context, std::string_view text),
                       void* context);

// Writes the page as manual_page_lines gives it.
void manual_page_write(FILE* out, const manual_page* page);

// Writes the list of pages, a line for each: its name and its title.
void manual_list_write(FILE* out);
