// Data files and matrix files for STAT's tests, laid out byte for byte.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/data/data_file.h"

// One field of a test data file: name (the whole name area when it is longer than 8
// characters), type string (storage letter, activation, protection, scale) and, for "S", the
// text length.
struct stat_field {
    std::string name;
    std::string type;
    int length = 0; // 0: by storage type (8 for "S")
};

// One value of a test data file: a number (MISSING_VALUE for missing) or a text.
struct stat_cell {
    double x = 0;
    std::string text;
    stat_cell(double value) : x(value) {}
    stat_cell(const char* value) : text(value) {}
};

// Appends the little-endian bytes of an integer.
inline void stat_bytes_put(std::string& out, int64_t value, int width) {
    for (int k = 0; k < width; ++k)
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// Appends the bytes of a plain value.
template <typename T> void stat_bytes_raw(std::string& out, T value) {
    char bytes[sizeof(T)];
    memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The bytes of a Velmo data file: no text lines, descriptors with a 4-character type string and
// a name area of name_width characters, one record per row.
inline std::string stat_data_file(const std::vector<stat_field>& fields,
                                  const std::vector<std::vector<stat_cell>>& rows,
                                  int name_width = 8) {
    const int m = static_cast<int>(fields.size());
    std::vector<int> lengths, positions;
    int len = 0;
    for (const stat_field& f : fields) {
        int length = f.length;
        if (length == 0) length = f.type[0] == 'S' ? 8 : f.type[0] - '0';
        positions.push_back(len);
        lengths.push_back(length);
        len += length;
    }
    const int l2 = 8;
    const int descriptors = 64;
    const int records = descriptors + m * (name_width + l2);
    std::string out(data_file_magic, data_file_magic_size);
    stat_bytes_put(out, 0, 2);
    stat_bytes_put(out, len, 2);
    stat_bytes_put(out, m, 2);
    stat_bytes_put(out, m, 2);
    stat_bytes_put(out, static_cast<int64_t>(rows.size()), 4);
    stat_bytes_put(out, name_width, 2);
    stat_bytes_put(out, l2, 2);
    stat_bytes_put(out, 0, 2);
    stat_bytes_put(out, 0, 2);
    stat_bytes_put(out, 64, 4);
    stat_bytes_put(out, descriptors, 4);
    stat_bytes_put(out, records, 4);
    out.resize(64, '\0');
    for (int i = 0; i < m; ++i) {
        stat_bytes_put(out, positions[i], 2);
        stat_bytes_put(out, lengths[i], 2);
        std::string type = fields[i].type;
        type.resize(4, ' ');
        std::string name = fields[i].name;
        name.resize(static_cast<size_t>(name_width), ' ');
        out += type + name;
    }
    for (const std::vector<stat_cell>& row : rows) {
        for (int i = 0; i < m; ++i) {
            const stat_cell& c = row[i];
            const bool missing = c.text.empty() && c.x == MISSING_VALUE;
            switch (fields[i].type[0]) {
            case '1':
                stat_bytes_put(out, missing ? 255 : static_cast<int64_t>(c.x), 1);
                break;
            case '2':
                stat_bytes_put(out, missing ? 32767 : static_cast<int64_t>(c.x), 2);
                break;
            case '4':
                stat_bytes_raw(out, missing ? 1e38f : static_cast<float>(c.x));
                break;
            case '8':
                stat_bytes_raw(out, c.x);
                break;
            default: {
                std::string text = c.text;
                text.resize(static_cast<size_t>(lengths[i]), ' ');
                out += text;
            }
            }
        }
    }
    return out;
}

// The bytes of a general matrix file (type 0, labels of 8 characters): values row by row.
inline std::string stat_matrix_file(const std::vector<std::string>& row_labels,
                                    const std::vector<std::string>& column_labels,
                                    const std::vector<std::vector<double>>& rows) {
    auto record = [](std::string text) {
        text.resize(128, ' ');
        return text;
    };
    auto label = [](std::string text) {
        text.resize(8, ' ');
        return text;
    };
    std::string out = record("MATRIX62D " + std::to_string(row_labels.size()) + " " +
                             std::to_string(column_labels.size()) + " 1 8 8 0");
    out += record("DATA");
    for (const std::string& c : column_labels)
        out += label(c);
    for (size_t i = 0; i < rows.size(); ++i) {
        out += label(row_labels[i]);
        for (double x : rows[i])
            stat_bytes_raw(out, x);
    }
    return out;
}
