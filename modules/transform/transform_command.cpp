// The VAR command: the command line, the targets and new fields, the name table, the pass over
// the observations and the expressions recorded in the field descriptors.
#include "modules/transform/transform_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "kit/data/data_save.h"
#include "kit/data/mask.h"
#include "kit/data/observation_pass.h"
#include "kit/data/selection.h"
#include "kit/frame/edit_field.h"
#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "modules/transform/condition.h"
#include "modules/transform/expression.h"
#include "modules/transform/expression_code.h"
#include "modules/transform/external.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host_memory.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

// The command line, split into its words (they point into line, which holds a line of the
// longest the host can have).
struct command_text {
    char line[32768] = {};
    char* words[command_words_max] = {};
    int count = 0;
};

command_text command;

// The state of the run, for a program that ends early (the answer N to "Continue operation
// (Y/N)? ", a selection error in an unattended run, memory run out): its cleanup makes what the
// pass did not reach missing in the new fields and writes out and closes the data sets.
transform_state* running = nullptr;
process_cleanup running_cleanup;

// Reads the current line and splits it at blanks and at commas outside parentheses, from the
// byte 254 on when the line holds one; the words from a word "/" on are left out.
void command_split() {
    static_assert(sizeof command.line > 32767, "a line of the longest edit field");
    edit_line_read(command.line, edit_line_current());
    char* start = strchr(command.line, host_command_mark);
    start = start != nullptr ? start + 1 : command.line + 1;
    command.count = split_words_nested(start, command.words, command_words_max);
    for (int i = 0; i < command.count; ++i)
        if (strcmp(command.words[i], "/") == 0) {
            command.count = i;
            break;
        }
}

// An unclosed parenthesis makes the rest of the line one word (the split cuts no word inside
// parentheses): "Z=A*(B TO D" would take the current data set and an expression holding "TO D".
// Returns 1, or -1 after "\n) is missing in %s" with the word when a word holds a blank before
// its end and more "(" than ")".
int words_swallowed() {
    for (int i = 1; i < command.count; ++i) {
        char word[data_message_size];
        text_copy(word, sizeof word, command.words[i]);
        size_t n = strlen(word);
        while (n > 0 && word[n - 1] == ' ')
            word[--n] = '\0';
        int depth = 0;
        for (size_t k = 0; k < n; ++k)
            depth += word[k] == '(' ? 1 : word[k] == ')' ? -1 : 0;
        if (depth > 0 && strchr(word, ' ') != nullptr)
            return screen_refuse("\n) is missing in %s", word);
    }
    return 1;
}

// Replaces the program by !HASH# of the system directory, with the same argument. When it
// cannot be started the module ends without a message (the host learns the reason); returns -1.
int hash_hand_over(const char* argument) {
    char path[data_path_size], resolved[4096];
    const char* directory = host_link.system_directory ? host_link.system_directory : "";
    snprintf(path, sizeof path, "%s!HASH#.EXE", directory);
    if (strlen(directory) + 10 >= sizeof path) {
        host_reason_note("!HASH#", ENAMETOOLONG);
        return -1;
    }
    if (program_resolve(path, resolved, sizeof resolved) != 1) {
        host_reason_note(path, ENOENT);
        return -1;
    }
    const host_memory* memory = host_memory_current();
    if (memory == nullptr || memory->fd < 0 || host_memory_pass(memory) == 1)
        process_replace(resolved, argument);
    host_reason_note(resolved, errno);
    return -1;
}

// Returns 1 while the data file has taken every value written to it and every read of it and
// of the INDATA sets came whole, else -1 after "\nNot enough space on the disk!" or the kit's
// message of the read (dataset_read_check; values that a failed read made up are not stored).
int data_written(transform_state* s) {
    for (int k = 0; k < s->indata_count; ++k)
        if (dataset_read_failed(&s->indata[k])) {
            evaluation_echo_flush(s);
            return dataset_read_check(&s->indata[k]);
        }
    if (s->data.kind != dataset_kind_file || !data_file_error(&s->data.file)) return 1;
    evaluation_echo_flush(s);
    if (data_file_read_failed(&s->data.file)) return data_file_read_check(&s->data.file);
    host_link.message_shadow = '1';
    screen_refuse("\nNot enough space on the disk!");
    host_link.message_shadow = ' ';
    return -1;
}

// Whether field i is the field of one of the first `stored` targets.
bool target_stored(const transform_state* s, int stored, int i) {
    for (int t = 0; t < stored && t < s->target_count; ++t)
        if (s->targets[t].field == i) return true;
    return false;
}

// Makes the values of observations first .. last of the fields this run made missing, so that
// observations the pass does not reach hold no leftover bytes of the records; in observation
// first the fields of its first `stored` targets keep what the pass stored in them. The values
// are written out at the end. Returns 1, or -1 when the file did not take them (no message).
int new_fields_clear(transform_state* s, int32_t first, int32_t last, int stored = 0) {
    data_set* d = &s->data;
    if (d->kind != dataset_kind_file || s->first_new_field < 0) return 1;
    data_file* f = &d->file;
    if (stored > 0 && first >= 1 && first <= last && first <= f->n) {
        data_file_record_take(f, first);
        for (int i = s->first_new_field; i < f->m; ++i)
            if (!target_stored(s, stored, i)) data_file_missing_save(f, first, i);
        ++first;
    }
    return data_file_fields_missing_fill(f, s->first_new_field, first, last);
}

// The fields this run made get missing values where the pass has not stored any: in every
// observation before the pass, else from the observation in work on, whose targets stored so far
// keep their values. When the file has not taken every write, the values of those fields
// cannot be told from the bytes their places held, and the fields are dropped again.
void new_fields_settle(transform_state* s) {
    if (s->data.kind != dataset_kind_file || s->first_new_field < 0) return;
    if (!data_file_error(&s->data.file)) {
        if (s->observation < 1)
            new_fields_clear(s, 1, s->data.n);
        else
            new_fields_clear(s, s->observation, s->data.n, s->stored);
    }
    if (data_file_error(&s->data.file)) transform_fields_drop(s);
}

// Ends the run of a program that ends early: what the pass did not reach is made missing in
// the new fields, and the data sets are written out and closed.
void running_release(void*) {
    if (running == nullptr) return;
    new_fields_settle(running);
    transform_state_release(running);
}

// Whether name can name a new field that commands can address: not empty, no parenthesis (VARS
// reads it as a role), "=" (it ends a specification's name), blank, comma or control character,
// and no "#" first (which names a field by its number).
bool field_name_usable(const char* name) {
    if (name[0] == '\0' || name[0] == '#') return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (strchr("()=, ", *c) != nullptr || static_cast<unsigned char>(*c) < 32) return false;
    return true;
}

// Resolves a target name with its type suffix ("X", "X:8", "S:S12") to a field, making the
// field when a data file has none of that name. Returns 1, or -1 after the message.
int target_resolve(transform_state* s, const char* word, transform_target* target) {
    char name[data_name_size];
    text_copy(name, sizeof name, word);
    char type = '4';
    int length = 0;
    char* colon = strchr(name, ':');
    if (colon != nullptr) {
        *colon = '\0';
        type = colon[1] != '\0' ? colon[1] : ' ';
        if (strchr("1248S", type) == nullptr || type == '\0') {
            screen_printf("\nUnknown type %c for %s!", type, name);
            return screen_refuse("\nPermitted types are 1,2,4,8 and S.");
        }
        if (type == 'S') {
            // A length beyond any record (their lengths are 16-bit) stays beyond it, so that
            // the new field is refused for want of room rather than made of a wrapped length.
            const long long asked = strtoll(colon + 2, nullptr, 10);
            length = asked > INT16_MAX ? INT16_MAX + 1 : static_cast<int>(asked);
            if (length <= 0) {
                screen_print("\nEnter the type of a string variable as Sn ");
                return screen_refuse("\nwhere n is an integer >0.                 ");
            }
        }
    }
    text_copy(target->name, sizeof target->name, name);
    target->field = field_find_quiet(&s->data, name);
    if (target->field >= 0) return 1;
    if (s->data.kind != dataset_kind_file) return screen_refuse("\nVariable %s not found!", name);
    if (!field_name_usable(name)) {
        if (name[0] == '\0')
            screen_print("\nNew variable without a name cannot be created!");
        else
            screen_printf("\nNew variable %s cannot be created!", name);
        return screen_refuse("\nA field name holds no ( ) = , or blank and does not begin with #.");
    }
    // The pass reaches every record: the new field's missing values go in as it does.
    int field = field_create(&s->data, name, type, length, new_field_values_as_reached);
    // A file that did not take the new field's descriptor says so.
    if (field < 0) return data_file_error(&s->data.file) ? data_written(s) : -1;
    target->field = field;
    if (s->first_new_field < 0) s->first_new_field = field;
    return 1;
}

// Parses the targets of the command words.
int targets_parse(transform_state* s) {
    char* equals = strchr(command.words[1], '=');
    if (equals != nullptr) {
        s->list_form = 0;
        s->target_count = 1;
        text_copy(s->expression, sizeof s->expression, equals + 1);
        if (strlen(equals + 1) >= sizeof s->expression)
            return screen_refuse("\nExpression longer than 255 characters: %.200s", equals + 1);
        *equals = '\0';
        if (strncasecmp(command.words[1], "str(", 4) == 0) {
            s->string_target = 1;
            text_copy(s->target_description, sizeof s->target_description, command.words[1] + 3);
            text_copy(s->targets[0].name, sizeof s->targets[0].name, command.words[1]);
            return 1;
        }
        return target_resolve(s, command.words[1], &s->targets[0]);
    }
    s->list_form = 1;
    for (int i = 1; i < command.count && strcasecmp(command.words[i], "TO") != 0; ++i) {
        if (target_resolve(s, command.words[i], &s->targets[s->target_count]) != 1) return -1;
        ++s->target_count;
    }
    return 1;
}

bool target_field_is(const transform_state* s, int field) {
    for (int t = 0; t < s->target_count; ++t)
        if (s->targets[t].field == field) return true;
    return false;
}

// Takes the targets out of the active list, the order of the others kept.
void targets_deactivate(transform_state* s) {
    data_set* d = &s->data;
    int kept = 0;
    for (int k = 0; k < d->m_act; ++k)
        if (!target_field_is(s, d->v[k])) d->v[kept++] = d->v[k];
    d->m_act = static_cast<int16_t>(kept);
}

int names_allowed(transform_state* s) {
    data_set* d = &s->data;
    for (int k = 0; k < d->m_act; ++k) {
        const char* name = d->names[d->v[k]];
        if (strncmp(name, "IND ", 4) == 0 || strncmp(name, "CASES ", 6) == 0 ||
            strncmp(name, "SELECT ", 7) == 0) {
            screen_print("\nField names IND, CASES and SELECT are not allowed!");
            return screen_refuse("\nChange such a name by FILE STATUS and FILE UPDATE.");
        }
    }
    return 1;
}

// The name table: the active fields, the specifications, then MISSING, ORDER and N.
int names_build(transform_state* s) {
    data_set* d = &s->data;
    const int n = d->m_act;
    auto* names = static_cast<const char**>(
        memory_block_allocate_array(static_cast<size_t>(n) + 1, sizeof(const char*)));
    if (names == nullptr) return screen_refuse("\nNot enough memory!");
    for (int k = 0; k < n; ++k)
        names[k] = d->names[d->v[k]];
    int result = spec_collect_var(edit_line_current(), names, n);
    memory_block_release(names);
    if (result < 0) {
        if (result == spec_collect_no_memory) return -1; // the message was shown
        screen_printf("\nToo many active variables + specifications (specmax=%d)", specs.specmax);
        return screen_refuse("\nor too much text in specifications (speclist=%d)", specs.speclist);
    }
    const int missing = spec_name_add("MISSING");
    s->order_entry = spec_name_add("ORDER");
    s->n_entry = spec_name_add("N");
    if (missing < 0 || s->order_entry < 0 || s->n_entry < 0)
        return screen_refuse("\nNot enough memory!");
    specs.spec_numbers[missing] = MISSING_VALUE;
    specs.spec_numbers[s->n_entry] = d->n;
    s->field_entries = n;
    memory_block_release(s->entry_field);
    memory_block_release(s->entry_loaded);
    s->entry_field = static_cast<int16_t*>(
        memory_block_allocate_array(static_cast<size_t>(n) + 1, sizeof(int16_t)));
    s->entry_loaded = static_cast<int32_t*>(
        memory_block_allocate_array(static_cast<size_t>(n) + 1, sizeof(int32_t)));
    if (s->entry_field == nullptr || s->entry_loaded == nullptr)
        return screen_refuse("\nNot enough memory!");
    for (int k = 0; k < n; ++k) {
        s->entry_field[k] = d->v[k];
        s->entry_loaded[k] = -1;
    }
    // A data file gives the same values whenever they are loaded in the observation, and an
    // expression names few of its fields: each is loaded when first taken. A table's line is
    // read as a whole as the observation begins, with its messages then.
    s->fields_on_demand = d->kind == dataset_kind_file ? 1 : 0;
    return name_table_prepare(s);
}

// Whether the paths name one file.
bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// An INDATA set that is the data file itself reads the new fields from the file, past the
// stream that gives them their missing values as the pass reaches their records: they are
// written into every record now, and the set is opened again (its window was read before).
// The close releases the selection of the observations (IND, CASES, SELECT), which is then read
// again. Returns 1, or -1 after "\nNot enough space on the disk!" or a message of the open or
// of the selection.
int new_fields_written_for_indata(transform_state* s) {
    if (s->data.kind != dataset_kind_file || s->first_new_field < 0) return 1;
    bool reopened = false;
    for (int k = 0; k < s->indata_count; ++k) {
        if (s->indata[k].kind != dataset_kind_file ||
            !same_file(s->indata[k].file.path, s->data.file.path))
            continue;
        if (data_file_fields_missing_finish(&s->data.file) != 1) return data_written(s);
        dataset_close(&s->indata[k]);
        reopened = true;
        if (dataset_open_readonly(s->indata_names[k], &s->indata[k]) != 1) return -1;
    }
    return reopened ? conditions_init(&s->data) : 1;
}

int indata_open(transform_state* s) {
    const char* value = spec_value_find("INDATA");
    if (value == nullptr) return 1;
    char list[data_message_size * 4];
    text_copy(list, sizeof list, value);
    char* words[indata_max];
    int count = split_words(list, words, indata_max);
    for (int k = 0; k < count; ++k) {
        text_copy(s->indata_names[k], sizeof s->indata_names[k], words[k]);
        if (dataset_open_readonly(words[k], &s->indata[k]) != 1) return -1;
        s->indata_count = k + 1;
    }
    return 1;
}

// The end of a failed evaluation: "\nError in %s" unless the run is ending anyway.
int evaluation_fail(transform_state* s, const char* text) {
    if (s->ending) return -1;
    evaluation_echo_flush(s);
    return screen_refuse("\nError in %s", text);
}

// Stores x into the target, and checks that the data file took it.
int target_save(transform_state* s, int32_t j, int field, double x) {
    // The save's own message of a protected field comes after the numbers shown so far.
    if (field < s->data.m && s->data.types[field][2] == 'P') evaluation_echo_flush(s);
    if (data_value_save(&s->data, j, field, x) != 1) return -1;
    return data_written(s);
}

// One selected observation of the list form.
int list_observation(transform_state* s, int32_t j) {
    for (int t = 0; t < s->target_count; ++t) {
        const transform_target& target = s->targets[t];
        const int e = target.entry;
        if (e < 0) {
            evaluation_echo_flush(s);
            screen_refuse("\nValue of %s not found!", target.name);
            transform_fields_drop(s);
            return -1;
        }
        const char* text = specs.spec_values[e];
        double x = 0;
        if (entry_evaluate(s, e, &x) != 1 || s->error)
            return evaluation_fail(s, text != nullptr ? text : target.name);
        if (target_save(s, j, target.field, x) != 1) return -1;
        s->stored = t + 1;
    }
    return 1;
}

// One selected observation of the single form.
int single_observation(transform_state* s, int32_t j) {
    if (s->string_target) return string_assign(s, j);
    double x = 0;
    if (s->cache->command == nullptr) s->cache->command = unit_compile(s, s->expression);
    if (memory_out_check(s) != 1 || unit_run(s, s->cache->command, &x) != 1 || s->error)
        return evaluation_fail(s, s->expression);
    if (target_save(s, j, s->targets[0].field, x) != 1) return -1;
    s->stored = 1;
    return 1;
}

// Writes the expression into the name area of field i's descriptor: "~" at position 9 and the
// text from position 10, when the area after the name is blank or holds an earlier "~" text.
void expression_record(data_file* f, int i, const char* text) {
    if (i < 0 || i >= f->m || f->l1 < 10) return;
    // A name area of the widest a header can give (l1 is 16 bits).
    static char area[32768];
    const int32_t position = f->descriptor_position + i * (f->l1 + f->l2) + f->l2;
    data_file_read(f, area, f->l1, position);
    int k = 8;
    while (k < f->l1 && area[k] == ' ')
        ++k;
    if (k < f->l1 && area[k] != '~') return;
    memset(area + 8, ' ', static_cast<size_t>(f->l1 - 8));
    area[9] = '~';
    size_t n = strnlen(text, static_cast<size_t>(f->l1 - 10));
    memcpy(area + 10, text, n);
    data_file_write(f, area, f->l1, position);
}

void expressions_record(transform_state* s) {
    if (s->data.kind != dataset_kind_file || s->data.file.l1 < 10) return;
    if (!s->list_form) {
        int field = s->string_target ? string_target_field(s) : s->targets[0].field;
        expression_record(&s->data.file, field, s->expression);
        return;
    }
    for (int t = 0; t < s->target_count; ++t) {
        int e = name_entry_find(s, s->targets[t].name);
        if (e < 0) return;
        const char* text = specs.spec_values[e];
        if (text != nullptr) expression_record(&s->data.file, s->targets[t].field, text);
    }
}

// The observations l1 .. l2. Returns 1, or -1 after the message.
int observations_run(transform_state* s) {
    data_set* d = &s->data;
    for (int32_t j = d->l1; j <= d->l2; ++j) {
        // A stop signal (SIGTERM, SIGHUP, SIGINT) ends the pass before the next observation.
        if (process_stop_signal() != 0) return -1;
        if (!observation_selected(d, j)) {
            if (s->first_new_field >= 0)
                for (int t = 0; t < s->target_count; ++t)
                    if (s->targets[t].field >= s->first_new_field &&
                        target_save(s, j, s->targets[t].field, MISSING_VALUE) != 1)
                        return -1;
            continue;
        }
        observation_echo_number(s->echo, j);
        // A number shown gives SPACE its question before the observation is worked: with a
        // key waiting, the numbers collected so far are shown now, so that the answer N ends
        // the run before this observation's values are stored.
        if (s->echo->display && key_waiting()) observation_echo_flush(s->echo);
        // Loading the observation may have written out what the pass stored before: the pass
        // stops at a write the file did not take, before it stores anything more.
        if (name_table_observation(s, j) != 1 || data_written(s) != 1) return -1;
        int result = s->list_form ? list_observation(s, j) : single_observation(s, j);
        if (result != 1) return -1;
        observation_echo_keys(s->echo);
    }
    return 1;
}

} // namespace

void transform_state_release(transform_state* s) {
    dataset_close(&s->data);
    for (int k = 0; k < s->indata_count; ++k)
        dataset_close(&s->indata[k]);
    s->indata_count = 0;
    memory_block_release(s->entry_field);
    memory_block_release(s->entry_loaded);
    memory_block_release(s->hidden);
    memory_block_release(s->evaluating);
    s->entry_field = nullptr;
    s->entry_loaded = nullptr;
    s->hidden = nullptr;
    s->evaluating = nullptr;
    expression_cache_release(s);
    external_release();
}

int transform_prepare(transform_state* s) {
    command_split();
    if (words_swallowed() != 1) return -1;
    const char* name = host_link.active_data_name ? host_link.active_data_name : "";
    char data_name[data_name_size];
    if (command.count >= 3 && strcasecmp(command.words[command.count - 2], "TO") == 0)
        name = command.words[command.count - 1];
    // A TO that does not stand before the last word would leave the data set it names unused
    // and the values written into the current one: words after the data set (specifications
    // written without " / ") are refused instead.
    for (int i = 2; i + 2 < command.count; ++i)
        if (strcasecmp(command.words[i], "TO") == 0)
            return screen_refuse("\nTO %.64s must end the command: write specifications "
                                 "after \" / \"!",
                                 command.words[i + 1]);
    // The form VAR X=expression has one target: a second word before TO would be left unused
    // without a word (VAR LO:8=1,HI:8=2 TO D made LO only).
    const int targets_end =
        command.count >= 3 && strcasecmp(command.words[command.count - 2], "TO") == 0
            ? command.count - 2
            : command.count;
    if (strchr(command.words[1], '=') != nullptr && targets_end > 2)
        return screen_refuse("\nVAR X=... sets one field: %.64s is left over!", command.words[2]);
    text_copy(data_name, sizeof data_name, name);
    if (data_name[0] == '\0')
        return screen_refuse("\nNo data set: write VAR ... TO <data>, or name one by an earlier "
                             "command!");
    if (dataset_open_ext(data_name, &s->data, {.all_slots = 1}) != 1) return -1;
    if (targets_parse(s) != 1) return -1;
    // The masks are specifications too: they are read from the command's collection (without
    // the field names, which they choose), made again with the names for the name table.
    if (spec_collect_var(edit_line_current(), nullptr, 0) < 0 && specs.spec_names == nullptr)
        return -1;
    if (mask_apply(&s->data) != 1) return -1;
    targets_deactivate(s);
    if (names_allowed(s) != 1) return -1;
    if (names_build(s) != 1) return -1;
    if (conditions_init(&s->data) != 1) return -1;
    if (indata_open(s) != 1) return -1;
    return new_fields_written_for_indata(s);
}

int transform_pass(transform_state* s) {
    data_set* d = &s->data;
    screen_print("\n");
    // The new fields get values in every observation: the pass writes l1 .. l2, the rest are
    // missing (also when the pass ends early, from the observation where it ended, whose
    // targets stored before the failure keep their values). Those after l2 are made missing
    // after the pass, which reaches their records first.
    if (new_fields_clear(s, 1, d->l1 - 1) != 1) {
        data_written(s);
        new_fields_settle(s);
        return -1;
    }
    for (int t = 0; t < s->target_count; ++t)
        s->targets[t].entry = name_entry_find(s, s->targets[t].name);
    observation_echo echo;
    observation_echo_start(&echo, d, observation_blank_before, observation_key_alone);
    s->echo = &echo;
    int result = observations_run(s);
    observation_echo_flush(&echo);
    s->echo = nullptr;
    if (result == 1 && new_fields_clear(s, d->l2 + 1, d->n) != 1) result = data_written(s);
    // What is still buffered goes to the file now, so that a failed write is told.
    if (result == 1 && d->kind == dataset_kind_file) {
        data_file_flush(&d->file);
        result = data_written(s);
    }
    if (result != 1) new_fields_settle(s);
    return result;
}
void transform_fields_drop(transform_state* s) {
    if (s->data.kind != dataset_kind_file || s->first_new_field < 0) return;
    dataset_fields_drop(&s->data, s->first_new_field);
    s->first_new_field = -1;
}

int transform_finish(transform_state* s, int result) {
    if (specs.spec_saved != nullptr && specs.spec_values != nullptr)
        memcpy(specs.spec_values, specs.spec_saved,
               sizeof(char*) * static_cast<size_t>(specs.spec_count));
    data_save_report(&s->data);
    expressions_record(s);
    // The expressions go to the file now, so that a failed write is told (once).
    if (result == 1 && s->data.kind == dataset_kind_file) {
        data_file_flush(&s->data.file);
        result = data_written(s);
    }
    transform_state_release(s);
    return result;
}

int transform_run(transform_state* s, const char* argument) {
    command_split();
    if (command.count < 2) {
        screen_refuse("\nUsage:\nVAR <var>=<expression> TO <data>\nor\nVAR <list_of_variables> TO "
                      "<data>");
        return module_status_failed;
    }
    if (strstr(command.words[1], "=#") != nullptr) {
        hash_hand_over(argument);
        return module_status_failed;
    }
    s->external = external_function;
    // A stop signal stops the pass; the data sets are then written out and closed, and the
    // program ends by the signal.
    process_stop_signals_note(0);
    running = s;
    process_cleanup_add(&running_cleanup, running_release, nullptr);
    int status = module_status_failed;
    if (transform_prepare(s) != 1) {
        // Fields made before the refusal stay, with missing values.
        new_fields_settle(s);
        transform_state_release(s);
    } else {
        int result = transform_pass(s);
        if (process_stop_signal() != 0) {
            process_cleanup_remove(&running_cleanup);
            running = nullptr;
            transform_state_release(s);
            process_stop_finish();
        }
        if (s->ending) {
            // The values written so far stay; the expressions are not recorded. Fields made
            // are dropped when a name could not be resolved or a read failed (their values
            // so far may come of values the read did not get). Memory run out ends the run as
            // the kit's new-handler ends a module.
            if (s->ending == ending_unresolved || s->ending == ending_unread)
                transform_fields_drop(s);
            transform_state_release(s);
            status = s->ending == ending_memory ? module_status_failed : 1;
        } else if (transform_finish(s, result) == 1) {
            status = 0;
        }
    }
    process_cleanup_remove(&running_cleanup);
    running = nullptr;
    return status;
}
