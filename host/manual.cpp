// The user's manual pages: finding a page by a command word, and its lines for the terminal.
#include "host/manual.h"

#include <cctype>
#include <cstring>

namespace {

constexpr std::string_view names_open = "<!-- names:";
constexpr std::string_view comment_close = "-->";

// Returns 1 when a and b hold the same letters, case aside.
int words_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return 0;
    return 1;
}

// Returns the words of the page's names comment, or an empty text when it has none.
std::string_view page_names(const manual_page* page) {
    std::string_view text = page->text;
    if (text.substr(0, names_open.size()) != names_open) return {};
    text.remove_prefix(names_open.size());
    size_t end = text.find(comment_close);
    size_t newline = text.find('\n');
    if (end == std::string_view::npos || (newline != std::string_view::npos && newline < end))
        return {};
    return text.substr(0, end);
}

// Returns the next blank-separated word of text from at on (advancing at), empty at the end.
std::string_view word_next(std::string_view text, size_t* at) {
    while (*at < text.size() && text[*at] == ' ')
        ++*at;
    size_t start = *at;
    while (*at < text.size() && text[*at] != ' ')
        ++*at;
    return text.substr(start, *at - start);
}

} // namespace

const manual_page* manual_page_find(std::string_view word) {
    if (word.empty()) return nullptr;
    for (int i = 0; i < manual_page_count; ++i) {
        const manual_page* page = &manual_pages[i];
        if (words_equal(word, page->name)) return page;
        std::string_view names = page_names(page);
        size_t at = 0;
        for (std::string_view name = word_next(names, &at); !name.empty();
             name = word_next(names, &at))
            if (words_equal(word, name)) return page;
    }
    return nullptr;
}

std::string_view manual_page_title(const manual_page* page) {
    std::string_view text = page->text;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.substr(0, 2) == "# ") return line.substr(2);
        at = end + 1;
    }
    return page->name;
}

void manual_page_lines(const manual_page* page, void (*line)(void* context, std::string_view text),
                       void* context) {
    std::string_view text = page->text;
    size_t at = 0;
    int in_example = 0;
    char indented[4096];
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view source = text.substr(at, end - at);
        at = end + 1;
        if (!in_example && source.substr(0, names_open.size()) == names_open) continue;
        if (source.substr(0, 3) == "```") {
            in_example = !in_example;
            // An example's field is followed by the field after the run and what the run
            // showed: a line says which is which.
            if (in_example && source.substr(3, 6) == "result") line(context, "  gives");
            if (in_example && source.substr(3, 6) == "screen") line(context, "  and shows");
            continue;
        }
        if (in_example && source.size() + 4 <= sizeof indented) {
            memcpy(indented, "    ", 4);
            memcpy(indented + 4, source.data(), source.size());
            line(context, std::string_view(indented, source.size() + 4));
        } else {
            line(context, source);
        }
    }
}

void manual_page_write(FILE* out, const manual_page* page) {
    manual_page_lines(
        page,
        [](void* context, std::string_view text) {
            FILE* f = static_cast<FILE*>(context);
            fwrite(text.data(), 1, text.size(), f);
            fputc('\n', f);
        },
        out);
}

void manual_list_write(FILE* out) {
    for (int i = 0; i < manual_page_count; ++i) {
        std::string_view title = manual_page_title(&manual_pages[i]);
        fprintf(out, "  %-12s %.*s\n", manual_pages[i].name, static_cast<int>(title.size()),
                title.data());
    }
}
