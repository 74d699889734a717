// velmo data create and velmo data extend, and the making of a new data file that import
// shares: field names and types checked, the layout planned, the empty file written and its
// fields created through the kit.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/stat.h>

#include <unordered_map>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/data_file.h"
#include "kit/data/data_save.h"
#include "kit/data/dataset.h"
#include "kit/frame/text_characters.h"

namespace {

// Room for growth of a new data file, unless the options say otherwise.
constexpr long spare_fields_default = 16;
constexpr long spare_bytes_default = 64;
// A slot's fixed part is 4 bytes of position and length followed by this type string, so l2 is 8
// in skeleton_write. file_plan_make adds the same 4 + type_width to its size estimate, and the two
// must stay in step.
constexpr int type_width = 4;          // type strings: storage, activation, protection, scale
constexpr int text_width_default = 72; // text lines of the file's description
// fields_max charges each field its name width plus 5 bytes against this limit.
constexpr long name_table_max = 65535; // what the field tables of one open may take
constexpr int field_name_max = 8;

// Writes the empty data file of the plan (no fields, no observations) into o. Returns 1, or
// -1 with *message set.
int skeleton_write(tool_output* o, const file_plan& p, std::string* message) {
    // The areas follow one another without gaps: header, m2 text lines of lt bytes, m1 field slots
    // of l1 + l2 bytes, then the records. With a name area of 64 bytes a slot takes 72, so 20
    // slots put record_position 1440 bytes after descriptor_position.
    data_file_header h;
    h.len = p.len;
    h.m1 = p.m1;
    h.l1 = p.l1;
    h.l2 = 4 + type_width;
    h.m2 = static_cast<int16_t>(p.texts.size());
    h.lt = p.lt;
    h.text_position = data_file_header_size;
    h.descriptor_position = h.text_position + h.m2 * h.lt;
    h.record_position = h.descriptor_position + h.m1 * (h.l1 + h.l2);
    // Filling with blanks first pads the short text lines and leaves the type string and name of
    // each slot blank, so that below only the header, the texts and the first 4 bytes of each slot
    // are written.
    std::string bytes(static_cast<size_t>(h.record_position), ' ');
    data_file_header_encode(&h, reinterpret_cast<unsigned char*>(bytes.data()));
    // file_plan_make makes lt at least as long as the longest text, so a copy stays inside its own
    // line. A plan built by other means must keep that rule.
    for (size_t t = 0; t < p.texts.size(); ++t)
        memcpy(&bytes[static_cast<size_t>(h.text_position) + t * h.lt], p.texts[t].data(),
               p.texts[t].size());
    // Free slots: position and length 0, blank type string and name.
    for (int k = 0; k < h.m1; ++k)
        memset(&bytes[static_cast<size_t>(h.descriptor_position) + k * (h.l1 + h.l2)], 0, 4);
    FILE* out = o->replace.stream;
    // The flush belongs to the test: a short file can sit whole in the stream's buffer, and a full
    // disk then shows only when it is flushed.
    if (fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && fflush(out) == 0) return 1;
    *message = "cannot write " + o->target + ": " + strerror(errno);
    return -1;
}

} // namespace

// Copies the file at from into the new content of o. Returns 1; -1 with *message set when from
// cannot be read, -2 when the copy cannot be written (a full disk, a size limit).
int file_copy(const std::string& from, tool_output* o, std::string* message) {
    // The two failure values matter to tool_copy_open, which reports an unreadable source as bad
    // input and an unwritable copy as failed work.
    FILE* in = tool_input_open(from, message);
    if (in == nullptr) return -1;
    FILE* out = o->replace.stream;
    int result = 1;
    char buffer[65536];
    size_t n;
    // A read of 0 bytes ends the loop at the end of the file and on a read error alike; ferror
    // tells them apart afterwards. An empty source gives an empty copy and returns 1.
    while (result == 1 && (n = fread(buffer, 1, sizeof buffer, in)) > 0)
        if (fwrite(buffer, 1, n, out) != n) result = -2;
    const int error = errno;
    if (result == 1 && ferror(in)) {
        *message = "cannot read " + from + ": " + strerror(error);
        result = -1;
    }
    fclose(in);
    // Bytes still in the stream's buffer count as copied only once they are flushed, so a late
    // write failure is caught here and not taken for success.
    if (result == 1 && fflush(out) != 0) result = -2;
    if (result == -2) *message = "cannot write " + o->target + ": " + strerror(errno);
    return result;
}

int tool_copy_open(const std::string& target, tool_output* o, tool_host* h, data_set* d,
                   std::string* message) {
    // A file that is absent or no data file is refused as the kit words it, before anything is
    // written. A regular file is looked at under the tool's lock, so that another run's lock
    // is waited for as by every tool, and the kit's open puts back a file that a run stopped
    // without its commit left changed.
    if (tool_host_open(h) != 1) {
        *message = "cannot lay out the kit's host memory" + reason_text(errno);
        return velmo_status_failed;
    }
    // Whether the target is a regular file decides when the output is begun: before the kit looks
    // at it, or only after the kit has accepted it. An absent file takes the second way, so the
    // kit's refusal returns before tool_output_begin is reached.
    struct stat st;
    const bool regular = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && tool_output_begin(o, target, message) != 1) return velmo_status_failed;
    // This open serves as a check and is closed again before file_copy reads the file as plain
    // bytes.
    data_file check;
    if (tool_data_file_read_open(target, &check, message) != 1) return velmo_status_usage;
    data_file_close(&check);
    if (!regular && tool_output_begin(o, target, message) != 1) return velmo_status_failed;
    const int copied = file_copy(target, o, message);
    // -2 means that the copy could not be written, which is a failure of the work; -1 means that
    // the source could not be read, which counts as bad input.
    if (copied != 1) return copied == -2 ? velmo_status_failed : velmo_status_usage;
    // The 0 asks for no arrays for the free field slots, unlike data_file_make, which is about to
    // fill such slots.
    if (tool_output_data_open(o, 0, d, message) != 1) return velmo_status_usage;
    return velmo_status_ok;
}

// ---- field lists ----

int type_parse(std::string_view text, char* type, int* length) {
    // Length 0 means that no length was given. For "S" the length is then left to the values,
    // which create_command refuses because it has none; for a number type the caller sets the
    // length from the digit.
    if (text.size() == 1 && std::string_view("1248Ss").find(text[0]) != std::string_view::npos) {
        *type = text[0] == 's' ? 'S' : text[0];
        *length = 0;
        return 1;
    }
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's')) return -1;
    // The whole rest of the text must be the number: "S12" gives 12, while "S12x" stops before the
    // x and is refused, as are "S0" and "S32768". *type and *length are untouched on a refusal.
    int n = 0;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n < 1 || n > 32767) return -1;
    *type = 'S';
    *length = n;
    return 1;
}

namespace {

// Why a command could not address a field of this name, or nullptr when it can.
const char* name_unaddressable(const std::string& name) {
    if (name.find('=') != std::string::npos)
        return "holds \"=\", which ends the name of a specification";
    if (name.find_first_of("()") != std::string::npos)
        return "holds a parenthesis, which VARS reads as the role of a field";
    // Only the first character counts here: "#1" is refused, but "A#1" passes.
    if (name[0] == '#') return "begins with \"#\", which names a field by its number";
    return nullptr;
}

} // namespace

// column counts from 1 and serves the messages alone. f->name is replaced by the trimmed, perhaps
// cut name only when every check has passed. The characters are checked before the cut, so a "="
// beyond the eighth byte is refused even with cut_names.
int name_check(field_plan* f, int column, bool cut_names, const char* hint, std::string* message) {
    const std::string where = "column " + std::to_string(column);
    std::string name(trimmed(f->name));
    if (name.empty()) {
        *message = where + " has no name";
        return -1;
    }
    // The cast keeps the bytes of letters beyond ASCII, which are negative where char is signed,
    // from passing for control characters below 32.
    for (char c : name)
        if (c == ' ' || c == ',' || c == '\t' || static_cast<unsigned char>(c) < 32 || c == 127) {
            *message = where + ": the name " + quoted(name) +
                       " holds a blank, a comma or a control character";
            return -1;
        }
    // Cutting a name does not reliably remove such a character, so this message points to --rename
    // alone; hint is tested just for whether the caller has that option.
    if (const char* reason = name_unaddressable(name)) {
        *message = where + ": the name " + quoted(name) + " " + reason +
                   (*hint != '\0' ? " (see --rename)" : "");
        return -1;
    }
    // A name is its first 8 bytes wherever it is kept and compared; a letter beyond ASCII
    // takes 2 to 4 of them.
    if (name.size() > field_name_max) {
        if (!cut_names) {
            // Equal counts mean one byte for each character, so "POPULATION" is called longer than
            // 8 characters. "ÄÖÜÄÖ" has 5 characters but takes 10 bytes in UTF-8, and gets the
            // message that explains bytes.
            const size_t characters = text_characters_count(name.data(), name.size());
            *message = where + ": the name " + quoted(name) +
                       (characters == name.size()
                            ? std::string(" is longer than 8 characters")
                            : " takes " + std::to_string(name.size()) +
                                  " bytes, more than the 8 a field name holds (a letter beyond "
                                  "ASCII takes 2 to 4)") +
                       hint;
            return -1;
        }
        // "POPULATION" becomes "POPULATI". The result can be shorter than 8 bytes when a letter of
        // several bytes would straddle the limit. Two long names may become equal here, which
        // names_unique settles afterwards.
        name.resize(text_bytes_cut(name.data(), name.size(), field_name_max));
    }
    f->name = name;
    return 1;
}

// Columns are taken in order, so the first holder of a name keeps it and later ones are refused or
// numbered. Names are compared byte for byte, so the caller must have run name_check first to trim
// and cut them.
int names_unique(std::vector<field_plan>* fields, bool cut_names, const char* hint,
                 std::string* message) {
    // Each name with the column that has it, and for a cut name the next number to try.
    std::unordered_map<std::string, size_t> used;
    // Remembering the next number for each repeated name spares a long run of equal names from
    // trying 2, 3, ... again for every column.
    std::unordered_map<std::string, int> next_number;
    used.reserve(fields->size());
    for (size_t k = 0; k < fields->size(); ++k) {
        field_plan& f = (*fields)[k];
        auto other = used.find(f.name);
        if (other != used.end()) {
            if (!cut_names) {
                *message = "column " + std::to_string(k + 1) + ": the name " + quoted(f.name) +
                           " is already the name of column " + std::to_string(other->second + 1) +
                           hint;
                return -1;
            }
            const std::string repeated = f.name;
            int& number = next_number.try_emplace(repeated, 2).first->second;
            // The suffix replaces the end of the name, so 8 bytes are kept: three columns
            // "POPULATI" become "POPULATI", "POPULAT2" and "POPULAT3". The loop goes on while the
            // new name is taken; if a column "POPULAT2" follows the first two of them, it tries
            // "POPULAT2" again, finds it used and becomes "POPULAT3".
            do {
                std::string suffix = std::to_string(number++);
                f.name = repeated.substr(0, text_bytes_cut(repeated.data(), repeated.size(),
                                                           field_name_max - suffix.size())) +
                         suffix;
            } while (used.count(f.name) != 0);
        }
        // The name as finally chosen is recorded, so that later columns also collide with the
        // numbered names.
        used.emplace(f.name, k);
    }
    return 1;
}

// ---- making a data file ----

long fields_max(long name_width) {
    // The division rounds down: a name area of 64 bytes gives 65535 / 69 = 949 fields, one of 8
    // bytes gives 65535 / 13 = 5041.
    return name_table_max / (name_width + 5);
}

// Every field's length must be settled before this call, since the record length is their sum.
// Room that the user asked for is kept or refused, while default room shrinks to what is left.
int file_plan_make(const tool_arguments& a, const std::vector<field_plan>& fields, int64_t n,
                   file_plan* out, std::string* message) {
    const long m = static_cast<long>(fields.size());
    const long l1 = a.name_width;
    const long slots_max = fields_max(l1);
    if (m > slots_max) {
        *message = std::to_string(m) + " fields are too many: at most " +
                   std::to_string(slots_max) + " fit with a name area of " + std::to_string(l1);
        return -1;
    }
    long spare = a.spare_fields >= 0 ? a.spare_fields : spare_fields_default;
    // With 940 fields and a name area of 64 bytes the default 16 spare slots would make 956, above
    // 949, so spare becomes 9. The same 16 given as --spare-fields is refused with the 9 named.
    if (m + spare > slots_max) {
        if (a.spare_fields >= 0) {
            *message = "--spare-fields " + std::to_string(spare) + " leaves room for at most " +
                       std::to_string(slots_max - m) + " more fields";
            return -1;
        }
        spare = slots_max - m;
    }
    long used = 0;
    for (const field_plan& f : fields)
        used += f.length;
    long spare_bytes = a.spare_bytes >= 0 ? a.spare_bytes : spare_bytes_default;
    if (used > record_bytes_max) {
        *message = "records of " + std::to_string(used) + " bytes are too long (at most 32767)";
        return -1;
    }
    // The same rule for bytes: fields of 32740 bytes leave 27 of the default 64 spare bytes, but
    // an explicit --spare-bytes 64 is refused.
    if (used + spare_bytes > record_bytes_max) {
        if (a.spare_bytes >= 0) {
            *message = "--spare-bytes " + std::to_string(spare_bytes) +
                       " makes records longer than 32767 bytes";
            return -1;
        }
        spare_bytes = record_bytes_max - used;
    }
    // All text lines share one width: 72, or the longest text when that is longer.
    size_t lt = text_width_default;
    for (const std::string& t : a.texts)
        lt = t.size() > lt ? t.size() : lt;
    if (lt > 1024 || a.texts.size() > 1000) {
        *message = "the text lines are too long or too many (at most 1000 of 1024 characters)";
        return -1;
    }
    // The narrowing to 16 bits loses nothing here, because the checks above hold the record length
    // to 32767.
    out->len = static_cast<int16_t>(used + spare_bytes);
    out->m1 = static_cast<int16_t>(m + spare);
    out->l1 = static_cast<int16_t>(l1);
    out->lt = a.texts.empty() ? 0 : static_cast<int16_t>(lt);
    out->texts = a.texts;
    // The size is reckoned in 64 bits so that the test itself cannot wrap, with the same areas as
    // skeleton_write. The limit is that of a signed 32-bit position; it covers the header areas
    // together with all n records.
    int64_t records = data_file_header_size + static_cast<int64_t>(out->texts.size()) * out->lt +
                      static_cast<int64_t>(out->m1) * (out->l1 + 4 + type_width);
    if (records + n * out->len > INT32_MAX) {
        *message = std::to_string(n) + " observations of " + std::to_string(out->len) +
                   " bytes do not fit in one data file";
        return -1;
    }
    out->n = static_cast<int32_t>(n);
    return 1;
}

int target_free(const tool_arguments& a, const std::string& target, std::string* message) {
    struct stat st;
    if (!a.replace && stat(target.c_str(), &st) == 0) {
        *message = target + " exists (use --replace to replace it)";
        return -1;
    }
    return 1;
}

// The kit does the field work: the skeleton gives it an empty file with free slots, which
// field_create then fills one by one in the order of the plan. On success d stays open, and the
// caller must end it with data_file_finish before the commit.
int data_file_make(tool_output* o, const file_plan& plan, const std::vector<field_plan>& fields,
                   data_set* d, std::string* message) {
    *d = data_set{};
    if (skeleton_write(o, plan, message) != 1) return -1;
    // The 1 asks for arrays for every slot, because the fields created below go into slots that
    // are still free at this open.
    if (tool_output_data_open(o, 1, d, message) != 1) return -1;
    if (dataset_file_complete(d) != 1) {
        *message = "out of memory";
        dataset_close(d);
        return -1;
    }
    // Cleared so that report_message can find only a line left by the field work below, not one
    // from an earlier operation.
    report_clear();
    for (const field_plan& f : fields) {
        const int i = field_create(d, f.name.c_str(), f.type, f.length);
        // A label goes into the name area after the name, as VAR keeps its expressions.
        int defined = 1;
        if (i >= 0 && !f.text.empty()) {
            // For "PEOPLE" the name is padded with two blanks and the label begins at the ninth
            // byte. The last resize pads the area to l1 bytes, or cuts a label that is too long
            // for it.
            std::string area = f.name;
            area.resize(field_name_max, ' ');
            area += f.text;
            area.resize(static_cast<size_t>(plan.l1), ' ');
            defined = data_file_field_define(&d->file, i, d->file.types[i], d->file.lengths[i],
                                             area.c_str());
        }
        if (i < 0 || defined != 1) {
            *message =
                data_file_error(&d->file)
                    ? "cannot write " + o->target + reason_text(data_file_error_reason(&d->file))
                    : report_message("cannot create the field " + f.name);
            dataset_close(d);
            return -1;
        }
    }
    return 1;
}

// The error state and its reason are read before dataset_close, while the file is still open. d is
// closed on failure too, so the caller must not close it again.
int data_file_finish(data_set* d, const std::string& target, std::string* message) {
    int result = data_file_flush(&d->file) == 1 && !data_file_error(&d->file) ? 1 : -1;
    const int reason = data_file_error_reason(&d->file);
    dataset_close(d);
    if (result != 1) *message = "cannot write " + target + reason_text(reason);
    return result;
}

// ---- velmo data create ----

int create_command(const tool_arguments& a) {
    if (a.positional.size() != 1 || !a.fields_given)
        return tool_refuse("usage: velmo data create NAME --fields \"NAME:TYPE,...\" [options]");
    const std::string target = tool_file_path(a, a.positional[0], ".SVO", path_extension_name_tail);
    std::string message;
    if (target_free(a, target, &message) != 1) return tool_refuse(message);
    std::vector<field_plan> fields;
    for (const std::string& item : list_split({a.fields})) {
        // The last colon parts name and type, so "A:B:S12" is the field "A:B" of 12 bytes. A bare
        // S is refused because there are no values from which to take a length.
        size_t colon = item.rfind(':');
        field_plan f;
        if (colon == std::string::npos ||
            type_parse(std::string_view(item).substr(colon + 1), &f.type, &f.length) != 1 ||
            (f.type == 'S' && f.length == 0))
            return tool_refuse("--fields wants NAME:TYPE with TYPE 1, 2, 4, 8 or S<length>, not " +
                               quoted(item));
        f.header = item.substr(0, colon);
        f.name = f.header;
        // The digit of a number type is also its size in bytes: '4' - '0' is 4. file_plan_make
        // needs this to add up the record.
        if (f.type != 'S') f.length = f.type - '0';
        if (name_check(&f, static_cast<int>(fields.size() + 1), false, "", &message) != 1)
            return tool_refuse("--fields: " + message);
        fields.push_back(f);
    }
    if (names_unique(&fields, false, "", &message) != 1) return tool_refuse("--fields: " + message);
    file_plan plan;
    if (file_plan_make(a, fields, 0, &plan, &message) != 1) return tool_refuse(message);

    tool_output out;
    if (tool_output_begin(&out, target, &message) != 1) return tool_fail(message);
    tool_host host;
    data_set d;
    int status = velmo_status_failed;
    // Each step runs only when the one before it succeeded, and the commit comes last, after
    // data_file_finish has written and closed the file. data_file_make and data_file_finish close
    // d themselves on failure, so only the host and the output are released below.
    if (tool_host_open(&host) != 1)
        message = "cannot lay out the kit's host memory" + reason_text(errno);
    else if (data_file_make(&out, plan, fields, &d, &message) == 1 &&
             data_file_finish(&d, target, &message) == 1 && tool_output_commit(&out, &message) == 1)
        status = velmo_status_ok;
    tool_host_close(&host);
    if (status != velmo_status_ok) {
        tool_output_abort(&out);
        return tool_fail(message);
    }
    printf("%s: %s\n", target.c_str(),
           counted(static_cast<int64_t>(fields.size()), "field").c_str());
    return status;
}

// ---- velmo data extend ----

int extend_run(const tool_arguments& a, const std::string& name, const std::string& count,
               std::string* line, std::string* message) {
    const std::string target = tool_file_path(a, name, ".SVO", path_extension_name_tail);
    int32_t k = 0;
    // from_chars accepts a minus sign, hence the test for k < 0, and stops at the first character
    // that is no digit, hence the test of end: "12a" is refused. A number above 2147483647 comes
    // back as an error.
    auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), k);
    if (count.empty() || error != std::errc() || end != count.data() + count.size() || k < 0) {
        *message = "K must be a number of observations from 0 to 2147483647, not " + quoted(count);
        return velmo_status_usage;
    }
    tool_output out;
    tool_host host;
    data_set d;
    int status = tool_copy_open(target, &out, &host, &d, message);
    int32_t n = 0;
    if (status == velmo_status_ok) {
        // Failure is assumed from here on, and only a successful commit sets the status back to
        // ok.
        status = velmo_status_failed;
        // Set to 0 so that an ENOMEM found below comes from this operation and not from an earlier
        // call.
        errno = 0;
        if (data_file_observations_add(&d.file, k) != 1) {
            // A recorded file error is named first, then a lack of memory; what remains is
            // reported as too many observations.
            const int reason = data_file_error_reason(&d.file);
            *message = reason != 0       ? "cannot write " + target + reason_text(reason)
                       : errno == ENOMEM ? std::string("out of memory")
                                         : "cannot add " + count + " observations to " + target +
                                               ": too many for one data file";
            data_file_close(&d.file);
        } else {
            // The new total is taken for the result line before the file is closed.
            n = d.file.n;
            int written = data_file_flush(&d.file) == 1 && !data_file_error(&d.file);
            const int reason = data_file_error_reason(&d.file);
            data_file_close(&d.file);
            if (!written)
                *message = "cannot write " + target + reason_text(reason);
            else if (tool_output_commit(&out, message) == 1)
                status = velmo_status_ok;
        }
    }
    // Reached on every path after tool_copy_open, also when that failed halfway, since it leaves
    // the release of host and output to its caller.
    tool_host_close(&host);
    if (status != velmo_status_ok) {
        tool_output_abort(&out);
        return status;
    }
    *line = target + ": " + counted(n, "observation");
    return status;
}

int extend_command(const tool_arguments& a) {
    if (a.positional.size() != 2) return tool_refuse("usage: velmo data extend NAME K");
    std::string line, message;
    const int status = extend_run(a, a.positional[0], a.positional[1], &line, &message);
    // tool_message passes the status on unchanged, so bad input and failed work keep their
    // different exit statuses.
    if (status != velmo_status_ok) return tool_message(message, status);
    printf("%s\n", line.c_str());
    return status;
}
