// External function programs: the call block in a shared block of VAR's own, the child run,
// and the code conversion table.
#include "modules/transform/external.h"

#include <cstdio>
#include <cstring>

#include "kit/frame/host_link.h"
#include "kit/frame/screen.h"
#include "kit/frame/specs.h"
#include "modules/transform/expression.h"
#include "modules/transform/function_call.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// The shared block of the calls, made at the first call and kept for the run.
host_memory call_memory;

// Gives the call area, making its block when there is none yet. Every call reuses this one area,
// so external_function must set the count, result, status, suffix and message again each time, or
// the program would see the last call's values.
function_call_area* call_area() {
    if (call_memory.base == nullptr &&
        host_memory_create(function_call_memory_size, &call_memory) != 1)
        return nullptr;
    return reinterpret_cast<function_call_area*>(call_memory.base + function_call_offset);
}

// Ends the run for a program that cannot be started.
int start_failure(transform_state* s, const char* name, int reason) {
    // The shadow and the ending flag are set before the message because evaluation_refuse shows it
    // and waits for a key; the shadow goes back to a blank afterwards.
    host_link.message_shadow = '1';
    s->ending = ending_unstarted;
    if (reason == process_no_memory)
        evaluation_refuse(s, "\nNot enough memory!\n");
    else
        evaluation_refuse(s, "\nFunction %s not available!\n", name);
    host_link.message_shadow = ' ';
    return -1;
}

// Appends text to out (size bytes, holding a text). Returns 1, or -1 when it does not fit.
int text_append(char* out, size_t size, const char* text) {
    size_t used = strlen(out), n = strlen(text);
    // The extra 1 is for the terminating NUL. A text that does not fit leaves out as it was.
    if (used + n + 1 > size) return -1;
    memcpy(out + used, text, n + 1);
    return 1;
}

// The value of the first specification named name, as collected (also when the name table
// has marked it evaluated in this observation), or nullptr.
const char* specification_text(const char* name) {
    char** texts = specs.spec_saved != nullptr ? specs.spec_saved : specs.spec_values;
    for (int e = 0; e < specs.spec_count; ++e)
        if (texts[e] != nullptr && strcmp(specs.spec_names[e], name) == 0) return texts[e];
    return nullptr;
}

} // namespace

// With the system directory "C:\S\", the name GAMMA.LN gives the path C:\S\F\GAMMA.EXE and the
// suffix LN. The directory is joined as it stands, so it must end with its own separator.
int external_path_build(const char* name, const char* system_directory, char* path,
                        size_t path_size, char* suffix, size_t suffix_size) {
    char cut[data_path_size];
    if (strlen(name) >= sizeof cut) return -1;
    strcpy(cut, name);
    suffix[0] = '\0';
    char* backslash = strchr(cut, '\\');
    // The search starts at the first backslash, so the dots of a leading "..\" are not taken for
    // the suffix: "..\GAMMA.LN" is cut to "..\GAMMA" and LN.
    char* dot = strchr(backslash != nullptr ? backslash : cut, '.');
    if (dot != nullptr) {
        if (strlen(dot + 1) >= suffix_size) return -1;
        strcpy(suffix, dot + 1);
        *dot = '\0';
    }
    path[0] = '\0';
    // A name that begins with "/" is also used as a path, without the system directory.
    if (strchr(cut, ':') == nullptr && cut[0] != '.' && cut[0] != '/') {
        if (text_append(path, path_size, system_directory) != 1) return -1;
        if (text_append(path, path_size, "F\\") != 1) return -1;
    }
    if (text_append(path, path_size, cut) != 1) return -1;
    return text_append(path, path_size, ".EXE");
}

int external_function(transform_state* s, const char* name, const double* arguments, int k,
                      double* result) {
    char path[data_path_size], suffix[function_suffix_size], resolved[4096];
    const char* directory = host_link.system_directory ? host_link.system_directory : "";
    // The limit on k comes first and keeps the copy loop below inside the 14 argument places. Too
    // many arguments and a name too long for its buffer end the run with the same message as a
    // program that is not found.
    if (k > function_arguments_max ||
        external_path_build(name, directory, path, sizeof path, suffix, sizeof suffix) != 1 ||
        program_resolve(path, resolved, sizeof resolved) != 1)
        return start_failure(s, name, process_not_found);
    function_call_area* area = call_area();
    if (area == nullptr) return start_failure(s, name, process_no_memory);
    // The program reaches the block through its own attachment, where pointers of this process
    // mean nothing, so all six places are given as far addresses.
    auto far = [](const void* p) { return host_memory_far(&call_memory, p); };
    area->block = {far(area->arguments), far(&area->count), far(&area->result),
                   far(&area->status),   far(area->suffix), far(area->message)};
    area->count = static_cast<int16_t>(k);
    for (int i = 0; i < k; ++i)
        area->arguments[i] = arguments[i];
    // A program that ends normally without writing a result therefore yields MISSING_VALUE, with
    // the status still 0.
    area->result = MISSING_VALUE;
    area->status = 0;
    memcpy(area->suffix, suffix, sizeof area->suffix);
    memset(area->message, 0, sizeof area->message);
    char address[16];
    // function_call_attach reads this back as a decimal number; 32 bits need at most 10 digits, so
    // 16 bytes are enough.
    snprintf(address, sizeof address, "%u", far(&area->block));
    if (host_memory_pass(&call_memory) != 1) return start_failure(s, name, process_no_memory);
    process_end end;
    evaluation_echo_flush(s); // the program's own output comes after the numbers shown so far
    int started = process_child_run(resolved, address, &end);
    if (started != 1) return start_failure(s, name, started);
    // The program may have filled all 512 bytes, and the text is printed with %s next.
    area->message[function_message_size - 1] = '\0';
    // The reported status is tested before the way the program ended, so its own message is shown
    // even if it then exits with a nonzero status.
    if (area->status < 0) return evaluation_refuse(s, "%s", area->message);
    // A program that ended abnormally has not given a result, whatever its status says.
    if (end.signal != 0)
        return evaluation_refuse(s, "\nFunction %s failed (signal %d)!", name, end.signal);
    // GAMMA, for example, returns 3 when it cannot attach the block; the status is then still 0,
    // and only this test notices the failure.
    if (end.status != 0)
        return evaluation_refuse(s, "\nFunction %s failed (exit status %d)!", name, end.status);
    *result = area->result;
    return 1;
}

void external_release() {
    host_memory_release(&call_memory);
}

int conversion_prepare(transform_state* s) {
    if (s->conversion_state != conversion_unprepared) return 1;
    s->conversion_state = conversion_identity;
    for (int c = 0; c < conversion_size; ++c)
        s->conversion[c] = static_cast<unsigned char>(c);
    const char* name = specification_text("FILTER");
    if (name == nullptr) return 1;
    s->conversion_state = conversion_loaded;
    char path[data_path_size] = "";
    if (!path_has_drive(name) && name[0] != '.') {
        const char* directory = host_link.system_directory ? host_link.system_directory : "";
        text_append(path, sizeof path, directory);
        text_append(path, sizeof path, "SYS\\");
    }
    FILE* file = text_append(path, sizeof path, name) == 1 ? file_open(path, "rb") : nullptr;
    if (file == nullptr) {
        // The path as it was looked for on this system.
        char shown[data_path_size];
        if (path_translate(path, shown, sizeof shown) != 1) text_copy(shown, sizeof shown, path);
        evaluation_echo_flush(s);
        return screen_refuse("\nCode conversion file %s not found!", shown);
    }
    size_t got = fread(s->conversion, 1, conversion_size, file);
    for (size_t c = got; c < static_cast<size_t>(conversion_size); ++c)
        s->conversion[c] = 255;
    fclose(file);
    return 1;
}

void conversion_apply(const transform_state* s, char* text) {
    if (s->conversion_state != conversion_loaded) return;
    // The cast to unsigned char makes bytes above 127 index entries 128 to 255 instead of negative
    // ones.
    for (; *text != '\0'; ++text)
        *text = static_cast<char>(s->conversion[static_cast<unsigned char>(*text)]);
}
