// A host in memory for unit tests of the kit: an image laid out as the velmo host does, bound
// to the kit exactly as a started module binds.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_image.h"
#include "kit/frame/host_link.h"
#include "platform/host_memory.h"

struct memory_host {
    host_image image;
};

// Lays out the image, writes the given lines (control column first) and binds the kit with
// the current line set to current.
inline void memory_host_open(memory_host* h, const host_settings& settings,
                             const std::vector<std::string>& lines, int current = 1,
                             int shadow_count = 0) {
    ASSERT_EQ(host_image_create(settings, shadow_count, &h->image), 1);
    host_memory_use(&h->image.memory);
    for (size_t i = 0; i < lines.size(); ++i) {
        char* line = host_image_line(&h->image, static_cast<int>(i + 1));
        memcpy(line, lines[i].data(), std::min<size_t>(lines[i].size(), settings.line_length));
    }
    host_image_current_set(&h->image, current);
    char message[256];
    ASSERT_EQ(
        host_link_bind_checked(host_image_argument(&h->image).c_str(), message, sizeof message), 1)
        << message;
}

inline void memory_host_close(memory_host* h) {
    host_memory_use(nullptr);
    host_image_release(&h->image);
}

// The text of line j without trailing blanks.
inline std::string memory_host_line(const memory_host* h, int line) {
    const char* p = host_image_line(&h->image, line);
    std::string s(p, h->image.line_length);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Row r of the video memory (80 characters).
inline std::string memory_host_row(const memory_host* h, int row) {
    auto* header = reinterpret_cast<host_block_header*>(h->image.memory.base);
    const unsigned char* video = h->image.memory.base + header->video;
    std::string s;
    for (int c = 0; c < 80; ++c)
        s += static_cast<char>(video[((row - 1) * 80 + c) * 2]);
    return s;
}

// The rows of the message area (message_first_row 16 .. window_lines + 2 = 25 of the default
// settings) that hold text, without trailing blanks.
inline std::vector<std::string> memory_host_message_rows(const memory_host* h) {
    std::vector<std::string> rows;
    for (int row = 16; row <= 25; ++row) {
        std::string text = memory_host_row(h, row);
        text.erase(text.find_last_not_of(' ') + 1);
        if (!text.empty()) rows.push_back(text);
    }
    return rows;
}
