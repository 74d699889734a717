// Data files and matrix files for tests, laid out byte for byte: a data file in any layout
// (header, text lines, descriptor slots, raw records), a data file made of fields and values,
// a general matrix file, and whole files written and read.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/data/data_file.h"

// Appends the little-endian bytes of an integer of width bytes.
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

// Overwrites the 2 (4) bytes at at with the little-endian bytes of v.
inline void bytes_put16(std::string& s, size_t at, int v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
inline void bytes_put32(std::string& s, size_t at, int64_t v) {
    for (int k = 0; k < 4; ++k)
        s[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// The bytes of a double (a float) as stored in a field of type "8" ("4").
inline std::string double_bytes(double x) {
    std::string s;
    bytes_raw(s, x);
    return s;
}
inline std::string float_bytes(float x) {
    std::string s;
    bytes_raw(s, x);
    return s;
}

// One field of a data file to lay down: value position, value length, type string, name.
struct layout_field {
    int16_t position;
    int16_t length;
    std::string type;
    std::string name;
};

// A data file as bytes: header, text lines, descriptors (m1 slots), records.
struct file_layout {
    int16_t len = 0;
    int16_t m1 = 0; // 0: as many slots as fields
    int16_t l1 = 8;
    int16_t l2 = 8;
    int16_t lt = 0;
    std::vector<std::string> texts;
    std::vector<layout_field> fields;
    std::string records; // n * len bytes
};

// Lays the file down: header at 0, texts at 64, then the descriptor slots, then the records.
inline std::string layout_bytes(const file_layout& f) {
    int m = static_cast<int>(f.fields.size());
    int m1 = f.m1 ? f.m1 : m;
    int n = f.len ? static_cast<int>(f.records.size()) / f.len : 0;
    int text_position = 64;
    int descriptor_position = text_position + static_cast<int>(f.texts.size()) * f.lt;
    int record_position = descriptor_position + m1 * (f.l1 + f.l2);
    std::string s(64, '\0');
    memcpy(s.data(), data_file_magic, data_file_magic_size);
    bytes_put16(s, 16, f.len);
    bytes_put16(s, 18, m1);
    bytes_put16(s, 20, m);
    bytes_put32(s, 22, n);
    bytes_put16(s, 26, f.l1);
    bytes_put16(s, 28, f.l2);
    bytes_put16(s, 30, static_cast<int>(f.texts.size()));
    bytes_put16(s, 32, f.lt);
    bytes_put32(s, 34, text_position);
    bytes_put32(s, 38, descriptor_position);
    bytes_put32(s, 42, record_position);
    for (const auto& t : f.texts) {
        std::string line = t;
        line.resize(f.lt, ' ');
        s += line;
    }
    for (int k = 0; k < m1; ++k) {
        std::string slot(f.l1 + f.l2, ' ');
        if (k < m) {
            const layout_field& d = f.fields[k];
            bytes_put16(slot, 0, d.position);
            bytes_put16(slot, 2, d.length);
            std::string type = d.type;
            type.resize(f.l2 - 4, ' ');
            slot.replace(4, f.l2 - 4, type);
            std::string name = d.name;
            name.resize(f.l1, ' ');
            slot.replace(f.l2, f.l1, name);
        }
        s += slot;
    }
    return s + f.records;
}

// One field of a data file made of values: name (the whole name area when it is longer than
// 8 characters), type string (storage letter, activation, protection, scale, then any further
// characters of a wider type area) and, for "S", the text length.
struct test_field {
    std::string name;
    std::string type;
    int length = 0; // 0: by storage type (8 for "S")
};

// One value of a data file: a number (MISSING_VALUE for missing) or a text.
struct test_cell {
    double x = 0;
    std::string text;
    test_cell(double value) : x(value) {}
    test_cell(const char* value) : text(value) {}
};

// The widths of the name area and of the type string of a data file's descriptors.
struct data_file_widths {
    int name = 8;
    int type = 4;
    int spare_slots = 0; // descriptor slots beyond the fields, for fields added later
    int spare_bytes = 0; // bytes at the end of each record beyond the fields
};

// The bytes of a Velmo data file: no text lines, one descriptor a field with positions one
// after the other, one record a row, each value stored by its field's storage type (missing
// numbers as the type's missing code).
inline std::string data_file_bytes(const std::vector<test_field>& fields,
                                   const std::vector<std::vector<test_cell>>& rows,
                                   data_file_widths widths = {}) {
    const int m = static_cast<int>(fields.size());
    file_layout f;
    f.l1 = static_cast<int16_t>(widths.name);
    f.l2 = static_cast<int16_t>(4 + widths.type);
    std::vector<int> lengths;
    int len = 0;
    for (const test_field& field : fields) {
        int length = field.length;
        if (length == 0) length = field.type[0] == 'S' ? 8 : field.type[0] - '0';
        f.fields.push_back(
            {static_cast<int16_t>(len), static_cast<int16_t>(length), field.type, field.name});
        lengths.push_back(length);
        len += length;
    }
    f.len = static_cast<int16_t>(len + widths.spare_bytes);
    f.m1 = static_cast<int16_t>(m + widths.spare_slots);
    for (const std::vector<test_cell>& row : rows) {
        for (int i = 0; i < m; ++i) {
            const test_cell& c = row[i];
            const bool missing = c.text.empty() && c.x == MISSING_VALUE;
            switch (fields[i].type[0]) {
            case '1':
                bytes_put(f.records, missing ? 255 : static_cast<int64_t>(c.x), 1);
                break;
            case '2':
                bytes_put(f.records, missing ? 32767 : static_cast<int64_t>(c.x), 2);
                break;
            case '4':
                bytes_raw(f.records, missing ? 1e38f : static_cast<float>(c.x));
                break;
            case '8':
                bytes_raw(f.records, c.x);
                break;
            default: {
                std::string text = c.text;
                text.resize(static_cast<size_t>(lengths[i]), ' ');
                f.records += text;
            }
            }
        }
        f.records.append(static_cast<size_t>(widths.spare_bytes), '\0');
    }
    return layout_bytes(f);
}

// The bytes of a data file of the numeric fields A, B, C and the weight W (all stored as
// doubles), one record a row of four values in that order.
inline std::string weighted_abc_file_bytes(const std::vector<std::vector<double>>& rows) {
    std::vector<std::vector<test_cell>> cells;
    for (const std::vector<double>& row : rows)
        cells.push_back({row[0], row[1], row[2], row[3]});
    return data_file_bytes({{"A", "8A  "}, {"B", "8A  "}, {"C", "8A  "}, {"W", "8W R"}}, cells);
}

// The bytes of a general matrix file (type 0, labels of 8 characters): the header and
// expression records, the column labels, then each row's label and values.
inline std::string matrix_file_bytes(const std::vector<std::string>& row_labels,
                                     const std::vector<std::string>& column_labels,
                                     const std::vector<std::vector<double>>& rows,
                                     const std::string& expression = "DATA") {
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

// Writes bytes as the whole file at path.
inline void file_bytes_write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The whole file at path; "" when it cannot be read.
inline std::string file_bytes_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of a matrix file with the mark of the run that wrote it (the header's eighth word,
// after the six numbers) taken out and the header record blank-filled again, so that files of
// two runs compare by their content; *mark, when not null, gets the mark ("" when there is
// none). Other bytes are returned as they are.
inline std::string matrix_mark_strip(const std::string& bytes, std::string* mark = nullptr) {
    if (mark != nullptr) mark->clear();
    if (bytes.size() < 128 || bytes.compare(0, 9, "MATRIX62D") != 0) return bytes;
    std::string header = bytes.substr(0, 128);
    size_t at = 0;
    for (int word = 0; word < 7 && at != std::string::npos; ++word) {
        at = header.find_first_not_of(' ', at);
        if (at != std::string::npos) at = header.find(' ', at);
    }
    if (at == std::string::npos) return bytes;
    const size_t start = header.find_first_not_of(' ', at);
    if (start == std::string::npos) return bytes;
    const size_t end = header.find(' ', start);
    if (mark != nullptr)
        *mark = header.substr(start, end == std::string::npos ? 128 - start : end - start);
    header.replace(at, 128 - at, 128 - at, ' ');
    return header + bytes.substr(128);
}

// True when the data file bytes now mean what before meant: equal but for the bytes of records
// that no field in use of before covers (where a field that a run began to make, and whose
// descriptor it never wrote, may lie). before must be a data file of at least its header.
inline bool data_file_same_meaning(const std::string& before, const std::string& now) {
    if (before.size() != now.size() || before.size() < 64) return false;
    auto get16 = [&](size_t at) {
        return static_cast<int>(
            static_cast<int16_t>(static_cast<unsigned char>(before[at]) |
                                 (static_cast<unsigned char>(before[at + 1]) << 8)));
    };
    auto get32 = [&](size_t at) {
        return static_cast<int64_t>(get16(at) & 0xffff) |
               (static_cast<int64_t>(get16(at + 2) & 0xffff) << 16);
    };
    const int len = get16(16), m = get16(20), l1 = get16(26), l2 = get16(28);
    const int64_t n = get32(22), descriptors = get32(38), records = get32(42);
    std::vector<char> covered(static_cast<size_t>(len > 0 ? len : 0), 0);
    for (int i = 0; i < m; ++i) {
        const size_t slot = static_cast<size_t>(descriptors + i * (l1 + l2));
        if (slot + 4 > before.size()) return false;
        const int position = get16(slot), length = get16(slot + 2);
        for (int b = position < 0 ? 0 : position; b < position + length && b < len; ++b)
            covered[static_cast<size_t>(b)] = 1;
    }
    for (size_t at = 0; at < before.size(); ++at) {
        if (before[at] == now[at]) continue;
        const int64_t offset = static_cast<int64_t>(at) - records;
        if (len > 0 && offset >= 0 && offset < n * len &&
            !covered[static_cast<size_t>(offset % len)])
            continue;
        return false;
    }
    return true;
}
