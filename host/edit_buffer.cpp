// The text velmo edit works on. Every change goes through change_begin/change_end, which keep
// the undo step: the lines it replaced and the shadow lines as they were.
#include "host/edit_buffer.h"

#include <algorithm>

namespace {

// An empty string counts as blank too, since only blanks are skipped; a tab or any control byte
// makes the text non-blank.
bool text_blank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

// Stored lines and shadow lines are kept at exactly width bytes, so the editing code can index any
// column and replace byte for byte without checking lengths.
std::string blank_line(const edit_buffer& b) {
    return std::string(static_cast<size_t>(b.width), ' ');
}

// Makes the vector hold at least k lines (the new ones blank, without shadows).
void lines_reach(edit_buffer* b, int k) {
    // The two vectors run in parallel: the entry at k - 1 in each belongs to line k, and -1 means
    // no shadow. They must grow and shrink together.
    while (static_cast<int>(b->lines.size()) < k) {
        b->lines.push_back(blank_line(*b));
        b->line_shadows.push_back(-1);
    }
}

// 1 when line k is blank and has no shadow line: it may drop off the end of the field.
bool line_free(const edit_buffer& b, int k) {
    // Lines past the end of the vector are not stored because they are blank, so they count as
    // free.
    if (k > static_cast<int>(b.lines.size())) return true;
    return text_blank(b.lines[static_cast<size_t>(k - 1)]) &&
           b.line_shadows[static_cast<size_t>(k - 1)] < 0;
}

// 1 when the last n lines of the field are free, so that n lines can be inserted.
bool room_for(const edit_buffer& b, int n) {
    for (int k = b.line_count - n + 1; k <= b.line_count; ++k)
        if (k >= 1 && !line_free(b, k)) return false;
    return n <= b.line_count;
}

// Drops the lines beyond the field's end (they are free: room_for was asked first).
void lines_cut_to_field(edit_buffer* b) {
    if (static_cast<int>(b->lines.size()) > b->line_count) {
        b->lines.resize(static_cast<size_t>(b->line_count));
        b->line_shadows.resize(static_cast<size_t>(b->line_count));
    }
}

// Starts an undo step for a change of count lines from first. Typing on the same line as
// the open step (merge_line) goes on in that step.
void change_begin(edit_buffer* b, int first, int count, int merge_line = 0) {
    b->cut_open = 0;
    // A new change makes the undone steps unusable, since they describe lines as they stood before
    // it.
    b->redo.clear();
    if (merge_line != 0 && !b->undo.empty() && b->undo.back().merge_line == merge_line) {
        // A merged change saves no lines, because the open step already holds the line from before
        // the typing began. It still takes a new generation, so the buffer counts as modified.
        b->generation = ++b->generation_last;
        return;
    }
    // Closes the previous step for merging, so that typing on its line later starts a step of its
    // own even if this one is undone.
    if (!b->undo.empty()) b->undo.back().merge_line = 0;
    // The copies below need the covered lines to exist in the vectors. With count 0, as for an
    // insertion, nothing is copied but the lines above first are still filled in.
    lines_reach(b, first + count - 1);
    edit_change c;
    c.first = first;
    c.count = count;
    c.lines.assign(b->lines.begin() + first - 1, b->lines.begin() + first - 1 + count);
    c.line_shadows.assign(b->line_shadows.begin() + first - 1,
                          b->line_shadows.begin() + first - 1 + count);
    // The whole shadow table is saved, not just the entries of the covered lines, because
    // line_shadows holds indexes into it and one entry may serve several lines.
    c.shadows = b->shadows;
    c.shadow_spare = b->shadow_spare;
    c.line = b->line;
    c.column = b->column;
    // The generation from before the change goes into the step, so undoing brings back the old
    // number and edit_buffer_modified can tell that the saved state has been reached again.
    c.generation = b->generation;
    c.merge_line = merge_line;
    // At the limit the oldest step is dropped, so undo reaches back at most edit_undo_max steps.
    if (static_cast<int>(b->undo.size()) >= edit_undo_max) b->undo.erase(b->undo.begin());
    b->undo.push_back(std::move(c));
    // New numbers come from generation_last, which undo does not lower. A change made after an
    // undo therefore cannot get the number of a state that was saved earlier.
    b->generation = ++b->generation_last;
}

// Puts the lines of step c in the place of the lines it covers now, with its shadow lines,
// cursor and generation. Returns the step that puts back what was there.
edit_change step_apply(edit_buffer* b, edit_change c) {
    lines_reach(b, c.first + c.count - 1);
    edit_change back;
    back.first = c.first;
    back.count = static_cast<int>(c.lines.size());
    back.lines.assign(b->lines.begin() + c.first - 1, b->lines.begin() + c.first - 1 + c.count);
    back.line_shadows.assign(b->line_shadows.begin() + c.first - 1,
                             b->line_shadows.begin() + c.first - 1 + c.count);
    back.shadows = b->shadows;
    back.shadow_spare = b->shadow_spare;
    back.line = b->line;
    back.column = b->column;
    back.generation = b->generation;
    b->lines.erase(b->lines.begin() + c.first - 1, b->lines.begin() + c.first - 1 + c.count);
    b->lines.insert(b->lines.begin() + c.first - 1, c.lines.begin(), c.lines.end());
    b->line_shadows.erase(b->line_shadows.begin() + c.first - 1,
                          b->line_shadows.begin() + c.first - 1 + c.count);
    b->line_shadows.insert(b->line_shadows.begin() + c.first - 1, c.line_shadows.begin(),
                           c.line_shadows.end());
    b->shadows = std::move(c.shadows);
    b->shadow_spare = std::move(c.shadow_spare);
    lines_cut_to_field(b);
    b->generation = c.generation;
    b->cut_open = 0;
    // Done after the lines are back, because the cursor is fitted to the text of the line it lands
    // on.
    edit_cursor_set(b, c.line, c.column);
    return back;
}

// Ends the step begun last: count lines now stand where it began.
void change_end(edit_buffer* b, int count) {
    // A step open for merging keeps the count it began with; such steps cover one line that stays
    // one line. For the others the count tells step_apply how many lines to take out.
    if (!b->undo.empty() && b->undo.back().merge_line == 0) b->undo.back().count = count;
    lines_cut_to_field(b);
}

// Line k, reachable for writing.
std::string& line_text(edit_buffer* b, int k) {
    // The reference holds only until lines are added to or removed from the vector, so callers
    // finish with it before line_put or line_remove.
    lines_reach(b, k);
    return b->lines[static_cast<size_t>(k - 1)];
}

// The shadow line of line k made its own (a shared one is copied, none gets a blank one).
std::string& shadow_own(edit_buffer* b, int k) {
    lines_reach(b, k);
    // This reference into line_shadows stays valid below, since only shadows and shadow_spare
    // grow. Assigning to it points line k at the new entry.
    int& index = b->line_shadows[static_cast<size_t>(k - 1)];
    if (index < 0) {
        b->shadows.push_back(blank_line(*b));
        b->shadow_spare.push_back(0);
        index = static_cast<int>(b->shadows.size()) - 1;
    } else {
        const int users =
            static_cast<int>(std::count(b->line_shadows.begin(), b->line_shadows.end(), index));
        // Writing to a shared entry would change the shadow of every line that uses it, so line k
        // gets a copy and the others keep the old one.
        if (users > 1) {
            b->shadows.push_back(b->shadows[static_cast<size_t>(index)]);
            b->shadow_spare.push_back(0);
            index = static_cast<int>(b->shadows.size()) - 1;
        }
    }
    return b->shadows[static_cast<size_t>(index)];
}

bool has_shadow(const edit_buffer& b, int k) {
    return k <= static_cast<int>(b.lines.size()) && b.line_shadows[static_cast<size_t>(k - 1)] >= 0;
}

// Inserts length bytes at column at of text, dropping as many from its end.
void bytes_insert(std::string* text, int at, std::string_view bytes) {
    text->insert(static_cast<size_t>(at), bytes);
    // Keeps the line at its width. Inserting X at column 1 of "AB  " gives "AXB "; callers that
    // must not lose text check first that the bytes dropped are blank.
    text->resize(text->size() - bytes.size());
}

// Deletes length bytes at column at of text, filling its end with blanks.
void bytes_delete(std::string* text, int at, int length) {
    text->erase(static_cast<size_t>(at), static_cast<size_t>(length));
    text->append(static_cast<size_t>(length), ' ');
}

// Inserts a line at k with the text and the shadow (empty: none); room_for(1) was asked.
void line_put(edit_buffer* b, int k, const std::string& text, const std::string& shadow) {
    // The insertion point must exist in the vector. The line count may pass the end of the field
    // here; change_end cuts it back.
    lines_reach(b, k - 1);
    b->lines.insert(b->lines.begin() + k - 1, text);
    int index = -1;
    if (!shadow.empty()) {
        b->shadows.push_back(shadow);
        b->shadow_spare.push_back(0);
        index = static_cast<int>(b->shadows.size()) - 1;
    }
    b->line_shadows.insert(b->line_shadows.begin() + k - 1, index);
}

// Removes line k.
void line_remove(edit_buffer* b, int k) {
    // A line that isn't stored is already blank, so removing it changes nothing.
    if (k > static_cast<int>(b->lines.size())) return;
    b->lines.erase(b->lines.begin() + k - 1);
    // The shadow entry itself stays in the table even if no line uses it now, so the indexes of
    // the other lines hold; edit_buffer_field leaves unused ones out.
    b->line_shadows.erase(b->line_shadows.begin() + k - 1);
}

// Joins the text of line k + 1 (from column 1) into line k at column at. Returns 1, or -1
// when it does not fit.
int lines_join(edit_buffer* b, int k, int at) {
    if (k >= b->line_count) {
        b->message = "There is no line below to join";
        return -1;
    }
    // A copy, not a view, because change_begin can enlarge the vector and line k is then written
    // while this text is read.
    std::string next(edit_buffer_line(*b, k + 1));
    const int next_end = edit_line_end(*b, k + 1);
    const int moved = next_end - 1; // text bytes of the next line
    // The moved bytes fill columns at to at + moved - 1, and the last column is width - 1. With
    // width 80 and at 70, ten bytes just fit and eleven are refused.
    if (at + moved > b->width) {
        b->message =
            "The joined line would be longer than " + std::to_string(b->width - 1) + " columns";
        return -1;
    }
    const std::string next_shadow(edit_buffer_shadow(*b, k + 1));
    change_begin(b, k, 2);
    std::string& text = line_text(b, k);
    // Replaces as many bytes as it copies, so the line keeps its width. Copying starts at column
    // 1, so the label of the lower line is dropped.
    text.replace(static_cast<size_t>(at), static_cast<size_t>(moved), next, 1,
                 static_cast<size_t>(moved));
    // A lower shadow that is blank under the moved text is not worth giving line k a shadow of its
    // own.
    if (!next_shadow.empty() && !text_blank(next_shadow.substr(1, static_cast<size_t>(moved)))) {
        std::string& shadow = shadow_own(b, k);
        shadow.replace(static_cast<size_t>(at), static_cast<size_t>(moved), next_shadow, 1,
                       static_cast<size_t>(moved));
    }
    line_remove(b, k + 1);
    change_end(b, 1);
    return 1;
}

} // namespace

void edit_buffer_open(edit_buffer* b, const field_text& field, int width, int line_count) {
    *b = edit_buffer{};
    b->width = width;
    b->line_count = line_count;
    // Uses width and line_count to fit the lines, so both are set before it. It also records an
    // undo step, which is cleared below so that undo can't go back to an empty buffer.
    edit_buffer_field_set(b, field);
    b->undo.clear();
    b->redo.clear();
    b->generation = 0;
    b->saved_generation = 0;
    b->generation_last = 0;
}

field_text edit_buffer_field(const edit_buffer& b) {
    field_text field;
    int last = static_cast<int>(b.lines.size());
    // Trailing blank lines without a shadow are left out, so a line that is blank but has a shadow
    // still ends the field.
    while (last > 0 && line_free(b, last))
        --last;
    field.lines.assign(b.lines.begin(), b.lines.begin() + last);
    for (size_t s = 0; s < b.shadows.size(); ++s) {
        field_shadow shadow;
        for (int k = 1; k <= last; ++k)
            if (b.line_shadows[static_cast<size_t>(k - 1)] == static_cast<int>(s))
                shadow.owners.push_back(k);
        // A shadow that no line uses any more is dropped, unless it came in without owners; such a
        // one is handed back as it was.
        if (shadow.owners.empty() && !b.shadow_spare[s]) continue;
        shadow.text = b.shadows[s];
        field.shadows.push_back(std::move(shadow));
    }
    return field;
}

void edit_buffer_field_set(edit_buffer* b, const field_text& field) {
    // Covers all stored lines, so replacing the whole field is one undo step. It must come before
    // the clearing below, which would lose the old text.
    change_begin(b, 1, static_cast<int>(b->lines.size()));
    auto fitted = [b](const std::string& text) {
        // Cuts longer text at the width and pads shorter text with blanks, which gives the fixed
        // line length the rest relies on.
        std::string line = text.substr(0, static_cast<size_t>(b->width));
        line.resize(static_cast<size_t>(b->width), ' ');
        return line;
    };
    b->lines.clear();
    b->line_shadows.clear();
    b->shadows.clear();
    b->shadow_spare.clear();
    for (size_t k = 0; k < field.lines.size() && static_cast<int>(k) < b->line_count; ++k) {
        b->lines.push_back(fitted(field.lines[k]));
        b->line_shadows.push_back(-1);
    }
    for (const field_shadow& shadow : field.shadows) {
        const int index = static_cast<int>(b->shadows.size());
        b->shadows.push_back(fitted(shadow.text));
        b->shadow_spare.push_back(shadow.owners.empty() ? 1 : 0);
        for (int owner : shadow.owners)
            if (owner >= 1 && owner <= b->line_count) {
                // An owner may lie past the last text line of the field; blank lines are added so
                // that the shadow has a line to belong to.
                lines_reach(b, owner);
                b->line_shadows[static_cast<size_t>(owner - 1)] = index;
            }
    }
    // Blank lines at the end are not stored, so the vector ends at the last line with text or a
    // shadow.
    while (!b->lines.empty() && line_free(*b, static_cast<int>(b->lines.size()))) {
        b->lines.pop_back();
        b->line_shadows.pop_back();
    }
    change_end(b, static_cast<int>(b->lines.size()));
    edit_cursor_set(b, b->line, b->column);
}

// Compares states, not a flag: save at generation 5, type one byte to reach 6, undo back to 5, and
// the buffer is unmodified again.
int edit_buffer_modified(const edit_buffer& b) {
    return b.generation != b.saved_generation ? 1 : 0;
}

void edit_buffer_saved(edit_buffer* b) {
    b->saved_generation = b->generation;
}

// The view points into the buffer, so a caller that changes lines must copy it first. Lines that
// aren't stored read as width blanks, cut from one shared string.
std::string_view edit_buffer_line(const edit_buffer& b, int k) {
    static const std::string blanks(32767, ' ');
    if (k >= 1 && k <= static_cast<int>(b.lines.size())) return b.lines[static_cast<size_t>(k - 1)];
    return std::string_view(blanks).substr(0, static_cast<size_t>(b.width));
}

// An empty view means no shadow; a blank shadow still comes back as width blanks, so callers can
// tell the two apart.
std::string_view edit_buffer_shadow(const edit_buffer& b, int k) {
    if (!has_shadow(b, k)) return {};
    return b.shadows[static_cast<size_t>(b.line_shadows[static_cast<size_t>(k - 1)])];
}

int edit_line_end(const edit_buffer& b, int k) {
    std::string_view text = edit_buffer_line(b, k);
    size_t last = text.find_last_not_of(' ');
    // The result is the column just after the last non-blank byte: " AB  " gives 3. A line that is
    // blank or holds only a label gives 1, the first text column.
    return last == std::string_view::npos || last == 0 ? 1 : static_cast<int>(last) + 1;
}

int edit_char_length(std::string_view text, int at) {
    if (at < 0 || at >= static_cast<int>(text.size())) return 1;
    const auto lead = static_cast<unsigned char>(text[static_cast<size_t>(at)]);
    // Bytes 0xC0, 0xC1 and from 0xF5 up cannot start a UTF-8 character, so they count as single
    // bytes, as do stray continuation bytes and characters cut off by the end of the text. Every
    // byte can thus be stepped over.
    const int length = lead >= 0xF0 && lead <= 0xF4   ? 4
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                                                      : 1;
    if (length == 1 || at + length > static_cast<int>(text.size())) return 1;
    for (int i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[static_cast<size_t>(at + i)]) & 0xC0) != 0x80)
            return 1;
    return length;
}

int edit_char_start(std::string_view text, int at) {
    // Goes back over at most three continuation bytes, as a character has four at most. For E2 82
    // AC at columns 5 to 7 and at 7 it stops at 5, whose length 3 reaches past 7, so 5 is
    // returned. If the character found doesn't reach at, the byte at at stands alone.
    for (int start = at; start >= 0 && start > at - 4; --start) {
        const auto c = static_cast<unsigned char>(text[static_cast<size_t>(start)]);
        if ((c & 0xC0) != 0x80) {
            return start + edit_char_length(text, start) > at ? start : at;
        }
    }
    return at;
}

void edit_cursor_set(edit_buffer* b, int line, int column) {
    b->line = std::clamp(line, 1, b->line_count);
    b->column = std::clamp(column, 0, b->width - 1);
    // Column 0 holds the label and is a byte on its own, so the search for a character's start may
    // not carry the cursor from the text into it.
    if (b->utf8 && b->column > 1)
        b->column = std::max(1, edit_char_start(edit_buffer_line(*b, b->line), b->column));
}

void edit_cursor_step(edit_buffer* b, int direction) {
    std::string_view text = edit_buffer_line(*b, b->line);
    if (direction > 0) {
        const int step = b->utf8 && b->column > 0 ? edit_char_length(text, b->column) : 1;
        // The cursor stays put when the next character would begin past the last column; it
        // doesn't move on to the next line.
        if (b->column + step <= b->width - 1) b->column += step;
    } else if (b->column > 0) {
        b->column = b->utf8 && b->column > 1 ? std::max(1, edit_char_start(text, b->column - 1))
                                             : b->column - 1;
    }
}

int edit_byte_type(edit_buffer* b, unsigned char byte) {
    const int k = b->line;
    if (b->column == 0) {
        // No merge line is given, so a label change is an undo step of its own.
        change_begin(b, k, 1);
        line_text(b, k)[0] = static_cast<char>(byte);
        change_end(b, 1);
        b->column = 1;
        return 1;
    }
    std::string_view text = edit_buffer_line(*b, k);
    // Inserting pushes the last byte out of the line, so that byte must be blank. Overwriting
    // moves nothing and needs no room.
    if (!b->overwrite && text.back() != ' ') {
        b->message = "Line " + std::to_string(k) + " is full";
        return -1;
    }
    change_begin(b, k, 1, k);
    std::string& line = line_text(b, k);
    const char c = static_cast<char>(byte);
    if (b->overwrite) {
        line[static_cast<size_t>(b->column)] = c;
    } else {
        bytes_insert(&line, b->column, std::string_view(&c, 1));
        // The shadow shifts with the text, so its marks stay under the same characters. Its copy
        // is made only now, when the line is about to differ from others sharing the entry.
        if (has_shadow(*b, k)) bytes_insert(&shadow_own(b, k), b->column, " ");
    }
    change_end(b, 1);
    // On the last column the cursor stays where it is, so it never leaves the line.
    if (b->column < b->width - 1) ++b->column;
    return 1;
}

int edit_backspace(edit_buffer* b) {
    const int k = b->line;
    if (b->column == 0) return edit_delete(b);
    if (b->column == 1) {
        if (k == 1) {
            b->message = "The first line has no line above";
            return -1;
        }
        // Taken before the join, which moves the line's end; it is also where the cursor belongs
        // afterwards.
        const int at = edit_line_end(*b, k - 1);
        if (lines_join(b, k - 1, at) != 1) return -1;
        edit_cursor_set(b, k - 1, at);
        return 1;
    }
    std::string_view text = edit_buffer_line(*b, k);
    const int start = b->utf8 ? std::max(1, edit_char_start(text, b->column - 1)) : b->column - 1;
    const int length = b->column - start;
    // Typing, backspace and delete pass the same merge line, so a run of them on one line is
    // undone in one step.
    change_begin(b, k, 1, k);
    bytes_delete(&line_text(b, k), start, length);
    if (has_shadow(*b, k)) bytes_delete(&shadow_own(b, k), start, length);
    change_end(b, 1);
    b->column = start;
    return 1;
}

int edit_delete(edit_buffer* b) {
    const int k = b->line;
    if (b->column == 0) {
        if (edit_buffer_line(*b, k)[0] == ' ') {
            b->message = "The line has no label";
            return -1;
        }
        change_begin(b, k, 1);
        line_text(b, k)[0] = ' ';
        change_end(b, 1);
        return 1;
    }
    // At or past the end of the text, delete pulls up the next line. It is joined at the cursor,
    // so any blanks between the text and the cursor stay.
    if (b->column >= edit_line_end(*b, k)) return lines_join(b, k, b->column);
    std::string_view text = edit_buffer_line(*b, k);
    const int length = b->utf8 ? edit_char_length(text, b->column) : 1;
    change_begin(b, k, 1, k);
    bytes_delete(&line_text(b, k), b->column, length);
    if (has_shadow(*b, k)) bytes_delete(&shadow_own(b, k), b->column, length);
    change_end(b, 1);
    return 1;
}

int edit_line_split(edit_buffer* b) {
    // The last line is dropped by the insertion, so it must be free. The cursor may not be on it
    // either, as there would be no line for the second half.
    if (!room_for(*b, 1) || b->line == b->line_count) {
        b->message = "The field is full: its last line is not blank";
        return -1;
    }
    const int k = b->line;
    const auto at = static_cast<size_t>(b->column < 1 ? 1 : b->column);
    change_begin(b, k, 1);
    std::string& text = line_text(b, k);
    std::string moved = blank_line(*b);
    // The rest of the line moves to column 1, with a blank label. With width 80 and the cursor at
    // 10, 70 bytes land in columns 1 to 70 and 71 to 79 stay blank.
    moved.replace(1, text.size() - at, text, at, std::string::npos);
    text.replace(at, std::string::npos, text.size() - at, ' ');
    std::string moved_shadow;
    if (has_shadow(*b, k)) {
        std::string_view shadow = edit_buffer_shadow(*b, k);
        if (!text_blank(shadow.substr(at))) {
            moved_shadow = blank_line(*b);
            // Copied before shadow_own, which may add to the shadow table and leave the view
            // pointing at freed memory.
            moved_shadow.replace(1, shadow.size() - at, shadow.substr(at));
            std::string& own = shadow_own(b, k);
            own.replace(at, std::string::npos, own.size() - at, ' ');
        }
    }
    line_put(b, k + 1, moved, moved_shadow);
    change_end(b, 2);
    edit_cursor_set(b, k + 1, 1);
    return 1;
}

int edit_line_insert(edit_buffer* b) {
    if (!room_for(*b, 1)) {
        b->message = "The field is full: its last line is not blank";
        return -1;
    }
    // Count 0 because no existing line is replaced; change_end then records 1, so undo just takes
    // the new line out.
    change_begin(b, b->line, 0);
    line_put(b, b->line, blank_line(*b), "");
    change_end(b, 1);
    return 1;
}

int edit_line_delete(edit_buffer* b) {
    change_begin(b, b->line, 1);
    line_remove(b, b->line);
    change_end(b, 0);
    // Another line may stand under the cursor now, so its column is fitted again to the start of a
    // character.
    edit_cursor_set(b, b->line, b->column);
    return 1;
}

int edit_line_cut(edit_buffer* b) {
    // Read before the deletion, because change_begin clears cut_open. Cuts made in a row gather in
    // one list; a change, undo, redo or search in between makes the next cut start a new list.
    const bool gather = b->cut_open != 0;
    edit_cut_line cut{std::string(edit_buffer_line(*b, b->line)),
                      std::string(edit_buffer_shadow(*b, b->line))};
    edit_line_delete(b);
    if (!gather) b->cut.clear();
    b->cut.push_back(std::move(cut));
    b->cut_open = 1;
    return 1;
}

int edit_lines_paste(edit_buffer* b) {
    if (b->cut.empty()) {
        b->message = "No lines have been cut";
        return -1;
    }
    const int n = static_cast<int>(b->cut.size());
    // The last pasted line must lie within the field: with 25 lines and the cursor on 24, two
    // lines fit and three don't. The cut list is kept, so it can be pasted again.
    if (!room_for(*b, n) || b->line + n - 1 > b->line_count) {
        b->message = "The field has no room for " + std::to_string(n) + " more lines";
        return -1;
    }
    change_begin(b, b->line, 0);
    for (int i = 0; i < n; ++i)
        line_put(b, b->line + i, b->cut[static_cast<size_t>(i)].text,
                 b->cut[static_cast<size_t>(i)].shadow);
    change_end(b, n);
    return 1;
}

int edit_text_paste(edit_buffer* b, std::string_view text) {
    const int k = b->line;
    const int at = b->column < 1 ? 1 : b->column;
    std::vector<std::string_view> pieces;
    // A newline at the end yields an empty last piece: "a\nb\n" gives three pieces, so two lines
    // are added and the cursor ends at column 1 of the last.
    for (size_t from = 0;;) {
        const size_t end = text.find('\n', from);
        pieces.push_back(text.substr(from, end == std::string_view::npos ? end : end - from));
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    const int added = static_cast<int>(pieces.size()) - 1;
    const std::string line(edit_buffer_line(*b, k));
    // With the cursor past the end of the text the tail is empty, and the blanks before the cursor
    // belong to the head.
    const int text_end = std::max(edit_line_end(*b, k), at);
    const std::string head = line.substr(1, static_cast<size_t>(at - 1));
    const std::string tail =
        line.substr(static_cast<size_t>(at), static_cast<size_t>(text_end - at));
    const size_t room = static_cast<size_t>(b->width - 1);
    // All checks come before change_begin, so a refused paste leaves the text and the undo steps
    // as they were.
    for (int i = 0; i <= added; ++i) {
        size_t length = pieces[static_cast<size_t>(i)].size();
        if (i == 0) length += head.size();
        if (i == added) length += tail.size();
        if (length > room) {
            b->message = "The paste does not fit: its line " + std::to_string(i + 1) +
                         " would make line " + std::to_string(k + i) + " longer than " +
                         std::to_string(b->width - 1) + " columns";
            return -1;
        }
    }
    if (added > 0 && (!room_for(*b, added) || k + added > b->line_count)) {
        b->message = "The paste does not fit: the field has no room for " + std::to_string(added) +
                     " more lines";
        return -1;
    }
    auto padded = [b](std::string t) {
        t.resize(static_cast<size_t>(b->width), ' ');
        return t;
    };
    const std::string old_shadow(edit_buffer_shadow(*b, k));
    change_begin(b, k, 1);
    // For " ABCD" with the cursor at 3, pasting "xy" joins the head "AB", the piece and the tail
    // "CD" to " ABxyCD"; the cursor ends at 5.
    std::string first = line.substr(0, 1) + head + std::string(pieces[0]);
    if (added == 0) first += tail;
    line_text(b, k) = padded(first);
    std::string tail_shadow;
    if (!old_shadow.empty()) {
        std::string& own = shadow_own(b, k);
        const std::string kept = old_shadow.substr(0, static_cast<size_t>(at));
        const std::string moved = old_shadow.substr(static_cast<size_t>(at), tail.size());
        if (added == 0) {
            // The pasted bytes get a blank shadow, and the part under the tail moves right by the
            // length of the piece.
            own = padded(kept + std::string(pieces[0].size(), ' ') + moved);
        } else {
            own = padded(kept);
            // The tail now stands on the last pasted line after that piece, so its shadow goes
            // there, shifted by the label column and the piece's length.
            if (!text_blank(moved))
                tail_shadow = padded(std::string(1 + pieces.back().size(), ' ') + moved);
        }
    }
    for (int i = 1; i <= added; ++i) {
        std::string next = " " + std::string(pieces[static_cast<size_t>(i)]);
        if (i == added) next += tail;
        line_put(b, k + i, padded(next), i == added ? tail_shadow : "");
    }
    change_end(b, 1 + added);
    const int column = added == 0 ? at + static_cast<int>(pieces[0].size())
                                  : 1 + static_cast<int>(pieces.back().size());
    edit_cursor_set(b, k + added, column);
    return 1;
}

int edit_undo(edit_buffer* b) {
    if (b->undo.empty()) {
        b->message = "Nothing to undo";
        return -1;
    }
    edit_change c = std::move(b->undo.back());
    b->undo.pop_back();
    // The step returned by step_apply holds the text as it was before the undo, which is just what
    // redo needs to put back.
    b->redo.push_back(step_apply(b, std::move(c)));
    return 1;
}

int edit_redo(edit_buffer* b) {
    if (b->redo.empty()) {
        b->message = "Nothing to redo";
        return -1;
    }
    edit_change c = std::move(b->redo.back());
    b->redo.pop_back();
    if (!b->undo.empty()) b->undo.back().merge_line = 0;
    b->undo.push_back(step_apply(b, std::move(c)));
    return 1;
}

// Only the limit is raised; the new lines are blank and so need no storage. No undo step is made,
// the generation stays, and a smaller count is ignored.
int edit_buffer_grow(edit_buffer* b, int line_count) {
    if (line_count > b->line_count) b->line_count = line_count;
    return 1;
}

int edit_search(edit_buffer* b, std::string_view text) {
    b->cut_open = 0;
    const int last = static_cast<int>(b->lines.size());
    if (text.empty()) {
        b->message = "Nothing to search for";
        return -1;
    }
    // From just after the cursor to the end of the field, then from the top round to it.
    int start_line = b->line;
    // Starting one past the cursor lets a repeated search move on from the match it stands on.
    size_t start_column = static_cast<size_t>(b->column) + 1;
    if (start_line > last) {
        start_line = 1;
        start_column = 0;
    }
    for (int i = 0; i <= last && last > 0; ++i) {
        const int k = (start_line - 1 + i) % last + 1;
        std::string_view line = edit_buffer_line(*b, k);
        size_t found = line.find(text, i == 0 ? std::min(start_column, line.size()) : 0);
        // The last round covers only the part of the starting line before start_column; the rest
        // was searched first. A match right at the cursor counts here, so a sole match is found
        // again.
        if (i == last && found >= start_column) found = std::string_view::npos;
        if (found != std::string_view::npos) {
            b->line = k;
            b->column = static_cast<int>(found);
            return 1;
        }
    }
    b->message = "'" + std::string(text) + "' not found";
    return -1;
}
