// velmo data status: the counts of a data file's header, its text lines and its fields.
#include <cstring>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/data_file.h"
#include "kit/frame/host_link.h"
#include "kit/frame/text_characters.h"

int status_command(const tool_arguments& a) {
    if (a.positional.size() != 1) return tool_refuse("usage: velmo data status NAME");
    const std::string source = tool_file_path(a, a.positional[0], ".SVO", false);
    tool_host host;
    if (tool_host_open(&host) != 1) return tool_fail("cannot lay out the kit's host memory");
    data_file f;
    report_clear();
    // Long names show the text after each field name; the open refuses them only when the
    // field tables would grow past their limit, and then the names alone are shown.
    int opened = data_file_open(source.c_str(), &f, 0, 1, 1, 0);
    if (opened != 1 && host_link.report_buffer[0] == '\0') {
        report_clear();
        opened = data_file_open(source.c_str(), &f, 0, 0, 1, 0);
    }
    if (opened != 1) {
        std::string message = report_message("cannot open " + source);
        tool_host_close(&host);
        return tool_refuse(message);
    }
    int used = 0;
    for (int i = 0; i < f.m; ++i)
        if (f.positions[i] + f.lengths[i] > used) used = f.positions[i] + f.lengths[i];
    printf("%s\n", source.c_str());
    printf("  observations   %d\n", f.n);
    printf("  fields         %d of %d slots\n", f.m, f.m1);
    printf("  record length  %d bytes, %d in use\n", f.len, used);
    printf("  name area      %d characters\n", f.l1);
    printf("  type strings   %d characters\n", f.l2 - 4);
    printf("  text lines     %d of %d characters\n", f.m2, f.lt);
    for (int t = 0; t < f.m2 && f.texts != nullptr; ++t)
        printf("  %4d  %s\n", t + 1, right_trimmed(f.texts[t]).c_str());
    if (f.m > 0) printf("  field  name      type      position  length  text\n");
    for (int i = 0; i < f.m; ++i) {
        std::string_view area(f.names[i]);
        std::string name = right_trimmed(area.substr(0, 8));
        std::string rest = area.size() > 8 ? std::string(trimmed(area.substr(8))) : std::string();
        std::string type = "\"" + std::string(f.types[i], strnlen(f.types[i], f.l2 - 4)) + "\"";
        // The name in 8 columns, whatever bytes its characters take.
        const text_column column = text_column_fit(name.c_str(), 8);
        printf("  %5d  %.*s%*s  %-8s  %8d  %6d%s%s\n", i + 1, column.bytes, name.c_str(),
               column.blanks, "", type.c_str(), f.positions[i], f.lengths[i],
               rest.empty() ? "" : "  ", rest.c_str());
    }
    data_file_close(&f);
    tool_host_close(&host);
    return fflush(stdout) == 0 ? velmo_status_ok : velmo_status_failed;
}
