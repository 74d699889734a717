// velmo data import and export of .xlsx workbooks: the first sheet is a table whose first row
// names the fields, as a CSV file is. Export writes the workbook with libxlsxwriter (rows
// streamed, constant memory); import unpacks the sheet with minizip and reads its XML with
// expat as it is unpacked, handing each row to the CSV import's own row handling.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/stat.h>

#include <expat.h>
#include <minizip/unzip.h>
#include <xlsxwriter.h>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/data_file.h"

namespace {

// The most bytes of shared strings a workbook may hold: beyond it the import refuses the file
// rather than take the memory.
constexpr size_t shared_strings_max = size_t{256} << 20;
// The rows and columns of a sheet.
constexpr int64_t sheet_rows_max = 1048576;
// This bounds both directions: reference_column gives up beyond it, and sheet_export_write refuses
// a file with more fields.
constexpr int sheet_columns_max = 16384;

// The local name of an element: without its namespace prefix.
std::string_view local_name(const char* name) {
    // The last colon decides, and a name without one comes back whole: "x:sheet" gives "sheet", so
    // a workbook that prefixes its elements is read like one that does not. The result is a view
    // into the string passed in and lasts no longer than that string.
    std::string_view n(name);
    const size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The value of an attribute by its local name, or nullptr.
const char* attribute(const char** attributes, std::string_view name) {
    // Expat lists names and values in turn and ends the list with a null pointer, hence the step
    // of 2. The match is exact and case-sensitive: "id" finds "r:id" but neither "sheetId" nor
    // "Id".
    for (int k = 0; attributes[k] != nullptr; k += 2)
        if (local_name(attributes[k]) == name) return attributes[k + 1];
    return nullptr;
}

// ---- reading a member of the workbook ----

// Feeds the member name of the open archive to the parser as it is unpacked. Returns 1; -1
// with *message set when the member is absent or its XML is broken; -2 when it cannot be read.
int member_parse(unzFile zip, const char* name, XML_Parser parser, bool* stopped,
                 std::string* message) {
    // The archive has one current member at a time: this call selects it and the next one starts
    // unpacking it. The two early returns need no close, because no member is open yet.
    if (unzLocateFile(zip, name, 0) != UNZ_OK) {
        *message = std::string("not an .xlsx workbook (no ") + name + ")";
        return -1;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        *message = std::string("not an .xlsx workbook (cannot unpack ") + name + ")";
        return -1;
    }
    char buffer[65536];
    int result = 1;
    // The loop ends in one of two ways: a failure sets result to -1, or the read that returns 0
    // bytes leaves by the break with result still 1.
    while (result == 1) {
        const int n = unzReadCurrentFile(zip, buffer, sizeof buffer);
        if (n < 0) {
            *message = std::string("not an .xlsx workbook (") + name + " is damaged)";
            result = -1;
            break;
        }
        // The end of the member (n == 0) is passed on as the final piece, which is when expat
        // reports a document that stops too early, such as one with an element left open. The test
        // for the end therefore comes after the parse.
        if (XML_Parse(parser, buffer, n, n == 0) != XML_STATUS_OK) {
            // A handler that stopped the parser also makes XML_Parse fail, but it has already put
            // its own reason into *message. The flag keeps the general XML error from overwriting
            // it.
            if (!*stopped)
                *message = std::string("not an .xlsx workbook (") + name + ", line " +
                           std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                           XML_ErrorString(XML_GetErrorCode(parser)) + ")";
            result = -1;
        }
        if (n == 0) break;
    }
    // Read and parse failures come through here as well, so the member is closed before the caller
    // locates the next one.
    unzCloseCurrentFile(zip);
    return result;
}

// ---- the workbook: its first sheet ----

struct workbook_reading {
    XML_Parser parser = nullptr;
    bool stopped = false;
    std::string first_id;   // the relationship id of the first sheet
    std::string sheet_path; // its member
};

// This is the first of two passes over the same workbook_reading: the id kept here is what
// relations_start looks for. Document order decides which sheet is first, and a sheet element
// without an id is passed over.
void workbook_start(void* data, const char* name, const char** attributes) {
    auto* w = static_cast<workbook_reading*>(data);
    if (local_name(name) == "sheet" && w->first_id.empty()) {
        const char* id = attribute(attributes, "id");
        if (id != nullptr) w->first_id = id;
    }
}

void relations_start(void* data, const char* name, const char** attributes) {
    auto* w = static_cast<workbook_reading*>(data);
    if (local_name(name) != "Relationship" || !w->sheet_path.empty()) return;
    const char* id = attribute(attributes, "Id");
    const char* target = attribute(attributes, "Target");
    if (id == nullptr || target == nullptr || w->first_id != id) return;
    std::string t = target;
    // A target that begins with "/" counts from the root of the archive, any other from xl/, where
    // the workbook part lies. "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" both become
    // "xl/worksheets/sheet1.xml", the form in which the member is looked up.
    w->sheet_path = t[0] == '/' ? t.substr(1) : "xl/" + t;
}

// ---- shared strings ----

struct strings_reading {
    XML_Parser parser = nullptr;
    bool stopped = false;
    // Cells refer to these by position from 0, so the list must keep one entry for each si
    // element, in document order.
    std::vector<std::string> strings;
    // Counts text as it arrives, before an overlong item is cut, and is compared with
    // shared_strings_max.
    size_t bytes = 0;
    int in_item = 0, in_text = 0, in_phonetic = 0;
    std::string* message = nullptr;
};

void strings_start(void* data, const char* name, const char**) {
    auto* s = static_cast<strings_reading*>(data);
    const std::string_view n = local_name(name);
    if (n == "si") {
        s->in_item = 1;
        // The entry is made at the start tag, so an item without text still takes up its index.
        // Leaving it out would shift the strings after it by one and give cells the wrong text.
        s->strings.emplace_back();
    } else if (n == "t" && s->in_item) {
        // A formatted string is split into runs, each with its own t element. They all add to the
        // same entry: runs "ab" and "c" give "abc".
        s->in_text = 1;
    } else if (n == "rPh") {
        // Phonetic hints have t elements of their own inside the same si; this flag keeps their
        // text out of the string.
        s->in_phonetic = 1;
    }
}

void strings_end(void* data, const char* name) {
    auto* s = static_cast<strings_reading*>(data);
    const std::string_view n = local_name(name);
    if (n == "si") s->in_item = 0;
    if (n == "t") s->in_text = 0;
    if (n == "rPh") s->in_phonetic = 0;
}

void strings_text(void* data, const char* text, int length) {
    auto* s = static_cast<strings_reading*>(data);
    // Expat may still make a few calls after XML_StopParser, so stopped is tested here too.
    if (!s->in_text || s->in_phonetic || s->strings.empty() || s->stopped) return;
    s->bytes += static_cast<size_t>(length);
    if (s->bytes > shared_strings_max) {
        *s->message = "the shared strings of the workbook take more than 256 MiB";
        s->stopped = true;
        // XML_FALSE ends the parse for good. XML_Parse then reports an error, which member_parse
        // turns into -1 while keeping the message set above.
        XML_StopParser(s->parser, XML_FALSE);
        return;
    }
    std::string& item = s->strings.back();
    // A text longer than any field holds is kept just long enough to be refused.
    const size_t room = static_cast<size_t>(record_bytes_max) + 1;
    // Expat may deliver one text in several pieces, so each is appended. A cut text ends up with
    // record_bytes_max + 1 bytes, one too many, and sheet_end refuses the cell that names it; if
    // no cell does, its length does not matter.
    if (item.size() < room)
        item.append(text, std::min(static_cast<size_t>(length), room - item.size()));
}

// ---- the sheet's rows ----

struct sheet_reading {
    XML_Parser parser = nullptr;
    bool stopped = false;
    const std::vector<std::string>* strings = nullptr;
    size_t cells_max = 0;
    // Receives context, the cells, the row number and a string for a refusal. A result of 1 goes
    // on to the next row; any other stops the sheet with that string as the message.
    int (*row)(void*, const std::vector<std::string>&, long, std::string*) = nullptr;
    void* context = nullptr;
    std::string* message = nullptr;
    // Indexed by column. Its size is one past the last column stored, which the order check in
    // sheet_start relies on.
    std::vector<std::string> cells;
    size_t width = 0; // the cells of the first row
    bool first_row = true;
    long row_number = 0;
    // The cell being read.
    size_t column = 0;
    std::string type, value, inline_text;
    int in_value = 0, in_inline = 0, in_text = 0, in_cell = 0;
};

void sheet_stop(sheet_reading* s, const std::string& text) {
    // The first reason is the one reported; a later call changes nothing.
    if (s->stopped) return;
    *s->message = text;
    s->stopped = true;
    XML_StopParser(s->parser, XML_FALSE);
}

// The column of a cell reference ("B12" is column 1), or -1.
long reference_column(const char* reference) {
    // The letters are digits of base 26 with A as 1: "AB" is 1 * 26 + 2 = 28, so column 27 counted
    // from 0. "XFD" reaches 16384 and is the last one accepted. The first character that is not a
    // capital letter ends the loop; the row digits are not looked at.
    long column = 0;
    int letters = 0;
    for (const char* c = reference; *c >= 'A' && *c <= 'Z'; ++c, ++letters) {
        column = column * 26 + (*c - 'A' + 1);
        // Tested after each letter, so a long run of letters cannot overflow the sum.
        if (column > sheet_columns_max) return -1;
    }
    return letters > 0 ? column - 1 : -1;
}

void sheet_start(void* data, const char* name, const char** attributes) {
    auto* s = static_cast<sheet_reading*>(data);
    if (s->stopped) return;
    const std::string_view n = local_name(name);
    if (n == "row") {
        s->cells.clear();
        const char* r = attribute(attributes, "r");
        long number = s->row_number + 1;
        if (r != nullptr) {
            auto [end, ec] = std::from_chars(r, r + strlen(r), number);
            // A number that cannot be parsed, does not rise or lies beyond the sheet gives way to
            // the one after the previous row, so row numbers keep rising. After row 7, r="5" is
            // taken as 8.
            if (ec != std::errc() || number <= s->row_number || number > sheet_rows_max)
                number = s->row_number + 1;
        }
        s->row_number = number;
    } else if (n == "c") {
        const char* r = attribute(attributes, "r");
        const char* t = attribute(attributes, "t");
        // A cell without a reference takes the column after the last one stored.
        long column = r != nullptr ? reference_column(r) : static_cast<long>(s->cells.size());
        // After "C4" three cells are stored, so "B4" (column 1) and a second "C4" (column 2) are
        // refused, while "D4" (column 3) passes. An unusable reference is -1 and is refused here
        // too.
        if (column < 0 || static_cast<size_t>(column) < s->cells.size()) {
            sheet_stop(s, "row " + std::to_string(s->row_number) + ": a cell out of order (" +
                              quoted(r != nullptr ? r : "") + ")");
            return;
        }
        // This comes before sheet_end resizes the row to the column, so a far-off reference cannot
        // make the row grow beyond cells_max.
        if (static_cast<size_t>(column) >= s->cells_max) {
            const std::string most = std::to_string(s->cells_max);
            sheet_stop(s, "row " + std::to_string(s->row_number) + ": more than " + most +
                              " cells: a data file holds at most " + most +
                              " fields (with a name area of this width, see --name-width)");
            return;
        }
        s->column = static_cast<size_t>(column);
        s->type = t != nullptr ? t : "n";
        // Cleared for each cell, or an empty cell would repeat the text of the one before it.
        s->value.clear();
        s->inline_text.clear();
        s->in_cell = 1;
    } else if (n == "v" && s->in_cell) {
        s->in_value = 1;
    } else if (n == "is" && s->in_cell) {
        s->in_inline = 1;
    } else if (n == "t" && s->in_inline) {
        s->in_text = 1;
    }
}

void sheet_end(void* data, const char* name) {
    auto* s = static_cast<sheet_reading*>(data);
    if (s->stopped) return;
    const std::string_view n = local_name(name);
    if (n == "v") {
        s->in_value = 0;
    } else if (n == "t") {
        s->in_text = 0;
    } else if (n == "is") {
        s->in_inline = 0;
    } else if (n == "c" && s->in_cell) {
        s->in_cell = 0;
        std::string cell;
        if (s->type == "s") {
            size_t index = 0;
            auto [end, ec] =
                std::from_chars(s->value.data(), s->value.data() + s->value.size(), index);
            // The value is a position in the shared strings, counted from 0. An empty or
            // non-numeric value fails in from_chars and is refused like a position past the end.
            if (ec != std::errc() || index >= s->strings->size()) {
                sheet_stop(s, "row " + std::to_string(s->row_number) +
                                  ": a cell names a shared string the workbook does not have");
                return;
            }
            cell = (*s->strings)[index];
        } else if (s->type == "inlineStr") {
            cell = s->inline_text;
        } else {
            cell = s->value; // numbers, booleans (0, 1), formula texts, errors (#N/A)
        }
        // sheet_text and strings_text cut texts at one byte beyond this limit, so an overlong text
        // is still recognised here.
        if (cell.size() > static_cast<size_t>(record_bytes_max)) {
            sheet_stop(s, "row " + std::to_string(s->row_number) + ": a cell longer than " +
                              std::to_string(record_bytes_max) +
                              " characters, the longest text of a data file");
            return;
        }
        // Columns the sheet skipped become empty cells: with two cells stored and this one in
        // column 4, the row grows to four and the push puts the cell at index 4. sheet_start has
        // made sure the column is not below the size, so nothing stored is dropped.
        s->cells.resize(s->column);
        s->cells.push_back(cell);
    } else if (n == "row") {
        // Cells beyond the header's that hold nothing are no cells; absent ones are empty.
        while (!s->first_row && s->cells.size() > s->width && s->cells.back().empty())
            s->cells.pop_back();
        // The loop above leaves the first row alone, since its own cell count is the width that
        // later rows are trimmed and padded to.
        if (s->first_row) {
            s->width = s->cells.size();
            s->first_row = false;
        }
        bool any = false;
        for (const std::string& c : s->cells)
            any = any || !trimmed(c).empty();
        if (!any) return; // an empty row, as a blank line of a CSV file
        // With a header of 4 cells, a row of 2 is handed on with 4. A row that still has text
        // beyond the header is handed on at its full length for the callback to judge.
        if (s->cells.size() < s->width) s->cells.resize(s->width);
        std::string refusal;
        if (s->row(s->context, s->cells, s->row_number, &refusal) != 1) sheet_stop(s, refusal);
    }
}

void sheet_text(void* data, const char* text, int length) {
    auto* s = static_cast<sheet_reading*>(data);
    if (s->stopped) return;
    const size_t room = static_cast<size_t>(record_bytes_max) + 1;
    // Text outside a value or an inline string, such as the line breaks between elements, has no
    // destination and is dropped.
    std::string* into = s->in_value ? &s->value : s->in_text ? &s->inline_text : nullptr;
    if (into != nullptr && into->size() < room)
        into->append(text, std::min(static_cast<size_t>(length), room - into->size()));
}

// A parser with the handlers and data, or nullptr when memory runs out.
XML_Parser parser_make(void* data, XML_StartElementHandler start, XML_EndElementHandler end,
                       XML_CharacterDataHandler text) {
    // Naming the encoding overrides the one the document declares.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) return nullptr;
    XML_SetUserData(parser, data);
    XML_SetElementHandler(parser, start, end);
    if (text != nullptr) XML_SetCharacterDataHandler(parser, text);
    return parser;
}

} // namespace

bool sheet_path_is(const std::string& path) {
    // Five is the length of ".xlsx" itself, so the substr below cannot start before the path.
    if (path.size() < 5) return false;
    std::string end = path.substr(path.size() - 5);
    // Only ASCII letters are folded, whatever the locale: "Book.XLSX" matches.
    for (char& c : end)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".xlsx";
}

int sheet_rows_read(const std::string& path, size_t cells_max,
                    int (*row)(void*, const std::vector<std::string>&, long, std::string*),
                    void* context, std::string* message) {
    // unzOpen64 reports failure only as a null handle, so errno is cleared first; otherwise a
    // value left by an earlier call could be taken for the reason.
    errno = 0;
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) {
        *message = errno != 0 && errno != ENOENT ? "cannot read it" + reason_text(errno)
                                                 : std::string("not an .xlsx workbook (no zip "
                                                               "archive)");
        return errno != 0 && errno != ENOENT ? -2 : -1;
    }
    int result = 1;
    workbook_reading w;
    XML_Parser p = parser_make(&w, workbook_start, nullptr, nullptr);
    result = p == nullptr ? -2 : member_parse(zip, "xl/workbook.xml", p, &w.stopped, message);
    if (p != nullptr) XML_ParserFree(p);
    // Each step runs only if the one before gave 1, because it needs that step's result: the sheet
    // id, then the sheet's member, then the strings its cells refer to.
    if (result == 1) {
        p = parser_make(&w, relations_start, nullptr, nullptr);
        result = p == nullptr
                     ? -2
                     : member_parse(zip, "xl/_rels/workbook.xml.rels", p, &w.stopped, message);
        if (p != nullptr) XML_ParserFree(p);
    }
    if (result == 1 && w.sheet_path.empty()) {
        *message = "not an .xlsx workbook (it names no sheet)";
        result = -1;
    }
    strings_reading strings;
    strings.message = message;
    // This member is optional, as a workbook may hold only numbers and inline texts. Without it
    // the list stays empty and a cell of type "s" is refused.
    if (result == 1 && unzLocateFile(zip, "xl/sharedStrings.xml", 0) == UNZ_OK) {
        p = parser_make(&strings, strings_start, strings_end, strings_text);
        // strings_text stops the parse through this pointer, so it must be set before member_parse
        // begins.
        strings.parser = p;
        result = p == nullptr
                     ? -2
                     : member_parse(zip, "xl/sharedStrings.xml", p, &strings.stopped, message);
        if (p != nullptr) XML_ParserFree(p);
    }
    if (result == 1) {
        sheet_reading s;
        s.strings = &strings.strings;
        s.cells_max = cells_max;
        s.row = row;
        s.context = context;
        s.message = message;
        p = parser_make(&s, sheet_start, sheet_end, sheet_text);
        s.parser = p;
        result =
            p == nullptr ? -2 : member_parse(zip, w.sheet_path.c_str(), p, &s.stopped, message);
        if (p != nullptr) XML_ParserFree(p);
    }
    // A parser that could not be made gives -2 and no message, so one is supplied here. This
    // relies on the caller passing an empty string.
    if (result == -2 && message->empty()) *message = "out of memory";
    unzClose(zip);
    return result;
}

int sheet_export_write(data_file* f, tool_output* o, std::string* message) {
    // The + 1 is the header row: 1048575 observations fill all 1048576 rows. The cast comes first
    // so that the addition is done in 64 bits.
    if (static_cast<int64_t>(f->n) + 1 > sheet_rows_max || f->m > sheet_columns_max) {
        *message = "an .xlsx sheet holds at most 1048575 observations of 16384 fields";
        return velmo_status_usage;
    }
    // libxlsxwriter writes the workbook by name: the name of the new content's descriptor.
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", o->replace.fd);
    lxw_workbook_options options = {};
    // In this mode libxlsxwriter writes a row out once a later one begins, so cells must be added
    // in row order. The code below does so: the names in row 0, then observation after
    // observation.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(name, &options);
    // The workbook's time is the data file's: the same data give the same bytes.
    lxw_doc_properties properties = {};
    struct stat source;
    if (book != nullptr && stat(f->path, &source) == 0) {
        properties.created = source.st_mtime;
        workbook_set_properties(book, &properties);
    }
    lxw_worksheet* sheet = book != nullptr ? workbook_add_worksheet(book, nullptr) : nullptr;
    if (sheet == nullptr) {
        // workbook_close also frees the book, so it is called even though there is nothing worth
        // keeping.
        if (book != nullptr) workbook_close(book);
        *message = "cannot write " + o->target + ": out of memory";
        return velmo_status_failed;
    }
    lxw_error e = LXW_NO_ERROR;
    for (int i = 0; e == LXW_NO_ERROR && i < f->m; ++i)
        e = worksheet_write_string(
            sheet, 0, static_cast<lxw_col_t>(i),
            right_trimmed(std::string_view(f->names[i], strnlen(f->names[i], 8))).c_str(), nullptr);
    // Becomes the size of one text buffer shared by all fields; the extra byte added below is for
    // the terminating null.
    int16_t longest = 1;
    for (int i = 0; i < f->m; ++i)
        longest = f->lengths[i] > longest ? f->lengths[i] : longest;
    std::vector<char> text(static_cast<size_t>(longest) + 1);
    // Observations count from 1 and the names fill row 0, so observation j lands in row j with no
    // offset. The first error in e ends both loops.
    for (int32_t j = 1; e == LXW_NO_ERROR && j <= f->n; ++j)
        for (int i = 0; e == LXW_NO_ERROR && i < f->m; ++i) {
            const auto row = static_cast<lxw_row_t>(j);
            const auto column = static_cast<lxw_col_t>(i);
            if (f->types[i][0] == 'S') {
                data_file_text_load(f, j, i, text.data(), text.size());
                const std::string value = right_trimmed(text.data());
                // A text of blanks only is left out, which gives an empty cell just as a missing
                // number does.
                if (!value.empty())
                    e = worksheet_write_string(sheet, row, column, value.c_str(), nullptr);
                continue;
            }
            double x = MISSING_VALUE;
            data_file_value_load(f, j, i, &x);
            if (x == MISSING_VALUE) continue;
            // A single is written as the shortest double that reads back to it.
            if (f->types[i][0] == '4') {
                // The single nearest to 0.1 widens to 0.10000000149011612. Its shortest text is
                // "0.1", and reading that back as a double gives 0.1, the number the sheet then
                // shows.
                char number[32];
                auto r = std::to_chars(number, number + sizeof number, static_cast<float>(x));
                std::from_chars(number, r.ptr, x);
            }
            e = worksheet_write_number(sheet, row, column, x, nullptr);
        }
    // Called after an error too, since it frees the book. Its own error counts only if no earlier
    // one was met.
    const lxw_error closed = workbook_close(book);
    if (e == LXW_NO_ERROR) e = closed;
    // Tested before e, so a failure to read the data file is reported ahead of one in writing the
    // workbook.
    if (data_file_error(f)) {
        *message = "cannot read " + std::string(f->path) + reason_text(data_file_error_reason(f));
        return velmo_status_failed;
    }
    if (e != LXW_NO_ERROR) {
        *message = "cannot write " + o->target + ": " + lxw_strerror(e);
        return velmo_status_failed;
    }
    return velmo_status_ok;
}
