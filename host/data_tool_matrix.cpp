// velmo matrix show: a matrix file as a labelled table.
#include <string>
#include <vector>

#include <cerrno>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "kit/data/matrix_file.h"
#include "kit/frame/number_format.h"
#include "kit/frame/text_characters.h"

namespace {

// The name of a matrix type.
const char* matrix_type_name(int type) {
    // Every code other than the two named ones comes out as "general", so an unknown type still
    // gets a label; the caller prints the number beside it.
    switch (type) {
    case matrix_symmetric:
        return "symmetric";
    case matrix_diagonal:
        return "diagonal";
    default:
        return "general";
    }
}

} // namespace

// Works in stages: open the stream, check the header, load through the kit, then format and print.
// Each early return has to release what the stages before it took.
int matrix_show_command(const tool_arguments& a) {
    if (a.positional.size() != 1) return tool_refuse("usage: velmo matrix show NAME");
    const std::string path = tool_file_path(a, a.positional[0], ".MAT", path_extension_name_later);
    std::string message;
    FILE* stream = tool_input_open(path, &message);
    // This test has to stand before the next one, which catches every null stream and uses the
    // wording tool_input_open put into message.
    if (stream == nullptr && errno == ENOENT)
        return tool_refuse("Matrix file " + path + " not found!");
    if (stream == nullptr) return tool_refuse(message);
    matrix_header header;
    // A file of another kind is refused here, before the host memory is set up, so a later load
    // failure can be reported as a matter of size.
    if (matrix_header_read(stream, &header) != 1) {
        fclose(stream);
        return tool_refuse(path + " is not a matrix file!");
    }
    tool_host host;
    if (tool_host_open(&host) != 1) {
        fclose(stream);
        return tool_fail("cannot lay out the kit's host memory" + reason_text(errno));
    }
    // The pointers start as null because a failed load also hands them to matrix_blocks_free.
    double* values = nullptr;
    char* row_labels = nullptr;
    char* column_labels = nullptr;
    int m = 0, n = 0, lr = 0, lc = 0, type = 0;
    char expression[matrix_expression_size] = "";
    int loaded = matrix_stream_load(stream, path.c_str(), values, m, n, row_labels, column_labels,
                                    lr, lc, type, expression);
    fclose(stream);
    tool_host_close(&host);
    if (loaded != 1) {
        matrix_blocks_free(values, row_labels, column_labels);
        return tool_refuse(path + ": the matrix or its labels take more than 65535 bytes");
    }
    // Columns as wide as their labels and numbers, two blanks apart.
    std::vector<std::string> texts(static_cast<size_t>(m) * n);
    // Starting from lc keeps the padding of the column labels from going negative. With lc 8 and a
    // longest number of 5 characters the width is 8; a number of 11 characters makes it 11.
    size_t width = static_cast<size_t>(lc);
    // The texts keep the order of values, column after column: with 3 rows, row 1 of column 2
    // (both from 0) is element 1 + 3 * 2 = 7.
    for (int k = 0; k < m * n; ++k) {
        char number[64];
        number_convert(values[k], "", number);
        texts[k] = number;
        width = texts[k].size() > width ? texts[k].size() : width;
    }
    printf("%s\n", path.c_str());
    printf("  %d rows, %d columns, type %d (%s)\n", m, n, type, matrix_type_name(type));
    printf("  expression %s\n", expression);
    // Labels are padded by their characters, whatever bytes those take.
    auto columns = [](const std::string& text) {
        return static_cast<int>(text_characters_count(text.data(), text.size()));
    };
    printf("%*s", lr, "");
    for (int j = 0; j < n; ++j) {
        // Labels lie end to end in fields of lc bytes, so each is cut out by position and length:
        // with lc 8, label 2 starts at byte 16.
        const std::string label =
            right_trimmed(std::string_view(column_labels + static_cast<size_t>(j) * lc, lc));
        // Column labels are set to the right, over the numbers: width 10 and the label "AGE" give
        // 7 blanks. Row labels are set to the left.
        printf("  %*s%s", static_cast<int>(width) - columns(label), "", label.c_str());
    }
    printf("\n");
    for (int i = 0; i < m; ++i) {
        const std::string label =
            right_trimmed(std::string_view(row_labels + static_cast<size_t>(i) * lr, lr));
        printf("%s%*s", label.c_str(), lr - columns(label), "");
        for (int j = 0; j < n; ++j)
            printf("  %*s", static_cast<int>(width), texts[i + static_cast<size_t>(m) * j].c_str());
        printf("\n");
    }
    matrix_blocks_free(values, row_labels, column_labels);
    // Output is buffered, so a write that fails may show only at the flush; the exit status
    // depends on it.
    return fflush(stdout) == 0 ? velmo_status_ok : velmo_status_failed;
}
