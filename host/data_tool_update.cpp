// velmo data update: a field of a data file renamed, or given another type string, in a copy of
// the file that replaces it when complete.
#include <cstring>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/data_file.h"
#include "kit/data/data_save.h"
#include "kit/data/dataset.h"

namespace {

// The name blank-filled to the 8 characters of a field name.
std::string name_cut(const std::string& name) {
    // "AGE" gets five blanks after it and "INCOME2020" becomes "INCOME20". As substr has already
    // cut the name, resize can only add blanks.
    std::string cut = name.substr(0, 8);
    cut.resize(8, ' ');
    return cut;
}

// Finds the field named name among the fields of f. Returns its index, or -1.
int field_index(const data_file& f, const std::string& name) {
    // The search name is cut as well, so "INCOME2020" finds the field "INCOME20". Bytes are
    // compared as they are, which makes upper and lower case differ, and the first match wins.
    const std::string cut = name_cut(name);
    for (int i = 0; i < f.m; ++i)
        if (memcmp(f.names[i], cut.data(), 8) == 0) return i;
    return -1;
}

// Renames field i of f and gives it the type string, keeping the text after its name. Returns
// the status, with *message set unless it is velmo_status_ok.
int field_update(data_file* f, int i, const std::string& new_name, const std::string& type,
                 std::string* message) {
    // A field's descriptor takes l2 bytes and then the l1 bytes of its name area. With l1 64 and
    // l2 12 the size is 76, and the name area of field 2 starts 2 * 76 + 12 = 164 bytes after
    // descriptor_position.
    const int size = f->l1 + f->l2;
    const int32_t at = f->descriptor_position + static_cast<int32_t>(i) * size + f->l2;
    std::string area(static_cast<size_t>(f->l1) + 1, '\0');
    data_file_read(f, area.data(), f->l1, at);
    area.resize(static_cast<size_t>(f->l1));
    // The area is passed on as a C string, which a null byte inside it would end early, losing the
    // text behind it.
    for (char& c : area)
        if (c == '\0') c = ' ';
    // Exactly 8 characters replace 8, so the text after the name keeps its place.
    area.replace(0, 8, name_cut(new_name));
    // The length of the field is passed back unchanged, so only name and type differ. The flush
    // brings out write errors now, while the copy can still be dropped.
    if (data_file_field_define(f, i, type.c_str(), f->lengths[i], area.c_str()) != 1 ||
        data_file_flush(f) != 1 || data_file_error(f)) {
        *message = "cannot write " + std::string(f->path);
        return velmo_status_failed;
    }
    return velmo_status_ok;
}

} // namespace

// Works on a copy made by tool_copy_open. The target is replaced only by the commit, so a refusal
// or a failed write before it leaves the old file as it was.
int update_run(const tool_arguments& a, const std::string& name, const std::string& field,
               const std::string& new_name, const std::string& type, std::string* line,
               std::string* message) {
    const std::string target = tool_file_path(a, name, ".SVO", path_extension_name_tail);
    // The new name is checked before the copy is opened, so a bad one is refused without making a
    // copy.
    if (new_name.empty() || new_name.size() > 8 ||
        new_name.find_first_of(" ,") != std::string::npos) {
        *message = "the new name " + quoted(new_name) +
                   " must have 1 to 8 characters, none of them a blank or a comma";
        return velmo_status_usage;
    }
    tool_output out;
    tool_host host;
    data_set d;
    int status = tool_copy_open(target, &out, &host, &d, message);
    if (status == velmo_status_ok) {
        // Refusal is the preset result: the branches below that refuse only set the message, and
        // field_update alone can turn the status into ok or failed.
        status = velmo_status_usage;
        data_file& f = d.file;
        const int i = field_index(f, field);
        const int type_width = f.l2 - 4;
        // With no field found the length is 0 and old_type is empty, so the branch for i < 0 has
        // to come before those that use the old type.
        const std::string old_type(f.types[i < 0 ? 0 : i], i < 0 ? 0 : strnlen(f.types[i], 64));
        const std::string new_type = type.empty() ? old_type : type;
        const int other = field_index(f, new_name);
        // A match on the field itself is no conflict, so giving the old name again changes just
        // the type. The first character of the type must stay: from "2" to "2A" passes, from "2"
        // to "8" is refused, because the stored values are not converted.
        if (i < 0) {
            *message = "Variable " + field.substr(0, 8) + " not found!";
        } else if (other >= 0 && other != i) {
            *message = "Fieldname " + new_name + " already in use!";
        } else if (static_cast<int>(type.size()) > type_width) {
            *message = "the type string " + quoted(type) + " is longer than the " +
                       std::to_string(type_width) + " characters of the type strings of " + target;
        } else if (!type.empty() && type[0] != old_type[0]) {
            *message = "the type string " + quoted(type) + " would change the storage type " +
                       quoted(old_type.substr(0, 1)) + " of " + field.substr(0, 8) +
                       "; only the letters after it can change";
        } else {
            status = field_update(&f, i, new_name, new_type, message);
            if (status == velmo_status_ok)
                *line = target + ": field " + std::to_string(i + 1) + " " + new_name + ", type " +
                        quoted(std::string(f.types[i],
                                           strnlen(f.types[i], static_cast<size_t>(type_width))));
        }
        // The data file is closed before the commit puts the copy in place, and the commit runs
        // only after a complete update.
        data_file_close(&f);
        if (status == velmo_status_ok && tool_output_commit(&out, message) != 1)
            status = velmo_status_failed;
    }
    // Both calls are made whatever happened before: the close returns at once when no host is
    // bound, and the abort does nothing once a commit has cleared active.
    tool_host_close(&host);
    if (status != velmo_status_ok) tool_output_abort(&out);
    return status;
}

// An empty TYPE counts as none given, and the field then keeps its old type string.
int update_command(const tool_arguments& a) {
    if (a.positional.size() != 3 && a.positional.size() != 4)
        return tool_refuse("usage: velmo data update NAME FIELD NEWNAME [TYPE]");
    std::string line, message;
    const int status = update_run(a, a.positional[0], a.positional[1], a.positional[2],
                                  a.positional.size() == 4 ? a.positional[3] : "", &line, &message);
    if (status != velmo_status_ok) return tool_message(message, status);
    printf("%s\n", line.c_str());
    return status;
}
