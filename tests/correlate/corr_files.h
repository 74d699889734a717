// Data files and matrix files for CORR's tests, laid out byte for byte.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kit/data/data_file.h"

// One field of a test data file: name, type string (storage letter, activation, protection,
// scale) and, for "S", the text length.
struct test_field {
    std::string name;
    std::string type;
    int length = 0; // 0: by storage type
};

// One value of a test data file: a number (MISSING_VALUE for missing) or a text.
struct test_cell {
    double x = 0;
    std::string text;
    test_cell(double value) : x(value) {}
    test_cell(const char* value) : text(value) {}
};

// Appends the little-endian bytes of an integer.
inline void bytes_put(std::string& out, int64_t value, int width) {
    for (int k = 0; k < width; ++k)
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// Appends the bytes of a plain value.
template <typename T> void bytes_raw(std::string& out, T value) {
    char bytes[sizeof(T)];
    memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The bytes of a Velmo data file: no text lines, descriptors with a 4-character type string and
// an 8-character name area, one record per row.
inline std::string data_file_bytes(const std::vector<test_field>& fields,
                                   const std::vector<std::vector<test_cell>>& rows) {
    const int m = static_cast<int>(fields.size());
    std::vector<int> lengths, positions;
    int len = 0;
    for (const test_field& f : fields) {
        int length = f.length;
        if (length == 0) length = f.type[0] == 'S' ? 8 : f.type[0] - '0';
        positions.push_back(len);
        lengths.push_back(length);
        len += length;
    }
    const int l1 = 8, l2 = 8;
    const int descriptors = 64;
    const int records = descriptors + m * (l1 + l2);
    std::string out(data_file_magic, data_file_magic_size);
    bytes_put(out, 0, 2);
    bytes_put(out, len, 2);
    bytes_put(out, m, 2);
    bytes_put(out, m, 2);
    bytes_put(out, static_cast<int64_t>(rows.size()), 4);
    bytes_put(out, l1, 2);
    bytes_put(out, l2, 2);
    bytes_put(out, 0, 2);
    bytes_put(out, 0, 2);
    bytes_put(out, 64, 4);
    bytes_put(out, descriptors, 4);
    bytes_put(out, records, 4);
    out.resize(64, '\0');
    for (int i = 0; i < m; ++i) {
        bytes_put(out, positions[i], 2);
        bytes_put(out, lengths[i], 2);
        std::string type = fields[i].type;
        type.resize(4, ' ');
        std::string name = fields[i].name;
        name.resize(8, ' ');
        out += type + name;
    }
    for (const std::vector<test_cell>& row : rows) {
        for (int i = 0; i < m; ++i) {
            const test_cell& c = row[i];
            const bool missing = c.text.empty() && c.x == MISSING_VALUE;
            switch (fields[i].type[0]) {
            case '1':
                bytes_put(out, missing ? 255 : static_cast<int64_t>(c.x), 1);
                break;
            case '2':
                bytes_put(out, missing ? 32767 : static_cast<int64_t>(c.x), 2);
                break;
            case '4':
                bytes_raw(out, missing ? 1e38f : static_cast<float>(c.x));
                break;
            case '8':
                bytes_raw(out, c.x);
                break;
            default: {
                std::string text = c.text;
                text.resize(lengths[i], ' ');
                out += text;
            }
            }
        }
    }
    return out;
}

// The bytes of a general matrix file (type 0, labels of 8 characters): values row by row.
inline std::string matrix_file_bytes(const std::vector<std::string>& row_labels,
                                     const std::vector<std::string>& column_labels,
                                     const std::vector<std::vector<double>>& rows,
                                     const std::string& expression) {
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
    out += record(expression);
    for (const std::string& c : column_labels)
        out += label(c);
    for (size_t i = 0; i < rows.size(); ++i) {
        out += label(row_labels[i]);
        for (double x : rows[i])
            bytes_raw(out, x);
    }
    return out;
}
