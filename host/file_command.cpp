// The host's FILE commands: the words of the command line, the data tool that does the work,
// and its output written below the line.
#include "host/file_command.h"

#include <cstring>
#include <string_view>

#include "host/data_tool.h"
#include "host/velmo_commands.h"
#include "platform/host_link_table.h"

namespace {

constexpr unsigned char command_mark = static_cast<unsigned char>(host_command_mark);

// The words of the command on the line: from after its first 0xFE byte, or after the control
// column, separated by blanks and commas, up to a word "/" (a comment).
std::vector<std::string> command_words(const char* line, int length) {
    std::string_view text(line, static_cast<size_t>(length));
    size_t at = text.find(static_cast<char>(command_mark));
    text = text.substr(at == std::string_view::npos ? 1 : at + 1);
    std::vector<std::string> words;
    size_t k = 0;
    while (k < text.size()) {
        while (k < text.size() && (text[k] == ' ' || text[k] == ','))
            ++k;
        size_t end = k;
        while (end < text.size() && text[end] != ' ' && text[end] != ',')
            ++end;
        if (end > k) {
            std::string word(text.substr(k, end - k));
            if (word == "/") break;
            words.push_back(word);
        }
        k = end;
    }
    return words;
}

// Writes the lines below line, each over a blank line with a blank control column. Returns
// the number written (fewer when the field ends first).
int lines_write(host_image* image, int line, const std::vector<std::string>& lines) {
    const int last = *host_image_value(image, 5) < image->line_count ? *host_image_value(image, 5)
                                                                     : image->line_count;
    const auto width = static_cast<size_t>(image->line_length);
    int written = 0;
    for (const std::string& text : lines) {
        if (line + written + 1 > last) break;
        char* target = host_image_line(image, line + written + 1);
        memset(target, ' ', width);
        memcpy(target + 1, text.data(), std::min(text.size(), width - 1));
        ++written;
    }
    return written;
}

// The path of a file named on the line: in the data directory unless it begins with "/".
std::string in_directory(const std::string& directory, const std::string& name) {
    if (name.empty() || name[0] == '/' || directory.empty()) return name;
    return directory + (directory.back() == '/' ? "" : "/") + name;
}

} // namespace

int file_command_run(host_image* image, int line, const std::string& data_directory,
                     std::vector<std::string>* shown, std::string* message) {
    shown->clear();
    const std::vector<std::string> words =
        command_words(host_image_line(image, line), image->line_length);
    const std::string form = words.size() > 1 ? words[1] : "";
    const size_t operands = words.size() > 2 ? words.size() - 2 : 0;
    tool_arguments a;
    a.data_dir = data_directory;
    int status = velmo_status_usage;
    std::string output;
    if (form == "STATUS" && operands == 1) {
        status = status_lines(a, words[2], shown, message);
    } else if (form == "INIT" && operands == 2) {
        status = extend_run(a, words[2], words[3], &output, message);
        if (status == velmo_status_ok) shown->push_back(output);
    } else if (form == "UPDATE" && (operands == 3 || operands == 4)) {
        status = update_run(a, words[2], words[3], words[4], operands == 4 ? words[5] : "", &output,
                            message);
        if (status == velmo_status_ok) shown->push_back(output);
    } else if (form == "IMPORT" && operands == 2) {
        status = import_run(a, in_directory(data_directory, words[2]), words[3], shown, message);
    } else if (form == "EXPORT" && operands == 2) {
        status = export_run(a, words[2], in_directory(data_directory, words[3]), shown, message);
    } else {
        *message = std::string("FILE: Usage: ") + file_command_usage;
        return -1;
    }
    if (status != velmo_status_ok) {
        *message = "FILE " + form + ": " + *message;
        return -1;
    }
    const int written = lines_write(image, line, *shown);
    if (written < static_cast<int>(shown->size())) {
        *message = "FILE " + form + ": only " + std::to_string(written) + " of its " +
                   std::to_string(shown->size()) + " lines fit below line " + std::to_string(line);
        return -1;
    }
    return 1;
}
